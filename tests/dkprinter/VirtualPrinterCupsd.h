#pragma once
// A private cupsd for the virtual printer: a temporary folder with the service's own configuration (the default
// and authenticated policies of the system's cupsd.conf, the virtual queues' policy built from them by the install
// script's own text, the system's rule for who may rewrite the settings, Basic authentication, a local socket
// whose clients it proves by their credentials, PeerCred, as Debian's cups-files.conf has it), the tests' duvrek
// backend installed in its backend folder as the install script does (root, 0700), and homes for the job owners
// below the folder, which the backend is told of through the service's environment settings, as it is of short
// limits on its owner's part's time (without progress, and in all). Stopped by its process id. Needs root, cupsd
// and the filters. The service and the users it meets see the test's own /etc (plain_users).

#include "../support/PrivateCupsd.h"
#include "../support/PrivateEtc.h"

#include <csignal>
#include <iterator>
#include <map>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vptest {

using cupstest::exists;
using cupstest::kCupsd;
using cupstest::read_all;
using cupstest::run;

// A section of the system's print service (<Policy name>, <Location name>), so that rights are the real ones.
inline std::string system_section(const std::string& kind, const std::string& name)
{
    const std::string conf = read_all("/etc/cups/cupsd.conf");
    const std::size_t begin = conf.find("<" + kind + " " + name + ">");
    const std::size_t end = conf.find("</" + kind + ">", begin);
    if (begin == std::string::npos || end == std::string::npos)
        return {};
    return conf.substr(begin, end + kind.size() + 3 - begin) + "\n";
}
inline std::string system_policy(const std::string& name) { return system_section("Policy", name); }

// The virtual queues' policy as the install script adds it to the system's settings, by the script's own text.
inline std::string queue_policy()
{
    const std::string text = run(std::string(VL_SOURCE_ROOT) + "/scripts/print-queue-policy /etc/cups/cupsd.conf");
    return text.rfind("<Policy ", 0) == 0 && text.find("</Policy>") != std::string::npos ? text : std::string();
}

// The system's admin and authenticated policies and the one every virtual queue carries.
inline std::string policies()
{
    const std::string default_policy = system_policy("default");
    const std::string authenticated = system_policy("authenticated");
    const std::string queues = queue_policy();
    return default_policy.empty() || authenticated.empty() || queues.empty()
               ? std::string()
               : default_policy + authenticated + queues;
}

// The backend's limits on its owner's part, shorter than the installed one's: time without progress, and the base
// of its whole time (beside a share for each picture and MiB), longer so that a part that never answers is seen
// stalled.
constexpr int kStallSeconds = 10;
constexpr int kWholeBaseSeconds = 12;

// How long the service defers a reload while a request is open or a job prints (its ReloadTimeout, given here as
// its default): a wait for a reload gives it this whole bound, and the time to read its settings after it.
constexpr int kReloadTimeoutSeconds = 30;
constexpr int kReloadWaitSeconds = kReloadTimeoutSeconds + 60;

// The service's admin groups (its SystemGroup), and the users the tests print as, who are in none of them.
constexpr const char* kAdminGroups[] = {"root", "lpadmin"};
constexpr const char* kPlainUsers[] = {"nobody", "daemon"};

// Empty when the calling thread, and the service and programs it starts from then on, see a private /etc in which
// the plain users are in no admin group, whatever the machine's groups say (the install script adds the user
// behind sudo to lpadmin); else why not. Users a test makes go there too, never into the machine's files.
inline std::string plain_users()
{
    static const std::string why = []() -> std::string {
        if (std::string why = own_etc(std::string(VL_SOURCE_ROOT) + "/tests/support/private-etc"); !why.empty())
            return why;
        for (const char* user : kPlainUsers) {
            for (const char* group : kAdminGroups)
                run(std::string("gpasswd -d ") + user + " " + group); // says so where he is not in it
        }
        return {};
    }();
    return why;
}

// The groups user is in, as the service would find them (by name).
inline std::vector<std::string> groups_of(const std::string& user)
{
    std::istringstream names(run("id -Gn " + user));
    return {std::istream_iterator<std::string>(names), std::istream_iterator<std::string>()};
}

