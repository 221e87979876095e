/*
 * Runs a print service inside a fresh temporary folder and lets a test read back what was printed.
 * start() must come first: it lays out the folder, writes the script and both configurations,
 * spawns the daemon and adds the queues once the socket exists. The paths it stores in root and
 * socket are what admin() and wait_for_document() work with. A job goes from the daemon to the
 * script, which writes into the out folder, and wait_for_document() polls that folder. The
 * destructor ends the daemon before it deletes the folder.
 */
#pragma once
// A private cupsd for tests: a temporary configuration folder, a local socket, two queues whose device is the
// test's backend ("Office" raw, "Laser" with the generic PDF driver, printer model "Generic PDF Printer"),
// which keeps each document it gets (job<N>.doc) with its copies and options (job<N>.done). Stopped by its
// process id. Needs root, cupsd and cups-filters' driver.

#include "../support/WaitUntil.h"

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

inline bool exists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Returns what the command printed and drops its exit status; a pipe that cannot be opened gives
// an empty string. The added 2>&1 binds to the last command of a pipeline only.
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

// A file that cannot be opened gives an empty string, because the iterator of a failed stream
// equals the end iterator.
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

    // False (with error) when the daemon did not come up.
    bool start(std::string& error)
    {
        // mkdtemp writes the generated name over the six X's, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/vl_printcups.XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            return false;
        // Set as soon as the folder exists, so the destructor removes it even when a later step
        // returns false.
        root = pattern;
        // mkdir makes one level at a time, so /bin has to stand before /bin/backend.
        for (const char* sub : {"/state", "/cache", "/spool", "/tmp", "/log", "/ppd", "/out", "/bin", "/bin/backend"})
            ::mkdir((root + sub).c_str(), 0755);
        // The service's programs, with the test's backend beside the system's.
        for (const char* sub : {"cgi-bin", "daemon", "driver", "filter", "monitor", "notifier"})
            ::symlink(("/usr/lib/cups/" + std::string(sub)).c_str(), (root + "/bin/" + sub).c_str());
        const std::string backend = root + "/bin/backend/vltest";
        // CUPS picks a backend by the scheme of the device address, here vltest, and calls it with
        // job, user, title, copies, options and perhaps a file; without the file the document
        // comes on standard input. The rename to .done is the last step, so whoever sees that name
        // finds a complete .doc. The temporary stream closes at the end of the statement, before
        // the script can be run.
        std::ofstream(backend) << "#!/bin/sh\n"
                                  "[ $# -eq 0 ] && { echo 'direct vltest \"Unknown\" \"Test backend\"'; exit 0; }\n"
                                  "out=" << root << "/out/job$1\n"
                                  "printf '%s\\n%s\\n' \"$4\" \"$5\" > \"$out.args\"\n"
                                  "if [ -n \"$6\" ]; then cat \"$6\" > \"$out.doc\"; else cat > \"$out.doc\"; fi\n"
                                  "mv \"$out.args\" \"$out.done\"\n";
        ::chmod(backend.c_str(), 0700);
        socket = root + "/cups.sock";
        std::ofstream(root + "/cupsd.conf") << "Listen " << socket << "\nLogLevel warn\nDefaultAuthType None\n"
                                            << "<Policy default>\n<Limit All>\nOrder deny,allow\n</Limit>\n"
                                               "</Policy>\n<Location />\nOrder allow,deny\nAllow all\n</Location>\n";
        std::ofstream(root + "/cups-files.conf")
            << "ServerRoot " << root << "\nStateDir " << root << "/state\nCacheDir " << root
            << "/cache\nRequestRoot " << root << "/spool\nTempDir " << root << "/tmp\nErrorLog " << root
            << "/log/error_log\nAccessLog " << root << "/log/access_log\nPageLog " << root
            << "/log/page_log\nServerBin " << root << "/bin\nDataDir /usr/share/cups\n";
        // Both paths are named variables because argv keeps pointers into them until the spawn.
        const std::string conf = root + "/cupsd.conf";
        const std::string files = root + "/cups-files.conf";
        // With -f the daemon stays in the foreground and does not fork away, so the process id
        // stored by posix_spawn is the one the destructor must signal.
        char* argv[] = {const_cast<char*>(kCupsd), const_cast<char*>("-f"), const_cast<char*>("-c"),
                        const_cast<char*>(conf.c_str()), const_cast<char*>("-s"),
                        const_cast<char*>(files.c_str()), nullptr};
        if (::posix_spawn(&daemon, kCupsd, nullptr, nullptr, argv, environ) != 0)
            return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!exists(socket) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!exists(socket)) {
            error = read_all(root + "/log/error_log");
            return false;
        }
        // After -p, the -E enables the queue and makes it accept jobs; before it, the same letter
        // would ask for encryption.
        admin("-p Office -v vltest:/office -m raw -E");
        admin("-p Laser -v vltest:/laser -P " + std::string(kPdfDriver) + " -E");
        return true;
    }
    ~PrivateCupsd()
    {
        // Zero means nothing was spawned, and kill with 0 would signal the test's own process
        // group.
        if (daemon > 0) {
            ::kill(daemon, SIGTERM);
            // Waiting reaps the child and makes sure it no longer writes into the folder about to
            // be deleted.
            int status = 0;
            ::waitpid(daemon, &status, 0);
        }
        if (!root.empty())
            run("rm -rf " + root);
    }

    PrivateCupsd() = default;
    PrivateCupsd(const PrivateCupsd&) = delete;
    PrivateCupsd& operator=(const PrivateCupsd&) = delete;

    // The arguments go through a shell, so a caller has to quote words that contain spaces.
    void admin(const std::string& arguments) { run("lpadmin -h " + socket + " " + arguments); }

    // The first document the backend kept (the first after skip ones): its copies and options, and its path.
    bool wait_for_document(std::string& args, std::string& document, int skip = 0)
    {
        std::string found;
        // Each check runs a shell: checked every 50 ms.
        if (!wait_until(
                [&] {
                    // sort -V puts job2 before job10, and sed counts from 1, so skip = 1 prints
                    // the second name. With too few documents the output is empty and the wait
                    // goes on.
                    found = run(
                        "ls " + root + "/out/ | grep '\\.done$' | sort -V | sed -n " + std::to_string(skip + 1) + "p");
                    return !found.empty();
                },
                std::chrono::seconds(60), WaitEvents::skip, std::chrono::milliseconds(50)))
            return false;
        // Six characters go: ".done" and the newline that ends the shell's output, so
        // "job3.done\n" becomes "job3".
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
