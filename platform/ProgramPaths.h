#pragma once
// Where the running program and its libraries lie.

#include <string>

// The folder of the running executable (from /proc/self/exe), without a closing "/".
std::string program_folder();

// The folder of the shared object that holds address (dladdr), without a closing "/"; empty when unknown.
std::string module_folder(const void* address);

// The home folder: $HOME, else the password database's entry.
std::string home_folder();
