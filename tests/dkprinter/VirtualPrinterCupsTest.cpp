// The virtual printer on a private cupsd: DKprinter makes the queue and reports on the pipe, and jobs that
// users print to it come out as a job folder of page pictures and one message for the main program. Needs root
// (the backend is the service's, and the jobs are printed by the user nobody so that the switch to the job's
// owner is real); skips with the reason otherwise. The test, its print service and the users' programs see an /etc
// of the test's own, where nobody and daemon are in no admin group of the service and where its throw-away
// accounts are made, so that neither the machine's groups nor its files take part.
#include "print/JobMessage.h"
#include "OwnerPipe.h"
#include "Printing.h"
#include "TextSplit.h"
#include "VirtualPrinter.h"
#include "VirtualPrinterCupsd.h"
#include "print/DevModeSettings.h"
#include "program/MainDispatcher.h"
#include "printing/WaitingPrintJobs.h"
#include "../support/SilentFolder.h"
#include "../support/SlowFolder.h"

#include <QByteArray>
#include <QString>

#include <cups/cups.h>
#include <cups/raster.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <sstream>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

using vptest::read_all;
using vptest::run;

namespace {

const std::string kDkprinter = std::string(VL_PROGRAM_DIR) + "/DKprinter";
const std::string kInstall = "INSTALL#a%40x.cn#HP_LaserJet_1020#1#Office%202:" + std::string(VL_PROGRAM_DIR) + "/";
const std::string kRasterFormat = "-o document-format=application/vnd.cups-raster";
// The bitmap of grey_raster()'s page: file and info headers, the grey palette, 100 rows of 200 bytes.
constexpr std::uint64_t kRasterPictureBytes = 14 + 40 + 1024 + 200 * 100;
const std::string kColourInstall = "INSTALL#b%40x.cn#Colour_Jet#2#Colour%20Room:" + std::string(VL_PROGRAM_DIR) + "/";

// One IPP operation on the job $job of ipptool's test-file form, with more attributes after the operation's own.
std::string ipp_operation(const std::string& operation, const std::string& more = {})
{
    return "{\nOPERATION " + operation + "\nGROUP operation-attributes-tag\n"
           "ATTR charset attributes-charset utf-8\nATTR naturalLanguage attributes-natural-language en\n"
           "ATTR uri printer-uri $uri\nATTR integer job-id $job\nATTR name requesting-user-name $user\n"
           + more + "STATUS successful-ok\n}\n";
}
// A finished job restarted held, given a new uuid, and then authenticated by the caller (the service then names
// the caller's uid to the backend) and so released.
const std::string kRestartAsNew = ipp_operation("Restart-Job", "ATTR keyword job-hold-until indefinite\n")
                                  + ipp_operation("Set-Job-Attributes",
                                                  "GROUP job-attributes-tag\nATTR uri job-uuid $uuid\n")
                                  + ipp_operation("CUPS-Authenticate-Job");

// The main program's pipe as a test sees it: every message, whole, in arrival order.
class PipeRecorder {
public:
    // owner: who may connect (the socket is theirs, 0600).
    bool listen(const std::string& path, uid_t owner, gid_t group)
    {
        path_ = path;
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path)
            return false;
        std::strcpy(address.sun_path, path.c_str());
        ::unlink(path.c_str());
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0)
            return false;
        if (::chown(path.c_str(), owner, group) != 0 || ::chmod(path.c_str(), 0600) != 0)
            return false;
        thread_ = std::thread([this] { serve(); });
        return true;
    }
    ~PipeRecorder()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    bool wait_for(std::size_t count, int seconds = 60)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(seconds), [&] { return messages_.size() >= count; });
    }
    std::vector<std::string> messages()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    // Everything sent before now has arrived: a marker of the test's own goes last.
    std::vector<std::string> messages_before_marker()
    {
        const std::size_t before = messages().size();
        send_pipe_message(path_, "marker", 5000);
        wait_for(before + 1);
        std::vector<std::string> all = messages();
        if (!all.empty() && all.back() == "marker")
            all.pop_back();
        std::lock_guard<std::mutex> lock(mutex_);
        if (!messages_.empty() && messages_.back() == "marker")
            messages_.pop_back();
        return all;
    }

private:
    void serve()
    {
        while (!stop_) {
            pollfd wait{fd_, POLLIN, 0};
            if (::poll(&wait, 1, 50) != 1)
                continue;
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0)
                continue;
            std::string bytes;
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(client, buffer, sizeof buffer)) > 0)
                bytes.append(buffer, static_cast<std::size_t>(n));
            ::close(client);
            std::lock_guard<std::mutex> lock(mutex_);
            messages_.push_back(bytes);
            changed_.notify_all();
        }
    }

    std::string path_;
    int fd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> messages_;
};

struct Ran {
    int status = -1;
    std::string output;
    double seconds = 0;
};

