// The print service's backend of the virtual printer. The service runs it as root (it is installed root:root,
// 0700) with the job's raster pages on standard input. It takes a job only when the service proved who sent it by
// the local socket's credentials (the service then names the sender's uid in AUTH_UID) and that uid is the job's
// owner: a job sent with a password, by root or anonymously is refused, whatever the service's settings say. It
// also refuses a job that came through a class, was moved in from another queue, was made before the queue's last
// configuration change, or runs on a queue whose operation policy is not "duvrek". A job is taken once, by
// its id and time of making, which nobody may change.
// The checks and the record of taken jobs are root's. A child process switches to the job's owner and writes the
// pages as pictures into a new job folder of the owner's print spool, with the job's message beside them; the
// root parent records the job as taken once the folder is complete, then the child puts the message in place and
// hands it to the owner's running main program. The owner may signal his child but not the root parent, which
// ends a child that is stopped, makes no progress for two minutes (his home's files may never answer) or takes
// longer in all than what it has written allows (they may answer slowly on purpose), and the child holds none of the
// service's channels (the parent hands it the input and passes on its lines): no owner holds what other jobs
// wait on. Every document of a job prints, in order, or none: a job whose documents do not all arrive, or whose
// count the service changed before it was recorded, is refused. A recorded job is never reported cancelled: its
// message may wait for the program. A refused job ends cancelled with an "ERROR:" line, said again once the filters
// have ended so that it is what the queue shows; a passing failure (no room) ends with the failure code, which
// the queue's abort-job policy turns into an aborted job. Nothing is ever written outside the job folder.
#include "ByteOrder.h"
#include "FileBytes.h"
#include "TakenJobs.h"
#include "UtcTime.h"
#include "print/JobMessage.h"
#include "OwnerPipe.h"
#include "PrinterCommand.h"
#include "RasterStreams.h"
#include "print/DevModeSettings.h"

#include <cups/backend.h>
#include <cups/cups.h>
#include <cups/raster.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kMaxPictures = 500;
constexpr uint64_t kMaxJobBytes = 2ull << 30;
// Jobs waiting in an owner's spool folder, and their bytes with the new job's.
constexpr int kMaxWaitingJobs = 16;
constexpr uint64_t kMaxWaitingBytes = 2ull << 30;
constexpr int kServiceLimitMs = 5000;
constexpr unsigned kMaxSide = 40000;
constexpr int kPipeLimitMs = 5000;
// How long the owner's part may make no progress (take no input, write nothing) before its job is cancelled: its
// home's file system may never answer, and a wait there cannot be ended.
constexpr int kStallLimitSeconds = 120;
// How long the owner's part may owe progress in all: a base, a share for each picture it has begun and one for
// each MiB it has actually written, at the pace of a slow disk (10 MiB/s). The sizes its pages claim earn
// nothing: compressed raster claims much for a few bytes. A part writing slowly on purpose (each answer of his
// folder just inside the stall limit) is cut near the base, while a sound job keeps room for its size: a part
// that writes at least a slow disk's pace is never cut, and the base alone covers 2 GiB at 7 MiB/s.
constexpr int kWholeBaseSeconds = 300;
constexpr int kWholeSecondsPerPicture = 2;
constexpr int kWholeMillisecondsPerMiB = 100;
// How often the owner's part says what it has written.
constexpr uint64_t kWrittenReportBytes = 1u << 20;
// How long a refused job's input is still read, so that the filters end before the refusal is said last.
constexpr int kDrainLimitMs = 30000;
// How long a refusal waits for the service to read it.
constexpr int kHeardLimitMs = 5000;
// The longest line of the owner's part passed on to the service (its CUPS_MAX_MESSAGE is 2047).
constexpr std::size_t kMaxMessageLine = 1024;
// Taken jobs recorded at least: more than the service keeps to restart (its MaxJobs, 500 by default).
constexpr std::size_t kMaxTakenKept = 100000;
const char* const kMessageFile = "job.msg";
const char* const kMessagePart = "job.msg.part";

// How a job ends when it cannot print: refused (cancelled) or a passing failure.
struct Stop {
    int code;
    std::string text;
    bool said = false; // the owner's part said it already
};

Stop refuse(const std::string& text)
{
    return {CUPS_BACKEND_CANCEL, text};
}

Stop fail(const std::string& text)
{
    return {CUPS_BACKEND_FAILED, text};
}

void info(const std::string& text)
{
    std::fprintf(stderr, "INFO: %s\n", text.c_str());
}

std::string option(int count, cups_option_t* options, const char* name)
{
    const char* value = cupsGetOption(name, count, options);
    return value ? value : "";
}

bool is_local_host(const std::string& host)
{
    return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]";
}

// The owner's folder below parent, made when missing; refused when it is a link, not a folder, not the owner's
// or open to others' writing.
int open_own_folder(int parent, const char* name, uid_t owner, Stop& stop)
{
    if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) {
        stop = fail(std::string("cannot make the folder ") + name + ": " + std::strerror(errno));
        return -1;
    }
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        stop = refuse(std::string("the spool folder ") + name + " is a link or not a folder");
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_uid != owner || (info.st_mode & 022) != 0) {
        ::close(fd);
        stop = refuse(std::string("the spool folder ") + name + " is not the job owner's own");
        return -1;
    }
    return fd;
}

// What the service says of the queue a job runs on and of the job, asked at run time over the service's own
// address (CUPS_SERVER). A job's owner is proven only by the policy the queue had when the job was made; the
// service keeps no record of that policy, so a job is taken only when it was sent to this very queue (its
// printer-uri: a class or a move leaves another queue there) and made after the queue's last configuration
// change, which every change of the queue's policy moves.
struct ServiceFacts {
    bool asked = false;
    std::string policy;              // the queue's printer-op-policy
    long long config_change = -1;    // the queue's printer-config-change-time
    long long created = -1;          // the job's time-at-creation
    std::vector<std::string> sent_to; // the job's printer-uri values (where it was sent)
    std::string runs_on;              // its job-printer-uri (where the service keeps it now)
    std::string uuid;                 // its job-uuid, by which older records of taken jobs name it
    long long documents = -1;         // its number-of-documents
};

std::unique_ptr<ipp_t, void (*)(ipp_t*)> ask_service(http_t* http, ipp_t* request)
{
    std::unique_ptr<ipp_t, void (*)(ipp_t*)> response(cupsDoRequest(http, request, "/"), ippDelete);
    if (response && ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING)
        response.reset();
    return response;
}

std::unique_ptr<http_t, void (*)(http_t*)> connect_service()
{
    std::unique_ptr<http_t, void (*)(http_t*)> http(
        httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, kServiceLimitMs,
                     nullptr),
        httpClose);
    if (http)
        httpSetTimeout(http.get(), kServiceLimitMs / 1000.0, nullptr, nullptr);
    return http;
}

ipp_t* job_request(int job_id, const std::vector<const char*>& wanted)
{
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/jobs/%d", job_id);
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", static_cast<int>(wanted.size()),
                  nullptr, wanted.data());
    return request;
}

