#pragma once
// libVL_cont.so loaded as the main program loads it: by path, each export looked up by name.

#include "VL_cont.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

class VlContLibrary {
public:
    explicit VlContLibrary(const std::string& path = std::string(VL_PROGRAM_DIR) + "/libVL_cont.so")
        : handle_(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (handle_ == nullptr)
            throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
    }
    // Kept loaded, as the program keeps it: its threads may still run at exit.
    void* symbol(const char* name) const { return ::dlsym(handle_, name); }

private:
    void* handle_;
};

// The export of that name, typed as VL_cont.h declares it; throws when it is missing.
#define VL_EXPORT(library, name)                                                                                   \
    ([&] {                                                                                                         \
        void* f = (library).symbol(#name);                                                                         \
        if (f == nullptr)                                                                                          \
            throw std::runtime_error("missing export " #name);                                                     \
        return reinterpret_cast<decltype(&::name)>(f);                                                             \
    }())