// A program run as user (empty: root) with exactly this environment.
Ran run_as(const std::string& user, const std::string& environment, const std::string& command)
{
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string line = (user.empty() ? std::string() : "runuser -u " + user + " -- ") + "env -i PATH=/usr/bin:/bin "
                             + (asan ? "ASAN_OPTIONS=" + std::string(asan) + " " : "") + environment + " " + command
                             + " 2>&1";
    Ran ran;
    const auto start = std::chrono::steady_clock::now();
    if (FILE* pipe = ::popen(line.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            ran.output += buffer;
        const int status = ::pclose(pipe);
        ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ran.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ran;
}

std::vector<std::string> list_folder(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A PDF of A4 pages, each with a black square in its top-left corner (bottom-right: in that one).
std::string marked_pdf(int pages, bool bottom_right = false)
{
    std::vector<std::string> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < pages; ++i)
        kids += std::to_string(3 + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    const std::string content = bottom_right ? "0 g 510 28 57 57 re f\n" : "0 g 28 757 57 57 re f\n";
    for (int i = 0; i < pages; ++i) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents " + std::to_string(4 + 2 * i)
                          + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
    }
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
           + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

struct Bitmap {
    int width = 0;
    int height = 0;
    int bits = 0;
    std::string bytes;
    uint32_t offset = 0;
    uint32_t u32(std::size_t at) const
    {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    }
    int xdpi() const { return static_cast<int>(u32(38) * 254.0 / 10000.0 + 0.5); }
    // Darkness (0 white .. 255 black) of the box of w x h pixels at x, y from the top-left.
    double darkness(int x, int y, int w, int h) const
    {
        const std::size_t stride = ((std::size_t(width) * bits / 8) + 3) & ~std::size_t(3);
        double sum = 0;
        for (int row = y; row < y + h; ++row) {
            const std::size_t base = offset + std::size_t(height - 1 - row) * stride;
            for (int col = x; col < x + w; ++col)
                sum += 255 - static_cast<unsigned char>(bytes[base + std::size_t(col) * (bits / 8)]);
        }
        return sum / (w * h);
    }
};

Bitmap read_bitmap(const std::string& path)
{
    Bitmap b;
    b.bytes = read_all(path);
    if (b.bytes.size() < 54 || b.bytes[0] != 'B' || b.bytes[1] != 'M')
        return b;
    b.offset = b.u32(10);
    b.width = static_cast<int>(b.u32(18));
    b.height = static_cast<int>(b.u32(22));
    b.bits = static_cast<unsigned char>(b.bytes[28]);
    return b;
}

class VirtualPrinterOnCups : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!vptest::VirtualPrinterCupsd::possible())
            GTEST_SKIP() << vptest::VirtualPrinterCupsd::why_not();
        if (const std::string why = vptest::plain_users(); !why.empty())
            GTEST_SKIP() << why;
        start(true);
    }
    void start(bool with_backend)
    {
        std::string error;
        ASSERT_TRUE(cups.start(with_backend, error)) << error;
        // The service checks groups and passwords itself: it must see this thread's /etc.
        char name[64] = {};
        ASSERT_GT(::readlink(("/proc/" + std::to_string(cups.daemon) + "/ns/mnt").c_str(), name, sizeof name - 1), 0);
        ASSERT_EQ(std::string(name), thread_mount_namespace());
        root_home = cups.make_home("root");
        nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        nobody_home = cups.make_home("nobody");
        for (const std::string& home : {root_home, nobody_home}) {
            ::mkdir((home + "/DuvrekData").c_str(), 0700);
        }
        ASSERT_EQ(::chown((nobody_home + "/DuvrekData").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    std::string environment(const std::string& home, const std::string& server = {}) const
    {
        return "HOME=" + home + " CUPS_SERVER=" + (server.empty() ? cups.socket : server) + " QT_QPA_PLATFORM=offscreen";
    }
    Ran dkprinter(const std::string& argument, const std::string& user = {}, const std::string& server = {})
    {
        return run_as(user, environment(user.empty() ? root_home : nobody_home, server),
                      kDkprinter + " '" + argument + "'");
    }
    PrinterEntry entry_described(const std::string& description)
    {
        for (const PrinterEntry& entry : CupsPrinting(cups.socket, 5000).list_printer_entries()) {
            if (entry.description == description)
                return entry;
        }
        return {};
    }
    // The job id of an lp run as user; 0 when it was not taken (a failure unless it may be refused).
    int print(const std::string& queue, const std::string& options, const std::string& file_or_stdin,
              const std::string& user = "nobody", bool may_be_refused = false)
    {
        const Ran ran = run_as(user, "", "lp -h " + cups.socket + " -d " + queue + " " + options + " " + file_or_stdin);
        const std::size_t at = ran.output.find("request id is " + queue + "-");
        if (at == std::string::npos) {
            if (!may_be_refused)
                ADD_FAILURE() << ran.output;
            return 0;
        }
        return std::atoi(ran.output.c_str() + at + 15 + queue.size());
    }
    // The job's state now (0 when the service does not say) and the service's message for it.
    int job_state(int id, std::string& message)
    {
        int state = 0;
        http_t* http = httpConnect2(cups.socket.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
        if (http == nullptr)
            return state;
        ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr,
                     ("ipp://localhost/jobs/" + std::to_string(id)).c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "root");
        if (ipp_t* response = cupsDoRequest(http, request, "/")) {
            if (ipp_attribute_t* a = ippFindAttribute(response, "job-state", IPP_TAG_ENUM))
                state = ippGetInteger(a, 0);
            if (ipp_attribute_t* a = ippFindAttribute(response, "job-printer-state-message", IPP_TAG_TEXT))
                message = ippGetString(a, 0, nullptr) ? ippGetString(a, 0, nullptr) : "";
            ippDelete(response);
        }
        httpClose(http);
        return state;
    }
    // The job's final state (7 cancelled, 8 aborted, 9 completed) and the service's message for it.
    int wait_for_job(int id, std::string& message)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (std::chrono::steady_clock::now() < deadline) {
            const int state = job_state(id, message);
            if (state >= 7)
                return state;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
    }
    // The queue's attribute name as read(attribute) takes it; read is not called when the service has none.
    template <class Read>
    void read_printer_attribute(const std::string& queue, const char* name, Read read)
    {
        http_t* http = httpConnect2(cups.socket.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
        if (http == nullptr)
            return;
        ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                     ("ipp://localhost/printers/" + queue).c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, name);
        if (ipp_t* response = cupsDoRequest(http, request, "/")) {
            if (ipp_attribute_t* a = ippFindAttribute(response, name, IPP_TAG_ZERO))
                read(a);
            ippDelete(response);
        }
        httpClose(http);
    }
    std::string printer_attribute(const std::string& queue, const char* name)
    {
        std::string value;
        read_printer_attribute(queue, name, [&](ipp_attribute_t* a) {
            value = ippGetString(a, 0, nullptr) ? ippGetString(a, 0, nullptr) : "";
        });
        return value;
    }
    // The queue's printer-config-change-time; -1 when the service does not say.
    long long config_change_time(const std::string& queue)
    {
        long long value = -1;
        read_printer_attribute(queue, "printer-config-change-time", [&](ipp_attribute_t* a) {
            if (ippGetValueTag(a) == IPP_TAG_INTEGER)
                value = ippGetInteger(a, 0);
        });
        return value;
    }
    // The backend takes only jobs made after the queue's last change, counted in whole seconds: a job printed
    // in the second of the change would be refused.
    void wait_past_change(const std::string& queue)
    {
        const long long changed = config_change_time(queue);
        ASSERT_GE(changed, 0);
        ASSERT_TRUE(wait_until([&] { return static_cast<long long>(std::time(nullptr)) > changed; },
                               std::chrono::seconds(5), WaitEvents::skip, std::chrono::milliseconds(20)));
    }
    std::string install_for_jobs(const std::string& argument = kInstall)
    {
        const Ran ran = dkprinter(argument);
        EXPECT_EQ(ran.status, 0) << ran.output;
        const PrinterCommand command = parse_printer_command(argument);
        const std::string queue = virtual_printer::queue_name(command.printer_suffix);
        wait_past_change(queue);
        return queue;
    }
    std::string spool() const { return nobody_home + "/DuvrekData/PrintSpool"; }
    // A home below the service's folder for another job owner, with his program's data folder; empty on failure.
    std::string home_with_data(const std::string& user)
    {
        const passwd* entry = ::getpwnam(user.c_str());
        const std::string home = entry != nullptr ? cups.make_home(user) : std::string();
        if (home.empty())
            return {};
        ::mkdir((home + "/DuvrekData").c_str(), 0700);
        return ::chown((home + "/DuvrekData").c_str(), entry->pw_uid, entry->pw_gid) == 0 ? home : std::string();
    }
    // The last page the backend said it wrote for the job, in the service's log; 0 for none.
    int last_page_written(int job)
    {
        const std::string log = cups.log();
        const std::string tag = "[Job " + std::to_string(job) + "] ";
        int last = 0;
        for (std::size_t at = log.find(tag); at != std::string::npos; at = log.find(tag, at + 1)) {
            const std::string line = log.substr(at, log.find('\n', at) - at);
            const std::size_t page = line.find("page ");
            if (page != std::string::npos && line.find(" written", page) != std::string::npos)
                last = std::max(last, std::atoi(line.c_str() + page + 5));
        }
        return last;
    }
    std::string write_file(const std::string& name, const std::string& bytes)
    {
        const std::string path = cups.root + "/files/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        ::chmod(path.c_str(), 0644);
        return path;
    }

    // One grey page of 200 x 100 pixels as the service's raster: a picture of kRasterPictureBytes. pages and
    // level (0 black .. 255 white) make another document of that size.
    std::string grey_raster(const std::string& name = "page.ras", int pages = 1, unsigned char level = 0x80)
    {
        return grey_raster_of(name, pages, level, 200, 100, CUPS_RASTER_WRITE);
    }
    // Pages of width x height in one level, written in the raster's mode (compressed: a few bytes claim them).
    std::string grey_raster_of(const std::string& name, int pages, unsigned char level, unsigned width,
                               unsigned height, cups_mode_t mode)
    {
        const std::string path = cups.root + "/files/" + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return {};
        cups_raster_t* raster = cupsRasterOpen(fd, mode);
        cups_page_header2_t header {};
        header.cupsWidth = width;
        header.cupsHeight = height;
        header.cupsBitsPerColor = 8;
        header.cupsBitsPerPixel = 8;
        header.cupsBytesPerLine = width;
        header.cupsColorSpace = CUPS_CSPACE_SW;
        header.cupsColorOrder = CUPS_ORDER_CHUNKED;
        header.HWResolution[0] = header.HWResolution[1] = 150;
        header.PageSize[0] = 96;
        header.PageSize[1] = 48;
        header.NumCopies = 1;
        bool ok = true;
        std::vector<unsigned char> line(width, level);
        for (int page = 0; ok && page < pages; ++page) {
            ok = cupsRasterWriteHeader2(raster, &header);
            for (unsigned y = 0; ok && y < height; ++y)
                ok = cupsRasterWritePixels(raster, line.data(), width) == width;
        }
        cupsRasterClose(raster);
        ::close(fd);
        return ok ? path : std::string();
    }

    // IPP operations of ipptool's test-file form, sent as user over the socket (the service proves him by his
    // credentials) on the queue with the variables job and uuid; the tool's output.
    Ran ipp_as(const std::string& user, const std::string& queue, int job, const std::string& operations)
    {
        const std::string file = write_file("operations.test", operations);
        std::string socket;
        for (char c : cups.socket)
            socket += c == '/' ? std::string("%2F") : std::string(1, c);
        return run_as(user, "", "ipptool -t -d job=" + std::to_string(job) + " -d uuid=urn:uuid:"
                                    + run("cat /proc/sys/kernel/random/uuid | tr -d '\\n'") + " 'ipp://" + socket
                                    + "/printers/" + queue + "' " + file);
    }
    // The job sent as user with his password: the service proves him by the password, not the socket.
    int print_with_password(const std::string& user, const std::string& password, const std::string& queue,
                            const std::string& file)
    {
        static std::string given;
        given = password;
        cupsSetUser(user.c_str());
        // Given once: a wrong one is not asked again.
        cupsSetPasswordCB2(
            [](const char*, http_t*, const char*, const char*, void* asked) -> const char* {
                return (*static_cast<int*>(asked))++ == 0 ? given.c_str() : nullptr;
            },
            &asked_);
        asked_ = 0;
        int job = 0;
        if (http_t* http = httpConnect2(cups.socket.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000,
                                        nullptr)) {
            ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                         ("ipp://localhost/printers/" + queue).c_str());
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, user.c_str());
            if (ipp_t* response = cupsDoFileRequest(http, request, ("/printers/" + queue).c_str(), file.c_str())) {
                if (ipp_attribute_t* a = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER))
                    job = ippGetInteger(a, 0);
                ippDelete(response);
            }
            httpClose(http);
        }
        cupsSetPasswordCB2(nullptr, nullptr);
        cupsSetUser(nullptr);
        return job;
    }
    int asked_ = 0;

    // A file of /proc, empty once its process has gone (the stream library throws on such a read).
    static std::string proc_text(const std::string& path)
    {
        std::string text;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        char buffer[4096];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        if (fd >= 0)
            ::close(fd);
        return text;
    }
    // A running backend of owner's (the part acting for him) under this test's print service, not another
    // test's running beside it: its process id, or 0.
    pid_t owners_backend(uid_t owner) const
    {
        // Its /proc files are root's once it may not be traced: the owner is read from its status.
        const std::string uid = "\nUid:\t" + std::to_string(owner) + "\t";
        const std::string service = std::string("DUVREK_HOME_ROOT=") + cups.root + "/home";
        for (const std::string& name : list_folder("/proc")) {
            if (name.find_first_not_of("0123456789") != std::string::npos
                || proc_text("/proc/" + name + "/status").find(uid) == std::string::npos)
                continue;
            char exe[4096] = {};
            if (::readlink(("/proc/" + name + "/exe").c_str(), exe, sizeof exe - 1) <= 0
                || std::string(exe).find("duvrek") == std::string::npos)
                continue;
            const std::string environment = '\0' + proc_text("/proc/" + name + "/environ");
            if (environment.find('\0' + service + '\0') != std::string::npos)
                return static_cast<pid_t>(std::atoi(name.c_str()));
        }
        return pid_t(0);
    }
    // What each descriptor of a process is open on ("pipe:[…]", "socket:[…]", a path).
    static std::map<int, std::string> open_files(pid_t pid)
    {
        std::map<int, std::string> files;
        const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
        for (const std::string& name : list_folder(folder)) {
            char target[4096] = {};
            if (::readlink((folder + "/" + name).c_str(), target, sizeof target - 1) > 0)
                files[std::atoi(name.c_str())] = target;
        }
        return files;
    }

    vptest::VirtualPrinterCupsd cups;
    const passwd* nobody = nullptr;
    std::string root_home;
    std::string nobody_home;
};

} // namespace

TEST_F(VirtualPrinterOnCups, InstallMakesOneQueueAndReportsOneOnThePipe)
{
    PipeRecorder pipe;
    ASSERT_TRUE(pipe.listen(root_home + "/DuvrekData/DuvrekPipe", 0, 0));
    const Ran ran = dkprinter(kInstall);
    EXPECT_EQ(ran.status, 0) << ran.output;
    ASSERT_TRUE(pipe.wait_for(1));
    EXPECT_EQ(pipe.messages()[0], "Duvrekprinter#1");
    EXPECT_EQ(pipe.messages()[0].size(), 15u);

    const std::vector<PrinterEntry> entries = CupsPrinting(cups.socket, 5000).list_printer_entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, virtual_printer::queue_name("#a@x.cn#Office 2"));
    EXPECT_EQ(entries[0].make_and_model, "VLprinter#a@x.cn#HP_LaserJet_1020");
    EXPECT_EQ(entries[0].description, "VLDuvrek#a@x.cn#Office 2");
    EXPECT_EQ(entries[0].colour, 1);
    const std::string devices = run("lpstat -h " + cups.socket + " -v");
    EXPECT_NE(devices.find("duvrek:/%23a%40x.cn%23HP_LaserJet_1020"), std::string::npos) << devices;
    const std::string options = run("lpoptions -h " + cups.socket + " -p " + entries[0].name);
    EXPECT_NE(options.find("printer-location=VLDuvrek共享打印"), std::string::npos) << options;
    EXPECT_EQ(printer_attribute(entries[0].name, "printer-error-policy"), "abort-job");
    EXPECT_EQ(printer_attribute(entries[0].name, "printer-op-policy"), kVirtualQueueOpPolicy);

    // A colour printer of another friend gets its own queue.
    const Ran colour = dkprinter(kColourInstall);
    EXPECT_EQ(colour.status, 0) << colour.output;
    EXPECT_EQ(entry_described("VLDuvrek#b@x.cn#Colour Room").colour, 2);
    ASSERT_TRUE(pipe.wait_for(2));

    // A queue named VLprinter stops any install without a word.
    cups.run_admin("-p VLprinter -v duvrek:/x -P " + std::string(VL_PROGRAM_DIR) + "/cups/mono_VLprinter.ppd -E");
    const Ran silent = dkprinter("INSTALL#c#k#1#third:" + std::string(VL_PROGRAM_DIR) + "/");
    EXPECT_EQ(silent.status, 0) << silent.output;
    EXPECT_EQ(silent.output.find("Notice"), std::string::npos);
    EXPECT_EQ(pipe.messages_before_marker().size(), 2u);
    EXPECT_EQ(entry_described("VLDuvrek#c#third").name, "");
}

