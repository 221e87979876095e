/*
 * Holds the Printing implementation that the process uses, and RecordingPrinting, which keeps its
 * queues in memory and records jobs instead of printing them. printing() creates a CupsPrinting on
 * first use unless set_printing has filled the slot, and one mutex guards both. The two look-ups
 * of Printing rest on list_printer_entries and so work with either implementation.
 * RecordingPrinting has a mutex of its own, and its printing and queue-changing methods log the
 * call before they decide whether it fails.
 */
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

// Read or change the slot only with printing_mutex held.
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
    // Unsigned, so that the bytes of UTF-8 letters lie above 0x7f and pass instead of comparing as
    // negative: "Büro" is accepted, "My Printer" is refused for its space.
    for (unsigned char c : name) {
        if (c <= ' ' || c == 0x7f || c == '/' || c == '\\' || c == '#' || c == '?' || c == '\'' || c == '"')
            return false;
    }
    return true;
}

// The reference is used after the lock is gone; it stays valid because set_printing retires old
// implementations without destroying them.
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
    // Null empties the slot, and the next printing() creates a CupsPrinting again.
    printing_slot() = std::move(implementation);
}

std::string Printing::find_by_description(const std::string& description)
{
    for (const PrinterEntry& entry : list_printer_entries()) {
        if (entry.description == description)
            return entry.name;
    }
    return {};
}

// A description beats a queue name, even one found earlier. With queue "A" described as "X" and
// queue "B" described as "A", the shown name "A" gives "B"; the name match is used only when no
// description fits.
std::string Printing::find_by_shown_name(const std::string& shown)
{
    std::string named;
    for (const PrinterEntry& entry : list_printer_entries()) {
        if (entry.description == shown)
            return entry.name;
        if (named.empty() && entry.name == shown)
            named = entry.name;
    }
    return named;
}

namespace {

// The quoted value of a main keyword of a PPD ("*NickName: \"...\""); empty when absent.
std::string ppd_value(const std::string& ppd, const std::string& keyword)
{
    // The leading newline ties the keyword to the start of a line; the one put before the text
    // lets the very first line match too.
    const std::string key = "\n*" + keyword + ":";
    const std::size_t at = ("\n" + ppd).find(key);
    if (at == std::string::npos)
        return {};
    // That extra newline shifts positions by one. In "*K: v" the key is found at 0 and has 4
    // characters, so begin is 3, just behind the colon.
    std::size_t begin = at + key.size() - 1; // position in ppd
    const std::size_t end = ppd.find('\n', begin);
    std::string value = ppd.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    const std::size_t first = value.find_first_not_of(" \t");
    value = first == std::string::npos ? std::string() : value.substr(first);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return value;
}

} // namespace

RecordingPrinting::RecordingPrinting(std::vector<std::string> printers)
{
    for (std::string& name : printers) {
        PrinterEntry entry;
        entry.name = std::move(name);
        entries_.push_back(std::move(entry));
    }
}

RecordingPrinting::RecordingPrinting(std::vector<PrinterEntry> entries)
    : entries_(std::move(entries))
{
}

std::vector<PrinterEntry> RecordingPrinting::list_printer_entries()
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("list");
    return entries_;
}

bool RecordingPrinting::print_pages(const PagePrintJob& job)
{
    PrintedJob record{job, {}};
    // The files are read before the lock is taken, so slow reads hold up nobody. The bytes are
    // kept with the job and outlast the files; a file that can't be opened gives an empty page.
    for (const std::string& page : job.pages) {
        std::ifstream in(page, std::ios::binary);
        record.page_bytes.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("print " + job.printer);
    if (failing_ || find(job.printer) == entries_.end())
        return false;
    printed_.push_back(std::move(record));
    return true;
}

AdminResult RecordingPrinting::add_printer(const PrinterQueue& queue)
{
    std::ifstream in(queue.ppd_path, std::ios::binary);
    const std::string ppd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("add " + queue.name);
    // General failure comes first, then the failure set by set_add_failure, and only then are the
    // name, the PPD and duplicates checked.
    if (failing_ || !add_failure_.ok())
        return failing_ ? AdminResult{AdminResult::Status::unreachable, 0, "failing"} : add_failure_;
    // An empty or unreadable ppd_path leaves ppd empty and is refused here.
    if (!is_valid_printer_name(queue.name) || ppd.empty())
        return {AdminResult::Status::refused, 0, "bad queue"};
    if (find(queue.name) != entries_.end())
        return {AdminResult::Status::exists, 0, "exists"};
    PrinterEntry entry;
    entry.name = queue.name;
    entry.description = queue.description;
    entry.make_and_model = ppd_value(ppd, "NickName");
    entry.colour = ppd_value(ppd, "ColorDevice") == "True" ? 2 : 1;
    entries_.push_back(std::move(entry));
    added_.push_back(queue);
    return {};
}

bool RecordingPrinting::service_running()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

void RecordingPrinting::set_service_running(bool running)
{
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = running;
}

// Returns a copy made under the lock, so the caller can go through it while other threads add
// queues.
std::vector<PrinterQueue> RecordingPrinting::added() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return added_;
}

// The result is given for each later add until it is replaced; one whose ok() is true lets adds
// through again.
void RecordingPrinting::set_add_failure(AdminResult result)
{
    std::lock_guard<std::mutex> lock(mutex_);
    add_failure_ = std::move(result);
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
    std::vector<std::string> names;
    for (const PrinterEntry& entry : entries_)
        names.push_back(entry.name);
    return names;
}

bool RecordingPrinting::set_description(const std::string& name, const std::string& description)
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("describe " + name + " -> " + description);
    auto it = find(name);
    if (failing_ || it == entries_.end())
        return false;
    it->description = description;
    return true;
}

bool RecordingPrinting::delete_printer(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("delete " + name);
    auto it = find(name);
    if (failing_ || it == entries_.end())
        return false;
    entries_.erase(it);
    return true;
}

// The caller must hold mutex_; locking it here again would deadlock. The iterator is good only
// until entries_ changes.
std::vector<PrinterEntry>::iterator RecordingPrinting::find(const std::string& name)
{
    return std::find_if(entries_.begin(), entries_.end(),
                        [&](const PrinterEntry& entry) { return entry.name == name; });
}

std::vector<std::string> RecordingPrinting::calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

// Affects printing, adding, describing and deleting; the lists and service_running answer as
// before.
void RecordingPrinting::set_failing(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    failing_ = on;
}
