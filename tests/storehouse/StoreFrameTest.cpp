// The store frame: golden bytes of requests and records, the block arithmetic of frames and file streams,
// round trips between two in-memory ends, and hostile headers that must fail before anything is allocated.

#include "../support/OwnTempFolder.h"
#include "MemoryLink.h"
#include "storehouse/StoreSyncRequest.h"
#include "storehouse/StoreSyncTransfer.h"
#include "storehouse/SyncDeltaFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace {

// The shifts put the most significant byte first, whatever the byte order of the machine. A
// negative qint32 passed in wraps to its two's complement, so a count of -2147483648 becomes 80 00
// 00 00.
std::string be32(quint32 v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// The high half goes first, so 5000 becomes 00 00 00 00 00 00 13 88.
std::string be64(quint64 v)
{
    return be32(quint32(v >> 32)) + be32(quint32(v));
}

// A text as the stream writes it: byte count, then UTF-16 big-endian.
std::string text(const std::string& ascii)
{
    // The count is in bytes, not characters: "K1" gives 00 00 00 04 00 4B 00 31. An empty argument
    // gives a zero count, which is the empty text; a null text has the count FF FF FF FF and
    // cannot be made with this helper.
    std::string out = be32(quint32(ascii.size() * 2));
    // Putting a zero byte before each character is correct UTF-16 for ASCII only.
    for (char c : ascii)
        out += std::string{'\0', c};
    return out;
}

std::string bytes(const QByteArray& a)
{
    // The explicit length keeps zero bytes inside the array, which a conversion from a C string
    // would stop at.
    return std::string(a.constData(), static_cast<std::size_t>(a.size()));
}

// The fields take 4 + 8 + 8 + 4 + 4 + 4 + 4 = 36 bytes, and zeros fill the header up to one whole
// block of 1025. Nothing is checked here, so tests can also build headers whose fields contradict
// each other.
std::string header_block(qint32 type, qint64 size, qint64 length, qint32 count, qint32 last, qint32 kind)
{
    std::string h = be32(type) + be64(size) + be64(length) + be32(count) + be32(last) + be32(kind) + be32(0);
    return h + std::string(1025 - h.size(), '\0');
}

QByteArray read_all(const QString& path)
{
    // A file that cannot be opened reads as empty, so comparing the result with empty content does
    // not prove that the file exists.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write_all(const QString& path, const QByteArray& data)
{
    QFile f(path);
    // A failed assertion leaves only this helper; the calling test goes on and fails later on the
    // content. The file is closed, and so flushed, when f goes out of scope.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(data), data.size());
}

// The bytes repeat every 256 positions, but a block of 1025 is 4 × 256 + 1, so neighbouring blocks
// differ: the first starts with 3, the second with 10. A lost, doubled or swapped block therefore
// shows up in a comparison.
QByteArray pattern(qint64 size)
{
    QByteArray data(static_cast<int>(size), '\0');
    for (qint64 i = 0; i < size; ++i)
        data[static_cast<int>(i)] = char((i * 7 + 3) & 0xFF);
    return data;
}

TEST(StoreFrame, DirectoryListRequestIsGoldenBytes)
{
    MemoryLink link;
    StoreSyncTransfer client(MemoryLink::end_a(), link.calls());
    StoreSyncRequest request(&client, StoreSyncRequest::List, StoreSyncRequest::TextMap);
    StoreTextMap map;
    map["req_email"] = "a@b.c";
    map["req_uuid"] = "K1";
    map["req_sub_path"] = "";
    // The payload has to be there before the header is written, because the header carries its
    // size, block count and last block length.
    ASSERT_TRUE(request.set_map_payload(map));
    ASSERT_TRUE(request.write_header());
    ASSERT_TRUE(request.send());

    // Greatest key first; the empty sub path is an empty text, not a null one.
    const std::string payload = be32(3) + text("req_uuid") + text("K1") + text("req_sub_path") + be32(0) +
                                text("req_email") + text("a@b.c");
    // The sum is 4 for the count, then 20 + 8, 28 + 4 and 22 + 14 for the three pairs. The header
    // below relies on this 100.
    ASSERT_EQ(payload.size(), 100u);
    // Two blocks travel: the header, then the 100 payload bytes with 925 zeros behind them. The
    // header says one block, with 100 bytes used in the last.
    const std::string expected = header_block(50001, 100, 100, 1, 100, 1) + payload + std::string(1025 - 100, '\0');
    EXPECT_EQ(link.drain(MemoryLink::end_b()), expected);
    // Payload and header are each set once.
    EXPECT_FALSE(request.set_map_payload(map));
    EXPECT_FALSE(request.write_header());
}

TEST(StoreFrame, RecordIsGoldenBytesWithDateAndNullVersusEmptyTexts)
{
    StoreSyncFileRecord record;
    record.path = "\\docs\\a.txt";
    record.modified = QDateTime(QDate(2013, 4, 30), QTime(9, 5, 7, 250), Qt::LocalTime);
    record.isFolder = false;
    record.size = 5000;
    StoreRecordMap map;
    map["req_file"] = record; // name stays null

    // The date is its Julian day, 2456413, then the milliseconds since midnight: 9:05:07.250 is
    // 32707250. The closing byte is -1, and a date written this way must come back as local time.
    const std::string date = be32(0x257B5D) + be32(0x1F312B2) + std::string(1, '\xFF');
    const std::string tail = date + std::string(1, '\0') + be64(5000);
    // The 11 characters of the path make 22 bytes. The length must be given because the literal
    // begins with a zero byte. A digit placed right after a \0 here would be read as part of the
    // octal escape.
    const std::string path = be32(22) + std::string("\0\\\0d\0o\0c\0s\0\\\0a\0.\0t\0x\0t", 22);
    EXPECT_EQ(bytes(encode_record_map(map)), be32(1) + text("req_file") + path + be32(0xFFFFFFFF) + tail);

    // Assigning "" makes the name empty but not null, so its count changes from FFFFFFFF to 0 and
    // the other bytes stay the same.
    map["req_file"].name = "";
    EXPECT_EQ(bytes(encode_record_map(map)), be32(1) + text("req_file") + path + be32(0) + tail);

    // And back: null and empty stay apart, the date is local time again.
    StoreRecordMap back;
    ASSERT_TRUE(decode_record_map(encode_record_map(map), back));
    EXPECT_FALSE(back["req_file"].name.isNull());
    EXPECT_EQ(back["req_file"].modified, record.modified);
    EXPECT_EQ(back["req_file"].modified.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(back["req_file"].size, 5000);
    map["req_file"].name = QString();
    // The same map is decoded into again, so the decoder has to replace the earlier empty name
    // with a null one.
    ASSERT_TRUE(decode_record_map(encode_record_map(map), back));
    EXPECT_TRUE(back["req_file"].name.isNull());
}

TEST(StoreFrame, LocalPathsTurnIntoStorePathsNameByName)
{
    struct Case {
        const char* full;
        const char* folder;
        const char* store;
    } cases[] = {
        {"/data/foo/docs/a.txt", "/data/foo", "\\docs\\a.txt"},
        {"/data/foo/docs/a.txt", "/data/foo/", "\\docs\\a.txt"},
        {"/data/foo2/a.txt", "/data/foo", "/data/foo2/a.txt"}, // not inside: a prefix of the text only
        {"/x/data/foo/a.txt", "/data/foo", "/x/data/foo/a.txt"},
    };
    // A trailing slash on the folder makes no difference, and a path outside the folder comes back
    // unchanged. The match must end at a separator, or /data/foo2 would count as being inside
    // /data/foo.
    for (const Case& c : cases)
        EXPECT_EQ(store_relative_path(c.full, c.folder), QString(c.store)) << c.full;

    struct Back {
        const char* store;
        bool ok;
        const char* local;
    } backs[] = {
        {"\\docs\\a.txt", true, "docs/a.txt"}, {"", true, ""},          {"\\..\\etc\\passwd", false, ""},
        {"\\a\\..\\..\\b", false, ""},          {"docs\\a", false, ""}, {"\\a/..\\b", false, ""},
        {"\\a\\\\b", false, ""},                {"\\.", false, ""},
    };
    // The way back is strict: a path is either empty, meaning the folder itself, or starts with a
    // backslash. Empty names, "." and ".." are refused, and so is a name with a forward slash in
    // it, which would become a separator on the local side.
    for (const Back& b : backs) {
        QString local;
        EXPECT_EQ(local_relative_path(b.store, local), b.ok) << b.store;
        // The output is compared only after success; a refused path promises nothing about it.
        if (b.ok) {
            EXPECT_EQ(local, QString(b.local));
        }
    }
}

// A file stream of each size, sent from end A while end B receives: the blocks and the acknowledgment.
TEST(StoreFrame, FileStreamsCountBlocksAndAcknowledge)
{
    QTemporaryDir dir;
    struct Case {
        qint64 size;
        qint64 blocks;
    } cases[] = {{0, 0},        {1, 1},         {1024, 1},        {1025, 2},        {2050, 3},
                 {5000, 5},     // a stream goes a batch of 64 blocks at a time: sizes about its end
                 {65599, 64},   {65600, 65},    {65601, 65},      {200000, 196}};
    for (const Case& c : cases) {
        // A new link for each case lets the byte totals below be compared with this case alone.
        MemoryLink link(333); // pieces smaller than a block
        StoreSyncTransfer a(MemoryLink::end_a(), link.calls());
        StoreSyncTransfer b(MemoryLink::end_b(), link.calls());
        const QString source = dir.filePath("source");
        const QString target = dir.filePath("target");
        // Without this the target of the previous case would still be there when the next stream
        // begins.
        QFile::remove(target);
        write_all(source, pattern(c.size));
        // The count is size / 1025 + 1 for a size above zero, so an exact multiple gets one more
        // block with no content: 1025 gives 2 blocks and 0 last bytes, while 1024 gives 1 block
        // and 1024 last bytes.
        EXPECT_EQ(StoreSyncRequest::block_count(c.size), c.blocks);
        EXPECT_EQ(StoreSyncRequest::last_bytes(c.size), c.size > 0 ? c.size % 1025 : 0);
        bool received = false;
        // The receiver needs its own thread because send_file waits for the acknowledgment that
        // receive_file sends. The flag is read only after join, which makes the thread's write
        // visible here.
        std::thread receiver([&] {
            StoreSyncRequest in(&b);
            received = in.receive_file(target, c.size);
        });
        StoreSyncRequest out(&a);
        EXPECT_TRUE(out.send_file(source, c.size));
        receiver.join();
        EXPECT_TRUE(received);
        EXPECT_EQ(read_all(target), pattern(c.size)) << c.size;
        // Whole blocks are sent, so a file of one byte still costs 1025 bytes on the wire.
        EXPECT_EQ(link.sent_by(MemoryLink::end_a()), c.blocks * 1025) << c.size;
        // One acknowledgment, and none at all for an empty file.
        EXPECT_EQ(link.sent_by(MemoryLink::end_b()), c.blocks > 0 ? 1025 : 0) << c.size;
        // A received file must not be readable by the group or by others.
        EXPECT_EQ(QFileInfo(target).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
    }
}

TEST(StoreFrame, AStreamOfAFileThatChangedKeepsTheAnnouncedSize)
{
    QTemporaryDir dir;
    const QString source = dir.filePath("source");
    // Shrunk, grown, and shrunk within the second batch of 64 blocks.
    const struct {
        qint64 now;
        qint64 announced;
    } cases[] = {{100, 2050}, {5000, 2050}, {66000, 70000}};
    // The receiver was told the announced size and counts blocks by it, so the sender has to
    // deliver that many blocks whatever the file holds by now.
    for (const auto& c : cases) {
        const qint64 now = c.now;
        write_all(source, pattern(now));
        MemoryLink link;
        StoreSyncTransfer a(MemoryLink::end_a(), link.calls());
        // With the acknowledgment already waiting, send_file can finish on this one thread without
        // a receiver.
        link.inject(MemoryLink::end_a(), std::string(1025, '\0')); // the acknowledgment
        StoreSyncRequest out(&a);
        ASSERT_TRUE(out.send_file(source, c.announced));
        const std::string sent = link.drain(MemoryLink::end_b());
        ASSERT_EQ(sent.size(), static_cast<std::size_t>(StoreSyncRequest::block_count(c.announced) * 1025)) << now;
        // left() returns the whole array when it is shorter than asked. For 100 bytes announced as
        // 2050 that leaves 100 bytes of content and 2975 zeros in three blocks; for 5000 announced
        // as 2050 the content is cut at 2050.
        const QByteArray have = pattern(now).left(static_cast<int>(c.announced));
        EXPECT_EQ(sent.substr(0, static_cast<std::size_t>(have.size())), bytes(have));
        // Everything behind the content must be zero, including the padding of the last block. In
        // the third case the content ends 400 bytes into the second batch, at 66000, and zeros run
        // on to 70725.
        EXPECT_EQ(sent.find_first_not_of('\0', static_cast<std::size_t>(have.size())), std::string::npos);
    }
}

// A request and its answer between the two ends: upload with content, acknowledgment, answer.
TEST(StoreFrame, RequestAnswerAndStreamRoundTrip)
{
    QTemporaryDir dir;
    const QString source = dir.filePath("a.txt");
    write_all(source, pattern(3000));
    MemoryLink link(100);
    StoreSyncTransfer a(MemoryLink::end_a(), link.calls());
    StoreSyncTransfer b(MemoryLink::end_b(), link.calls());

    StoreRecordMap seen;
    QByteArray stored;
    // The store side runs on its own thread because each end waits for the other in turn. The
    // variables it fills are read only after join.
    std::thread store([&] {
        StoreSyncRequest request(&b);
        ASSERT_TRUE(request.receive());
        EXPECT_EQ(request.type(), 50002);
        EXPECT_EQ(request.kind(), 2);
        ASSERT_TRUE(request.decode(seen));
        // The answer repeats the type of the request, but its payload is a text map although the
        // request carried a record map.
        StoreSyncRequest answer(&b, request.type(), StoreSyncRequest::TextMap);
        answer.set_map_payload({{"upload_result", "yes"}});
        answer.write_header();
        ASSERT_TRUE(answer.send());
        const QString target = dir.filePath("stored");
        // The answer must be sent before this call, since the client reads it before it starts the
        // stream. The length of the stream comes from the record in the request; the stream has no
        // header of its own.
        ASSERT_TRUE(request.receive_file(target, seen["req_file_upload"].size));
        stored = read_all(target);
    });
    StoreSyncRequest request(&a, StoreSyncRequest::Upload, StoreSyncRequest::RecordMap);
    request.set_record_payload({{"req_file_upload", StoreSyncFileRecord::from_local(QFileInfo(source), dir.path())}});
    request.write_header();
    ASSERT_TRUE(request.send());
    StoreSyncRequest answer(&a);
    ASSERT_TRUE(answer.receive());
    StoreTextMap result;
    ASSERT_TRUE(answer.decode(result));
    EXPECT_EQ(result.value("upload_result"), "yes");
    // This returns once the acknowledgment has come, after three blocks for 3000 bytes.
    EXPECT_TRUE(answer.send_file(source, 3000));
    store.join();
    EXPECT_EQ(seen["req_file_upload"].path, "\\a.txt");
    EXPECT_EQ(seen["req_file_upload"].name, "a.txt");
    EXPECT_FALSE(seen["req_file_upload"].isFolder);
    EXPECT_EQ(stored, pattern(3000));
}

// Received frames of every shape the arithmetic allows, and headers that disagree with themselves.
TEST(StoreFrame, ReceivedHeadersAreCheckedBeforeUse)
{
    struct Case {
        const char* what;
        qint64 size;
        qint64 length;
        qint32 count;
        qint32 last;
        qint64 blocks_sent;
        bool ok;
    } cases[] = {
        {"empty", 0, 0, 0, 0, 0, true},
        {"1024 bytes", 1024, 1024, 1, 1024, 1, true},
        {"1025 bytes: a last block of zeros", 1025, 1025, 2, 0, 2, true},
        {"2050 bytes", 2050, 2050, 3, 0, 3, true},
        {"count 2^31", 100, 100, qint32(0x80000000u), 100, 1, false},
        {"count one too many", 100, 100, 2, 100, 2, false},
        {"last above 1025", 100, 100, 1, 1026, 1, false},
        {"last not the remainder", 1025, 1025, 2, 5, 2, false},
        {"length differs", 100, 99, 1, 100, 1, false},
        {"negative size", -5, -5, 0, 0, 0, false},
        {"size above the cap", qint64(1) << 40, qint64(1) << 40, qint32((qint64(1) << 40) / 1025 + 1),
         qint32((qint64(1) << 40) % 1025), 0, false},
    };
    for (const Case& c : cases) {
        MemoryLink link;
        StoreSyncTransfer a(MemoryLink::end_a(), link.calls());
        std::string wire = header_block(50001, c.size, c.length, c.count, c.last, 1);
        // Each block is filled with its own letter, which shows from which block the payload was
        // taken.
        for (qint64 i = 0; i < c.blocks_sent; ++i)
            wire += std::string(1025, char('A' + i));
        link.inject(MemoryLink::end_a(), wire);
        StoreSyncRequest answer(&a);
        EXPECT_EQ(answer.receive(), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(answer.payload().size(), c.size) << c.what;
            // The first block is the entire payload here. The second must be read off the wire,
            // but none of its B bytes may reach the payload.
            if (c.size == 1025) {
                EXPECT_EQ(bytes(answer.payload()), std::string(1025, 'A'));
            }
        } else {
            EXPECT_TRUE(answer.payload().isEmpty()) << c.what;
            // A refused header also closes the connection: without believable counts there is no
            // telling where the next message begins.
            EXPECT_TRUE(link.closed(MemoryLink::end_a())) << c.what;
        }
    }
}

TEST(StoreFrame, APayloadThatIsNoMapFailsToDecode)
{
    StoreTextMap map;
    // Two pairs are announced and nothing follows. The next payload announces one pair and breaks
    // off after three of the four bytes of a text's length.
    EXPECT_FALSE(decode_text_map(QByteArray::fromHex("00000002"), map));
    EXPECT_FALSE(decode_text_map(QByteArray::fromHex("00000001000000"), map));
    // A text claiming far more than the payload holds.
    EXPECT_FALSE(decode_text_map(QByteArray::fromHex("00000001") + QByteArray::fromHex("7ffffffe"), map));
    // The failed attempts must leave no half-read pairs in the caller's map.
    EXPECT_TRUE(map.isEmpty());
    // A missing answer key reads as the empty text.
    ASSERT_TRUE(decode_text_map(encode_text_map({{"result", "yes"}}), map));
    EXPECT_TRUE(map.value("upload_result").isEmpty());
}

TEST(StoreFrame, ASignatureStreamIsBoundedByTheListedSize)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("sig");
    // A copy of 5000 bytes has two full blocks: at most 8 + 2 × 40 bytes of signature.
    EXPECT_EQ(syncfiles::max_signature_size(5000), 88);
    {
        MemoryLink link;
        StoreSyncTransfer a(MemoryLink::end_a(), link.calls());
        StoreSyncRequest answer(&a);
        // One record of 40 bytes above the limit is enough for a refusal, which closes the
        // connection and creates no file.
        EXPECT_FALSE(answer.receive_signature(target, 88 + 40, 5000));
        EXPECT_TRUE(link.closed(MemoryLink::end_a()));
        EXPECT_FALSE(QFile::exists(target));
    }
    struct Case {
        quint32 block;
        quint32 records;
        qint64 size;
        bool ok;
    } cases[] = {{2048, 2, 88, true}, {2048, 1, 88, false}, {4096, 2, 88, false}, {2048, 0, 8, true}};
    for (const Case& c : cases) {
        MemoryLink link;
        StoreSyncTransfer a(MemoryLink::end_a(), link.calls());
        // Unlike the frame header, the signature header has its low byte first. Only the lowest
        // byte of the record count is filled in, so a case can have at most 255 records.
        std::string sig = {char(c.block), char(c.block >> 8), char(c.block >> 16), char(c.block >> 24),
                           char(c.records), 0, 0, 0};
        sig += std::string(static_cast<std::size_t>(c.size) - 8, 'r');
        link.inject(MemoryLink::end_a(), sig + std::string(1025 - sig.size(), '\0'));
        StoreSyncRequest answer(&a);
        EXPECT_EQ(answer.receive_signature(target, c.size, 5000), c.ok) << c.block << " " << c.records;
        // A signature that fails the check must not stay behind as a file.
        EXPECT_EQ(QFile::exists(target), c.ok);
        // The next case would otherwise find this file and misjudge its own result.
        QFile::remove(target);
    }
}

// A store that streams more than it announced: the surplus is not taken as signature, and what follows it
// is no answer.
TEST(StoreFrame, ASignatureStreamLongerThanAnnouncedIsNotTaken)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("sig");
    MemoryLink link;
    StoreSyncTransfer a(MemoryLink::end_a(), link.calls());
    // The block length is 2048 and there is one record, so the signature is 8 + 40 = 48 bytes,
    // exactly the limit for a copy of 2048 bytes.
    std::string sig = {0, 8, 0, 0, 1, 0, 0, 0};
    sig += std::string(40, 'r');
    // The announced 48 bytes, then a block that was never announced.
    link.inject(MemoryLink::end_a(), sig + std::string(1025 - sig.size(), '\0') + std::string(1025, 'S'));
    StoreSyncRequest stream(&a);
    ASSERT_TRUE(stream.receive_signature(target, 48, 2048));
    EXPECT_EQ(read_all(target).size(), 48);
    StoreSyncRequest next(&a);
    // The surplus block is now read as a header. Its fields are all made of the letter S and
    // cannot agree with each other, so the receive fails and closes the connection.
    EXPECT_FALSE(next.receive());
    EXPECT_TRUE(link.closed(MemoryLink::end_a()));
}

TEST(StoreFrame, ConnectingSendsTheStoreTypeBlockAndRetriesOnce)
{
    MemoryLink link;
    link.set_refuse(true);
    {
        StoreSyncTransfer transfer("127.0.0.9|10.0.0.1", "store-peer-id-1", link.calls());
        EXPECT_FALSE(transfer.connectStore());
    }
    // A refused connection is tried a second time and then given up, so one call leaves two
    // entries.
    ASSERT_EQ(link.connects().size(), 2u);
    // A version-10 archive, as the store reads it.
    EXPECT_EQ(link.connects()[0].first, "22 serialization::archive 10 6 duvrek 50000");
    // The list of addresses is handed on whole; it is not split at the bar into separate attempts.
    EXPECT_EQ(link.connects()[0].ips, "127.0.0.9|10.0.0.1");
    EXPECT_EQ(link.connects()[0].peer, "store-peer-id-1");
    link.set_refuse(false);
    StoreSyncTransfer transfer("127.0.0.9", "store-peer-id-1", link.calls());
    EXPECT_TRUE(transfer.connectStore());
    // A connection that succeeds at once adds a single entry to the two from before.
    EXPECT_EQ(link.connects().size(), 3u);
}

} // namespace