TEST_F(VirtualPrinterOnCups, NoServiceOrNoBackendReportsTwoWithTheNotice)
{
    PipeRecorder pipe;
    ASSERT_TRUE(pipe.listen(root_home + "/DuvrekData/DuvrekPipe", 0, 0));
    const Ran away = dkprinter(kInstall, {}, cups.root + "/no-such.sock");
    EXPECT_EQ(away.status, 2);
    EXPECT_NE(away.output.find("Notice: AddPrinter failed,error:1722,打印服务不可用"), std::string::npos) << away.output;
    ASSERT_TRUE(pipe.wait_for(1));
    EXPECT_EQ(pipe.messages()[0], "Duvrekprinter#2");

    ::unlink((cups.root + "/bin/backend/duvrek").c_str());
    const Ran no_backend = dkprinter(kInstall);
    EXPECT_EQ(no_backend.status, 2);
    EXPECT_NE(no_backend.output.find("Notice: AddPrinter failed,error:2,"), std::string::npos) << no_backend.output;
    EXPECT_NE(no_backend.output.find("backend/duvrek"), std::string::npos) << no_backend.output;
    ASSERT_TRUE(pipe.wait_for(2));
    EXPECT_EQ(pipe.messages()[1], "Duvrekprinter#2");
    EXPECT_TRUE(CupsPrinting(cups.socket, 5000).list_printers().empty());
}

TEST_F(VirtualPrinterOnCups, WithoutAPipeServerTheProgramEndsWithinItsBound)
{
    const Ran ran = dkprinter(kInstall);
    EXPECT_EQ(ran.status, 0) << ran.output;
    EXPECT_LT(ran.seconds, 15.0);
    EXPECT_NE(ran.output.find("not sent"), std::string::npos) << ran.output;
}

TEST_F(VirtualPrinterOnCups, AUserOutsideTheAdminGroupGetsTwoAndTheGroupsName)
{
    for (const std::string& group : vptest::groups_of("nobody")) {
        for (const char* admin : vptest::kAdminGroups)
            ASSERT_NE(group, admin) << "the test's own /etc has nobody in an admin group";
    }
    PipeRecorder pipe;
    ASSERT_TRUE(pipe.listen(nobody_home + "/DuvrekData/DuvrekPipe", nobody->pw_uid, nobody->pw_gid));
    const Ran ran = dkprinter(kInstall, "nobody");
    EXPECT_EQ(ran.status, 2) << ran.output;
    EXPECT_NE(ran.output.find("lpadmin"), std::string::npos) << ran.output;
    EXPECT_NE(ran.output.find("usermod -aG lpadmin nobody"), std::string::npos) << ran.output;
    ASSERT_TRUE(pipe.wait_for(1));
    EXPECT_EQ(pipe.messages()[0], "Duvrekprinter#2");
    EXPECT_TRUE(CupsPrinting(cups.socket, 5000).list_printers().empty());
}

TEST_F(VirtualPrinterOnCups, UninstallRemovesTheQueueDescribedVLprinterOnly)
{
    const std::string ppd = std::string(VL_PROGRAM_DIR) + "/cups/mono_VLprinter.ppd";
    cups.run_admin("-p Fixed -v duvrek:/x -P " + ppd + " -D VLprinter -E");
    cups.run_admin("-p VLprinter -v duvrek:/y -P " + ppd + " -D Office -E");
    cups.run_admin("-p Friend -v duvrek:/z -P " + ppd + " -D VLDuvrek#a#VLprinter -E");
    const Ran ran = dkprinter("UNINSTALL");
    EXPECT_EQ(ran.status, 0) << ran.output;
    std::vector<std::string> left = CupsPrinting(cups.socket, 5000).list_printers();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"Friend", "VLprinter"}));
}

TEST_F(VirtualPrinterOnCups, APrintedPdfBecomesOneJobFolderAndOneMessage)
{
    const std::string queue = install_for_jobs();
    PipeRecorder pipe;
    ASSERT_TRUE(pipe.listen(nobody_home + "/DuvrekData/DuvrekPipe", nobody->pw_uid, nobody->pw_gid));
    const std::string pdf = write_file("three.pdf", marked_pdf(3));
    const int job = print(queue, "-n 2 -o landscape -t '三页 Report'", pdf);
    std::string state_message;
    ASSERT_EQ(wait_for_job(job, state_message), 9) << state_message << cups.log();
    ASSERT_TRUE(pipe.wait_for(1));

    const std::vector<std::string> folders = list_folder(spool());
    ASSERT_EQ(folders.size(), 1u);
    const std::string folder = spool() + "/" + folders[0];
    EXPECT_EQ(list_folder(folder),
              (std::vector<std::string>{"1.bmp", "2.bmp", "3.bmp", "4.bmp", "5.bmp", "6.bmp", "job.msg"}));
    struct stat folder_info {};
    ASSERT_EQ(::stat(folder.c_str(), &folder_info), 0);
    EXPECT_EQ(folder_info.st_uid, nobody->pw_uid);
    EXPECT_EQ(folder_info.st_mode & 0777, 0700u);
    for (int page = 1; page <= 6; ++page) {
        SCOPED_TRACE(page);
        struct stat info {};
        ASSERT_EQ(::stat((folder + "/" + std::to_string(page) + ".bmp").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, nobody->pw_uid);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        struct stat first {};
        ASSERT_EQ(::stat((folder + "/" + std::to_string((page - 1) % 3 + 1) + ".bmp").c_str(), &first), 0);
        EXPECT_EQ(info.st_ino, first.st_ino);
        EXPECT_EQ(info.st_nlink, 2u);
    }
    const Bitmap picture = read_bitmap(folder + "/1.bmp");
    EXPECT_EQ(picture.bits, 8);
    EXPECT_EQ(picture.width, 2479);
    EXPECT_EQ(picture.height, 3508);
    EXPECT_EQ(picture.xdpi(), 300);
    // The service turned the landscape job inside the page: the marker has left the top-left corner.
    const int box = 300;
    const double corners[] = {picture.darkness(0, 0, box, box), picture.darkness(picture.width - box, 0, box, box),
                              picture.darkness(0, picture.height - box, box, box),
                              picture.darkness(picture.width - box, picture.height - box, box, box)};
    EXPECT_LT(corners[0], 10.0);
    EXPECT_GT(*std::max_element(std::begin(corners), std::end(corners)), 40.0)
        << corners[0] << " " << corners[1] << " " << corners[2] << " " << corners[3];

    // The pipe carries UTF-8, which the program converts; the folder keeps the code page, read as it stands.
    const std::string message = pipe.messages()[0];
    const std::vector<std::string> kept = split_text(read_all(folder + "/job.msg"), '#', 10);
    const std::vector<std::string> fields = split_text(message, '#', 10);
    ASSERT_EQ(fields.size(), 10u);
    ASSERT_EQ(kept.size(), 10u);
    EXPECT_EQ(fields[2], folder + "/6.bmp");
    EXPECT_EQ(fields[3], "三页 Report");
    EXPECT_EQ(kept[3], to_code_page("三页 Report"));
    for (int i : {0, 1, 2, 4, 5, 6, 7, 8, 9})
        EXPECT_EQ(kept[i], fields[i]) << i;
    EXPECT_EQ(fields[5], "a@x.cn");
    EXPECT_EQ(fields[6], "HP_LaserJet_1020");
    EXPECT_EQ(fields[7], "2");
    EXPECT_EQ(fields[8], "220");
    const PageSettings settings = DevModeSettings(fields[9]).page_settings();
    EXPECT_EQ(settings.copies, 2);
    EXPECT_EQ(settings.orientation, PageSettings::Orientation::portrait);
    EXPECT_DOUBLE_EQ(settings.paper_width_mm, 210.0);
    EXPECT_DOUBLE_EQ(settings.paper_height_mm, 297.0);
    EXPECT_EQ(settings.colour, PageSettings::Colour::grayscale);
    EXPECT_EQ(settings.resolution_dpi, 300);

    // The receiving side reads 6 pictures of 2 copies: 3 pages.
    MainDispatcher::PrintJob parsed;
    ASSERT_TRUE(MainDispatcher::parse_print_job(QByteArray(message.data(), int(message.size())),
                                                std::vector<std::string>(fields.begin(), fields.end() - 1), parsed));
    EXPECT_EQ(parsed.pictures, 6);
    EXPECT_EQ(parsed.copies, 2);
    EXPECT_EQ(parsed.job.value(), 3);
}

TEST_F(VirtualPrinterOnCups, ColourTextAndPostScriptJobsArriveToo)
{
    const std::string mono = install_for_jobs();
    const std::string colour = install_for_jobs(kColourInstall);
    PipeRecorder pipe;
    ASSERT_TRUE(pipe.listen(nobody_home + "/DuvrekData/DuvrekPipe", nobody->pw_uid, nobody->pw_gid));
    std::string state_message;
    ASSERT_EQ(wait_for_job(print(colour, "-o Resolution=600dpi -o sides=two-sided-long-edge -o media=Letter",
                                 write_file("one.pdf", marked_pdf(1))),
                           state_message),
              9)
        << state_message;
    ASSERT_EQ(wait_for_job(print(mono, "", "< " + write_file("hi.txt", "hi\n")), state_message), 9) << state_message;
    const std::string ps = "%!PS-Adobe-3.0\n%%Pages: 2\n%%EndComments\n%%Page: 1 1\n72 720 moveto 300 720 lineto "
                           "stroke showpage\n%%Page: 2 2\n72 72 moveto 300 72 lineto stroke showpage\n%%EOF\n";
    ASSERT_EQ(wait_for_job(print(mono, "", write_file("two.ps", ps)), state_message), 9) << state_message;
    ASSERT_TRUE(pipe.wait_for(3));

    const std::vector<std::string> messages = pipe.messages();
    const std::vector<std::string> expected_last = {"1.bmp", "1.bmp", "2.bmp"};
    const int expected_bits[] = {24, 8, 8};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::vector<std::string> fields = split_text(messages[i], '#', 10);
        ASSERT_EQ(fields.size(), 10u);
        EXPECT_EQ(fields[2].substr(fields[2].size() - 5), expected_last[i]);
        const Bitmap picture = read_bitmap(fields[2]);
        EXPECT_EQ(picture.bits, expected_bits[i]);
        EXPECT_EQ(DevModeSettings(fields[9]).page_settings().colour,
                  i == 0 ? PageSettings::Colour::colour : PageSettings::Colour::grayscale);
    }
    // Paper, sides and resolution come from the pages as the service made them.
    const Bitmap colour_page = read_bitmap(split_text(messages[0], '#', 10)[2]);
    EXPECT_EQ(colour_page.width, 5100);
    EXPECT_EQ(colour_page.height, 6600);
    const PageSettings colour_settings = DevModeSettings(split_text(messages[0], '#', 10)[9]).page_settings();
    EXPECT_DOUBLE_EQ(colour_settings.paper_width_mm, 215.9);
    EXPECT_DOUBLE_EQ(colour_settings.paper_height_mm, 279.4);
    EXPECT_EQ(colour_settings.duplex, PageSettings::Duplex::long_edge);
    EXPECT_EQ(colour_settings.resolution_dpi, 600);
    EXPECT_EQ(split_text(messages[0], '#', 10)[5], "b@x.cn");
    EXPECT_EQ(split_text(messages[0], '#', 10)[6], "Colour_Jet");
}

