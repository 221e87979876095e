/*
 * Decides from the text of cupsd.conf whether four job operations need authentication, and takes
 * the job limit from it. read checks owner, mode, size and age of the file through open
 * descriptors, then hands the text to parse. parse walks the lines with a stack of open sections
 * and collects the limits of the authenticated policy; it judges them after the last line, since a
 * DefaultAuthType further down still counts. A result starts out proven, with why_not_ empty, and
 * a refusal fills that text and returns at once.
 */
#include "CupsdSettings.h"
#include "FileBytes.h"
#include "UtcTime.h"

#include <cctype>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Bounds what read allocates for the text; a file of exactly 1048576 bytes still passes.
constexpr off_t kMaxFileBytes = 1 << 20;
const char* const kJobOperations[] = {"Create-Job", "Print-Job", "Print-URI", "Send-Document"};

// Equal lengths are demanded first, so Limit never matches the start of LimitExcept; letter case
// is ignored.
bool same(const std::string& a, const char* b)
{
    return a.size() == std::strlen(b) && ::strncasecmp(a.c_str(), b, a.size()) == 0;
}

std::string trimmed(const std::string& text)
{
    const std::size_t begin = text.find_first_not_of(" \t\r\n");
    // Text of white space alone ends here; going on would pass npos to substr, which throws.
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// Splits at runs of white space; blank text gives an empty list, which parse refuses for a limit.
std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

// One <Limit> or <LimitExcept> of the authenticated policy.
struct Limit {
    bool except = false;
    std::vector<std::string> operations;
    std::string auth_type; // as written; empty when the limit has none
    bool satisfy_any = false;
    int line = 0;

    // Tells only whether the name is listed; parse turns the answer round for a LimitExcept.
    bool names(const char* operation) const
    {
        for (const std::string& name : operations) {
            if (same(name, operation))
                return true;
        }
        return false;
    }
};

std::string settings_text(const std::string& what)
{
    return "the print service's settings (cupsd.conf) " + what;
}

} // namespace

