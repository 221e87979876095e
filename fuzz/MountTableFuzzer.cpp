// The mount table parser, with every device fixed and every mount point a folder.

#include "core/identity/DriveLister.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    DriveLister::fixed_drive_roots(text, [](const std::string&) { return false; },
                                   [](const std::string&) { return true; });
    return 0;
}