TEST_F(VirtualPrinterOnCups, RefusedJobsAreCancelledLeaveNothingAndTheQueueGoesOn)
{
    const std::string queue = install_for_jobs();
    PipeRecorder pipe;
    ASSERT_TRUE(pipe.listen(nobody_home + "/DuvrekData/DuvrekPipe", nobody->pw_uid, nobody->pw_gid));
    const std::string pdf = write_file("three.pdf", marked_pdf(3));
    const std::string elsewhere = cups.root + "/elsewhere";
    ::mkdir(elsewhere.c_str(), 0700);
    ASSERT_EQ(::chown(elsewhere.c_str(), nobody->pw_uid, nobody->pw_gid), 0);

    struct Case {
        const char* what;
        std::function<int()> submit;
        const char* reason;
        std::function<void()> undo;
    };
    const Case cases[] = {
        {"a job from another host", [&] { return print(queue, "-o job-originating-host-name=far.example", pdf); },
         "other hosts", [] {}},
        {"an owner without a home",
         [&] {
             const Ran ran = run_as("daemon", "", "lp -h " + cups.socket + " -d " + queue + " " + pdf);
             return std::atoi(ran.output.c_str() + ran.output.find(queue + "-") + queue.size() + 1);
         },
         "has no home", [] {}},
        {"a spool folder that is a link",
         [&] {
             run("mv " + nobody_home + "/DuvrekData " + nobody_home + "/Data.real && ln -s " + elsewhere + " "
                 + nobody_home + "/DuvrekData");
             return print(queue, "", pdf);
         },
         "is a link",
         [&] { run("rm " + nobody_home + "/DuvrekData && mv " + nobody_home + "/Data.real " + nobody_home + "/DuvrekData"); }},
        {"more pictures than the bound", [&] { return print(queue, "-n 200", pdf); }, "more than 500", [] {}},
    };
    std::size_t printed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string state_message;
        const int job = c.submit();
        EXPECT_EQ(wait_for_job(job, state_message), 7) << state_message;
        EXPECT_NE(state_message.find(c.reason), std::string::npos) << state_message;
        c.undo();
        EXPECT_TRUE(list_folder(elsewhere).empty());
        EXPECT_TRUE(list_folder(spool()).size() == printed);
        // The next job on the queue prints.
        ASSERT_EQ(wait_for_job(print(queue, "", pdf), state_message), 9) << state_message;
        ++printed;
        EXPECT_EQ(list_folder(spool()).size(), printed);
        ASSERT_TRUE(pipe.wait_for(printed));
    }
    EXPECT_EQ(pipe.messages_before_marker().size(), printed);
}

TEST_F(VirtualPrinterOnCups, AJobWithoutTheMainProgramWaitsInItsFolder)
{
    const std::string queue = install_for_jobs();
    std::string state_message;
    ASSERT_EQ(wait_for_job(print(queue, "-n 2", write_file("one.pdf", marked_pdf(1))), state_message), 9)
        << state_message;
    // Why it waits stays where lpstat -p shows it.
    EXPECT_EQ(printer_attribute(queue, "printer-state-message"),
              "Varbolinte主程序没有运行：任务在等待，下次登录后发往好友的打印机");
    const std::vector<QByteArray> waiting = waiting_print_jobs::messages(QString::fromStdString(spool()));
    ASSERT_EQ(waiting.size(), 1u);
    const std::vector<std::string> fields = split_text(waiting[0].toStdString(), '#', 10);
    ASSERT_EQ(fields.size(), 10u);
    EXPECT_EQ(fields[2].substr(fields[2].size() - 6), "/2.bmp");
    const QString folder = QString::fromStdString(fields[2].substr(0, fields[2].size() - 6));
    EXPECT_TRUE(waiting_print_jobs::claim(folder));
    EXPECT_FALSE(waiting_print_jobs::claim(folder));
    EXPECT_TRUE(waiting_print_jobs::messages(QString::fromStdString(spool())).empty());
}

// No room for the pictures is a passing failure: the queue's policy aborts the job, nothing of it stays, and
// once there is room again the queue prints.
TEST_F(VirtualPrinterOnCups, AJobWithoutRoomIsAbortedAndLeavesNothing)
{
    const std::string queue = install_for_jobs();
    const std::string data = nobody_home + "/DuvrekData";
    const std::string mount_options = "size=12m,mode=0700,uid=" + std::to_string(nobody->pw_uid)
                                      + ",gid=" + std::to_string(nobody->pw_gid);
    const std::string mounted = run("mount -t tmpfs -o " + mount_options + " tmpfs " + data + " && echo mounted");
    if (mounted.find("mounted") == std::string::npos)
        GTEST_SKIP() << "no small file system can be mounted here: " << mounted;
    const std::string pdf = write_file("three.pdf", marked_pdf(3));
    std::string state_message;
    const int state = wait_for_job(print(queue, "", pdf), state_message);
    const std::vector<std::string> left = list_folder(spool());
    run("umount " + data);
    EXPECT_EQ(state, 8) << state_message;
    EXPECT_NE(state_message.find("not enough free space"), std::string::npos) << state_message;
    EXPECT_TRUE(left.empty()) << left.size();
    ASSERT_EQ(wait_for_job(print(queue, "", pdf), state_message), 9) << state_message;
    EXPECT_EQ(list_folder(spool()).size(), 1u);
}

// Pages that are raster already need no filter: the service names its spool file to the backend, which must
// read it although the job's owner may not.
TEST_F(VirtualPrinterOnCups, ARasterJobIsReadFromTheServicesOwnFile)
{
    const std::string queue = install_for_jobs();
    const std::string path = grey_raster();
    ASSERT_FALSE(path.empty());
    std::string state_message;
    ASSERT_EQ(wait_for_job(print(queue, kRasterFormat, path), state_message), 9) << state_message << cups.log();
    const std::vector<QByteArray> waiting = waiting_print_jobs::messages(QString::fromStdString(spool()));
    ASSERT_EQ(waiting.size(), 1u);
    const std::vector<std::string> fields = split_text(waiting[0].toStdString(), '#', 10);
    ASSERT_EQ(fields.size(), 10u);
    const Bitmap picture = read_bitmap(fields[2]);
    EXPECT_EQ(picture.width, 200);
    EXPECT_EQ(picture.height, 100);
    EXPECT_EQ(picture.xdpi(), 150);
    EXPECT_NEAR(picture.darkness(0, 0, 200, 100), 127.0, 1.0);
    // Wider than tall: the friend's printer is told landscape.
    EXPECT_EQ(DevModeSettings(fields[9]).page_settings().orientation, PageSettings::Orientation::landscape);
}

// Without the virtual queues' policy the service would take any claimed owner: no queue is made, and the Notice
// names the script that adds the policy.
TEST_F(VirtualPrinterOnCups, AServiceWithoutTheQueuesPolicyGetsNoQueue)
{
    vptest::VirtualPrinterCupsd open_service;
    std::string error;
    ASSERT_TRUE(open_service.start(true, error, false)) << error;
    PipeRecorder pipe;
    ASSERT_TRUE(pipe.listen(root_home + "/DuvrekData/DuvrekPipe", 0, 0));
    const Ran ran = dkprinter(kInstall, {}, open_service.socket);
    EXPECT_EQ(ran.status, 2) << ran.output;
    EXPECT_NE(ran.output.find("Notice: AddPrinter failed,error:87,"), std::string::npos) << ran.output;
    EXPECT_NE(ran.output.find("<Policy " + std::string(kVirtualQueueOpPolicy) + ">"), std::string::npos) << ran.output;
    EXPECT_NE(ran.output.find("scripts/install-printer-backend"), std::string::npos) << ran.output;
    ASSERT_TRUE(pipe.wait_for(1));
    EXPECT_EQ(pipe.messages()[0], "Duvrekprinter#2");
    EXPECT_TRUE(CupsPrinting(open_service.socket, 5000).list_printers().empty());
}

// The owner a job claims is never taken on trust: another user or root named with -U is refused by the queue's
// policy, root's own job and any job on a queue without the policy are cancelled by the backend; no home gets
// anything. The real owner's job prints without a password (the service proves him from the socket).
TEST_F(VirtualPrinterOnCups, JobsForAnotherOwnerOrRootLeaveNothingInAnyHome)
{
    const std::string queue = install_for_jobs();
    const std::string open_queue = "Open";
    cups.run_admin("-p " + open_queue + " -v duvrek:/%23a%40x.cn%23HP_LaserJet_1020 -P " + std::string(VL_PROGRAM_DIR)
                   + "/cups/mono_VLprinter.ppd -E");
    ASSERT_EQ(printer_attribute(open_queue, "printer-op-policy"), "default");
    const std::string daemon_home = cups.make_home("daemon");
    ::mkdir((daemon_home + "/DuvrekData").c_str(), 0700);
    const passwd* daemon_user = ::getpwnam("daemon");
    ASSERT_NE(daemon_user, nullptr);
    ASSERT_EQ(::chown((daemon_home + "/DuvrekData").c_str(), daemon_user->pw_uid, daemon_user->pw_gid), 0);
    const std::string pdf = write_file("one.pdf", marked_pdf(1));
    const std::vector<std::string> homes = {root_home, nobody_home, daemon_home};
    std::vector<std::string> before;
    for (const std::string& home : homes)
        before.push_back(run("find " + home + " | sort"));
    auto nothing_anywhere = [&] {
        for (std::size_t i = 0; i < homes.size(); ++i)
            EXPECT_EQ(run("find " + homes[i] + " | sort"), before[i]);
    };

    struct Case {
        const char* what;
        std::string as; // empty: root
        std::string queue;
        std::string options;
        const char* reason; // empty: lp itself is refused
    };
    const Case cases[] = {
        {"nobody names daemon", "nobody", queue, "-U daemon", ""},
        {"nobody names root", "nobody", queue, "-U root", ""},
        {"root's own job", "", queue, "", "jobs of root are not taken"},
        {"nobody on a queue without the policy", "nobody", open_queue, "", "operation policy is default"},
        {"nobody names daemon on a queue without the policy", "nobody", open_queue, "-U daemon",
         "operation policy is default"},
        {"nobody names root on a queue without the policy", "nobody", open_queue, "-U root",
         "operation policy is default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Ran ran = run_as(c.as, "", "lp -h " + cups.socket + " -d " + c.queue + " " + c.options + " " + pdf
                                             + " < /dev/null");
        const std::size_t at = ran.output.find("request id is " + c.queue + "-");
        if (*c.reason == '\0') {
            EXPECT_EQ(at, std::string::npos) << ran.output;
        } else {
            ASSERT_NE(at, std::string::npos) << ran.output;
            std::string state_message;
            const int job = std::atoi(ran.output.c_str() + at + 15 + c.queue.size());
            EXPECT_EQ(wait_for_job(job, state_message), 7) << state_message;
            EXPECT_NE(state_message.find(c.reason), std::string::npos) << state_message;
        }
        nothing_anywhere();
    }

    // The owner's own job, with no password and no terminal to ask one on.
    std::string state_message;
    ASSERT_EQ(wait_for_job(print(queue, "< /dev/null", pdf), state_message), 9) << state_message << cups.log();
    EXPECT_EQ(list_folder(spool()).size(), 1u);
}

