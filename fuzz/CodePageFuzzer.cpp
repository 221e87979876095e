// The 8-bit code page (GB18030) <-> UTF-8 <-> UTF-16. Whatever converts must convert back to the same text.

#include "CodePage.h"
#include "qt/LocalCodePage.h"

#include <cstdint>
#include <cstdlib>
#include <string>

// Takes each input through four round trips, two between byte strings and two through UTF-16, and
// aborts when an accepted one does not return the text before the first NUL.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string until_nul = bytes.substr(0, bytes.find('\0'));

    bool ok = false;
    const std::string local = utf8_to_local(bytes, &ok);
    // Longer text is still converted, but its result is not compared.
    if (ok && until_nul.size() <= kCodePageInputLimit && local_to_utf8(local) != until_nul)
        std::abort();
    const std::string utf8 = local_to_utf8(bytes, &ok);
    if (ok && until_nul.size() <= kCodePageInputLimit && utf8_to_local(utf8) != until_nul)
        std::abort();

    // CodePageError means the input was refused, which ends this trip without a failure.
    try {
        const std::u16string wide = utf8_to_wide(bytes);
        if (wide_to_utf8(wide) != until_nul)
            std::abort();
    } catch (const CodePageError&) {
    }
    try {
        const std::u16string wide = acp_to_wide(bytes);
        if (wide_to_oem(wide) != until_nul)
            std::abort();
    } catch (const CodePageError&) {
    }
    return 0;
}
