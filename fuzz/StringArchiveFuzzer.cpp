// Peer blocks read item by item, and the share notice read from a chat message.

#include "StringArchive.h"
#include "core/records/FileShareMsgDataModel.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The first byte is the pattern of item kinds the reader asks for.
    StringArchive reader(text);
    unsigned pattern = data[0];
    for (int i = 0; i < 8; ++i, pattern >>= 1) {
        if (pattern & 1)
            reader.read_string();
        else if (i % 3 == 0)
            reader.read_flag();
        else
            reader.read_int();
    }
    FileShareMsgDataModel notice;
    notice.from_archive_text(text);
    return 0;
}