// At most 16 jobs and 2 GiB wait in an owner's spool folder; past either a new job is cancelled and writes
// nothing.
TEST_F(VirtualPrinterOnCups, WaitingJobsAreBoundedPerOwner)
{
    const std::string queue = install_for_jobs();
    const std::string raster = grey_raster();
    ASSERT_FALSE(raster.empty());
    ::mkdir(spool().c_str(), 0700);
    ASSERT_EQ(::chown(spool().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    // A waiting job folder of nobody's whose picture has this many bytes (a sparse file).
    auto waiting_job = [&](const std::string& name, std::uint64_t bytes) {
        const std::string folder = spool() + "/" + name;
        ::mkdir(folder.c_str(), 0700);
        EXPECT_EQ(::chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        if (bytes > 0) {
            EXPECT_EQ(::truncate(write_file("big", "").c_str(), static_cast<off_t>(bytes)), 0);
            EXPECT_EQ(::rename((cups.root + "/files/big").c_str(), (folder + "/1.bmp").c_str()), 0);
        }
    };
    auto empty_spool = [&] { run("rm -rf " + spool() + "/*"); };
    const std::string too_many = "jobs of nobody wait already";
    const std::string too_large = "larger than 2 GiB";

    struct Case {
        const char* what;
        int waiting_jobs;
        std::uint64_t waiting_bytes; // in one of them
        int state;
        std::string reason;
    };
    constexpr std::uint64_t kBound = std::uint64_t(2) << 30;
    const Case cases[] = {
        {"15 waiting: the 16th prints", 15, 0, 9, ""},
        {"16 waiting: the 17th is cancelled", 16, 0, 7, too_many},
        {"the bytes at the bound", 1, kBound - kRasterPictureBytes, 9, ""},
        {"one byte past the bound", 1, kBound - kRasterPictureBytes + 1, 7, too_large},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        empty_spool();
        for (int i = 0; i < c.waiting_jobs; ++i)
            waiting_job("job" + std::to_string(i), i == 0 ? c.waiting_bytes : 0);
        const std::vector<std::string> before = list_folder(spool());
        std::string state_message;
        EXPECT_EQ(wait_for_job(print(queue, kRasterFormat, raster), state_message), c.state) << state_message;
        if (c.state == 7) {
            EXPECT_NE(state_message.find(c.reason), std::string::npos) << state_message;
            EXPECT_EQ(list_folder(spool()), before);
        } else {
            EXPECT_EQ(list_folder(spool()).size(), before.size() + 1);
        }
    }
}

// A job's owner is proven only by the policy of the queue it was sent to, when it was sent. Through a class, moved
// in from a queue without the policy, or made while an administrator had the policy off, a job with a claimed
// owner is cancelled and leaves nothing in the owner's home; so is the owner's own job that waited while the
// queue's description changed (the service keeps no finer record). The owner's next job prints.
TEST_F(VirtualPrinterOnCups, JobsNotProvenOnTheirOwnQueueAreCancelled)
{
    const std::string queue = install_for_jobs();
    PipeRecorder pipe;
    ASSERT_TRUE(pipe.listen(nobody_home + "/DuvrekData/DuvrekPipe", nobody->pw_uid, nobody->pw_gid));
    const std::string raster = grey_raster();
    ASSERT_FALSE(raster.empty());
    cups.run_admin("-p Open -v duvrek:/%23a%40x.cn%23HP_LaserJet_1020 -P " + std::string(VL_PROGRAM_DIR)
                   + "/cups/mono_VLprinter.ppd -E");
    const std::string before = run("find " + nobody_home + " | sort");
    // The job id of an lp run as user (empty: root) on destination; 0 when it was not taken.
    auto submit = [&](const std::string& user, const std::string& destination, const std::string& options) {
        const Ran ran = run_as(user, "", "lp -h " + cups.socket + " -d " + destination + " " + options + " "
                                             + kRasterFormat + " " + raster + " < /dev/null");
        const std::size_t at = ran.output.find("request id is " + destination + "-");
        if (at == std::string::npos) {
            ADD_FAILURE() << ran.output;
            return 0;
        }
        return std::atoi(ran.output.c_str() + at + 15 + destination.size());
    };
    auto release = [&](int job) { run("lp -h " + cups.socket + " -i " + std::to_string(job) + " -H resume"); };
    // An administrator moves the held job to the queue and lets it go.
    auto move_in = [&](int job) {
        run("lpmove -h " + cups.socket + " " + std::to_string(job) + " " + queue);
        release(job);
        return job;
    };
    const std::string not_after_change = "not after the last configuration change of the queue";

    struct Case {
        const char* what;
        std::function<int()> act;
        std::string reason;
    };
    const Case cases[] = {
        {"a class of the queue, with the default policy",
         [&] {
             cups.run_admin("-p " + queue + " -c pool");
             run("cupsenable -h " + cups.socket + " pool && cupsaccept -h " + cups.socket + " pool");
             return submit("daemon", "pool", "-U nobody");
         },
         "came through the class pool"},
        {"a job moved in from a queue without the policy",
         [&] { return move_in(submit("daemon", "Open", "-U nobody -H indefinite")); },
         "not to this queue " + queue + " (moved in)"},
        {"a job moved in that names this queue in a printer-uri of its own",
         [&] {
             int job = 0;
             http_t* http = httpConnect2(cups.socket.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000,
                                         nullptr);
             if (http == nullptr)
                 return job;
             ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
             ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                          "ipp://localhost/printers/Open");
             ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "nobody");
             ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                          "application/vnd.cups-raster");
             ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr, "indefinite");
             ippAddString(request, IPP_TAG_JOB, IPP_TAG_URI, "printer-uri", nullptr,
                          ("ipp://localhost/printers/" + queue).c_str());
             if (ipp_t* response = cupsDoFileRequest(http, request, "/", raster.c_str())) {
                 if (ipp_attribute_t* a = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER))
                     job = ippGetInteger(a, 0);
                 ippDelete(response);
             }
             httpClose(http);
             return move_in(job);
         },
         "not to this queue " + queue + " (moved in)"},
        {"a job made while the policy was off",
         [&] {
             cups.run_admin("-p " + queue + " -o printer-op-policy=default");
             const int job = submit("daemon", queue, "-U nobody -H indefinite");
             cups.run_admin("-p " + queue + " -o printer-op-policy=" + kVirtualQueueOpPolicy);
             release(job);
             return job;
         },
         not_after_change},
        {"the owner's own job, waiting while the queue's description changed",
         [&] {
             wait_past_change(queue);
             const int job = submit("nobody", queue, "-H indefinite");
             cups.run_admin("-p " + queue + " -D 'VLDuvrek#a@x.cn#Office 3'");
             release(job);
             return job;
         },
         not_after_change},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string state_message;
        EXPECT_EQ(wait_for_job(c.act(), state_message), 7) << state_message;
        EXPECT_NE(state_message.find(c.reason), std::string::npos) << state_message;
        EXPECT_NE(cups.log().find(c.reason), std::string::npos) << cups.log();
        EXPECT_EQ(run("find " + nobody_home + " | sort"), before);
        EXPECT_TRUE(pipe.messages_before_marker().empty());
    }

    wait_past_change(queue);
    std::string state_message;
    ASSERT_EQ(wait_for_job(submit("nobody", queue, ""), state_message), 9) << state_message;
    EXPECT_EQ(list_folder(spool()).size(), 1u);
    ASSERT_TRUE(pipe.wait_for(1));
}

// A job is taken once, by its id and time of making: its owner's own restart of his finished job, held, given a
// new uuid and authenticated by himself (so that the service proves him again), is cancelled, and his spool gets
// no second job folder and his program no second message. A job that ended before it was taken (no room), so
// restarted, prints.
TEST_F(VirtualPrinterOnCups, AFinishedJobRestartedIsNotPrintedAgain)
{
    const std::string queue = install_for_jobs();
    PipeRecorder pipe;
    ASSERT_TRUE(pipe.listen(nobody_home + "/DuvrekData/DuvrekPipe", nobody->pw_uid, nobody->pw_gid));
    const std::string raster = grey_raster();
    ASSERT_FALSE(raster.empty());
    std::string state_message;
    const int job = print(queue, kRasterFormat, raster);
    ASSERT_EQ(wait_for_job(job, state_message), 9) << state_message << cups.log();
    ASSERT_TRUE(pipe.wait_for(1));
    const std::vector<std::string> printed = list_folder(spool());
    ASSERT_EQ(printed.size(), 1u);

    const Ran restarted = ipp_as("nobody", queue, job, kRestartAsNew);
    ASSERT_EQ(restarted.status, 0) << restarted.output;
    EXPECT_EQ(wait_for_job(job, state_message), 7) << state_message;
    EXPECT_NE(state_message.find("was taken already"), std::string::npos) << state_message;
    EXPECT_NE(cups.log().find("was taken already"), std::string::npos) << cups.log();
    EXPECT_EQ(list_folder(spool()), printed);
    EXPECT_EQ(pipe.messages_before_marker().size(), 1u);

    // Without room the job ends before it is taken; restarted with room, it prints.
    const std::string data = nobody_home + "/DuvrekData";
    const std::string mounted = run("mount -t tmpfs -o size=12k,mode=0700,uid=" + std::to_string(nobody->pw_uid)
                                    + ",gid=" + std::to_string(nobody->pw_gid) + " tmpfs " + data + " && echo mounted");
    if (mounted.find("mounted") == std::string::npos)
        GTEST_SKIP() << "no small file system can be mounted here: " << mounted;
    const int without_room = print(queue, kRasterFormat, raster);
    const int state = wait_for_job(without_room, state_message);
    run("umount " + data);
    ASSERT_EQ(state, 8) << state_message;
    const Ran again = ipp_as("nobody", queue, without_room, kRestartAsNew);
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(wait_for_job(without_room, state_message), 9) << state_message << cups.log();
    EXPECT_EQ(list_folder(spool()).size(), 2u);
}

namespace {

// A throw-away account in the service's admin group (lpadmin) with a password of its own, gone with the object;
// made in the test's own /etc (plain_users), never the machine's.
struct PasswordAdmin {
    PasswordAdmin()
    {
        name = "vlpw" + std::to_string(::getpid() % 100000);
        password = run("head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \\n'");
        run("userdel " + name);
        made = run("useradd -M -N -g nogroup -G lpadmin -s /usr/sbin/nologin " + name + " && echo '" + name + ":"
                   + password + "' | chpasswd && echo made")
                   .find("made")
               != std::string::npos;
    }
    ~PasswordAdmin() { run("userdel " + name); }
    std::string name;
    std::string password;
    bool made = false;
};

// The virtual queues' policy of policies() with the job operations' limit given by change (the limit's text in,
// the new one out).
std::string weakened_policies(const std::function<std::string(const std::string&)>& change)
{
    std::string text = vptest::policies();
    const std::size_t section = text.find("<Policy " + std::string(kVirtualQueueOpPolicy) + ">");
    const std::size_t begin = text.find("<Limit Create-Job Print-Job", section);
    const std::size_t end = text.find("</Limit>", begin);
    if (section == std::string::npos || begin == std::string::npos || end == std::string::npos)
        return {};
    return text.substr(0, begin) + change(text.substr(begin, end + 8 - begin)) + text.substr(end + 8);
}

} // namespace

