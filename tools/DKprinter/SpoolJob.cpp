/*
 * Cuts a print spool file into its EMF pages and writes each to its own file.
 * save_spool_job_as_emf runs the steps in order: find the spool file, ask for a path, locate the
 * pages, check the names, write. A page starts where a six-byte pattern, taken from the file's
 * first record, stands with the EMF signature 40 bytes after it, and runs to the next start or the
 * file's end. Nothing is written until all checks have passed.
 */
#include "SpoolJob.h"

#include "ByteOrder.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace {

constexpr uint32_t kSpoolVersion = 0x10000;
constexpr uint32_t kPageRecordType = 12;
constexpr std::size_t kPatternBytes = 6;
constexpr std::size_t kSignatureOffset = 40;
// Bytes from a page's start that must be in the file to test it: the pattern and the signature.
constexpr std::size_t kMarkBytes = kSignatureOffset + 4;
constexpr char kSignature[] = " EMF";
constexpr std::size_t kCopyBytes = 64 * 1024;
constexpr std::size_t kMaxPathBytes = 4095;

// unique_ptr skips its deleter for a null pointer, so a failed fopen does not reach fclose.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File open_file(const std::string& path, const char* mode)
{
    return File(std::fopen(path.c_str(), mode));
}

bool is_continuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// At most limit bytes, cut back to a whole UTF-8 character.
std::string cut_utf8(const std::string& text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    std::size_t end = limit;
    // text[end] is the first byte dropped; if it continues a character, the cut goes back to that
    // character's lead byte. "aé" (61 C3 A9) at limit 2 becomes "a".
    while (end > 0 && is_continuation(static_cast<unsigned char>(text[end])))
        --end;
    return text.substr(0, end);
}

// Counts the bytes that begin a character, which is one for each.
std::size_t utf8_length(const std::string& text)
{
    return std::size_t(std::count_if(text.begin(), text.end(),
                                     [](char c) { return !is_continuation(static_cast<unsigned char>(c)); }));
}