CupsdSettings CupsdSettings::parse(const std::string& text)
{
    CupsdSettings settings;
    std::string default_auth_type = "Basic"; // the service's own default
    std::vector<Limit> limits;
    int policies = 0;
    // The sections open at a line, by their names in lower case (the service takes any case); whether the
    // outermost is the authenticated policy.
    std::vector<std::string> open;
    bool policy_open = false;
    // Refuses the whole file at the line given. The copy it returns still carries the MaxJobs
    // value read up to there.
    auto not_understood = [&](int line, const std::string& what) {
        settings.why_not_ = settings_text("are not understood at line " + std::to_string(line) + " (" + what
                                          + "), so the owner of a job is not proven");
        return settings;
    };
    auto lower = [](std::string text) {
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };

    std::istringstream in(text);
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        ++number;
        // As the service reads a line: a '#' not after a backslash starts a comment.
        for (std::size_t at = raw.find('#'); at != std::string::npos; at = raw.find('#', at)) {
            // Dropping the backslash moves the '#' to at - 1, so the next search from at starts
            // behind it: a\#b#c becomes a#b.
            if (at > 0 && raw[at - 1] == '\\') {
                raw.erase(at - 1, 1);
                continue;
            }
            raw.erase(at);
        }
        const std::string line = trimmed(raw);
        if (line.empty())
            continue;
        const std::size_t space = line.find_first_of(" \t");
        std::string name = line.substr(0, space);
        std::string value = space == std::string::npos ? std::string() : trimmed(line.substr(space));
        // Taken before this line changes the stack, so the tag that opens the policy does not yet
        // count as inside it.
        const bool in_policy = policy_open && !open.empty();
        // A directive's name is a word; anything else is no line of the service's.
        const std::size_t word = name[0] != '<' ? 0 : name.size() > 1 && name[1] == '/' ? 2 : 1;
        // The word of <Limit starts at 1, that of </Limit> at 2, and a closing '>' is left out. A
        // bare <> or </> leaves nothing between the two bounds and is refused.
        const std::size_t word_end = name.back() == '>' ? name.size() - 1 : name.size();
        if (word >= word_end)
            return not_understood(number, "a line without a name");
        for (std::size_t i = word; i < word_end; ++i) {
            if (!std::isalnum(static_cast<unsigned char>(name[i])))
                return not_understood(number, "a name that is not a word");
        }

        if (name[0] == '<') {
            if (line.back() != '>')
                return not_understood(number, "a section line without '>'");
            // Without a value the '>' hangs on the name, as in </Limit>; otherwise it ends the
            // value, so <Limit All> is split into "<Limit" and "All>" and the value becomes All.
            if (value.empty())
                name.pop_back();
            else
                value = trimmed(value.substr(0, value.size() - 1));
            if (name.size() > 2 && name[1] == '/') {
                if (!value.empty() || open.empty() || open.back() != lower(name.substr(2)))
                    return not_understood(number, "a section closed that is not open");
                open.pop_back();
                // Closing a limit leaves the policy itself on the stack; only an empty stack ends
                // it.
                if (open.empty())
                    policy_open = false;
                continue;
            }
            const std::string section = name.substr(1);
            if (section.empty() || section[0] == '/')
                return not_understood(number, "a section without a name");
            if (open.empty() && same(section, "Policy") && same(value, "authenticated")) {
                ++policies;
                policy_open = true;
            } else if (in_policy) {
                // A limit may stand only directly in the policy, so the stack holds at most two
                // entries there and the second is a limit.
                if (open.size() != 1 || !(same(section, "Limit") || same(section, "LimitExcept")))
                    return not_understood(number, "<" + section + "> in the authenticated policy");
                Limit limit;
                limit.except = same(section, "LimitExcept");
                limit.operations = words(value);
                limit.line = number;
                if (limit.operations.empty())
                    return not_understood(number, "a limit without operations");
                limits.push_back(limit);
            }
            // Sections outside the policy are pushed too, so that their closing tags match and
            // their directives are not taken for top-level ones.
            open.push_back(lower(section));
            continue;
        }

        if (open.empty()) {
            if (same(name, "DefaultAuthType")) {
                // An unknown value refuses the file even if no limit says Default, because the
                // limits may still follow.
                if (!(same(value, "None") || same(value, "Basic") || same(value, "Negotiate")))
                    return not_understood(number, "DefaultAuthType " + value);
                default_auth_type = value;
            } else if (same(name, "MaxJobs")) {
                // A bound the service would not read is no bound.
                const bool digits = !value.empty() && value.size() < 10
                                    && value.find_first_not_of("0123456789") == std::string::npos;
                // At most nine digits reach stoul, so it can neither throw nor overflow: 500 gives
                // 500, while 1k, -1 or an empty value gives 0.
                settings.max_jobs_ = digits ? static_cast<std::size_t>(std::stoul(value)) : 0;
            }
            continue;
        }
        if (!in_policy)
            continue;
        if (open.size() == 1) {
            if (!(same(name, "JobPrivateAccess") || same(name, "JobPrivateValues")
                  || same(name, "SubscriptionPrivateAccess") || same(name, "SubscriptionPrivateValues")))
                return not_understood(number, name + " in the authenticated policy");
            continue;
        }
        // The list is not empty here: inside the policy the second open section is a limit, and
        // its tag added it.
        Limit& limit = limits.back();
        if (same(name, "AuthType")) {
            if (!(same(value, "None") || same(value, "Basic") || same(value, "Negotiate") || same(value, "Default")))
                return not_understood(number, "AuthType " + value);
            limit.auth_type = value; // the last one counts, as for the service
        } else if (same(name, "Satisfy")) {
            if (!(same(value, "all") || same(value, "any")))
                return not_understood(number, "Satisfy " + value);
            limit.satisfy_any = same(value, "any");
        } else if (!(same(name, "Require") || same(name, "Order") || same(name, "Allow") || same(name, "Deny")
                     || same(name, "Encryption"))) {
            // The names listed above pass with their values unread; another name refuses the file.
            return not_understood(number, name + " in a limit of the authenticated policy");
        }
    }
    if (!open.empty())
        return not_understood(number, "the section " + open.back() + " is not closed at the end");
    // The limits of all such sections went into one list, so with two sections it would mix the
    // rules of both.
    if (policies != 1) {
        settings.why_not_ = settings_text(policies == 0 ? "have no <Policy authenticated> section"
                                                        : "have " + std::to_string(policies)
                                                              + " <Policy authenticated> sections")
                            + ", so the owner of a job is not proven";
        return settings;
    }

    for (const char* operation : kJobOperations) {
        // The limits that name the operation count; where none does, the policy's <Limit All>.
        std::vector<const Limit*> covering;
        for (const Limit& limit : limits) {
            // A Limit covers what it lists, a LimitExcept what it does not: <LimitExcept
            // Print-Job> gives false != true for Create-Job, which is covered, and true != true
            // for Print-Job, which is not.
            if (limit.names(operation) != limit.except)
                covering.push_back(&limit);
        }
        if (covering.empty()) {
            for (const Limit& limit : limits) {
                if (!limit.except && limit.names("All"))
                    covering.push_back(&limit);
            }
        }
        if (covering.empty()) {
            settings.why_not_ = settings_text(std::string("do not require authentication for ") + operation
                                              + " in the authenticated policy (no limit covers it)");
            return settings;
        }
        // Each covering limit must pass, so one without authentication refuses the file even
        // beside a strict one for the same operation.
        for (const Limit* limit : covering) {
            std::string type = limit->auth_type.empty() ? std::string("None") : limit->auth_type;
            // Only the wording of the reason changes here; the test below uses the value as
            // written.
            if (same(type, "Default"))
                type = "Default (DefaultAuthType " + default_auth_type + ")";
            if (limit->auth_type.empty() || same(limit->auth_type, "None")
                || (same(limit->auth_type, "Default") && same(default_auth_type, "None"))) {
                settings.why_not_ = settings_text(std::string("do not require authentication for ") + operation
                                                  + " in the authenticated policy (AuthType " + type + " at line "
                                                  + std::to_string(limit->line) + ")");
                return settings;
            }
            // With Satisfy any, an address rule alone can admit a client, so the AuthType beside
            // it does not prove who sent the job.
            if (limit->satisfy_any) {
                settings.why_not_ = settings_text(std::string("do not require authentication for ") + operation
                                                  + " in the authenticated policy (Satisfy any at line "
                                                  + std::to_string(limit->line) + ")");
                return settings;
            }
        }
    }
    return settings;
}

