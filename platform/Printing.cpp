#include "Printing.h"

#include <algorithm>
#include <fstream>
#include <iterator>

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
    , models_(printers_.size())
{
}

RecordingPrinting::RecordingPrinting(std::vector<PrinterEntry> entries)
{
    for (PrinterEntry& entry : entries) {
        printers_.push_back(std::move(entry.name));
        models_.push_back(std::move(entry.make_and_model));
    }
}

std::vector<PrinterEntry> RecordingPrinting::list_printer_entries()
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("list");
    std::vector<PrinterEntry> out;
    for (std::size_t i = 0; i < printers_.size(); ++i)
        out.push_back({printers_[i], i < models_.size() ? models_[i] : std::string()});
    return out;
}

bool RecordingPrinting::print_pages(const PagePrintJob& job)
{
    PrintedJob record{job, {}};
    for (const std::string& page : job.pages) {
        std::ifstream in(page, std::ios::binary);
        record.page_bytes.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("print " + job.printer);
    if (failing_ || std::find(printers_.begin(), printers_.end(), job.printer) == printers_.end())
        return false;
    printed_.push_back(std::move(record));
    return true;
}

std::vector<RecordingPrinting::PrintedJob> RecordingPrinting::printed() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return printed_;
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
    if (models_.size() == printers_.size())
        models_.erase(models_.begin() + (it - printers_.begin()));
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
