/*
 * Maps a Windows library name to a Linux file, opens it with dlopen and keeps the handle, or the
 * error text, for later symbol look-ups.
 */
#include "DynamicLibrary.h"

#include <dlfcn.h>

std::string DynamicLibrary::linux_file_name(const std::string& windows_name)
{
    const std::string suffix = ".dll";
    // "Foo.dll" becomes "libFoo.so"; a bare ".dll" or an upper-case ".DLL" stays as it is.
    if (windows_name.size() > suffix.size()
        && windows_name.compare(windows_name.size() - suffix.size(), suffix.size(), suffix) == 0)
        return "lib" + windows_name.substr(0, windows_name.size() - suffix.size()) + ".so";
    return windows_name;
}

DynamicLibrary DynamicLibrary::load(const std::string& folder, const std::string& windows_name)
{
    DynamicLibrary library;
    const std::string path = (folder.empty() ? std::string() : folder + "/") + linux_file_name(windows_name);
    // Without a folder, a plain file name is looked for along the loader's search path.
    library.handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library.handle_ == nullptr) {
        // dlerror clears its message when read, so call it once.
        const char* message = ::dlerror();
        library.error_ = message != nullptr ? message : "dlopen failed";
    }
    return library;
}

void* DynamicLibrary::symbol(const char* name) const
{
    if (handle_ == nullptr || name == nullptr)
        return nullptr;
    return ::dlsym(handle_, name);
}
