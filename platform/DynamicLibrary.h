#pragma once
// A shared library loaded at run time and never unloaded (LoadLibrary/GetProcAddress). A failed load leaves an
// empty handle, and every look-up through it finds nothing.

#include <string>

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    // "X.dll" names are taken as "<folder>/libX.so"; other names as given.
    static DynamicLibrary load(const std::string& folder, const std::string& windows_name);

    bool loaded() const { return handle_ != nullptr; }
    // The export of that name, or null.
    void* symbol(const char* name) const;
    const std::string& error() const { return error_; }

    static std::string linux_file_name(const std::string& windows_name);

private:
    void* handle_ = nullptr;
    std::string error_;
};
