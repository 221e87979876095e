/*
 * Checks the byte layout of the transfer blocks, both by decoding single blocks and by capturing
 * what a real sender writes. sent_stream runs a VL_File_Send over an in-memory link and returns
 * the whole stream, which the tests then cut into pieces of kBlockSize and compare with
 * hand-written bytes or decoded fields. The tests create their source files in a temporary folder
 * and remove it at the end.
 */
#include "TransferBlocks.h"
#include "TransferFixture.h"
#include "VL_File_Tran_Object.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace transfer;

namespace {

// Digits of one byte must stand together; spaces are skipped one at a time between pairs.
std::string hex_to_bytes(const std::string& hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// A whole block: the given leading bytes, texts at their offsets, zeros elsewhere.
std::string golden_block(const std::string& head_hex, std::size_t text_offset = 0, const std::string& text = "",
                         std::size_t text2_offset = 0, const std::string& text2 = "")
{
    // The texts overwrite bytes in place, so the block keeps its size as long as offset plus text
    // length stays within kBlockSize.
    std::string block(kBlockSize, '\0');
    const std::string head = hex_to_bytes(head_hex);
    block.replace(0, head.size(), head);
    if (!text.empty())
        block.replace(text_offset, text.size(), text);
    if (!text2.empty())
        block.replace(text2_offset, text2.size(), text2);
    return block;
}

// Replaces the sender's pause with an empty function, so a test does not wait there, and gives
// each call its own thread count and mutex.
TransferContext quiet_context()
{
    auto settings = std::make_shared<TransferSettings>();
    settings->pause = [](int) {};
    settings->ioTimeoutMs = 5000;
    return TransferContext{settings, std::make_shared<ThreadCount>(), std::make_shared<std::mutex>()};
}

// Everything a sender of one item puts on the wire, end block included.
std::string sent_stream(const std::string& source, const std::string& destination, bool folder)
{
    auto ends = MemoryLink::make_pair();
    VL_File_Send sender("K1", make_record(100, source, destination, folder), ends.first, quiet_context());
    // The sender finishes before anything is read. That works because the link's queue has no size
    // limit, so a send does not wait for a reader.
    EXPECT_TRUE(sender.start());
    EXPECT_TRUE(sender.finish());
    // Closing the sending end lets recv return -1 as soon as the queue is empty, which ends the
    // loop without waiting out the timeout.
    ends.first->close();
    std::string stream;
    char buffer[65536];
    long n;
    while ((n = ends.second->recv(buffer, sizeof buffer, 1000)) > 0)
        stream.append(buffer, static_cast<std::size_t>(n));
    return stream;
}

struct DataShape {
    std::int32_t length;
    bool last;
};

std::vector<DataShape> data_shapes(const std::string& stream)
{
    std::vector<DataShape> shapes;
    // Walks whole blocks and leaves out a shorter rest at the end, so classify does not read past
    // the stream.
    for (std::size_t at = 0; at + kBlockSize <= stream.size(); at += kBlockSize) {
        DataBlock data;
        if (classify(stream.data() + at) == BlockKind::Data && decode_data(stream.data() + at, data))
            shapes.push_back({data.length, data.last});
    }
    return shapes;
}

} // namespace

TEST(TransferBlocks, FileOf12000BytesMatchesGoldenBlocks)
{
    const std::string dir = make_temp_dir("golden");
    const std::string content = pattern_bytes(12000, 7);
    write_file(dir + "/a.bin", content);
    const std::string stream = sent_stream(dir + "/a.bin", "/dst", false);
    // One header, two data blocks and one end block. A data block has 32 leading bytes and room
    // for 6112 of content, so 12000 bytes split into 6112 and 5888.
    ASSERT_EQ(stream.size(), 4 * kBlockSize);

    // Numbers are little-endian: 00 18 is 6144, the block size, and e0 2e is 12000, the file size.
    // The name starts at 24 and the folder at 536, 512 bytes further on.
    EXPECT_EQ(stream.substr(0, kBlockSize),
              golden_block("00 00 00 00 01 00 00 00 00 18 00 00 01 00 00 00 e0 2e 00 00 00 00 00 00", 24, "a.bin",
                           536, "/dst"));
    EXPECT_EQ(stream.substr(kBlockSize, kBlockSize),
              golden_block("00 00 00 00 02 00 00 00 00 18 00 00 01 00 00 00 01 00 00 00 e0 17 00 00"
                           " 00 00 00 00 00 00 00 00",
                           32, content.substr(0, 6112)));
    // The length 00 17 is 5888, and e0 17 at offset 24 is 6112, the position in the file where
    // this piece starts. The second leading byte is 1 because the piece is the last.
    EXPECT_EQ(stream.substr(2 * kBlockSize, kBlockSize),
              golden_block("00 01 00 00 02 00 00 00 00 18 00 00 01 00 00 00 02 00 00 00 00 17 00 00"
                           " e0 17 00 00 00 00 00 00",
                           32, content.substr(6112)));
    // The closing header carries the number after the last file, here 2.
    EXPECT_EQ(stream.substr(3 * kBlockSize), golden_block("01 01 00 00 01 00 00 00 00 18 00 00 02 00 00 00"));
    remove_tree(dir);
}

// The last piece is the first one that is not full. A file of exactly 6112 bytes therefore needs
// an extra empty piece to mark its end, and an empty file still sends one piece.
TEST(TransferBlocks, PieceShapesBySize)
{
    struct Case {
        std::size_t size;
        std::vector<std::pair<std::int32_t, bool>> pieces;
    };
    const std::vector<Case> cases = {
        {0, {{0, true}}},
        {6112, {{6112, false}, {0, true}}},
        {2 * 6112, {{6112, false}, {6112, false}, {0, true}}},
        {12000, {{6112, false}, {5888, true}}},
    };
    const std::string dir = make_temp_dir("shapes");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        write_file(dir + "/f", pattern_bytes(c.size, 3));
        const auto shapes = data_shapes(sent_stream(dir + "/f", "/dst", false));
        ASSERT_EQ(shapes.size(), c.pieces.size());
        for (std::size_t i = 0; i < shapes.size(); ++i) {
            EXPECT_EQ(shapes[i].length, c.pieces[i].first);
            EXPECT_EQ(shapes[i].last, c.pieces[i].second);
        }
    }
    remove_tree(dir);
}