CupsdSettings CupsdSettings::read(const std::string& server_root, long long job_created)
{
    // Refusals before parse return this object, so max_jobs() then gives the default of 500.
    CupsdSettings settings;
    const std::string path = server_root + "/cupsd.conf";
    const uid_t self = ::geteuid();
    const int folder = ::open(server_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info {};
    // 022 is the write permission of group and others: mode 0755 passes, 0775 does not. The folder
    // counts as well as the file, since whoever may write in it can replace the file whatever the
    // file's own mode.
    if (folder < 0 || ::fstat(folder, &info) != 0 || info.st_uid != self || (info.st_mode & 022) != 0) {
        if (folder >= 0)
            ::close(folder);
        settings.why_not_ = "the print service's settings folder " + server_root
                            + " is missing, not root's or open to others' writing";
        return settings;
    }
    // Opened relative to the folder just checked, so a path changed in the meantime does not lead
    // elsewhere; O_NOFOLLOW makes a symbolic link fail.
    const int fd = ::openat(folder, "cupsd.conf", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ::close(folder);
    // Asking the open descriptor ties these checks, the size and the change time to the very file
    // that is read below.
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != self
        || (info.st_mode & 022) != 0 || info.st_size > kMaxFileBytes) {
        if (fd >= 0)
            ::close(fd);
        settings.why_not_ = "the print service's settings " + path
                            + " are missing, not root's, open to others' writing or larger than 1 MiB";
        return settings;
    }
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    // Fails when the file has become shorter since fstat. An empty file counts as whole, and parse
    // then refuses it for having no policy.
    const bool whole = read_all_at(fd, &text[0], text.size(), 0);
    ::close(fd);
    if (!whole) {
        settings.why_not_ = "the print service's settings " + path + " cannot be read";
        return settings;
    }
    // Seconds only, as the service counts a job's making: a job made in the second of a change may be older.
    const long long changed = static_cast<long long>(info.st_mtim.tv_sec);
    // With a change at second 100, a job made at 100 is refused and one made at 101 goes on to
    // parse.
    if (job_created <= changed) {
        settings.why_not_ = "the print service's settings changed at " + utc_time(changed)
                            + ", not before the job was made at " + utc_time(job_created)
                            + ", so the policy it was submitted under is not known";
        return settings;
    }
    settings = parse(text);
    return settings;
}
