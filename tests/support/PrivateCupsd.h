#pragma once
// A private cupsd for tests: a temporary folder with the service's configuration, state, spool and logs, a local
// socket, and a folder of its programs (links to the system's) where a test's backends go beside the system's.
// Stopped by its process id, its folder removed. Needs root and cupsd.
//
// start() brings up the open service with the test's queues: "Office" raw and "Laser" with the generic PDF
// driver (printer model "Generic PDF Printer"), whose device is the test's backend; it keeps each document it
// gets (job<N>.doc) with its copies and options (job<N>.done). make_folder() and launch() serve a test that
// configures the service its own way.

#include "WaitUntil.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace cupstest {

const char* const kCupsd = "/usr/sbin/cupsd";
const char* const kPdfDriver = "/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd";

// Every client on the socket may do everything: no authentication, no policy.
const char* const kOpenService = "LogLevel warn\nDefaultAuthType None\n"
                                 "<Policy default>\n<Limit All>\nOrder deny,allow\n</Limit>\n</Policy>\n"
                                 "<Location />\nOrder allow,deny\nAllow all\n</Location>\n";

inline bool exists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

inline std::string run(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        ::pclose(pipe);
    }
    return out;
}

inline std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PrivateCupsd {
public:
    static bool possible() { return ::geteuid() == 0 && exists(kCupsd) && exists(kPdfDriver); }
    static std::string why_not()
    {
        return std::string("no private cupsd here (needs root, ") + kCupsd + " and " + kPdfDriver
               + "); the print road is tested against the recording implementation";
    }

    // The open service with the queues Office and Laser. False (with error) when the daemon did not come up.
    bool start(std::string& error)
    {
        if (!make_folder("vl_printcups"))
            return false;
        ::mkdir((root + "/out").c_str(), 0755);
        const std::string backend = backends() + "/vltest";
        std::ofstream(backend) << "#!/bin/sh\n"
                                  "[ $# -eq 0 ] && { echo 'direct vltest \"Unknown\" \"Test backend\"'; exit 0; }\n"
                                  "out=" << root << "/out/job$1\n"
                                  "printf '%s\\n%s\\n' \"$4\" \"$5\" > \"$out.args\"\n"
                                  "if [ -n \"$6\" ]; then cat \"$6\" > \"$out.doc\"; else cat > \"$out.doc\"; fi\n"
                                  "mv \"$out.args\" \"$out.done\"\n";
        ::chmod(backend.c_str(), 0700);
        if (!launch(kOpenService, "", error))
            return false;
        admin("-p Office -v vltest:/office -m raw -E");
        admin("-p Laser -v vltest:/laser -P " + std::string(kPdfDriver) + " -E");
        return true;
    }

    // The service's folder under /tmp, readable by the service's own user. False when it could not be made.
    bool make_folder(const std::string& name)
    {
        std::string pattern = "/tmp/" + name + ".XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            return false;
        root = pattern;
        ::chmod(root.c_str(), 0755);
        for (const char* sub : {"/state", "/cache", "/spool", "/spool/tmp", "/log", "/ppd", "/bin", "/bin/backend"})
            ::mkdir((root + sub).c_str(), 0755);
        for (const char* sub : {"cgi-bin", "daemon", "driver", "filter", "monitor", "notifier"})
            ::symlink(("/usr/lib/cups/" + std::string(sub)).c_str(), (root + "/bin/" + sub).c_str());
        return true;
    }

    // Where the test's backends go, before launch().
    std::string backends() const { return root + "/bin/backend"; }

    // Starts cupsd on the folder: service is cupsd.conf after its Listen line, files more lines of
    // cups-files.conf. False (with the service's log as error) when the socket did not come within 20 s.
    bool launch(const std::string& service, const std::string& files, std::string& error)
    {
        socket = root + "/cups.sock";
        std::ofstream(root + "/cupsd.conf") << "Listen " << socket << "\n" << service;
        std::ofstream(root + "/cups-files.conf")
            << "ServerRoot " << root << "\nStateDir " << root << "/state\nCacheDir " << root
            << "/cache\nRequestRoot " << root << "/spool\nTempDir " << root << "/spool/tmp\nErrorLog " << root
            << "/log/error_log\nAccessLog " << root << "/log/access_log\nPageLog " << root
            << "/log/page_log\nServerBin " << root << "/bin\nDataDir /usr/share/cups\n" << files;
        const std::string conf = root + "/cupsd.conf";
        const std::string files_conf = root + "/cups-files.conf";
        char* argv[] = {const_cast<char*>(kCupsd), const_cast<char*>("-f"), const_cast<char*>("-c"),
                        const_cast<char*>(conf.c_str()), const_cast<char*>("-s"),
                        const_cast<char*>(files_conf.c_str()), nullptr};
        if (::posix_spawn(&daemon, kCupsd, nullptr, nullptr, argv, environ) != 0)
            return false;
        // The socket is a file: no notice comes when it appears.
        if (!wait_until([&] { return exists(socket); }, std::chrono::seconds(60), WaitEvents::skip,
                        std::chrono::milliseconds(20))) {
            error = log();
            return false;
        }
        return true;
    }

    ~PrivateCupsd()
    {
        if (daemon > 0) {
            ::kill(daemon, SIGTERM);
            int status = 0;
            ::waitpid(daemon, &status, 0);
        }
        if (!root.empty())
            run("rm -rf " + root);
    }

    PrivateCupsd() = default;
    PrivateCupsd(const PrivateCupsd&) = delete;
    PrivateCupsd& operator=(const PrivateCupsd&) = delete;

    std::string admin(const std::string& arguments) { return run("lpadmin -h " + socket + " " + arguments); }

    std::string log() const { return read_all(root + "/log/error_log"); }

    // The first document the backend of start() kept (the first after skip ones): its copies and options, and
    // its path.
    bool wait_for_document(std::string& args, std::string& document, int skip = 0)
    {
        std::string found;
        // Each check runs a shell: checked every 50 ms.
        if (!wait_until(
                [&] {
                    found = run(
                        "ls " + root + "/out/ | grep '\\.done$' | sort -V | sed -n " + std::to_string(skip + 1) + "p");
                    return !found.empty();
                },
                std::chrono::seconds(60), WaitEvents::skip, std::chrono::milliseconds(50)))
            return false;
        const std::string base = root + "/out/" + found.substr(0, found.size() - 6);
        args = read_all(base + ".done");
        document = base + ".doc";
        return true;
    }

    std::string root;
    std::string socket;
    pid_t daemon = 0;
};

} // namespace cupstest
