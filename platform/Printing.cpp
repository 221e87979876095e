#include "Printing.h"

#include <algorithm>

namespace {

std::mutex& printing_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<Printing>& printing_slot()
{
    static std::shared_ptr<Printing> slot;
    return slot;
}

} // namespace

bool is_valid_printer_name(const std::string& name)
{
    if (name.empty() || name.size() > 127)
        return false;
    for (unsigned char c : name) {
        if (c <= ' ' || c == 0x7f || c == '/' || c == '\\' || c == '#' || c == '?' || c == '\'' || c == '"')
            return false;
    }
    return true;
}

Printing& printing()
{
    std::lock_guard<std::mutex> lock(printing_mutex());
    std::shared_ptr<Printing>& slot = printing_slot();
    if (!slot)
        slot = std::make_shared<CupsPrinting>();
    return *slot;
}

void set_printing(std::shared_ptr<Printing> implementation)
{
    std::lock_guard<std::mutex> lock(printing_mutex());
    // A replaced implementation stays alive: a caller may still be using the reference it got.
    static std::vector<std::shared_ptr<Printing>> retired;
    if (printing_slot())
        retired.push_back(printing_slot());
    printing_slot() = std::move(implementation);
}

RecordingPrinting::RecordingPrinting(std::vector<std::string> printers)
    : printers_(std::move(printers))
{
}

std::vector<std::string> RecordingPrinting::list_printers()
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("list");
    return printers_;
}

bool RecordingPrinting::rename_printer(const std::string& name, const std::string& new_name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("rename " + name + " -> " + new_name);
    if (failing_ || !is_valid_printer_name(new_name)
        || std::find(printers_.begin(), printers_.end(), new_name) != printers_.end())
        return false;
    auto it = std::find(printers_.begin(), printers_.end(), name);
    if (it == printers_.end())
        return false;
    *it = new_name;
    return true;
}

bool RecordingPrinting::delete_printer(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("delete " + name);
    auto it = std::find(printers_.begin(), printers_.end(), name);
    if (failing_ || it == printers_.end())
        return false;
    printers_.erase(it);
    return true;
}

std::vector<std::string> RecordingPrinting::calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

void RecordingPrinting::set_failing(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    failing_ = on;
}
