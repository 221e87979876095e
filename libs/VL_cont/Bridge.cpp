#include "Bridge.h"

#include "DynamicLibrary.h"
#include "ProgramPaths.h"

#include <atomic>

namespace vlcont {
namespace {

const DynamicLibrary& module()
{
    // svcbridge lies beside this library (the program folder), whatever the process's working folder.
    static const DynamicLibrary library =
        DynamicLibrary::load(module_folder(reinterpret_cast<const void*>(&Bridge::symbol)), "svcbridge.dll");
    return library;
}

std::atomic<Bridge::Lookup>& lookup()
{
    static std::atomic<Bridge::Lookup> l{nullptr};
    return l;
}

// Loaded with the library, before any export can run.
[[maybe_unused]] const bool loaded_at_start = (module(), true);

} // namespace

void* Bridge::symbol(const char* name)
{
    if (Lookup l = lookup().load())
        return l(name);
    return module().symbol(name);
}

void Bridge::set_lookup(Lookup l)
{
    lookup().store(l);
}

std::string Bridge::load_error()
{
    return module().error();
}

} // namespace vlcont
