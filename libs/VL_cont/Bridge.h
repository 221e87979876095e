#pragma once
// svcbridge, loaded once from this library's own folder and asked for a function by name at every call, so a
// svcbridge that lacks one function fails only the exports that need it.

#include "svcbridge.h"

#include <string>

namespace vlcont {

class Bridge {
public:
    using Lookup = void* (*)(const char* name);

    // The export of that name, or null (also when svcbridge could not be loaded).
    static void* symbol(const char* name);
    // Tests put a lookup of their own in place of the loaded module; null restores the module.
    static void set_lookup(Lookup lookup);
    // Why the module did not load; empty when it did.
    static std::string load_error();
};

// The svcbridge function of that name with the type svcbridge.h declares, or null.
#define VL_BRIDGE(name) reinterpret_cast<decltype(&::name)>(::vlcont::Bridge::symbol(#name))

} // namespace vlcont