// A job prints only when the service proved by the socket's credentials that its owner sent it, whatever the
// service's settings say. Whatever the service did with each try (refused it, or made a job), no job of an
// attacker prints: each is cancelled with its reason in the service's log, and no home and no program gets
// anything. A job sent with a password is refused too: the service proves a password, not that the job came
// from its owner's session.
TEST_F(VirtualPrinterOnCups, OnlyAJobItsOwnerSentFromHisOwnSessionPrints)
{
    const std::string queue = install_for_jobs();
    PipeRecorder pipe;
    ASSERT_TRUE(pipe.listen(nobody_home + "/DuvrekData/DuvrekPipe", nobody->pw_uid, nobody->pw_gid));
    const std::string raster = grey_raster();
    ASSERT_FALSE(raster.empty());
    PasswordAdmin admin;
    if (!admin.made)
        GTEST_SKIP() << "no throw-away account with a password can be made here";
    const std::string admin_home = cups.make_home(admin.name);
    ::mkdir((admin_home + "/DuvrekData").c_str(), 0700);
    run("chown " + admin.name + " " + admin_home + "/DuvrekData");
    const std::string strong = vptest::policies();
    const std::string no_authentication = weakened_policies([](std::string limit) {
        return limit.replace(limit.find("AuthType Default"), 16, "AuthType None");
    });
    const std::string no_job_limit = weakened_policies([](const std::string&) { return std::string(); });
    ASSERT_FALSE(no_authentication.empty());
    ASSERT_FALSE(no_job_limit.empty());

    // nobody's finished job, for the restarts.
    std::string state_message;
    const int finished = print(queue, kRasterFormat, raster);
    ASSERT_EQ(wait_for_job(finished, state_message), 9) << state_message << cups.log();
    ASSERT_TRUE(pipe.wait_for(1));
    const std::string before = run("find " + nobody_home + " " + admin_home + " | sort");

    // The job of an lp of daemon's in nobody's name; 0 when the service refused it.
    auto in_nobodys_name = [&] {
        return print(queue, "-U nobody " + kRasterFormat, raster + " < /dev/null", "daemon", true);
    };
    // A Print-Job in nobody's name with no credentials under weakened settings, held until the system's are read
    // again, then released; hold_open: its last bytes held back until the service is told to read them.
    auto anonymous = [&](const std::string& weakened, bool hold_open) {
        int job = 0;
        if (!cups.reload(weakened)) {
            ADD_FAILURE() << cups.waited_for;
            return job;
        }
        http_t* http = httpConnect2(cups.socket.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
        if (http == nullptr)
            return job;
        const std::string bytes = read_all(raster);
        const std::size_t held = hold_open ? 10 : 0;
        ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                     ("ipp://localhost/printers/" + queue).c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "nobody");
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                     "application/vnd.cups-raster");
        ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr, "indefinite");
        const std::string resource = "/printers/" + queue;
        if (cupsSendRequest(http, request, resource.c_str(), CUPS_LENGTH_VARIABLE) == HTTP_STATUS_CONTINUE) {
            cupsWriteRequestData(http, bytes.data(), bytes.size() - held);
            if (hold_open) {
                EXPECT_TRUE(cups.reload(strong, false));
                cupsWriteRequestData(http, bytes.data() + bytes.size() - held, held);
            }
            if (ipp_t* response = cupsGetResponse(http, resource.c_str())) {
                if (ipp_attribute_t* a = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER))
                    job = ippGetInteger(a, 0);
                ippDelete(response);
            }
        }
        ippDelete(request);
        httpClose(http);
        EXPECT_TRUE(cups.reload(strong)) << cups.waited_for;
        run("lp -h " + cups.socket + " -i " + std::to_string(job) + " -H resume");
        return job;
    };
    const std::string no_proof = "no AUTH_UID";

    struct Case {
        const char* what;
        std::function<int()> act; // the job; 0 when the service made none
        std::string reason;
        bool made = true; // the service makes the job
    };
    const Case cases[] = {
        {"another user names the owner, without a password", in_nobodys_name, no_proof, false},
        {"the owner's job sent with his password",
         [&] { return print_with_password(admin.name, admin.password, queue, raster); }, no_proof},
        {"an administrator restarts the owner's finished job",
         [&] {
             run("lp -h " + cups.socket + " -i " + std::to_string(finished) + " -H restart");
             return finished;
         },
         no_proof},
        {"an administrator restarts it held with a new uuid and authenticates it himself",
         [&] {
             const Ran ran = ipp_as(admin.name, queue, finished, kRestartAsNew);
             EXPECT_EQ(ran.status, 0) << ran.output;
             return finished;
         },
         "not by its owner nobody"},
        {"settings whose job operations ask for no authentication",
         [&] { return anonymous(no_authentication, false); }, no_proof},
        {"settings without the job operations' limit", [&] { return anonymous(no_job_limit, false); }, no_proof},
        {"a request held open while the settings are put back", [&] { return anonymous(no_authentication, true); },
         no_proof},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int job = c.act();
        EXPECT_EQ(job != 0, c.made) << cups.log();
        if (job != 0) {
            EXPECT_EQ(wait_for_job(job, state_message), 7) << state_message;
            EXPECT_NE(state_message.find(c.reason), std::string::npos) << state_message;
            EXPECT_NE(cups.log().find(c.reason), std::string::npos);
        }
        ASSERT_TRUE(cups.reload(strong)) << cups.waited_for;
        EXPECT_EQ(run("find " + nobody_home + " " + admin_home + " | sort"), before);
        EXPECT_EQ(pipe.messages_before_marker().size(), 1u);
    }
}

namespace {

// A job made with Create-Job and no document yet, as lp makes it before it sends the file; ipptool shows its id.
const std::string kCreateJob = "{\nOPERATION Create-Job\nGROUP operation-attributes-tag\n"
                               "ATTR charset attributes-charset utf-8\n"
                               "ATTR naturalLanguage attributes-natural-language en\n"
                               "ATTR uri printer-uri $uri\nATTR name requesting-user-name $user\n"
                               "STATUS successful-ok\nDISPLAY job-id\n}\n";

// The job $job's last document: the raster file at path.
std::string send_last_document(const std::string& path)
{
    return ipp_operation("Send-Document", "ATTR mimeMediaType document-format application/vnd.cups-raster\n"
                                          "ATTR boolean last-document true\nFILE " + path + "\n");
}

} // namespace

// A job's documents come from its owner alone. A print administrator (in lpadmin, proven by his socket's
// credentials, no password) sends his pages into a job that its owner made with Create-Job and has not sent a
// document to yet: the service refuses him. The owner then sends his own page, and only that page prints. Nor can
// the administrator rewrite the service's settings by his credentials alone.
TEST_F(VirtualPrinterOnCups, AnAdministratorPutsNoPagesIntoAnotherUsersJob)
{
    const std::string queue = install_for_jobs();
    ASSERT_EQ(printer_attribute(queue, "printer-op-policy"), kVirtualQueueOpPolicy);
    PasswordAdmin admin;
    if (!admin.made)
        GTEST_SKIP() << "no throw-away account in the admin group can be made here";
    const std::string owners_page = grey_raster("owner.ras");
    const std::string admins_pages = grey_raster("admin.ras", 3, 0x00);
    ASSERT_FALSE(owners_page.empty());
    ASSERT_FALSE(admins_pages.empty());

    const Ran made = ipp_as("nobody", queue, 0, kCreateJob);
    ASSERT_EQ(made.status, 0) << made.output;
    const std::size_t at = made.output.find("job-id (integer) = ");
    ASSERT_NE(at, std::string::npos) << made.output;
    const int job = std::atoi(made.output.c_str() + at + 19);
    ASSERT_GT(job, 0) << made.output;

    const Ran admins = ipp_as(admin.name, queue, job, send_last_document(admins_pages));
    EXPECT_NE(admins.status, 0) << admins.output;
    EXPECT_NE(admins.output.find("client-error-forbidden"), std::string::npos) << admins.output;
    const Ran owners = ipp_as("nobody", queue, job, send_last_document(owners_page));
    EXPECT_EQ(owners.status, 0) << owners.output;

    std::string state_message;
    ASSERT_EQ(wait_for_job(job, state_message), 9) << state_message << cups.log();
    const std::vector<QByteArray> waiting = waiting_print_jobs::messages(QString::fromStdString(spool()));
    ASSERT_EQ(waiting.size(), 1u);
    const std::vector<std::string> fields = split_text(waiting[0].toStdString(), '#', 10);
    ASSERT_EQ(fields.size(), 10u);
    // One grey picture: the owner's page, none of the administrator's three black ones.
    EXPECT_EQ(fields[2].substr(fields[2].size() - 6), "/1.bmp");
    EXPECT_NEAR(read_bitmap(fields[2]).darkness(0, 0, 200, 100), 127.0, 1.0);

    const std::string settings = read_all(cups.root + "/cupsd.conf");
    const Ran rewrite = run_as(admin.name, "", "/usr/sbin/cupsctl -h " + cups.socket + " --debug-logging < /dev/null");
    EXPECT_NE(rewrite.status, 0) << rewrite.output;
    EXPECT_EQ(read_all(cups.root + "/cupsd.conf"), settings);
    EXPECT_NE(cups.log().find("User \"" + admin.name + "\" is not allowed to use peer credentials"), std::string::npos)
        << rewrite.output;
}