// The job's number-of-documents as the service counts it now; -1 when it does not say.
long long ask_document_count(int job_id)
{
    const auto http = connect_service();
    if (!http)
        return -1;
    const auto job = ask_service(http.get(), job_request(job_id, {"number-of-documents"}));
    ipp_attribute_t* a = job ? ippFindAttribute(job.get(), "number-of-documents", IPP_TAG_INTEGER) : nullptr;
    return a != nullptr ? ippGetInteger(a, 0) : -1;
}

ServiceFacts ask_service_facts(const std::string& queue, int job_id)
{
    ServiceFacts facts;
    const auto http = connect_service();
    if (!http)
        return facts;

    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s",
                     queue.c_str());
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    static const char* const printer_wanted[] = {"printer-op-policy", "printer-config-change-time"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, printer_wanted);
    const auto printer = ask_service(http.get(), request);
    if (!printer)
        return facts;
    if (ipp_attribute_t* a = ippFindAttribute(printer.get(), "printer-op-policy", IPP_TAG_NAME))
        facts.policy = ippGetString(a, 0, nullptr) ? ippGetString(a, 0, nullptr) : "";
    if (ipp_attribute_t* a = ippFindAttribute(printer.get(), "printer-config-change-time", IPP_TAG_INTEGER))
        facts.config_change = ippGetInteger(a, 0);

    const auto job = ask_service(http.get(), job_request(job_id, {"printer-uri", "job-printer-uri", "time-at-creation",
                                                                  "job-uuid", "number-of-documents"}));
    if (!job)
        return facts;
    // Every printer-uri the job holds counts, not only the first: a client may add its own beside the service's.
    for (ipp_attribute_t* a = ippFirstAttribute(job.get()); a != nullptr; a = ippNextAttribute(job.get())) {
        const char* name = ippGetName(a);
        if (name == nullptr || std::strcmp(name, "printer-uri") != 0)
            continue;
        for (int i = 0; i < ippGetCount(a); ++i) {
            const char* value = ippGetString(a, i, nullptr);
            facts.sent_to.push_back(value ? value : "");
        }
    }
    if (ipp_attribute_t* a = ippFindAttribute(job.get(), "job-printer-uri", IPP_TAG_URI))
        facts.runs_on = ippGetString(a, 0, nullptr) ? ippGetString(a, 0, nullptr) : "";
    if (ipp_attribute_t* a = ippFindAttribute(job.get(), "time-at-creation", IPP_TAG_INTEGER))
        facts.created = ippGetInteger(a, 0);
    if (ipp_attribute_t* a = ippFindAttribute(job.get(), "job-uuid", IPP_TAG_URI))
        facts.uuid = ippGetString(a, 0, nullptr) ? ippGetString(a, 0, nullptr) : "";
    if (ipp_attribute_t* a = ippFindAttribute(job.get(), "number-of-documents", IPP_TAG_INTEGER))
        facts.documents = ippGetInteger(a, 0);
    facts.asked = true;
    return facts;
}

// The queue a job's printer-uri names ("/printers/<name>"); empty for a class or anything else.
std::string queue_named_by(const std::string& uri)
{
    char scheme[32], user[256], host[256], resource[HTTP_MAX_URI];
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof scheme, user, sizeof user, host, sizeof host,
                        &port, resource, sizeof resource)
        < HTTP_URI_STATUS_OK)
        return {};
    const std::string path = resource;
    const std::string prefix = "/printers/";
    if (path.compare(0, prefix.size(), prefix) != 0 || path.find_first_of("/?#", prefix.size()) != std::string::npos)
        return {};
    return path.substr(prefix.size());
}

bool same_queue(const std::string& a, const std::string& b)
{
    // The service finds a queue by its name in any case.
    return !a.empty() && a.size() == b.size() && ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

// A client's text for the service's log: one line, printable ASCII only (a line break would be read as another
// message of the backend).
std::string printable(const std::string& text)
{
    std::string out = text.substr(0, 200);
    for (char& c : out) {
        if (c < 0x21 || c > 0x7e)
            c = '?';
    }
    return out;
}

// A folder the service names to its programs in the environment (an absolute path), else its usual one.
std::string folder_from_service(const char* variable, const char* usual)
{
    const char* value = std::getenv(variable);
    return value != nullptr && value[0] == '/' ? std::string(value) : std::string(usual);
}

// What already waits in the owner's spool folder: its job folders and the bytes of their files (a picture
// linked for each copy once). The count stops at the bound.
struct Waiting {
    int jobs = 0;
    uint64_t bytes = 0;
};

uint64_t folder_bytes(int parent, const char* name)
{
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* folder = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (folder == nullptr) {
        if (fd >= 0)
            ::close(fd);
        return 0;
    }
    uint64_t bytes = 0;
    std::vector<ino_t> seen;
    while (const dirent* entry = ::readdir(folder)) {
        struct stat info {};
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (info.st_nlink > 1) {
            if (std::find(seen.begin(), seen.end(), info.st_ino) != seen.end())
                continue;
            seen.push_back(info.st_ino);
        }
        bytes += static_cast<uint64_t>(info.st_size);
    }
    ::closedir(folder);
    return bytes;
}

Waiting waiting_jobs(int spool)
{
    Waiting waiting;
    const int fd = ::openat(spool, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* folder = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (folder == nullptr) {
        if (fd >= 0)
            ::close(fd);
        return waiting;
    }
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        struct stat info {};
        if (name == "." || name == ".." || ::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISDIR(info.st_mode))
            continue;
        ++waiting.jobs;
        waiting.bytes += folder_bytes(fd, name.c_str());
        if (waiting.jobs >= kMaxWaitingJobs)
            break;
    }
    ::closedir(folder);
    return waiting;
}

struct Picture {
    unsigned width = 0;
    unsigned height = 0;
    unsigned bits = 0; // 8 grey, 24 colour
    uint64_t stride = 0;
    uint64_t offset = 0; // of the pixel rows
    uint64_t size = 0;
};

Picture picture_of(const cups_page_header2_t& header)
{
    Picture p;
    p.width = header.cupsWidth;
    p.height = header.cupsHeight;
    p.bits = header.cupsBitsPerPixel;
    p.stride = ((uint64_t(p.width) * p.bits / 8) + 3) & ~uint64_t(3);
    p.offset = 14 + 40 + (p.bits == 8 ? 1024 : 0);
    p.size = p.offset + p.stride * p.height;
    return p;
}

std::vector<unsigned char> bmp_header(const Picture& p, unsigned dpi_x, unsigned dpi_y)
{
    std::vector<unsigned char> b(p.offset, 0);
    b[0] = 'B';
    b[1] = 'M';
    put_le32(b.data() + 2, static_cast<uint32_t>(p.size));
    put_le32(b.data() + 10, static_cast<uint32_t>(p.offset));
    put_le32(b.data() + 14, 40);
    put_le32(b.data() + 18, p.width);
    put_le32(b.data() + 22, p.height); // bottom-up rows
    put_le16(b.data() + 26, 1);
    put_le16(b.data() + 28, static_cast<uint16_t>(p.bits));
    put_le32(b.data() + 34, static_cast<uint32_t>(p.stride * p.height));
    put_le32(b.data() + 38, static_cast<uint32_t>(dpi_x * 10000.0 / 254.0 + 0.5));
    put_le32(b.data() + 42, static_cast<uint32_t>(dpi_y * 10000.0 / 254.0 + 0.5));
    if (p.bits == 8) {
        put_le32(b.data() + 46, 256);
        for (uint32_t i = 0; i < 256; ++i)
            put_le32(b.data() + 54 + i * 4, i | (i << 8) | (i << 16));
    }
    return b;
}

// Reads and drops what is left of the input until it ends, for at most limit_ms.
void drain_input(int fd, int limit_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    std::vector<char> buffer(65536);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return;
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            return;
    }
}

