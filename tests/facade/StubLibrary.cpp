/*
 * Loads a stub library variant and lets tests script its answers and read back the calls it
 * received. get() hands out one shared object for each variant, so scripts and log are common to
 * all users of that variant until reset() is called. The control functions are looked up by name
 * on each use, and a missing one turns the request into a no-op or an empty log.
 */
#include "StubLibrary.h"

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

StubLibrary::StubLibrary(const std::string& variant)
    : module_(DynamicLibrary::load(std::string(FACADE_STUB_ROOT) + "/" + variant, "VL_cont.dll"))
{
}

const StubLibrary& StubLibrary::get(const std::string& variant)
{
    static std::mutex mutex;
    // Never destroyed: detached workers of the facade may still call into a library at exit.
    static auto* libraries = new std::map<std::string, StubLibrary*>();
    // The lock is held during loading too, so two threads asking for the same variant cannot load
    // it twice.
    std::lock_guard<std::mutex> lock(mutex);
    auto found = libraries->find(variant);
    if (found == libraries->end())
        found = libraries->emplace(variant, new StubLibrary(variant)).first;
    return *found->second;
}

void StubLibrary::reset() const
{
    if (auto* reset = reinterpret_cast<void (*)()>(module_.symbol("stub_reset")))
        reset();
}

void StubLibrary::script(const char* name, long long result, const char* reply) const
{
    if (auto* script = reinterpret_cast<void (*)(const char*, long long, const char*)>(module_.symbol("stub_script")))
        script(name, result, reply);
}

std::vector<std::string> StubLibrary::calls() const
{
    std::vector<std::string> lines;
    auto* log = reinterpret_cast<int (*)(char*, int)>(module_.symbol("stub_log"));
    if (log == nullptr)
        return lines;
    // The first call, with no buffer, only asks for the length. One more byte makes room for the
    // closing NUL, which is cut off again after the second call.
    std::string text(static_cast<std::size_t>(log(nullptr, 0)) + 1, '\0');
    log(&text[0], static_cast<int>(text.size()));
    text.resize(text.size() - 1);
    std::size_t start = 0;
    // A line counts only once its newline is there; text after the last newline is not returned.
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> StubLibrary::calls_of(const std::string& name) const
{
    std::vector<std::string> found;
    // The "|" is part of the comparison, so asking for DLL_Client_GetShare does not also find
    // DLL_Client_GetShares. A call logged without arguments has to match exactly.
    for (const std::string& line : calls())
        if (line == name || line.compare(0, name.size() + 1, name + "|") == 0)
            found.push_back(line);
    return found;
}

std::string StubLibrary::wait_for_call(const std::string& name) const
{
    // For calls made on other threads. It polls until the call shows up and returns an empty
    // string after 60 seconds; the steady clock keeps that limit right if the system time changes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::vector<std::string> found = calls_of(name);
        if (!found.empty())
            return found.front();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::string();
}