// The part of the backend acting for a job's owner holds nothing that other jobs wait for. The owner stops it
// (again and again, as long as his job runs, in case it holds the record of taken jobs); another user's job on
// another virtual queue prints in its usual time meanwhile, and the owner's own job is cancelled.
TEST_F(VirtualPrinterOnCups, ABackendStoppedByItsOwnerHoldsUpNoOtherJob)
{
    const std::string queue = install_for_jobs();
    const std::string other_queue = install_for_jobs(kColourInstall);
    const uid_t owner = nobody->pw_uid; // getpwnam's answers share one place
    const passwd* daemon_user = ::getpwnam("daemon");
    ASSERT_NE(daemon_user, nullptr);
    const std::string daemon_home = cups.make_home("daemon");
    ::mkdir((daemon_home + "/DuvrekData").c_str(), 0700);
    ASSERT_EQ(::chown((daemon_home + "/DuvrekData").c_str(), daemon_user->pw_uid, daemon_user->pw_gid), 0);
    const std::string pdf = write_file("ten.pdf", marked_pdf(10));
    const std::string record = cups.root + "/spool/duvrek.taken";

    // Whether pid holds the lock of the record of taken jobs.
    auto holds_record = [&](pid_t pid) {
        struct stat info {};
        if (::stat(record.c_str(), &info) != 0)
            return false;
        const std::string inode = ":" + std::to_string(info.st_ino) + " ";
        std::istringstream locks(proc_text("/proc/locks"));
        for (std::string line; std::getline(locks, line);) {
            if (line.find(" " + std::to_string(pid) + " ") != std::string::npos
                && line.find(inode) != std::string::npos)
                return true;
        }
        return false;
    };
    auto stopped = [&](pid_t pid) {
        const std::string stat = proc_text("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t at = stat.rfind(')');
        return at == std::string::npos || at + 2 >= stat.size() || stat[at + 2] == 'T' || stat[at + 2] == 't';
    };

    const int owners_job = print(queue, "", pdf);
    ASSERT_NE(owners_job, 0);
    pid_t held = 0;
    int stops = 0;
    std::string state_message;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (held == 0 && job_state(owners_job, state_message) < 7 && std::chrono::steady_clock::now() < deadline) {
        const pid_t pid = owners_backend(owner);
        // Stopped and let go on again and again while it runs, until it is seen holding the record's lock.
        while (pid != 0 && held == 0 && ::kill(pid, SIGSTOP) == 0) {
            ++stops;
            if (!wait_until([&] { return stopped(pid); }, std::chrono::seconds(2), WaitEvents::skip,
                            std::chrono::milliseconds(0)))
                break;
            if (holds_record(pid))
                held = pid;
            else
                ::kill(pid, SIGCONT);
        }
    }
    EXPECT_GT(stops, 0);

    const auto start = std::chrono::steady_clock::now();
    const int others_job = print(other_queue, "", write_file("one.pdf", marked_pdf(1)), "daemon");
    ASSERT_NE(others_job, 0);
    const auto others_end = [&] { return job_state(others_job, state_message) >= 7; };
    const bool ended =
        wait_until(others_end, std::chrono::seconds(30), WaitEvents::skip, std::chrono::milliseconds(50));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (held != 0)
        ::kill(held, SIGKILL);
    ASSERT_TRUE(ended) << "another user's job waited " << seconds << " s while nobody's stopped backend held the "
                       << "record of taken jobs";
    EXPECT_EQ(job_state(others_job, state_message), 9) << state_message;
    EXPECT_EQ(held, 0);
    EXPECT_EQ(wait_for_job(owners_job, state_message), 7) << state_message;
    EXPECT_NE(state_message.find("stopped its backend"), std::string::npos) << state_message;
}

// Every document of a job prints, in its order, into one job folder: documents through the filters (lp of two
// files) and raster documents the service hands on as its own files, where one file is one document however many
// raster streams it holds. A job whose documents do not all arrive (the service drops a raster document after one
// it filters, and a document sent as raster may not be, also after a file of two streams) is ended with the
// reason and leaves nothing.
TEST_F(VirtualPrinterOnCups, EveryDocumentOfAJobPrintsInOrderOrTheJobIsRefused)
{
    const std::string queue = install_for_jobs();
    PipeRecorder pipe;
    ASSERT_TRUE(pipe.listen(nobody_home + "/DuvrekData/DuvrekPipe", nobody->pw_uid, nobody->pw_gid));
    const std::string first_pdf = write_file("first.pdf", marked_pdf(2));
    const std::string second_pdf = write_file("second.pdf", marked_pdf(1, true));
    const std::string dark = grey_raster("dark.ras", 1, 0x20);
    const std::string light = grey_raster("light.ras", 1, 0xe0);
    ASSERT_FALSE(dark.empty());
    ASSERT_FALSE(light.empty());
    const std::string both = write_file("both.ras", read_all(dark) + read_all(light));

    // The darkness of each picture's top-left and bottom-right corners.
    auto corners = [](const std::string& picture) {
        const Bitmap b = read_bitmap(picture);
        const int box = std::min(b.width, b.height) / 10;
        return std::make_pair(b.darkness(0, 0, box, box), b.darkness(b.width - box, b.height - box, box, box));
    };
    struct Case {
        const char* what;
        std::string files;
        std::vector<std::pair<bool, bool>> marked; // per picture: dark top-left, dark bottom-right
        const char* reason;                        // empty: it prints
    };
    const Case cases[] = {
        {"two documents through the filters", first_pdf + " " + second_pdf,
         {{true, false}, {true, false}, {false, true}}, ""},
        {"two raster documents", kRasterFormat + " " + dark + " " + light, {{true, true}, {false, false}}, ""},
        {"raster after a filtered document", first_pdf + " " + dark, {}, "1 of the job's 2 documents"},
        {"a document that is not raster, sent as raster after a raster one",
         kRasterFormat + " " + dark + " " + first_pdf, {}, "1 of the job's 2 documents"},
        {"a PDF sent as raster after a file of two raster streams", kRasterFormat + " " + both + " " + first_pdf, {},
         "1 of the job's 2 documents"},
        {"a file of two raster streams and a raster document", kRasterFormat + " " + both + " " + light,
         {{true, true}, {false, false}, {false, false}}, ""},
    };
    std::size_t printed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> before = list_folder(spool());
        std::string state_message;
        const int state = wait_for_job(print(queue, "", c.files), state_message);
        if (*c.reason != '\0') {
            // Cancelled; the service aborts instead a job of several files whose backend ends before the last.
            EXPECT_TRUE(state == 7 || state == 8) << state << " " << state_message;
            EXPECT_NE(state_message.find(c.reason), std::string::npos) << state_message;
            EXPECT_EQ(list_folder(spool()), before);
            continue;
        }
        ASSERT_EQ(state, 9) << state_message << cups.log();
        ASSERT_TRUE(pipe.wait_for(++printed));
        const std::vector<std::string> fields = split_text(pipe.messages().back(), '#', 10);
        ASSERT_EQ(fields.size(), 10u);
        const std::string last = fields[2];
        const std::string folder = last.substr(0, last.rfind('/'));
        EXPECT_EQ(last.substr(last.rfind('/') + 1), std::to_string(c.marked.size()) + ".bmp");
        EXPECT_EQ(list_folder(folder).size(), c.marked.size() + 1) << folder;
        for (std::size_t i = 0; i < c.marked.size(); ++i) {
            SCOPED_TRACE(i + 1);
            const auto [top_left, bottom_right] = corners(folder + "/" + std::to_string(i + 1) + ".bmp");
            EXPECT_EQ(top_left > 60.0, c.marked[i].first) << top_left;
            EXPECT_EQ(bottom_right > 60.0, c.marked[i].second) << bottom_right;
        }
    }
    EXPECT_EQ(pipe.messages_before_marker().size(), printed);
}

// A refused job is not left looking done: once the filters have ended, the queue's message (lpstat -p) is the
// backend's reason, whether the root part refused the job (root's own) or the part acting for its owner did.
TEST_F(VirtualPrinterOnCups, ARefusedJobsReasonIsTheQueuesLastWord)
{
    const std::string queue = install_for_jobs();
    const std::string pdf = write_file("three.pdf", marked_pdf(3));
    struct Case {
        const char* what;
        std::string as; // empty: root
        std::string options;
        const char* reason;
    };
    const Case cases[] = {
        {"root's own job", "", "", "jobs of root are not taken"},
        {"more pictures than the bound", "nobody", "-n 200", "more than 500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Ran ran = run_as(c.as, "", "lp -h " + cups.socket + " -d " + queue + " " + c.options + " " + pdf
                                             + " < /dev/null");
        const std::size_t at = ran.output.find("request id is " + queue + "-");
        ASSERT_NE(at, std::string::npos) << ran.output;
        std::string state_message;
        EXPECT_EQ(wait_for_job(std::atoi(ran.output.c_str() + at + 15 + queue.size()), state_message), 7)
            << state_message;
        // The service may take a moment to settle the queue once the job has ended.
        std::string said;
        EXPECT_TRUE(wait_until(
            [&] {
                said = printer_attribute(queue, "printer-state-message");
                return said.find(c.reason) != std::string::npos;
            },
            std::chrono::seconds(5), WaitEvents::skip, std::chrono::milliseconds(50)))
            << said;
    }
}

// The part of the backend acting for a job's owner holds none of the service's channels (the standard input,
// the standard error every filter shares, the back- and side-channel): what it says reaches the service through
// the root part.
TEST_F(VirtualPrinterOnCups, TheOwnersPartHoldsNoneOfTheServicesChannels)
{
    const std::string queue = install_for_jobs();
    const int job = print(queue, "", write_file("ten.pdf", marked_pdf(10)));
    ASSERT_NE(job, 0);
    std::map<int, std::string> owners;
    std::map<int, std::string> roots;
    std::string state_message;
    ASSERT_TRUE(wait_until(
        [&] {
            const pid_t pid = owners_backend(nobody->pw_uid);
            if (pid == 0)
                return job_state(job, state_message) >= 7;
            const std::string status = proc_text("/proc/" + std::to_string(pid) + "/status");
            const std::size_t at = status.find("\nPPid:\t");
            if (at == std::string::npos)
                return false;
            owners = open_files(pid);
            roots = open_files(static_cast<pid_t>(std::atoi(status.c_str() + at + 7)));
            return !owners.empty() && !roots.empty();
        },
        std::chrono::seconds(60), WaitEvents::skip, std::chrono::milliseconds(20)))
        << state_message;
    ASSERT_FALSE(owners.empty()) << "the job ended before its owner's part was seen: " << state_message;
    for (int channel : {0, 2, 3, 4}) {
        SCOPED_TRACE(channel);
        ASSERT_TRUE(roots.count(channel));
        const std::string& service_end = roots[channel];
        if (service_end.find(":[") == std::string::npos)
            continue; // not a pipe or socket of the service's (the service's own file, /dev/null)
        for (const auto& [fd, target] : owners)
            EXPECT_NE(target, service_end) << "the owner's part holds it as " << fd;
    }
    EXPECT_EQ(wait_for_job(job, state_message), 9) << state_message;
}