// Waits, for at most limit_ms, until the service has read what the backend said: a job of several files ends as
// soon as the backend exits with a failure, and the lines still in the pipe then are never read.
void wait_until_heard(int limit_ms)
{
    struct stat info {};
    if (::fstat(STDERR_FILENO, &info) != 0 || !S_ISFIFO(info.st_mode))
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    int unread = 0;
    while (::ioctl(STDERR_FILENO, FIONREAD, &unread) == 0 && unread > 0 && std::chrono::steady_clock::now() < deadline)
        ::poll(nullptr, 0, 10);
}

class Job {
public:
    ~Job()
    {
        if (!done_)
            clean_up();
        for (int fd : {job_fd_, spool_fd_, data_fd_, home_fd_}) {
            if (fd >= 0)
                ::close(fd);
        }
        for (int fd : inputs_) {
            if (fd > STDERR_FILENO)
                ::close(fd);
        }
    }

    // argv: job id, user, title, copies, options, [file].
    Stop run(int argc, char** argv)
    {
        const std::string job_id = argv[1];
        const std::string user = argv[2];
        const std::string title = argv[3];
        int copies = std::atoi(argv[4]);
        if (copies < 1)
            copies = 1;

        cups_option_t* options = nullptr;
        const int option_count = cupsParseOptions(argv[5], 0, &options);
        const std::string host = option(option_count, options, "job-originating-host-name");
        cupsFreeOptions(option_count, options);
        if (!is_local_host(host))
            return refuse("jobs from other hosts are not taken (" + host + ")");

        const char* uri = std::getenv("DEVICE_URI");
        std::string suffix;
        if (!driver_suffix_from_uri(uri ? uri : argv[0], suffix) || suffix.empty() || suffix[0] != '#')
            return refuse("the device URI names no shared printer");
        const std::size_t second = suffix.find('#', 1);
        if (second == std::string::npos || suffix.find('#', second + 1) != std::string::npos)
            return refuse("the device URI names no shared printer");
        owner_account_ = suffix.substr(1, second - 1);
        printer_key_ = suffix.substr(second + 1);
        if (owner_account_.empty() || !is_clean_text(owner_account_) || !is_clean_text(printer_key_))
            return refuse("the device URI names no shared printer");

        // A class hands its job to a member queue: the class's policy, not this queue's, took the job.
        const char* through_class = std::getenv("CLASS");
        if (through_class != nullptr && *through_class != '\0')
            return refuse(std::string("the job came through the class ") + through_class
                          + ", whose policy does not prove its owner; only jobs sent to this queue are taken");
        const char* queue = std::getenv("PRINTER");
        const bool numbered = !job_id.empty() && job_id.size() < 10
                              && job_id.find_first_not_of("0123456789") == std::string::npos;
        const ServiceFacts service = queue != nullptr && *queue != '\0' && numbered
                                         ? ask_service_facts(queue, std::atoi(job_id.c_str()))
                                         : ServiceFacts();
        if (service.policy != kVirtualQueueOpPolicy)
            return refuse("the queue's operation policy is "
                          + (service.policy.empty() ? std::string("unknown") : service.policy) + ", not "
                          + kVirtualQueueOpPolicy + ", so the job's owner is not proven");
        if (!service.asked || service.config_change < 0 || service.created < 0 || service.sent_to.empty()
            || !same_queue(queue_named_by(service.runs_on), queue))
            return refuse("the print service did not say where and when the job was made, so its owner is not proven");
        for (const std::string& sent_to : service.sent_to) {
            if (!same_queue(queue_named_by(sent_to), queue))
                return refuse("the job was sent to " + printable(sent_to) + ", not to this queue " + queue
                              + " (moved in), so its owner is not proven");
        }
        // Seconds only: a job made in the second of a change may have been made before it.
        if (service.created <= service.config_change)
            return refuse("the job was made at " + utc_time(service.created)
                          + ", not after the last configuration change of the queue at " + utc_time(service.config_change)
                          + ", so the policy it was submitted under is not known");
        // Every document prints or none: their count is the service's, not what arrives.
        if (service.documents < 1)
            return refuse("the print service did not say how many documents the job has");
        if (service.documents > kMaxPictures)
            return refuse("the job has more than " + std::to_string(kMaxPictures) + " documents");
        documents_ = static_cast<int>(service.documents);
        job_number_ = std::atoi(job_id.c_str());
        const passwd* entry = ::getpwnam(user.c_str());
        if (entry == nullptr)
            return refuse("the job's owner " + user + " is not a user of this machine");
        if (entry->pw_uid == 0)
            return refuse("jobs of root are not taken");
        owner_ = entry->pw_uid;
        if (Stop stop{0, {}}; !sender_is_owner(user, stop))
            return stop;
        const gid_t group = entry->pw_gid;
        const std::string name = entry->pw_name;
#ifdef DUVREK_TEST_HOMES
        // The tests' own backend: homes below the folder the test's print service names (its SetEnv).
        const char* test_homes = std::getenv("DUVREK_HOME_ROOT");
        home_ = test_homes != nullptr && *test_homes != '\0' ? std::string(test_homes) + "/" + name : std::string();
#else
        home_ = entry->pw_dir ? entry->pw_dir : "";
#endif

        // A job is known by its id and time of making, which a restart keeps and nobody may set; its uuid only
        // finds it in older records. The record lies beside the documents the service keeps of finished jobs:
        // root's, and kept across a reboot as they are.
        taken_job_ = {std::atoll(job_id.c_str()), service.created, service.uuid};
        taken_ = std::make_unique<TakenJobs>(kMaxTakenKept);
        bool was_taken = false;
        if (std::string error; !TakenJobs::is_known(taken_job_)
                               || !taken_->open(folder_from_service("CUPS_REQUESTROOT", "/var/spool/cups"), error)
                               || !taken_->taken(taken_job_, was_taken, error))
            return refuse((error.empty() ? std::string("the job has no id") : error)
                          + ", so the job cannot be taken only once");
        if (was_taken)
            return refuse("the job " + job_id + " made at " + utc_time(service.created)
                          + " was taken already; a finished job restarted is not printed again");

        struct stat home_info {};
        if (home_.empty() || ::stat(home_.c_str(), &home_info) != 0 || !S_ISDIR(home_info.st_mode))
            return refuse("the job's owner " + user + " has no home");

        // The service's own files of the job are opened before the switch; the owner may not read them.
        if (argc == 7) {
            if (Stop stop{0, {}}; !open_document_files(argv[6], job_number_, stop))
                return stop;
            documents_are_files_ = true;
            // One file is one document, however many raster streams it holds.
            if (static_cast<int>(inputs_.size()) != documents_)
                return refuse(std::to_string(inputs_.size()) + " of the job's " + std::to_string(documents_)
                              + " documents are the print service's raster files (a job that mixes CUPS raster "
                                "with other documents is not taken); nothing of it is printed");
        } else {
            inputs_.push_back(STDIN_FILENO);
        }
        return run_owner_part(name, group, [&] { return owner_part(job_id, user, title, copies); });
    }

private:
    // Raster sent as it is reaches the backend in the service's own files of the job, not through a filter: the
    // service names the first, and the others lie beside it in its request folder (d<job>-<document>), where
    // nothing else hands them on. Each further one counts only while it is raster; where one is not, the
    // files opened fall short of the job's documents and it is refused.
    bool open_document_files(const std::string& first, int job, Stop& stop)
    {
        const int fd = ::open(first.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            stop = fail("the job's file cannot be read");
            return false;
        }
        inputs_.push_back(fd);
        const std::string folder = folder_from_service("CUPS_REQUESTROOT", "/var/spool/cups");
        auto document = [&](int number) {
            char name[48];
            std::snprintf(name, sizeof name, "/d%05d-%03d", job, number);
            return folder + name;
        };
        if (first != document(1))
            return true;
        for (int number = 2; number <= documents_; ++number) {
            const int next = ::open(document(number).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            struct stat info {};
            unsigned char sync[4];
            if (next >= 0 && ::fstat(next, &info) == 0 && S_ISREG(info.st_mode)
                && read_all_at(next, sync, sizeof sync, 0) && RasterStreams::starts_stream(sync)) {
                inputs_.push_back(next);
                continue;
            }
            if (next >= 0)
                ::close(next);
            break;
        }
        return true;
    }

    // Whether the print service proved the job's sender by the local socket's credentials (AUTH_UID, which it
    // gives for no job sent with a password, by root or anonymously) and the sender is the job's owner.
    bool sender_is_owner(const std::string& user, Stop& stop)
    {
        const char* value = std::getenv("AUTH_UID");
        const std::string uid = value ? value : "";
        if (uid.empty() || uid.size() > 10 || uid.find_first_not_of("0123456789") != std::string::npos) {
            stop = refuse("the print service did not prove who sent the job (no AUTH_UID): only a job sent from "
                          "its owner's own session is printed, not one sent with a password, by root or anonymously");
            return false;
        }
        if (std::stoull(uid) != owner_) {
            stop = refuse("the job was sent by uid " + uid + ", not by its owner " + user);
            return false;
        }
        return true;
    }

    // Runs work as the job's owner in a child process and waits for it as root. The child holds none of the
    // service's channels (standard input and error, back- and side-channel): it reads the input from this part
    // through one pipe and says what it has to say through another, which this part passes on, so that a child
    // waiting in the kernel, where no signal ends it, holds up no queue once this part has ended. The child says
    // when the job's folder is complete; the service is then asked again for the job's documents, the job is
    // recorded as taken (here, as root: the owner cannot stop a process of root's while it holds the record's
    // lock), and the child is told whether to hand it on. A child that is stopped, makes no progress for the
    // stall limit or owes it longer in all than its job's size allows is ended and not waited for: the job is
    // cancelled, unless it was recorded already; then its message may wait in the owner's spool.
    template <class Work>
    Stop run_owner_part(const std::string& name, gid_t group, Work work)
    {
        int up[2] = {-1, -1};       // child to parent: 'P' and its size before each picture, 'W' and the bytes
                                    // written since the last 'W', 'C' once complete
        int down[2] = {-1, -1};     // parent to child: 'R' once the job is recorded
        int data[2] = {-1, -1};     // parent to child: the input
        int messages[2] = {-1, -1}; // child to parent: its lines for the service
        const auto close_pipes = [&] {
            for (int* pair : {up, down, data, messages}) {
                for (int i : {0, 1}) {
                    if (pair[i] >= 0)
                        ::close(pair[i]);
                    pair[i] = -1;
                }
            }
        };
        bool made = true;
        for (int* pair : {up, down, data, messages}) {
            if (made && ::pipe2(pair, O_CLOEXEC) == 0) {
                pair[0] = above_channels(pair[0]);
                pair[1] = above_channels(pair[1]);
            }
            made = made && pair[0] >= 0 && pair[1] >= 0;
        }
        if (!made || ::fcntl(data[1], F_SETFL, O_NONBLOCK) != 0 || ::fcntl(messages[0], F_SETFL, O_NONBLOCK) != 0) {
            close_pipes();
            return fail("cannot start the owner's part");
        }
        sigset_t child_signal, before;
        sigemptyset(&child_signal);
        sigaddset(&child_signal, SIGCHLD);
        ::sigprocmask(SIG_BLOCK, &child_signal, &before);
        const int child_events = ::signalfd(-1, &child_signal, SFD_CLOEXEC);
        const pid_t parent = ::getpid();
        const pid_t child = child_events >= 0 ? ::fork() : -1;
        if (child == 0) {
            ::sigprocmask(SIG_SETMASK, &before, nullptr);
            taken_.reset(); // the record stays root's
            inputs_.clear(); // and so do the service's files, closed below
            input_ = data[0];
            to_parent_ = up[1];
            from_parent_ = down[0];
            Stop stop{0, {}};
            if (!keep_only(messages[1], {data[0], up[1], down[0]})) {
                stop = fail("cannot start the owner's part");
            } else if (become_owner(name, group, stop)) {
                // Ends with the root part, which keeps its uid; checked once set against a parent gone already.
                if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || ::getppid() != parent)
                    stop = fail("the backend's root part has ended");
                else
                    stop = work();
            }
            if (stop.code != CUPS_BACKEND_OK && !stop.text.empty())
                std::fprintf(stderr, "ERROR: %s\n", stop.text.c_str());
            if (!done_)
                clean_up();
            std::fflush(stderr);
            ::_exit(stop.code);
        }
        for (int* end : {&up[1], &down[0], &data[0], &messages[1]}) {
            ::close(*end);
            *end = -1;
        }
        Stop stop{CUPS_BACKEND_OK, {}};
        if (child < 0) {
            stop = fail("cannot start the owner's part");
        } else {
            const OwnerEnd end = wait_for_owner_part(child, up[0], down[1], data[1], messages[0], child_events);
            const bool lost = end.stalled || end.overtime || end.stopped || !end.known || WIFSIGNALED(end.status);
            if (!late_refusal_.empty())
                stop = refuse(late_refusal_);
            else if (recorded_ && lost)
                // Its message may be in place already: the program would print the job, so it is not cancelled.
                std::fprintf(stderr, "ERROR: %s\n",
                             "the job is recorded as taken, but the backend acting for its owner then stopped moving "
                             "and was ended; the job waits for his Varbolinte program and may print at his next "
                             "sign-in");
            else if (end.overtime)
                stop = refuse("the backend acting for the job's owner took longer than "
                              + std::to_string(whole_limit().count() / 1000)
                              + " s in all for what it wrote (his home's files answer too slowly); the job is "
                                "cancelled");
            else if (end.stalled)
                stop = refuse("the backend acting for the job's owner made no progress for "
                              + std::to_string(stall_limit_seconds())
                              + " s (it took no input and wrote nothing; perhaps his home's files do not answer); "
                                "the job is cancelled");
            else if (end.stopped)
                stop = refuse("the job's owner stopped its backend; the job is cancelled");
            else if (!end.known)
                stop = fail("the backend lost the part acting for the job's owner");
            else if (WIFSIGNALED(end.status))
                stop = refuse("the backend acting for the job's owner was ended by signal "
                              + std::to_string(WTERMSIG(end.status)));
            else if (WIFEXITED(end.status) && WEXITSTATUS(end.status) != CUPS_BACKEND_OK)
                stop = {WEXITSTATUS(end.status), last_error_, true}; // it said why
        }
        close_pipes();
        if (child_events >= 0)
            ::close(child_events);
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        return stop;
    }