class VirtualPrinterCupsd : public cupstest::PrivateCupsd {
    static std::string admin_groups()
    {
        std::string names;
        for (const char* group : kAdminGroups)
            names += names.empty() ? group : std::string(" ") + group;
        return names;
    }
    static constexpr const char* kServiceHead = "LogLevel debug\nBrowsing No\nBrowseLocalProtocols none\n"
                                                "WebInterface No\nDefaultAuthType Basic\n"
                                                "<Location />\nOrder allow,deny\nAllow localhost\n</Location>\n"
                                                "<Location /admin>\nOrder allow,deny\nAllow localhost\n</Location>\n";
    // Who may rewrite the settings, as the system says.
    static std::string head()
    {
        return kServiceHead + ("ReloadTimeout " + std::to_string(kReloadTimeoutSeconds) + "\n")
               + system_section("Location", "/admin/conf");
    }
    static constexpr const char* kReloaded = "Full reload complete.";

public:
    static bool possible()
    {
        return ::geteuid() == 0 && exists(kCupsd) && exists("/usr/lib/cups/filter/gstoraster")
               && exists("/usr/lib/cups/filter/pdftopdf") && !policies().empty()
               && !system_section("Location", "/admin/conf").empty() && ::getpwnam("nobody") != nullptr
               && exists("/usr/sbin/runuser") && exists("/usr/bin/ipptool");
    }
    static std::string why_not()
    {
        return "no private cupsd here (needs root, cupsd, cups-filters, ghostscript, runuser, ipptool, the user "
               "nobody and /etc/cups/cupsd.conf with its default and authenticated policies and its /admin/conf "
               "location); the virtual printer is tested against the recording printing layer";
    }

    // with_backend false: the service has no duvrek backend, as before the install script ran. with_policy
    // false: the service has only its default policy.
    bool start(bool with_backend, std::string& error, bool with_policy = true)
    {
        if (!make_folder("vl_vprinter"))
            return false;
        for (const char* sub : {"/home", "/files"})
            ::mkdir((root + sub).c_str(), 0755);
        if (with_backend)
            run("install -o root -g root -m 0700 " + std::string(VL_TEST_BACKEND) + " " + backends() + "/duvrek");
        return launch(head() + (with_policy ? policies() : system_policy("default")),
                      "User lp\nGroup lp\nSystemGroup " + admin_groups()
                          + "\nFileDevice No\nSandboxing Relaxed\nPeerCred On\n"
                            "SetEnv DUVREK_HOME_ROOT " + root + "/home\nSetEnv DUVREK_STALL_SECONDS "
                          + std::to_string(kStallSeconds) + "\n"
                      "SetEnv DUVREK_WHOLE_SECONDS " + std::to_string(kWholeBaseSeconds) + "\n",
                      error);
    }

    // The service's settings with these policies in place of the system's; wait false: the service is told to
    // read them and not waited for (it reads them once no request is open). False when it did not within
    // kReloadWaitSeconds; waited_for then says what the service was still waiting for.
    bool reload(const std::string& policy_text, bool wait = true)
    {
        const auto reloads = [&] {
            const std::string text = log();
            std::size_t count = 0;
            for (std::size_t at = text.find(kReloaded); at != std::string::npos; at = text.find(kReloaded, at + 1))
                ++count;
            return count;
        };
        const std::size_t before = reloads();
        std::ofstream(root + "/cupsd.conf") << "Listen " << socket << "\n" << head() << policy_text;
        if (::kill(daemon, SIGHUP) != 0)
            return false;
        waited_for.clear();
        if (!wait
            || wait_until([&] { return reloads() > before; }, std::chrono::seconds(kReloadWaitSeconds),
                          WaitEvents::skip, std::chrono::milliseconds(20)))
            return true;
        waited_for = "the service had not read its settings after " + std::to_string(kReloadWaitSeconds)
                     + " s; it was waiting for " + waiting_for();
        return false;
    }

    // What a reload still waits for: the connections the service has not closed (each with the last line it
    // logged of it) and the programs it runs for printing jobs.
    std::string waiting_for() const
    {
        std::map<std::string, std::string> open;
        std::istringstream lines(log());
        for (std::string line; std::getline(lines, line);) {
            const std::size_t at = line.find("[Client ");
            const std::size_t end = at == std::string::npos ? at : line.find(']', at);
            if (end == std::string::npos)
                continue;
            const std::string client = line.substr(at, end + 1 - at);
            if (line.find("Closing connection", end) != std::string::npos)
                open.erase(client);
            else
                open[client] = line;
        }
        std::string said;
        for (const auto& [client, line] : open)
            said += "\n  open: " + line;
        const std::string jobs = run("ps -o pid=,args= --ppid " + std::to_string(daemon));
        if (!jobs.empty())
            said += "\n  printing: " + jobs;
        return said.empty() ? "no open connection and no job printing (by its log and its processes)" : said;
    }

    std::string waited_for;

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

    std::string run_admin(const std::string& arguments) { return admin(arguments); }
};

} // namespace vptest