// Dots are looked for from here on, so one in a folder's name does not pass for an extension.
std::size_t file_name_start(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// The first '.' of the file name, or npos.
std::size_t extension_start(const std::string& path)
{
    return path.find('.', file_name_start(path));
}

bool equals_ignoring_case(const std::string& a, const char* b)
{
    const std::size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Copies [start, end) of the spool file into a new page file; a page file that cannot be written whole is
// removed.
bool write_page(std::FILE* spool, uint64_t start, uint64_t end, const std::string& page_path)
{
    if (fseeko(spool, off_t(start), SEEK_SET) != 0)
        return false;
    File page = open_file(page_path, "wb");
    if (!page)
        return false;
    std::vector<char> buffer(kCopyBytes);
    bool ok = true;
    // A short read fails the page as a short write does: the range was measured earlier and must
    // still be there.
    for (uint64_t left = end - start; ok && left > 0;) {
        const std::size_t want = std::size_t(std::min<uint64_t>(left, buffer.size()));
        ok = std::fread(buffer.data(), 1, want, spool) == want &&
             std::fwrite(buffer.data(), 1, want, page.get()) == want;
        left -= want;
    }
    // ok stands last in both lines so that the flush and the close run even after a failed copy.
    ok = std::fflush(page.get()) == 0 && ok;
    // release() gives the file up first, or the deleter would close it a second time. The result
    // counts because a write error may show only now.
    ok = std::fclose(page.release()) == 0 && ok;
    if (!ok)
        std::remove(page_path.c_str());
    return ok;
}

} // namespace

// Expects the version and the first record's offset as two little-endian words; at that offset the
// record type, a word that must be positive as a signed number, and then the data whose first six
// bytes are the pattern.
bool read_spool_header(const std::string& spool_path, std::string& pattern)
{
    pattern.clear();
    File file = open_file(spool_path, "rb");
    if (!file)
        return false;
    unsigned char head[8];
    if (std::fread(head, 1, sizeof head, file.get()) != sizeof head || get_le32(head) != kSpoolVersion)
        return false;
    const uint32_t first_record = get_le32(head + 4);
    unsigned char record[8 + kPatternBytes];
    // Seeking past the end succeeds, so a wrong offset is caught by the short read.
    if (fseeko(file.get(), off_t(first_record), SEEK_SET) != 0 ||
        std::fread(record, 1, sizeof record, file.get()) != sizeof record)
        return false;
    if (get_le32(record) != kPageRecordType || int32_t(get_le32(record + 4)) <= 0)
        return false;
    // Taken by length, as the pattern may hold zero bytes.
    pattern.assign(reinterpret_cast<const char*>(record + 8), kPatternBytes);
    return true;
}

bool find_emf_pages(const std::string& spool_path, SpoolPages& pages)
{
    pages = SpoolPages();
    std::string pattern;
    if (!read_spool_header(spool_path, pattern))
        return false;
    File file = open_file(spool_path, "rb");
    if (!file)
        return false;

    // The buffer holds the file from offset `base`; every offset from 1 up is tested exactly once, as soon as
    // its 44 bytes are in, so a mark that straddles two chunks is found once, at its true offset.
    std::vector<char> buffer;
    // At most 43 untested bytes are carried over, so the next chunk fits without moving the
    // buffer.
    buffer.reserve(kSpoolChunkBytes + kMarkBytes);
    uint64_t base = 0;
    // Offset 0 is left out because the spool header stands there.
    uint64_t next = 1;
    std::vector<char> chunk(kSpoolChunkBytes);
    for (;;) {
        const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
        if (got == 0)
            break;
        buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(got));
        const uint64_t end = base + buffer.size();
        if (end >= kMarkBytes) {
            // The last offset with all 44 bytes present: with 1000 bytes read it is 956.
            const uint64_t last = end - kMarkBytes;
            const char* const data = buffer.data();
            while (next <= last) {
                const char* from = data + (next - base);
                // This length lets a match begin at last but no later: with next equal to last,
                // exactly six bytes are searched.
                const void* hit = memmem(from, std::size_t(last - next) + kPatternBytes, pattern.data(), kPatternBytes);
                if (!hit)
                    break;
                const uint64_t at = base + uint64_t(static_cast<const char*>(hit) - data);
                if (std::memcmp(data + (at - base) + kSignatureOffset, kSignature, 4) == 0 &&
                    (pages.starts.empty() || at > pages.starts.back())) {
                    // Too many pages refuse the whole job; the list is emptied so that no part of
                    // it is used.
                    if (pages.starts.size() == kMaxSpoolPages) {
                        pages.starts.clear();
                        return false;
                    }
                    pages.starts.push_back(at);
                }
                next = at + 1;
            }
            // Offsets up to last are tested now, whether or not they matched.
            next = std::max(next, last + 1);
        }
        // Keep only what has not been tested yet.
        const std::size_t done = std::size_t(next - base);
        buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(std::min(done, buffer.size())));
        base += std::min<uint64_t>(done, end - base);
    }
    // fread gives 0 at the end and on an error alike; without this test a file read in part would
    // pass as complete.
    if (std::ferror(file.get())) {
        pages.starts.clear();
        return false;
    }
    // All bytes read, which is where the last page ends.
    pages.file_size = base + buffer.size();
    return !pages.starts.empty();
}

// An ending of up to five characters, dot included, is dropped: "report.docx" gives "report". A
// longer one stays and its dot is replaced: "notes.backup" gives "notes_backup".
std::string default_emf_name(const std::string& document_name)
{
    std::string name = cut_utf8(document_name, kMaxDocumentNameBytes);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && utf8_length(name.substr(dot)) <= 5)
        name.erase(dot);
    for (char& c : name) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass, so characters of several bytes stay whole.
        if (u < 0x20 || u == 0x7F || std::strchr("/\\:*?<>|\".", c))
            c = '_';
    }
    return name;
}

// A file name with a dot is kept as it is. Otherwise the type text from its first dot, less the
// closing bracket, is added: "/tmp/a" and "EMF  files (*.emf)" give "/tmp/a.emf". Empty when the
// type text has no dot.
std::string chosen_emf_path(const std::string& path, const std::string& type_text)
{
    if (path.find('.', file_name_start(path)) != std::string::npos)
        return path;
    const std::size_t dot = type_text.find('.');
    if (dot == std::string::npos)
        return std::string();
    std::string extension = type_text.substr(dot);
    if (!extension.empty() && extension.back() == ')')
        extension.pop_back();
    return path + extension;
}

// The extension runs from the first dot: "a.EMF" passes, "a.b.emf" does not.
bool is_emf_file_name(const std::string& path)
{
    const std::size_t dot = extension_start(path);
    return dot != std::string::npos && equals_ignoring_case(path.substr(dot), ".emf");
}

