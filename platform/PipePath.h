#pragma once
// Where the main program's pipe (a per-user local socket) lies. Its server and the programs that write to it
// take the path from here, so that they always meet.

#include <string>
#include <sys/types.h>

// runtime_folder/DuvrekPipe when that folder is uid's alone, else data_folder (which ends in "/") followed by
// DuvrekPipe. An empty runtime_folder counts as none.
std::string pipe_path(const std::string& runtime_folder, uid_t uid, const std::string& data_folder);

// A folder that exists, belongs to uid and that nobody else may enter.
bool is_private_folder(const std::string& path, uid_t uid);
