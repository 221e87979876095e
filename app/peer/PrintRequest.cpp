/*
 * Builds the request text for a print job, cleans the document name for its label, and sends the
 * job's zip as a run of fixed-layout blocks. The three functions keep no state and do not call one
 * another. In upload, each block carries its own length and an end mark, so no total size is sent
 * ahead.
 */
#include "peer/PrintRequest.h"

#include "StringArchive.h"
#include "peer/ClientAction.h"
#include "qt/GbkCodec.h"

#include <QFile>

#include <cstdint>
#include <cstring>

// Converts one character at a time so that a replacement never splits a multi-byte character. For
// example, "..a/b.c" becomes "__a_b.c": the dot after the first other character stays.
std::string PrintRequest::label_document(const std::string& document)
{
    const QString text = from_gbk(document);
    std::string out;
    bool leading = true;
    for (int i = 0; i < text.size(); ++i) {
        // A surrogate pair is converted as one unit, since its halves mean nothing alone; the
        // index then skips the second half.
        const int length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const std::string bytes = to_gbk(text.mid(i, length));
        i += length - 1;
        leading = leading && bytes == ".";
        const bool separator = bytes.find('/') != std::string::npos || bytes.find('\\') != std::string::npos;
        out += (leading || separator || bytes.empty()) ? std::string("_") : bytes;
    }
    return out;
}

std::string PrintRequest::text(const std::string& label, const std::string& owner_key, const std::string& sender,
                               const std::string& printer, int pages, unsigned settings_size,
                               const std::string& job_id)
{
    StringArchive archive(std::string{});
    archive.write_string(ClientAction::kTag);
    archive.write_int(1001);
    archive.write_string(label);
    archive.write_string(owner_key);
    archive.write_string(sender);
    archive.write_string(printer);
    archive.write_int(pages);
    // Keeps the low 16 bits, so 65537 is sent as 1.
    archive.write_int(static_cast<int>(settings_size & 0xFFFFu));
    archive.write_string(job_id);
    return archive.text();
}

bool PrintRequest::upload(PeerConnection& connection, const QString& zip)
{
    QFile file(zip);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    for (;;) {
        // Zeroed afresh for each block, so the tail of a short one holds no bytes of the block
        // before.
        char buffer[kUploadBuffer] = {};
        const qint64 n = file.read(buffer + 4, kPayload);
        if (n < 0)
            return false;
        // Stored lowest byte first: a full block's 1016 is 0x3F8 and gives F8 03 00 00.
        const auto count = static_cast<std::uint32_t>(n);
        for (int i = 0; i < 4; ++i)
            buffer[i] = static_cast<char>((count >> (8 * i)) & 0xFF);
        // The end shows as a short read, as peers expect: a size of whole blocks ends with an empty block.
        const bool last = n < kPayload;
        // Byte 1020 directly follows the 4 length bytes and 1016 payload bytes. A 2032-byte file
        // gives two full blocks marked 1, then an empty one marked 2.
        buffer[1020] = last ? 2 : 1;
        PeerBlock block{};
        std::memcpy(block.data(), buffer, block.size());
        if (!connection.send_block(block))
            return false;
        if (last)
            return true;
    }
}

