#pragma once
// Saving a spooled job as EMF pages: the spool file is the print service's EMF spool format (a file header, then
// records; the first holds page 1's EMF data). Every page starts with the same first 6 bytes as page 1 and has
// the EMF signature " EMF" 40 bytes after its start; a page ends where the next starts, the last one at the end
// of the file. Each page is copied byte for byte into its own file: job.emf, job_002.emf, job_003.emf, ...

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The scan reads the spool file in chunks of this size.
constexpr std::size_t kSpoolChunkBytes = 204600;
// A job with more pages than this is refused rather than cut short.
constexpr std::size_t kMaxSpoolPages = 19999;
// The longest document name taken from the command line, and the longest file name of a page file.
constexpr std::size_t kMaxDocumentNameBytes = 259;
constexpr std::size_t kMaxPageFileNameBytes = 255;

struct SpoolPages {
    // Start of every page in file order, strictly increasing.
    std::vector<uint64_t> starts;
    uint64_t file_size = 0;
    // The page file written last.
    std::string last_page_file;
};

// The first 6 bytes of page 1 (the pattern every page starts with), when the file's header and first record
// are those of an EMF spool file: version 0x10000, a first record of type 12 with a size above 0.
bool read_spool_header(const std::string& spool_path, std::string& pattern);

// Fills pages with every page start of the spool file. False when the header does not check out, no page is
// found, the file cannot be read or it holds more than kMaxSpoolPages pages.
bool find_emf_pages(const std::string& spool_path, SpoolPages& pages);

// The name the save question proposes for a document: an extension of at most four characters is cut off, and
// every character a file name should not hold (/ \ : * ? < > | " . and control characters) becomes '_'.
std::string default_emf_name(const std::string& document_name);

// The path to write when the save question answered with path and the file-type text of its filter: a file
// name without '.' takes the type's extension ("EMF  files (*.emf)" gives ".emf"). Empty when none results.
std::string chosen_emf_path(const std::string& path, const std::string& type_text);

// Whether the file name (not its folders) has the single extension ".emf", in any case.
bool is_emf_file_name(const std::string& path);

// Page k (from 1) of a job saved as chosen_path: the chosen path itself for page 1, else the name before the
// file name's first '.' followed by "_%03d" and the extension.
std::string emf_page_file_name(const std::string& chosen_path, std::size_t page);

// Copies every page into its page file. after_first_page runs once page 1 is there (with its path), before
// the others are written. A page file that cannot be written is left out (no partial file stays) and the rest
// go on. Returns the number of page files written.
std::size_t write_emf_pages(const std::string& spool_path, SpoolPages& pages, const std::string& chosen_path,
                            const std::function<void(const std::string&)>& after_first_page);

// The first regular file named *.SPL (any case) in the folder, in name order; empty when there is none.
std::string find_spool_file(const std::string& folder);

// The whole action for a save-job command line (the document name follows the first '*').
struct SaveJobCalls {
    // Asks where to save, proposing default_name; false when the user cancelled. Fills the chosen path and
    // the text of the chosen file type.
    std::function<bool(const std::string& default_name, std::string& path, std::string& type_text)> ask_path;
    // Opens a written page file with the program the desktop has for it.
    std::function<void(const std::string& path)> open_file;
};

struct SaveJobOutcome {
    enum class Result { no_document, no_spool_file, cancelled, no_path, no_page, not_emf, name_too_long, written };
    Result result = Result::no_document;
    std::string spool_path;
    std::string chosen_path;
    std::size_t pages = 0;
    std::size_t written = 0;
};

SaveJobOutcome save_spool_job_as_emf(const std::string& command_line, const std::string& spool_folder,
                                     const SaveJobCalls& calls);