// An owner's print spool folder that never answers: the part acting for him waits in the kernel for good. The
// root part cancels his job once it makes no progress for its limit, without waiting for that part, and another
// user's job on the same queue prints in its usual time.
TEST_F(VirtualPrinterOnCups, AnOwnersPartThatNeverReturnsHoldsUpNoOtherJob)
{
    const std::string queue = install_for_jobs();
    const std::string daemon_home = home_with_data("daemon");
    ASSERT_FALSE(daemon_home.empty());
    ::mkdir(spool().c_str(), 0700);
    ASSERT_EQ(::chown(spool().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    const std::string pdf = write_file("one.pdf", marked_pdf(1));

    SilentFolder silent;
    if (std::string error; !silent.mount(spool(), nobody->pw_uid, nobody->pw_gid, error))
        GTEST_SKIP() << "no file system of the test's own can be mounted here (" << error
                     << "); TheOwnersPartHoldsNoneOfTheServicesChannels shows the owner's part holds no queue";
    const int owners_job = print(queue, "", pdf);
    ASSERT_NE(owners_job, 0);
    std::string state_message;
    EXPECT_EQ(wait_for_job(owners_job, state_message), 7) << state_message;
    EXPECT_NE(state_message.find("made no progress"), std::string::npos) << state_message;
    EXPECT_GT(silent.held(), 0);

    const int others_job = print(queue, "", pdf, "daemon");
    ASSERT_NE(others_job, 0);
    EXPECT_EQ(wait_for_job(others_job, state_message), 9) << state_message;
    EXPECT_EQ(list_folder(daemon_home + "/DuvrekData/PrintSpool").size(), 1u);
}

// The limit is on time without progress, not on a job's time: while the service's filters work on a job for
// longer than the limit (a document that takes them 15 s), the part acting for its owner, waiting for its
// pages, is not given up, and the job prints.
TEST_F(VirtualPrinterOnCups, AJobLongerThanTheLimitPrintsWhileItMovesOn)
{
    const std::string queue = install_for_jobs();
    const std::string slow = "%!PS-Adobe-3.0\n%%Pages: 2\n%%EndComments\n%%Page: 1 1\n"
                             "72 720 moveto 300 720 lineto stroke showpage\n%%Page: 2 2\n"
                             "realtime { realtime 1 index sub 15000 ge { exit } if } loop pop\n"
                             "72 72 moveto 300 72 lineto stroke showpage\n%%EOF\n";
    std::string state_message;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(wait_for_job(print(queue, "", write_file("slow.ps", slow)), state_message), 9) << state_message;
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::seconds(12));
    const std::vector<QByteArray> waiting = waiting_print_jobs::messages(QString::fromStdString(spool()));
    ASSERT_EQ(waiting.size(), 1u);
    const std::vector<std::string> fields = split_text(waiting[0].toStdString(), '#', 10);
    ASSERT_EQ(fields.size(), 10u);
    EXPECT_EQ(fields[2].substr(fields[2].size() - 6), "/2.bmp");
}

namespace {

// A folder of the user's (his spool, or all his DuvrekData) as a file system of his own that passes every request
// on to a backing folder of the test's, where its files are: empty when mounted, else why not.
std::string mount_users(SlowFolder& slow, uid_t user, gid_t group, const std::string& folder,
                        const std::string& backing)
{
    for (const std::string& made : {folder, backing}) {
        ::mkdir(made.c_str(), 0700);
        if (::chown(made.c_str(), user, group) != 0)
            return "chown " + made + ": " + std::strerror(errno);
    }
    std::string error;
    return slow.mount(folder, backing, user, group, error) ? std::string() : error;
}

} // namespace

// A document the owner sends into his job while it prints (the service takes it and runs no backend for it) is
// not lost under a job that says it completed: the backend asks for the job's documents once more before it
// hands the job on, and a count that changed refuses the job with the reason. The owner's spool folder holds
// the backend's part until his document is in.
TEST_F(VirtualPrinterOnCups, ADocumentSentIntoAPrintingJobRefusesTheJob)
{
    const std::string queue = install_for_jobs();
    const uid_t owner = nobody->pw_uid;
    const gid_t owner_group = nobody->pw_gid;
    const std::string first = grey_raster("first.ras");
    const std::string more = grey_raster("more.ras", 1, 0x20);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(more.empty());
    const std::string backing = cups.root + "/files/spool";
    SlowFolder slow;
    if (const std::string why = mount_users(slow, owner, owner_group, spool(), backing); !why.empty())
        GTEST_SKIP() << "no file system of the test's own can be mounted here (" << why << ")";
    slow.hold_all();

    const int job = print(queue, kRasterFormat, first);
    ASSERT_NE(job, 0);
    std::string state_message;
    ASSERT_TRUE(wait_until([&] { return slow.held() > 0 || job_state(job, state_message) >= 7; },
                           std::chrono::seconds(60), WaitEvents::skip, std::chrono::milliseconds(20)))
        << state_message;
    ASSERT_GT(slow.held(), 0) << "the job ended before its owner's part reached his spool: " << state_message;
    const Ran sent = ipp_as("nobody", queue, job, send_last_document(more));
    slow.release();
    ASSERT_EQ(sent.status, 0) << "the service took no document into the printing job: " << sent.output;

    // Cancelled; the service aborts instead a job of several files whose backend ends before the last.
    const int state = wait_for_job(job, state_message);
    EXPECT_TRUE(state == 7 || state == 8) << state << " " << state_message;
    EXPECT_NE(state_message.find("changed while it printed"), std::string::npos) << state_message;
    EXPECT_TRUE(list_folder(backing).empty());
}

// A spool folder that answers each request slowly on purpose, so that every page is written just inside the
// limit on time without progress: the owner's part is ended once its whole time passes what its pages allow,
// his job is cancelled with the reason, and another user's job waiting on the same queue prints.
TEST_F(VirtualPrinterOnCups, AnOwnersPartWritingSlowlyOnPurposeHoldsTheQueueOnlyForItsBound)
{
    const std::string queue = install_for_jobs();
    const uid_t owner = nobody->pw_uid; // getpwnam's answers share one place
    const gid_t owner_group = nobody->pw_gid;
    const std::string daemon_home = home_with_data("daemon");
    ASSERT_FALSE(daemon_home.empty());
    // Eight pages of about a hundred requests each: some 5 s a page at 50 ms an answer, well inside the limit
    // without progress, and more than twice what a page adds to the whole bound.
    const std::string pages = grey_raster("eight.ras", 8);
    ASSERT_FALSE(pages.empty());
    const std::string backing = cups.root + "/files/spool";
    SlowFolder slow;
    if (const std::string why = mount_users(slow, owner, owner_group, spool(), backing); !why.empty())
        GTEST_SKIP() << "no file system of the test's own can be mounted here (" << why << ")";
    slow.set_delay(std::chrono::milliseconds(50));

    const int owners_job = print(queue, kRasterFormat, pages);
    ASSERT_NE(owners_job, 0);
    const int others_job = print(queue, "", write_file("one.pdf", marked_pdf(1)), "daemon");
    ASSERT_NE(others_job, 0);
    std::string state_message;
    EXPECT_EQ(wait_for_job(owners_job, state_message), 7) << state_message;
    EXPECT_NE(state_message.find("in all"), std::string::npos) << state_message;
    EXPECT_EQ(wait_for_job(others_job, state_message), 9) << state_message;
    EXPECT_EQ(list_folder(daemon_home + "/DuvrekData/PrintSpool").size(), 1u);
}

// Pages that claim much and cost little: a compressed raster of a few kB whose pages are pictures of some 11 MiB
// each, written into a folder that answers each request after 12 ms (some 4 to 8 s a page, inside the limit
// without progress). The owner's part gets time for the pictures it began and the bytes it actually wrote, not for the
// sizes its pages claim: it is cut at that bound, and another user's job waiting on the queue prints.
TEST_F(VirtualPrinterOnCups, PagesClaimingLargeSizesEarnTimeOnlyForWhatIsWritten)
{
    const std::string queue = install_for_jobs();
    const uid_t owner = nobody->pw_uid;
    const gid_t owner_group = nobody->pw_gid;
    const std::string daemon_home = home_with_data("daemon");
    ASSERT_FALSE(daemon_home.empty());
    constexpr unsigned kWidth = 40000;
    constexpr unsigned kHeight = 300;
    constexpr int kPages = 24;
    const std::string pages =
        grey_raster_of("claiming.ras", kPages, 0x80, kWidth, kHeight, CUPS_RASTER_WRITE_COMPRESSED);
    ASSERT_FALSE(pages.empty());
    const double page_mib = (14 + 40 + 1024 + double(kWidth) * kHeight) / (1 << 20);
    ASSERT_LT(read_all(pages).size(), kPages * page_mib * (1 << 20) / 1000) << "the raster is not compressed";
    const std::string backing = cups.root + "/files/spool";
    SlowFolder slow;
    if (const std::string why = mount_users(slow, owner, owner_group, spool(), backing); !why.empty())
        GTEST_SKIP() << "no file system of the test's own can be mounted here (" << why << ")";
    slow.set_delay(std::chrono::milliseconds(12));

    const auto began = std::chrono::steady_clock::now();
    const int owners_job = print(queue, kRasterFormat, pages);
    ASSERT_NE(owners_job, 0);
    const int others_job = print(queue, "", write_file("one.pdf", marked_pdf(1)), "daemon");
    ASSERT_NE(others_job, 0);
    std::string state_message;
    ASSERT_EQ(wait_for_job(owners_job, state_message), 7) << state_message;
    const double held = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const std::size_t at = state_message.find("took longer than ");
    ASSERT_NE(at, std::string::npos) << state_message;
    const int bound = std::atoi(state_message.c_str() + at + 17);

    // A base, 2 s a picture begun and 0.1 s a MiB written. At least the pages whose lines reached the service's
    // log (on busy cores the last lines may not have); at most what the folder itself saw: the pictures made,
    // one more begun, and the bytes written.
    const int written = last_page_written(owners_job);
    EXPECT_LT(slow.pictures_made(), kPages - 1) << "the job was cut only near its end";
    const auto share = [&](int pictures, double mib) { return vptest::kWholeBaseSeconds + 2 * pictures + 0.1 * mib; };
    EXPECT_GE(bound, std::floor(share(written, written * page_mib))) << state_message;
    EXPECT_LE(bound, std::ceil(share(slow.pictures_made() + 1, double(slow.bytes_written()) / (1 << 20))))
        << state_message;
    EXPECT_GE(held, bound) << "cut before its bound";

    EXPECT_EQ(wait_for_job(others_job, state_message), 9) << state_message;
    EXPECT_EQ(list_folder(daemon_home + "/DuvrekData/PrintSpool").size(), 1u);
}

// A job recorded as taken, its message left for the program, is not reported cancelled when the part acting for
// its owner then stops moving (here in the look-up of his program's pipe): that part is ended, and the job's
// last word is that it waits for his program and may print at his next sign-in.
TEST_F(VirtualPrinterOnCups, ARecordedJobWhoseOwnersPartThenStallsWaitsForTheProgram)
{
    const uid_t owner = nobody->pw_uid;
    const gid_t owner_group = nobody->pw_gid;
    const std::string data = nobody_home + "/DuvrekData";
    if (owner_pipe_path(owner, nobody_home) != data + "/DuvrekPipe")
        GTEST_SKIP() << "nobody's program pipe lies in his runtime folder here, not below his home";
    const std::string queue = install_for_jobs();
    const std::string page = grey_raster();
    ASSERT_FALSE(page.empty());
    const std::string backing = cups.root + "/files/data";
    SlowFolder slow;
    if (const std::string why = mount_users(slow, owner, owner_group, data, backing); !why.empty())
        GTEST_SKIP() << "no file system of the test's own can be mounted here (" << why << ")";
    slow.hold_lookups_of("DuvrekPipe");

    const int job = print(queue, kRasterFormat, page);
    ASSERT_NE(job, 0);
    std::string state_message;
    EXPECT_EQ(wait_for_job(job, state_message), 9) << state_message;
    EXPECT_NE(state_message.find("may print at his next sign-in"), std::string::npos) << state_message;
    EXPECT_GT(slow.held(), 0);
    EXPECT_EQ(waiting_print_jobs::messages(QString::fromStdString(backing + "/PrintSpool")).size(), 1u);
}