// Page 1 keeps the chosen name; page 2 of "/tmp/a.emf" is "/tmp/a_002.emf", and page 1000 gets
// "_1000".
std::string emf_page_file_name(const std::string& chosen_path, std::size_t page)
{
    if (page <= 1)
        return chosen_path;
    // npos becomes the length, so without a dot the number goes at the end.
    const std::size_t dot = std::min(extension_start(chosen_path), chosen_path.size());
    char number[32];
    std::snprintf(number, sizeof number, "_%03zu", page);
    return chosen_path.substr(0, dot) + number + chosen_path.substr(dot);
}

// A page that fails does not stop the later ones, so the count returned may be below the number of
// starts; last_page_file names the last page that was written.
std::size_t write_emf_pages(const std::string& spool_path, SpoolPages& pages, const std::string& chosen_path,
                            const std::function<void(const std::string&)>& after_first_page)
{
    File spool = open_file(spool_path, "rb");
    if (!spool)
        return 0;
    std::size_t written = 0;
    for (std::size_t k = 1; k <= pages.starts.size(); ++k) {
        const uint64_t start = pages.starts[k - 1];
        const uint64_t end = k < pages.starts.size() ? pages.starts[k] : pages.file_size;
        const std::string page_path = emf_page_file_name(chosen_path, k);
        const bool ok = write_page(spool.get(), start, end, page_path);
        if (ok) {
            ++written;
            pages.last_page_file = page_path;
        }
        // Only the page just written is opened, never an older file of that name.
        if (k == 1 && ok && after_first_page)
            after_first_page(chosen_path);
    }
    return written;
}

std::string find_spool_file(const std::string& folder)
{
    std::error_code error;
    std::vector<std::string> names;
    // A folder that cannot be read ends the loop through error instead of throwing.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code type_error;
        // The size test keeps the subtraction from wrapping and leaves out a file named just
        // ".spl".
        if (name.size() > 4 && equals_ignoring_case(name.substr(name.size() - 4), ".spl") &&
            it->is_regular_file(type_error))
            names.push_back(name);
    }
    if (names.empty())
        return std::string();
    // Directory order is not fixed; sorting makes the choice the same on every call.
    std::sort(names.begin(), names.end());
    return (std::filesystem::path(folder) / names.front()).string();
}

SaveJobOutcome save_spool_job_as_emf(const std::string& command_line, const std::string& spool_folder,
                                     const SaveJobCalls& calls)
{
    using Result = SaveJobOutcome::Result;
    SaveJobOutcome outcome;
    const std::size_t star = command_line.find('*');
    // Without a "*" the outcome keeps its initial result and the user is not asked.
    if (star == std::string::npos)
        return outcome;
    const std::string document = cut_utf8(command_line.substr(star + 1), kMaxDocumentNameBytes);

    outcome.spool_path = find_spool_file(spool_folder);
    if (outcome.spool_path.empty()) {
        outcome.result = Result::no_spool_file;
        return outcome;
    }

    std::string path;
    std::string type_text;
    // An unset ask_path counts as a cancel; calling an empty std::function would throw.
    if (!calls.ask_path || !calls.ask_path(default_emf_name(document), path, type_text)) {
        outcome.result = Result::cancelled;
        return outcome;
    }
    outcome.chosen_path = chosen_emf_path(path, type_text);
    if (outcome.chosen_path.empty()) {
        outcome.result = Result::no_path;
        return outcome;
    }

    SpoolPages pages;
    if (!find_emf_pages(outcome.spool_path, pages)) {
        outcome.result = Result::no_page;
        return outcome;
    }
    outcome.pages = pages.starts.size();
    // Checked on the file name: a folder such as ~/.local or my.dir is fine.
    if (!is_emf_file_name(outcome.chosen_path)) {
        outcome.result = Result::not_emf;
        return outcome;
    }
    // The last page's name is the longest; when it fits, every page's does.
    const std::string longest = emf_page_file_name(outcome.chosen_path, pages.starts.size());
    // Path and file name are measured in bytes, and before the first write, so that no job stops
    // halfway over a long name.
    if (longest.size() > kMaxPathBytes || longest.size() - file_name_start(longest) > kMaxPageFileNameBytes) {
        outcome.result = Result::name_too_long;
        return outcome;
    }

    outcome.written = write_emf_pages(outcome.spool_path, pages, outcome.chosen_path, calls.open_file);
    // Set even when pages failed; comparing written with pages shows whether all were saved.
    outcome.result = Result::written;
    return outcome;
}
