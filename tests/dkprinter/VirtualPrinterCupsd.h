#pragma once
// A private cupsd for the virtual printer: a temporary folder with the service's own configuration (the default
// and authenticated policies of the system's cupsd.conf, Basic authentication, a local socket), the tests' duvrek
// backend installed in its backend folder as the install script does (root, 0700), and homes for the job owners
// below the folder, which the backend is told of through the service's environment settings. Stopped by its
// process id. Needs root, cupsd and the filters.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <pwd.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vptest {

const char* const kCupsd = "/usr/sbin/cupsd";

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

// A policy of the system's print service, so that rights are the real ones.
inline std::string system_policy(const std::string& name)
{
    const std::string conf = read_all("/etc/cups/cupsd.conf");
    const std::size_t begin = conf.find("<Policy " + name + ">");
    const std::size_t end = conf.find("</Policy>", begin);
    if (begin == std::string::npos || end == std::string::npos)
        return {};
    return conf.substr(begin, end + 9 - begin) + "\n";
}

// The admin policy and the one every virtual queue carries.
inline std::string policies()
{
    const std::string default_policy = system_policy("default");
    const std::string authenticated = system_policy("authenticated");
    return default_policy.empty() || authenticated.empty() ? std::string() : default_policy + authenticated;
}

class VirtualPrinterCupsd {
public:
    static bool possible()
    {
        return ::geteuid() == 0 && exists(kCupsd) && exists("/usr/lib/cups/filter/gstoraster")
               && exists("/usr/lib/cups/filter/pdftopdf") && !policies().empty()
               && ::getpwnam("nobody") != nullptr && exists("/usr/sbin/runuser");
    }
    static std::string why_not()
    {
        return "no private cupsd here (needs root, cupsd, cups-filters, ghostscript, runuser, the user nobody and "
               "/etc/cups/cupsd.conf with its default and authenticated policies); the virtual printer is tested against the recording printing layer";
    }

    // with_backend false: the service has no duvrek backend, as before the install script ran. with_policy
    // false: the service has no authenticated policy.
    bool start(bool with_backend, std::string& error, bool with_policy = true)
    {
        char pattern[] = "/tmp/vl_vprinter.XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            return false;
        root = pattern;
        ::chmod(root.c_str(), 0755);
        for (const char* sub : {"/state", "/cache", "/spool", "/spool/tmp", "/log", "/bin", "/bin/backend", "/home",
                                "/files"})
            ::mkdir((root + sub).c_str(), 0755);
        for (const char* sub : {"cgi-bin", "daemon", "driver", "filter", "monitor", "notifier"})
            ::symlink(("/usr/lib/cups/" + std::string(sub)).c_str(), (root + "/bin/" + sub).c_str());
        if (with_backend) {
            const std::string backend = root + "/bin/backend/duvrek";
            run("install -o root -g root -m 0700 " + std::string(VL_TEST_BACKEND) + " " + backend);
        }
        socket = root + "/cups.sock";
        std::ofstream(root + "/cupsd.conf") << "Listen " << socket
                                            << "\nLogLevel debug\nBrowsing No\nBrowseLocalProtocols none\n"
                                               "WebInterface No\nDefaultAuthType Basic\n"
                                               "<Location />\nOrder allow,deny\nAllow localhost\n</Location>\n"
                                               "<Location /admin>\nOrder allow,deny\nAllow localhost\n</Location>\n"
                                            << (with_policy ? policies() : system_policy("default"));
        std::ofstream(root + "/cups-files.conf")
            << "ServerRoot " << root << "\nStateDir " << root << "/state\nCacheDir " << root
            << "/cache\nRequestRoot " << root << "/spool\nTempDir " << root << "/spool/tmp\nErrorLog " << root
            << "/log/error_log\nAccessLog " << root << "/log/access_log\nPageLog " << root
            << "/log/page_log\nServerBin " << root << "/bin\nDataDir /usr/share/cups\n"
            << "User lp\nGroup lp\nSystemGroup root lpadmin\nFileDevice No\nSandboxing Relaxed\n"
            << "SetEnv DUVREK_HOME_ROOT " << root << "/home\n";
        const std::string conf = root + "/cupsd.conf";
        const std::string files = root + "/cups-files.conf";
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
        return true;
    }

    ~VirtualPrinterCupsd()
    {
        if (daemon > 0) {
            ::kill(daemon, SIGTERM);
            int status = 0;
            ::waitpid(daemon, &status, 0);
        }
        if (!root.empty())
            run("rm -rf " + root);
    }

    VirtualPrinterCupsd() = default;
    VirtualPrinterCupsd(const VirtualPrinterCupsd&) = delete;
    VirtualPrinterCupsd& operator=(const VirtualPrinterCupsd&) = delete;

    // A home below the folder for user, the user's own, 0700.
    std::string make_home(const std::string& user)
    {
        const passwd* entry = ::getpwnam(user.c_str());
        const std::string home = root + "/home/" + user;
        ::mkdir(home.c_str(), 0700);
        if (entry != nullptr && ::chown(home.c_str(), entry->pw_uid, entry->pw_gid) != 0)
            return {};
        return home;
    }

    std::string run_admin(const std::string& arguments) { return run("lpadmin -h " + socket + " " + arguments); }

    std::string log() const { return read_all(root + "/log/error_log"); }

    std::string root;
    std::string socket;
    pid_t daemon = 0;
};

} // namespace vptest