// A folder comes before its contents, and here the subfolder B with its file y comes before the
// file x beside it. The end header takes the next number, 5, with empty texts.
TEST(TransferBlocks, FolderTreeIsNumberedInPreOrderWithEndAfterLast)
{
    const std::string dir = make_temp_dir("tree");
    ::mkdir((dir + "/A").c_str(), 0755);
    write_file(dir + "/A/x", "xx");
    ::mkdir((dir + "/A/B").c_str(), 0755);
    write_file(dir + "/A/B/y", "yyy");
    const std::string stream = sent_stream(dir + "/A", "/dst", true);
    std::vector<std::tuple<int, std::string, std::string, bool>> headers;
    for (std::size_t at = 0; at < stream.size(); at += kBlockSize)
        if (classify(stream.data() + at) == BlockKind::Header) {
            const HeaderBlock h = decode_header(stream.data() + at);
            headers.emplace_back(h.file_no, h.name, h.folder_path, h.end);
        }
    const std::vector<std::tuple<int, std::string, std::string, bool>> expected = {
        {1, "A", "/dst", false}, {2, "B", "/dst/A", false}, {3, "y", "/dst/A/B", false},
        {4, "x", "/dst/A", false}, {5, "", "", true}};
    EXPECT_EQ(headers, expected);
    remove_tree(dir);
}

TEST(TransferBlocks, DecoderBoundsFieldsAndChecksLengths)
{
    char block[kBlockSize];
    // With no zero byte anywhere in the texts, the decoder has to stop by itself, one byte short
    // of the 512 and 2560 byte fields.
    std::memset(block, 'n', sizeof block);
    put_le32(block + 4, kHeaderType);
    put_le32(block + 8, static_cast<std::int32_t>(kBlockSize));
    const HeaderBlock h = decode_header(block);
    EXPECT_EQ(h.name.size(), 511u);
    EXPECT_EQ(h.folder_path.size(), 2559u);

    struct Case {
        std::int32_t type, length, payload;
        BlockKind kind;
        bool payload_ok;
    };
    // The two checks are independent: decode_data looks at the payload length, from 0 to 6112, and
    // accepts 10 even where classify finds the type or block length invalid. Callers need both, as
    // data_shapes does.
    for (const Case c : {Case{2, 6144, 6112, BlockKind::Data, true}, Case{2, 6144, 0, BlockKind::Data, true},
                         Case{2, 6144, 7000, BlockKind::Data, false}, Case{2, 6144, -1, BlockKind::Data, false},
                         Case{2, 6143, 10, BlockKind::Invalid, true}, Case{3, 6144, 10, BlockKind::Invalid, true},
                         Case{1, 6144, 0, BlockKind::Header, true}}) {
        std::memset(block, 0, sizeof block);
        put_le32(block + 4, c.type);
        put_le32(block + 8, c.length);
        put_le32(block + 20, c.payload);
        EXPECT_EQ(classify(block), c.kind) << c.type << " " << c.length;
        DataBlock d;
        EXPECT_EQ(decode_data(block, d), c.payload_ok) << c.payload;
    }
    HeaderBlock too_long;
    // A name of 512 bytes would fill the field and leave no room for the closing zero, so encoding
    // must refuse it.
    too_long.name = std::string(512, 'a');
    EXPECT_FALSE(encode_header(too_long, block));
}

TEST(TransferBlocks, NamesGoOnTheWireInTheProgramCodePage)
{
    // Record texts are 8-bit (GB18030); the file system is UTF-8.
    const std::string dir = make_temp_dir("names");
    ::mkdir((dir + "/资料").c_str(), 0755);
    write_file(dir + "/资料/报告.txt", "x");
    // The source path is given in GB18030 while the folder on disk has a UTF-8 name, so reaching
    // it already needs a conversion; the header names then show the conversion back.
    const std::string stream = sent_stream(dir + "/\xd7\xca\xc1\xcf", "/dst", true);
    // The second header is read at kBlockSize below, so a shorter stream must stop the test here.
    ASSERT_GE(stream.size(), 2 * kBlockSize);
    EXPECT_EQ(decode_header(stream.data()).name, "\xd7\xca\xc1\xcf");
    const HeaderBlock file = decode_header(stream.data() + kBlockSize);
    EXPECT_EQ(file.name, "\xb1\xa8\xb8\xe6.txt");
    EXPECT_EQ(file.folder_path, "/dst/\xd7\xca\xc1\xcf");
    remove_tree(dir);
}
