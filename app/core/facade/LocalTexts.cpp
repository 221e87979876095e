#include "core/facade/LocalTexts.h"

#include "core/facade/WireText.h"
#include "qt/LocalCodePage.h"

std::string local_literal(const char* utf8)
{
    return utf8_to_local(utf8);
}

std::string cut_local_text(const std::string& local, std::size_t max_bytes)
{
    if (local.size() <= max_bytes)
        return local;
    bool ok = false;
    const std::string utf8 = local_to_utf8(local, &ok);
    if (!ok)
        return std::string();
    return local_text_bounded(utf8, max_bytes);
}

std::string last_path_component(const std::string& local_path)
{
    // Separators are found in the UTF-8 form, where no byte of a multi-byte character is an ASCII byte.
    bool ok = false;
    const std::string utf8 = local_to_utf8(local_path, &ok);
    if (!ok)
        return std::string();
    const std::size_t last = utf8.find_last_of("/\\");
    return last == std::string::npos ? local_path : utf8_to_local(utf8.substr(last + 1));
}
