#include "PipePath.h"

#include <sys/stat.h>

namespace {

const char* const kPipeName = "DuvrekPipe";

} // namespace

bool is_private_folder(const std::string& path, uid_t uid)
{
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == uid && (info.st_mode & 077) == 0;
}

std::string pipe_path(const std::string& runtime_folder, uid_t uid, const std::string& data_folder)
{
    // Only a folder nobody else may enter keeps another user from putting a socket of their own in its place.
    if (is_private_folder(runtime_folder, uid))
        return runtime_folder + "/" + kPipeName;
    return data_folder + kPipeName;
}