    // A pipe's end above the service's channels (0 to 4), which the owner's part replaces with /dev/null.
    static int above_channels(int fd)
    {
        if (fd > 4)
            return fd;
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 5);
        ::close(fd);
        return moved;
    }

    // In the owner's part: standard error becomes the pipe to the root part; standard input and output and the
    // service's back- and side-channel become /dev/null; every other descriptor but kept (all above 4) closes.
    static bool keep_only(int messages, std::vector<int> kept)
    {
        const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (nothing < 0 || ::dup2(nothing, STDIN_FILENO) < 0 || ::dup2(nothing, STDOUT_FILENO) < 0
            || ::dup2(messages, STDERR_FILENO) < 0 || ::dup2(nothing, 3) < 0 || ::dup2(nothing, 4) < 0)
            return false;
        std::sort(kept.begin(), kept.end());
        unsigned from = 5;
        for (int fd : kept) {
            close_range_of(from, static_cast<unsigned>(fd));
            from = static_cast<unsigned>(fd) + 1;
        }
        close_range_of(from, ~0u);
        return true;
    }

    // Closes the descriptors from first up to, not including, last.
    static void close_range_of(unsigned first, unsigned last)
    {
        if (first >= last)
            return;
        if (::close_range(first, last - 1, 0) == 0)
            return;
        const long open_max = ::sysconf(_SC_OPEN_MAX);
        const unsigned bound = open_max > 0 && open_max < 1048576 ? static_cast<unsigned>(open_max) : 1048576u;
        for (unsigned fd = first; fd < last && fd < bound; ++fd)
            ::close(static_cast<int>(fd));
    }

    // The usual limit, or for the tests' own backend a shorter one its print service names (its SetEnv), within
    // sane bounds.
    static int test_limit_seconds([[maybe_unused]] const char* variable, int usual)
    {
#ifdef DUVREK_TEST_HOMES
        if (const char* value = std::getenv(variable)) {
            const int seconds = std::atoi(value);
            if (seconds >= 1 && seconds <= 3600)
                return seconds;
        }
#endif
        return usual;
    }

    static int stall_limit_seconds() { return test_limit_seconds("DUVREK_STALL_SECONDS", kStallLimitSeconds); }

    // The whole time the owner's part may owe progress, by the pictures it has begun and the bytes it has
    // written so far.
    std::chrono::milliseconds whole_limit() const
    {
        const uint64_t written_ms = std::min(written_bytes_, kMaxJobBytes) * kWholeMillisecondsPerMiB >> 20;
        return std::chrono::seconds(test_limit_seconds("DUVREK_WHOLE_SECONDS", kWholeBaseSeconds)
                                    + kWholeSecondsPerPicture * std::min(pictures_, kMaxPictures))
               + std::chrono::milliseconds(static_cast<long long>(written_ms));
    }

    struct OwnerEnd {
        int status = 0;
        bool known = false; // status is the child's
        bool stopped = false;
        bool stalled = false;
        bool overtime = false;
    };

    // The child's word that its folder is complete: the job is handed on only when every document was read to
    // its end and the service still counts those it began with ('R' once recorded; 'D' refused, said here).
    char answer_complete(bool input_whole)
    {
        if (!input_whole) {
            late_refusal_ = "the job's documents could not be read to their end; nothing of it is printed";
            return 'D';
        }
        const long long now = ask_document_count(job_number_);
        if (now != documents_) {
            late_refusal_ = now < 0 ? std::string("the print service did not say how many documents the job has")
                                    : "the job's documents changed while it printed: it had "
                                          + std::to_string(documents_) + " when the backend began and has "
                                          + std::to_string(now)
                                          + " now (a document sent into a job that prints is not printed with it); "
                                            "nothing of it is printed";
            return 'D';
        }
        if (!taken_->record(taken_job_))
            return 'F';
        return 'R';
    }

    // What the child said on its way: the pictures it began and the bytes it wrote (which bound its time) and,
    // last, that its folder is complete. False once it says no more.
    bool hear_child(int up, int down, bool input_whole)
    {
        char chunk[512];
        const ssize_t n = ::read(up, chunk, sizeof chunk);
        if (n <= 0)
            return n < 0 && (errno == EAGAIN || errno == EINTR);
        heard_.append(chunk, static_cast<std::size_t>(n));
        std::size_t at = 0;
        for (; at < heard_.size(); ++at) {
            if ((heard_[at] == 'P' || heard_[at] == 'W') && heard_.size() - at >= 9) {
                const uint64_t bytes = std::min(get_le64(heard_.data() + at + 1), kMaxJobBytes);
                if (heard_[at] == 'P') {
                    ++pictures_;
                    picture_bytes_ = std::min(picture_bytes_ + bytes, kMaxJobBytes);
                } else {
                    // Never more than the pictures it began.
                    written_bytes_ = std::min(written_bytes_ + bytes, picture_bytes_);
                }
                at += 8;
            } else if (heard_[at] == 'P' || heard_[at] == 'W') {
                break; // the rest comes with the next read
            } else if (heard_[at] == 'C') {
                const char answer = answer_complete(input_whole);
                // The child may have gone: then it finds no answer and leaves nothing.
                recorded_ = ::write(down, &answer, 1) == 1 && answer == 'R';
                return false;
            } else {
                return false;
            }
        }
        heard_.erase(0, at);
        return true;
    }

    // Passes the input to the child and its lines to the service until the child ends. The child owes progress
    // while input waits for it, the pipe holds bytes it has not read, or the input has ended (it finishes the
    // job); it owes none while it waits for the service's filters. The time it owes counts twice: since its last
    // progress, against the stall limit, and in all, against what it has begun and written allows.
    OwnerEnd wait_for_owner_part(pid_t child, int up, int down, int& data, int& messages, int child_events)
    {
        OwnerEnd end;
        bool listening = true;
        std::vector<unsigned char> buffer(65536);
        std::size_t begin = 0;
        std::size_t filled = 0;
        std::size_t source = 0;
        bool input_ended = inputs_.empty();
        bool input_failed = false;
        const auto limit = std::chrono::seconds(stall_limit_seconds());
        auto progress = std::chrono::steady_clock::now();
        auto counted = progress;
        std::chrono::steady_clock::duration owed {};
        bool owing = false;
        for (;;) {
            if (input_ended && begin == filled && data >= 0) {
                ::close(data);
                data = -1;
            }
            int unread = 0;
            const bool owes = data < 0 || begin < filled || (::ioctl(data, FIONREAD, &unread) == 0 && unread > 0);
            const auto now = std::chrono::steady_clock::now();
            if (owing)
                owed += now - counted;
            counted = now;
            owing = owes;
            const bool stalled = now - progress >= limit;
            if (owes && (stalled || owed >= whole_limit())) {
                // Perhaps in the kernel for good: ended as far as a signal can, and not waited for.
                ::kill(child, SIGKILL);
                (stalled ? end.stalled : end.overtime) = true;
                return end;
            }
            const auto left = std::min<std::chrono::steady_clock::duration>(limit - (now - progress),
                                                                              whole_limit() - owed);
            const int timeout =
                owes ? static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1) : -1;
            pollfd events[5] = {
                {child_events, POLLIN, 0},
                {listening ? up : -1, POLLIN, 0},
                {messages, POLLIN, 0}, // none once it has ended: a child may end slowly after closing it
                {data >= 0 && begin < filled ? data : -1, POLLOUT, 0},
                {data >= 0 && begin == filled && !input_ended ? inputs_[source] : -1, POLLIN, 0},
            };
            if (::poll(events, 5, timeout) < 0 && errno != EINTR)
                break;
            // The time spent waiting for the service is not the child's.
            if (!owes)
                progress = std::chrono::steady_clock::now();
            if (events[4].revents != 0) {
                const ssize_t n = ::read(inputs_[source], buffer.data(), buffer.size());
                if (n > 0) {
                    begin = 0;
                    filled = static_cast<std::size_t>(n);
                } else if (n == 0 && source + 1 < inputs_.size()) {
                    ++source; // the next document
                } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                    // A failed read ends the input too: the job is not handed on.
                    input_failed = n != 0;
                    input_ended = true;
                }
            }
            if (events[3].revents != 0) {
                const ssize_t n = ::write(data, buffer.data() + begin, filled - begin);
                if (n > 0) {
                    begin += static_cast<std::size_t>(n);
                    progress = std::chrono::steady_clock::now();
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    // The child reads no more: it has ended the job its way.
                    ::close(data);
                    data = -1;
                    begin = filled = 0;
                }
            }
            if (events[2].revents != 0 && pass_on_messages(messages))
                progress = std::chrono::steady_clock::now();
            if (events[1].revents != 0) {
                const auto asked = std::chrono::steady_clock::now();
                listening = hear_child(up, down, input_ended && !input_failed && data < 0);
                // The time spent asking the service is not the child's.
                progress = std::chrono::steady_clock::now();
                counted += progress - asked;
            }
            if (events[0].revents != 0) {
                signalfd_siginfo info {};
                if (::read(child_events, &info, sizeof info) < 0 && errno != EAGAIN && errno != EINTR)
                    break;
            }
            int status = 0;
            const pid_t changed = ::waitpid(child, &status, WNOHANG | WUNTRACED);
            if (changed == child && WIFSTOPPED(status)) {
                end.stopped = true;
                ::kill(child, SIGKILL);
            } else if (changed == child) {
                // Its last lines: its end of the pipe closed with it.
                while (pass_on_messages(messages)) {
                }
                end.status = status;
                end.known = true;
                return end;
            } else if (changed < 0) {
                break;
            }
        }
        // The wait itself failed: the child goes, the job with it; not waited for.
        ::kill(child, SIGKILL);
        end.known = false;
        return end;
    }

    // The child's lines, passed on to the service whole, each cut to a bound; the last error kept to be said
    // again. False when nothing came; the pipe is closed once it ends.
    bool pass_on_messages(int& messages)
    {
        if (messages < 0)
            return false;
        char chunk[4096];
        const ssize_t n = ::read(messages, chunk, sizeof chunk);
        if (n <= 0) {
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                if (!message_.empty())
                    pass_on_line();
                ::close(messages);
                messages = -1;
            }
            return false;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] == '\n')
                pass_on_line();
            else if (message_.size() < kMaxMessageLine)
                message_ += chunk[i];
        }
        return true;
    }

    void pass_on_line()
    {
        std::fprintf(stderr, "%s\n", message_.c_str());
        const std::string error = "ERROR: ";
        if (message_.compare(0, error.size(), error) == 0)
            last_error_ = message_.substr(error.size());
        message_.clear();
    }

    // The part acting as the job's owner, in its own process: everything below his home.
    Stop owner_part(const std::string& job_id, const std::string& user, const std::string& title, int copies)
    {
        home_fd_ = ::open(home_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (home_fd_ < 0)
            return refuse("the home of " + user + " cannot be opened");
        Stop stop{0, {}};
        if ((data_fd_ = open_own_folder(home_fd_, "DuvrekData", owner_, stop)) < 0)
            return stop;
        if ((spool_fd_ = open_own_folder(data_fd_, "PrintSpool", owner_, stop)) < 0)
            return stop;
        waiting_ = waiting_jobs(spool_fd_);
        if (waiting_.jobs >= kMaxWaitingJobs)
            return refuse(std::to_string(waiting_.jobs) + " jobs of " + user + " wait already (at most "
                          + std::to_string(kMaxWaitingJobs) + ")");
        if (!make_job_folder(job_id, stop))
            return stop;
        const std::string folder = home_ + "/DuvrekData/PrintSpool/" + job_name_;
        if (folder.find('#') != std::string::npos)
            return refuse("the spool folder's path holds '#'");

        RasterStreams raster(input_);
        stop = read_pages(raster, copies);
        if (stop.code != CUPS_BACKEND_OK)
            return stop;
        if (pages_ == 0)
            return refuse("the job has no pages");
        // A document that did not arrive is lost for good: the job prints whole or not at all. Where the
        // documents are the service's files, the root part counts them.
        if (!documents_are_files_ && raster.streams() != documents_)
            return refuse(std::to_string(raster.streams()) + " of the job's " + std::to_string(documents_)
                          + " documents arrived as pages (a job that mixes CUPS raster with other documents is "
                            "not taken); nothing of it is printed");

        // Each further copy repeats the pages as links, in collated order.
        for (int copy = 1; copy < copies; ++copy) {
            for (int page = 1; page <= pages_; ++page) {
                const std::string link = std::to_string(copy * pages_ + page) + ".bmp";
                if (::linkat(job_fd_, (std::to_string(page) + ".bmp").c_str(), job_fd_, link.c_str(), 0) != 0)
                    return fail("cannot write the copies: " + std::string(std::strerror(errno)));
                files_.push_back(link);
            }
        }

        settings_.copies = copies;
        settings_.collate = 1;
        JobFacts facts;
        facts.last_page_path = folder + "/" + std::to_string(copies * pages_) + ".bmp";
        facts.document = title;
        facts.owner = owner_account_;
        facts.printer_key = printer_key_;
        facts.copies = copies;
        const char* description = std::getenv("PRINTER_INFO");
        facts.settings = DevModeSettings::from_page_settings(settings_, to_utf16(description ? description : ""));
        std::string message;
        std::string live;
        if (!build_job_message(facts, message) || !build_job_message(facts, live, JobText::utf8))
            return refuse("the job's message does not fit");
        if (!write_message(message))
            return fail("cannot write the job's message");
        // Only a complete job counts as taken; one that cannot be recorded leaves nothing. The message is put in
        // place once the job is recorded, so that no job waits for the program unrecorded.
        char answer = 0;
        if (::write(to_parent_, "C", 1) != 1 || ::read(from_parent_, &answer, 1) != 1)
            return fail("cannot record the job as taken");
        if (answer == 'D')
            return {CUPS_BACKEND_CANCEL, {}}; // the root part says why
        if (answer != 'R')
            return fail("cannot record the job as taken");
        if (!publish_message())
            return fail("cannot write the job's message");
        done_ = true;

        // The queue's state message (lpstat -p) is where a user looks. The print service clears what "INFO:" and
        // "WARNING:" set once the job ends; only an error-level line stays there, until the next job's word.
        if (send_pipe_message(owner_pipe_path(owner_, home_), live, kPipeLimitMs))
            info("任务已交给Varbolinte主程序");
        else
            std::fprintf(stderr, "ERROR: %s\n", "Varbolinte主程序没有运行：任务在等待，下次登录后发往好友的打印机");
        return {CUPS_BACKEND_OK, {}};
    }

private:
    bool become_owner(const std::string& name, gid_t group, Stop& stop)
    {
        if (::geteuid() != 0) {
            if (::geteuid() == owner_)
                return true;
            stop = refuse("the duvrek backend runs without root and cannot act for the job's owner; install it "
                          "root:root with mode 0700");
            return false;
        }
        // The files of root's it holds open (the service's spool file, the record of taken jobs) stay out of the
        // owner's reach: he may not trace the process or open its files through /proc.
        if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
            stop = refuse("cannot close the backend to its job's owner");
            return false;
        }
        if (::initgroups(name.c_str(), group) != 0 || ::setgid(group) != 0 || ::setuid(owner_) != 0
            || ::getuid() != owner_ || ::geteuid() != owner_ || ::getgid() != group || ::getegid() != group
            || ::setuid(0) == 0) {
            stop = refuse("cannot switch to the job's owner " + name);
            return false;
        }
        return true;
    }

    bool make_job_folder(const std::string& job_id, Stop& stop)
    {
        char stamp[32];
        const std::time_t now = std::time(nullptr);
        std::tm parts {};
        ::gmtime_r(&now, &parts);
        std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &parts);
        std::string id;
        for (char c : job_id)
            id += (c >= '0' && c <= '9') ? c : '_';
        for (int n = 0; n < 1000; ++n) {
            job_name_ = std::string("job") + stamp + "_" + id.substr(0, 12) + (n ? "_" + std::to_string(n) : "");
            if (::mkdirat(spool_fd_, job_name_.c_str(), 0700) == 0) {
                made_folder_ = true;
                job_fd_ = ::openat(spool_fd_, job_name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (job_fd_ < 0) {
                    stop = fail("cannot open the job folder");
                    return false;
                }
                return true;
            }
            if (errno != EEXIST)
                break;
        }
        stop = fail("cannot make the job folder: " + std::string(std::strerror(errno)));
        return false;
    }

    Stop read_pages(RasterStreams& raster, int copies)
    {
        cups_page_header2_t header;
        uint64_t bytes = 0;
        std::vector<unsigned char> line;
        std::vector<unsigned char> row;
        for (;;) {
            const RasterStreams::Next next = raster.next_page(header);
            if (next == RasterStreams::Next::end)
                break;
            if (next == RasterStreams::Next::bad)
                return refuse("the job's pages cannot be read: " + raster.error());
            const bool grey = header.cupsBitsPerPixel == 8
                              && (header.cupsColorSpace == CUPS_CSPACE_SW || header.cupsColorSpace == CUPS_CSPACE_W
                                  || header.cupsColorSpace == CUPS_CSPACE_K);
            const bool rgb = header.cupsBitsPerPixel == 24 && header.cupsColorOrder == CUPS_ORDER_CHUNKED
                             && (header.cupsColorSpace == CUPS_CSPACE_RGB || header.cupsColorSpace == CUPS_CSPACE_SRGB
                                 || header.cupsColorSpace == CUPS_CSPACE_ADOBERGB);
            if (header.cupsBitsPerColor != 8 || (!grey && !rgb) || header.cupsWidth == 0 || header.cupsHeight == 0
                || header.cupsWidth > kMaxSide || header.cupsHeight > kMaxSide
                || header.cupsBytesPerLine != header.cupsWidth * header.cupsBitsPerPixel / 8)
                return refuse("the job's pages are not 8-bit grey or 24-bit colour raster");
            if (static_cast<long long>(pages_ + 1) * copies > kMaxPictures)
                return refuse("the job has more than " + std::to_string(kMaxPictures) + " pictures (pages x copies)");
            const Picture picture = picture_of(header);
            bytes += picture.size;
            if (bytes > kMaxJobBytes)
                return refuse("the job is larger than 2 GiB");
            if (waiting_.bytes + bytes > kMaxWaitingBytes)
                return refuse("the waiting jobs of the owner and this one are larger than 2 GiB");
            struct statvfs space {};
            if (::fstatvfs(job_fd_, &space) != 0
                || uint64_t(space.f_bavail) * space.f_frsize < 2 * picture.size)
                return fail("not enough free space for the job's pages");

            // The root part bounds this part's time by what it has begun to write.
            unsigned char begun[9] = {'P'};
            put_le64(begun + 1, picture.size);
            if (::write(to_parent_, begun, sizeof begun) != static_cast<ssize_t>(sizeof begun))
                return fail("the backend's root part has ended");
            const int page = ++pages_;
            const std::string name = std::to_string(page) + ".bmp";
            const int fd = ::openat(job_fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0)
                return fail("cannot write a page: " + std::string(std::strerror(errno)));
            files_.push_back(name);
            const std::vector<unsigned char> head = bmp_header(picture, header.HWResolution[0], header.HWResolution[1]);
            bool ok = write_all_at(fd, head.data(), head.size(), 0);
            bool heard = !ok || report_written(head.size(), false);
            line.resize(header.cupsBytesPerLine);
            row.assign(picture.stride, 0);
            for (unsigned y = 0; ok && heard && y < picture.height; ++y) {
                if (!raster.read_row(line.data())) {
                    ::close(fd);
                    return fail("the job's pages cannot be read: " + raster.error());
                }
                if (rgb) {
                    for (unsigned x = 0; x < picture.width; ++x) {
                        row[x * 3] = line[x * 3 + 2];
                        row[x * 3 + 1] = line[x * 3 + 1];
                        row[x * 3 + 2] = line[x * 3];
                    }
                } else {
                    for (unsigned x = 0; x < picture.width; ++x)
                        row[x] = header.cupsColorSpace == CUPS_CSPACE_K ? 255 - line[x] : line[x];
                }
                ok = write_all_at(fd, row.data(), row.size(), picture.offset + uint64_t(picture.height - 1 - y) * picture.stride);
                heard = !ok || report_written(row.size(), false);
            }
            if (::close(fd) != 0 || !ok)
                return fail("cannot write a page: " + std::string(std::strerror(errno)));
            if (!heard || !report_written(0, true))
                return fail("the backend's root part has ended");
            if (page == 1)
                take_settings(header);
            info("page " + std::to_string(page) + " written");
        }
        return {CUPS_BACKEND_OK, {}};
    }

    // Tells the root part what has been written since it last heard, once a MiB has gathered or, at all, the
    // rest: its time grows with what is written, not with what the pages claim.
    bool report_written(uint64_t bytes, bool all)
    {
        unreported_ += bytes;
        if (unreported_ == 0 || (!all && unreported_ < kWrittenReportBytes))
            return true;
        unsigned char said[9] = {'W'};
        put_le64(said + 1, unreported_);
        unreported_ = 0;
        return ::write(to_parent_, said, sizeof said) == static_cast<ssize_t>(sizeof said);
    }

    // What the friend's printer needs of the pages: taken from the raster, not from the job's options. The
    // service has already turned a landscape job inside the page, so the orientation follows the picture.
    void take_settings(const cups_page_header2_t& header)
    {
        settings_.orientation = header.cupsWidth > header.cupsHeight ? PageSettings::Orientation::landscape
                                                                      : PageSettings::Orientation::portrait;
        settings_.paper_width_mm = header.PageSize[0] * 25.4 / 72.0;
        settings_.paper_height_mm = header.PageSize[1] * 25.4 / 72.0;
        if (settings_.orientation == PageSettings::Orientation::landscape
            && settings_.paper_width_mm > settings_.paper_height_mm)
            std::swap(settings_.paper_width_mm, settings_.paper_height_mm);
        settings_.duplex = !header.Duplex ? PageSettings::Duplex::none
                           : header.Tumble ? PageSettings::Duplex::short_edge
                                           : PageSettings::Duplex::long_edge;
        settings_.colour = header.cupsBitsPerPixel == 24 ? PageSettings::Colour::colour : PageSettings::Colour::grayscale;
        settings_.resolution_dpi = static_cast<int>(header.HWResolution[0]);
    }

    // Written whole under another name first, so that nobody reads half a message; publish_message() puts it
    // in place.
    bool write_message(const std::string& message)
    {
        const int fd = ::openat(job_fd_, kMessagePart, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        files_.push_back(kMessagePart);
        const bool ok = write_all_at(fd, message.data(), message.size(), 0);
        return ::close(fd) == 0 && ok;
    }

    bool publish_message()
    {
        if (::renameat(job_fd_, kMessagePart, job_fd_, kMessageFile) != 0)
            return false;
        files_.back() = kMessageFile;
        return true;
    }

    // A job that did not print leaves nothing behind, so that it is never handed on as printed.
    void clean_up()
    {
        if (job_fd_ >= 0) {
            for (const std::string& name : files_)
                ::unlinkat(job_fd_, name.c_str(), 0);
        }
        if (made_folder_ && spool_fd_ >= 0)
            ::unlinkat(spool_fd_, job_name_.c_str(), AT_REMOVEDIR);
    }

    std::vector<int> inputs_; // the root part's: standard input, or the service's files of the documents
    bool documents_are_files_ = false; // one file each
    int documents_ = 0;       // the job's, as the service counts them
    int job_number_ = 0;
    // The root part's: what the owner's part said, the pictures it began, their bytes and those written, whether
    // the job is recorded, and why it was refused once complete.
    std::string heard_;
    int pictures_ = 0;
    uint64_t picture_bytes_ = 0;
    uint64_t written_bytes_ = 0;
    bool recorded_ = false;
    std::string late_refusal_;
    int input_ = -1;          // the owner's part's: the pipe from the root part
    std::string message_;     // of the owner's part, not yet ended
    std::string last_error_;  // the owner's part's
    uid_t owner_ = 0;
    std::string home_;
    std::string owner_account_;
    std::string printer_key_;
    int home_fd_ = -1;
    int data_fd_ = -1;
    int spool_fd_ = -1;
    int job_fd_ = -1;
    std::string job_name_;
    bool made_folder_ = false;
    bool done_ = false;
    std::vector<std::string> files_;
    int pages_ = 0;
    Waiting waiting_;
    PageSettings settings_;
    TakenJobs::Job taken_job_;
    std::unique_ptr<TakenJobs> taken_;
    int to_parent_ = -1;   // the owner's part: says what it begins and writes and that the job is complete
    uint64_t unreported_ = 0; // written, not yet said
    int from_parent_ = -1; // and hears whether it was recorded
};

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    // The owner's part is waited for, stops included: its end must not be reaped unseen.
    std::signal(SIGCHLD, SIG_DFL);
    if (argc == 1) {
        std::puts("direct duvrek \"Unknown\" \"VLDuvrek virtual printer\"");
        return CUPS_BACKEND_OK;
    }
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "Usage: duvrek job-id user title copies options [file]\n");
        return CUPS_BACKEND_FAILED;
    }
    Stop stop{CUPS_BACKEND_OK, {}};
    {
        Job job;
        stop = job.run(argc, argv);
    }
    if (stop.code != CUPS_BACKEND_OK) {
        if (!stop.said && !stop.text.empty())
            std::fprintf(stderr, "ERROR: %s\n", stop.text.c_str());
        // The filters still at the job would have the last word where a user looks (lpstat -p: "Rendering
        // completed"): their output is read to its end first, and the reason said again.
        if (argc == 6)
            drain_input(STDIN_FILENO, kDrainLimitMs);
        if (!stop.text.empty())
            std::fprintf(stderr, "ERROR: %s\n", stop.text.c_str());
        wait_until_heard(kHeardLimitMs);
        return stop.code;
    }
    return CUPS_BACKEND_OK;
}
