// The print service's settings as the virtual printer's backend reads them: whether the authenticated policy
// makes the service prove a job's owner, from the parsed file, and whether the file changed since a job was made.
#include "CupsdSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <initializer_list>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Debian's cupsd.conf as the package installs it (its cupsd.conf.default).
const std::string kDebian = R"conf(#
# Configuration file for the CUPS scheduler.  See "man cupsd.conf" for a
# complete description of this file.
#

# Log general information in error_log - change "warn" to "debug"
# for troubleshooting...
LogLevel warn
PageLogFormat

# Specifies the maximum size of the log files before they are rotated.  The value "0" disables log rotation.
MaxLogSize 0

# Default error policy for printers
ErrorPolicy retry-job

# Only listen for connections from the local machine.
Listen localhost:631
Listen /run/cups/cups.sock

# Show shared printers on the local network.
Browsing Yes
BrowseLocalProtocols dnssd

# Default authentication type, when authentication is required...
DefaultAuthType Basic

# Web interface setting...
WebInterface Yes

# Timeout after cupsd exits if idle (applied only if cupsd runs on-demand - with -l)
IdleExitTimeout 60

# Restrict access to the server...
<Location />
  Order allow,deny
</Location>

# Restrict access to the admin pages...
<Location /admin>
  Order allow,deny
</Location>

# Restrict access to configuration files...
<Location /admin/conf>
  AuthType Default
  Require user @SYSTEM
  Order allow,deny
</Location>

# Restrict access to log files...
<Location /admin/log>
  AuthType Default
  Require user @SYSTEM
  Order allow,deny
</Location>

# Set the default printer/job policies...
<Policy default>
  # Job/subscription privacy...
  JobPrivateAccess default
  JobPrivateValues default
  SubscriptionPrivateAccess default
  SubscriptionPrivateValues default

  # Job-related operations must be done by the owner or an administrator...
  <Limit Create-Job Print-Job Print-URI Validate-Job>
    Order deny,allow
  </Limit>

  <Limit Send-Document Send-URI Hold-Job Release-Job Restart-Job Purge-Jobs Set-Job-Attributes Create-Job-Subscription Renew-Subscription Cancel-Subscription Get-Notifications Reprocess-Job Cancel-Current-Job Suspend-Current-Job Resume-Job Cancel-My-Jobs Close-Job CUPS-Move-Job>
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>

  <Limit CUPS-Get-Document>
    AuthType Default
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>

  # All administration operations require an administrator to authenticate...
  <Limit CUPS-Add-Modify-Printer CUPS-Delete-Printer CUPS-Add-Modify-Class CUPS-Delete-Class CUPS-Set-Default CUPS-Get-Devices>
    AuthType Default
    Require user @SYSTEM
    Order deny,allow
  </Limit>

  # All printer operations require a printer operator to authenticate...
  <Limit Pause-Printer Resume-Printer Enable-Printer Disable-Printer Pause-Printer-After-Current-Job Hold-New-Jobs Release-Held-New-Jobs Deactivate-Printer Activate-Printer Restart-Printer Shutdown-Printer Startup-Printer Promote-Job Schedule-Job-After Cancel-Jobs CUPS-Accept-Jobs CUPS-Reject-Jobs>
    AuthType Default
    Require user @SYSTEM
    Order deny,allow
  </Limit>

  # Only the owner or an administrator can cancel or authenticate a job...
  <Limit Cancel-Job CUPS-Authenticate-Job>
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>

  <Limit All>
    Order deny,allow
  </Limit>
</Policy>

# Set the authenticated printer/job policies...
<Policy authenticated>
  # Job/subscription privacy...
  JobPrivateAccess default
  JobPrivateValues default
  SubscriptionPrivateAccess default
  SubscriptionPrivateValues default

  # Job-related operations must be done by the owner or an administrator...
  <Limit Create-Job Print-Job Print-URI Validate-Job>
    AuthType Default
    Order deny,allow
  </Limit>

  <Limit Send-Document Send-URI Hold-Job Release-Job Restart-Job Purge-Jobs Set-Job-Attributes Create-Job-Subscription Renew-Subscription Cancel-Subscription Get-Notifications Reprocess-Job Cancel-Current-Job Suspend-Current-Job Resume-Job Cancel-My-Jobs Close-Job CUPS-Move-Job CUPS-Get-Document>
    AuthType Default
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>

  # All administration operations require an administrator to authenticate...
  <Limit CUPS-Add-Modify-Printer CUPS-Delete-Printer CUPS-Add-Modify-Class CUPS-Delete-Class CUPS-Set-Default>
    AuthType Default
    Require user @SYSTEM
    Order deny,allow
  </Limit>

  # All printer operations require a printer operator to authenticate...
  <Limit Pause-Printer Resume-Printer Enable-Printer Disable-Printer Pause-Printer-After-Current-Job Hold-New-Jobs Release-Held-New-Jobs Deactivate-Printer Activate-Printer Restart-Printer Shutdown-Printer Startup-Printer Promote-Job Schedule-Job-After Cancel-Jobs CUPS-Accept-Jobs CUPS-Reject-Jobs>
    AuthType Default
    Require user @SYSTEM
    Order deny,allow
  </Limit>

  # Only the owner or an administrator can cancel or authenticate a job...
  <Limit Cancel-Job CUPS-Authenticate-Job>
    AuthType Default
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>

  <Limit All>
    Order deny,allow
  </Limit>
</Policy>

# Set the kerberized printer/job policies...
<Policy kerberos>
  # Job/subscription privacy...
  JobPrivateAccess default
  JobPrivateValues default
  SubscriptionPrivateAccess default
  SubscriptionPrivateValues default

  # Job-related operations must be done by the owner or an administrator...
  <Limit Create-Job Print-Job Print-URI Validate-Job>
    AuthType Negotiate
    Order deny,allow
  </Limit>

  <Limit Send-Document Send-URI Hold-Job Release-Job Restart-Job Purge-Jobs Set-Job-Attributes Create-Job-Subscription Renew-Subscription Cancel-Subscription Get-Notifications Reprocess-Job Cancel-Current-Job Suspend-Current-Job Resume-Job Cancel-My-Jobs Close-Job CUPS-Move-Job CUPS-Get-Document>
    AuthType Negotiate
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>

  # All administration operations require an administrator to authenticate...
  <Limit CUPS-Add-Modify-Printer CUPS-Delete-Printer CUPS-Add-Modify-Class CUPS-Delete-Class CUPS-Set-Default>
    AuthType Default
    Require user @SYSTEM
    Order deny,allow
  </Limit>

  # All printer operations require a printer operator to authenticate...
  <Limit Pause-Printer Resume-Printer Enable-Printer Disable-Printer Pause-Printer-After-Current-Job Hold-New-Jobs Release-Held-New-Jobs Deactivate-Printer Activate-Printer Restart-Printer Shutdown-Printer Startup-Printer Promote-Job Schedule-Job-After Cancel-Jobs CUPS-Accept-Jobs CUPS-Reject-Jobs>
    AuthType Default
    Require user @SYSTEM
    Order deny,allow
  </Limit>

  # Only the owner or an administrator can cancel or authenticate a job...
  <Limit Cancel-Job CUPS-Authenticate-Job>
    AuthType Negotiate
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>

  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
)conf";

// text with the first from after each of after (in turn) replaced by to; empty when one is not there.
std::string replaced(const std::string& text, std::initializer_list<std::string> after, const std::string& from,
                     const std::string& to)
{
    // The search position moves forward through the marks, so a later text is looked for only from
    // the last mark on. This is how a case edits the authenticated policy and leaves the same
    // wording in the default policy alone.
    std::size_t at = 0;
    for (const std::string& mark : after) {
        // An empty mark matches at once at the current position, so passing {""} means the first
        // occurrence in the whole text.
        if ((at = text.find(mark, at)) == std::string::npos)
            return {};
    }
    at = text.find(from, at);
    // Only one occurrence is replaced. An empty result tells the caller that the text to change
    // was not found, instead of handing back an unchanged file.
    return at == std::string::npos ? std::string() : text.substr(0, at) + to + text.substr(at + from.size());
}

// The authenticated policy's Create-Job limit, as Debian writes it.
const std::string kCreateLimit = "<Limit Create-Job Print-Job Print-URI Validate-Job>\n    AuthType Default\n";
// Only the start of the limit's opening line is needed, since it serves as a mark. The default
// policy has a limit that begins the same way, so the authenticated policy's own mark has to come
// before this one.
const std::string kSendLimit = "<Limit Send-Document Send-URI";

// A file with only the authenticated policy, holding limits.
std::string policy(const std::string& limits, const std::string& before = "DefaultAuthType Basic\n")
{
    return before + "<Policy authenticated>\n" + limits + "</Policy>\n";
}

} // namespace

// Proven only when every limit that covers a job operation asks for authentication; anything the parser does not
// understand, a missing or doubled section proves nothing.
TEST(CupsdSettings, AuthenticatedPolicyIsProvenOnlyByWhatItsJobLimitsRequire)
{
    // Used as a mark for edits inside this policy, and also as the text to replace when a case
    // takes the section away.
    const std::string auth = "<Policy authenticated>";
    // Each case parses its text in memory, so neither file permissions nor times play a part here.
    struct Case {
        const char* what;
        std::string text;
        bool proven;
        const char* reason; // part of why not
    };
    // Debian's policy ends with a Limit All that has no AuthType and is still proven, so that
    // limit counts only for operations no other limit covers. The row with names in lower case
    // shows that Create-Job, Print-Job, Print-URI and Send-Document are enough without a Limit
    // All. A LimitExcept covers what it does not name, so excepting Get-Jobs leaves Create-Job
    // open. One limit without authentication outweighs others that ask for it, and Satisfy any
    // fails because a host match could then replace the login.
    const Case cases[] = {
        {"Debian's file", kDebian, true, ""},
        {"job limits without authentication",
         replaced(kDebian, {auth}, kCreateLimit, "<Limit Create-Job Print-Job Print-URI Validate-Job>\n"), false,
         "do not require authentication for Create-Job in the authenticated policy (AuthType None"},
        {"Send-Document without authentication",
         replaced(kDebian, {auth, kSendLimit}, "AuthType Default", "AuthType None"),
         false, "for Send-Document"},
        {"DefaultAuthType None", replaced(kDebian, {""}, "DefaultAuthType Basic", "DefaultAuthType None"), false,
         "AuthType Default (DefaultAuthType None)"},
        {"Default with DefaultAuthType Negotiate",
         replaced(kDebian, {""}, "DefaultAuthType Basic", "DefaultAuthType Negotiate"), true, ""},
        {"Default without DefaultAuthType (Basic)", replaced(kDebian, {""}, "DefaultAuthType Basic", ""), true, ""},
        {"a Limit All only, with Basic", policy("<Limit All>\nAuthType Basic\nOrder deny,allow\n</Limit>\n"), true, ""},
        {"a Limit All only, without AuthType", policy("<Limit All>\nOrder deny,allow\n</Limit>\n"), false,
         "for Create-Job"},
        {"Create-Job left to a Limit All without AuthType",
         policy("<Limit Print-Job Print-URI Send-Document>\nAuthType Default\n</Limit>\n<Limit All>\n</Limit>\n"),
         false, "for Create-Job"},
        {"named limits in other cases and a comment",
         policy("<limit create-job print-job print-uri send-document>\n  authtype default # asked\n</limit>\n",
                "defaultauthtype basic\n"),
         true, ""},
        {"the last AuthType of a limit counts",
         policy("<Limit Create-Job Print-Job Print-URI Send-Document>\nAuthType Default\nRequire valid-user\n"
                "AuthType None\n</Limit>\n"),
         false, "AuthType None"},
        {"an AuthType in a comment", policy("<Limit All>\n# AuthType Default\n</Limit>\n"), false, "AuthType None"},
        {"a second limit of Create-Job without AuthType",
         policy("<Limit All>\nAuthType Basic\n</Limit>\n<Limit Create-Job>\nAuthType Basic\n</Limit>\n"
                "<Limit Create-Job>\n</Limit>\n"),
         false, "for Create-Job"},
        {"a LimitExcept without AuthType",
         policy("<Limit All>\nAuthType Basic\n</Limit>\n<LimitExcept Get-Jobs>\n</LimitExcept>\n"), false,
         "for Create-Job"},
        {"Satisfy any", policy("<Limit All>\nAuthType Basic\nRequire valid-user\nSatisfy any\nAllow localhost\n</Limit>\n"),
         false, "Satisfy any"},
        {"the section missing", replaced(kDebian, {""}, auth, "<Policy authenticated2>"), false,
         "have no <Policy authenticated> section"},
        {"the section twice", kDebian + policy("<Limit All>\nAuthType Basic\n</Limit>\n", ""), false,
         "have 2 <Policy authenticated> sections"},
        {"a section in another case twice", kDebian + "<Policy Authenticated>\n<Limit All>\nAuthType Basic\n</Limit>\n</Policy>\n",
         false, "have 2"},
        {"no limit at all", policy(""), false, "no limit covers it"},
        {"an unknown AuthType", policy("<Limit All>\nAuthType Sometimes\n</Limit>\n"), false, "not understood at line 4"},
        {"an unknown DefaultAuthType", policy("<Limit All>\nAuthType Default\n</Limit>\n", "DefaultAuthType Sometimes\n"),
         false, "not understood at line 1"},
        {"an unknown directive in a job limit", policy("<Limit All>\nAuthType Basic\nLetIn everybody\n</Limit>\n"),
         false, "not understood"},
        {"a limit inside a limit", policy("<Limit All>\nAuthType Basic\n<Limit Create-Job>\n</Limit>\n</Limit>\n"),
         false, "not understood"},
        {"a section left open", policy("<Limit All>\nAuthType Basic\n"), false, "not understood"},
        {"a section line without its end", policy("<Limit All\nAuthType Basic\n</Limit>\n"), false, "not understood"},
        {"a section closed twice", policy("<Limit All>\nAuthType Basic\n</Limit>\n</Limit>\n"), false, "not understood"},
        {"garbage in the policy", policy("<Limit All>\nAuthType Basic\n</Limit>\n\x01\x02<<>>\n"), false,
         "not understood"},
        {"garbage", std::string("\x01\x02<<>>\n\xff\xfe</Policy>\n", 16), false, "not understood"},
        {"empty", "\n", false, "have no <Policy authenticated> section"},
    };
    // The rows are independent: each one is parsed into its own settings object, and a failed
    // expectation does not stop the rows after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Guards the cases built with replaced(). If the Debian text changed and an edit no longer
        // matched, the empty result would parse as a file without the policy and could fail for an
        // unrelated reason. It is also why the empty case holds a line break.
        ASSERT_FALSE(c.text.empty());
        const CupsdSettings settings = CupsdSettings::parse(c.text);
        // The reason is printed on failure, so a wrong verdict shows what the parser objected to.
        EXPECT_EQ(settings.jobs_proven(), c.proven) << settings.why_not();
        // The check looks for part of the message, which leaves the rest of its wording free.
        // Proven rows give an empty reason, which is found in any string, so for them this line
        // demands nothing.
        EXPECT_NE(settings.why_not().find(c.reason), std::string::npos) << settings.why_not();
    }
}

// The bound comes from the same parse as the policy but does not depend on the verdict about job
// owners.
TEST(CupsdSettings, MaxJobsIsTheServicesBound)
{
    // Debian's file has no MaxJobs line, so 500 is the value used when the directive is absent.
    EXPECT_EQ(CupsdSettings::parse(kDebian).max_jobs(), 500u);
    // The directive goes in front of the file, outside any section.
    EXPECT_EQ(CupsdSettings::parse("MaxJobs 20\n" + kDebian).max_jobs(), 20u);
    // In CUPS, MaxJobs 0 means no limit, so a caller must not take 0 to mean that no jobs are
    // kept.
    EXPECT_EQ(CupsdSettings::parse("MaxJobs 0\n" + kDebian).max_jobs(), 0u);
    // A value that is not a number gives 0 as well and does not fall back to 500. A caller cannot
    // tell this from an explicit MaxJobs 0 by max_jobs() alone.
    EXPECT_EQ(CupsdSettings::parse("MaxJobs many\n" + kDebian).max_jobs(), 0u);
}

// The file the running service uses: trusted only when it and its folder are the running user's and closed to
// others' writing, and only for a job made after the file last changed.
TEST(CupsdSettings, TheFileIsReadOnlyForAJobMadeAfterItChanged)
{
    // mkdtemp writes the folder's real name over the X characters, so this has to be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/vl_cupsd_settings.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    // Copied after the call, when the array holds the final path. The folder is created with mode
    // 0700, which meets the rule that others cannot write to it.
    const std::string folder = pattern;
    const std::string file = folder + "/cupsd.conf";
    // The stream is a temporary and closes at the end of the statement. The text is therefore on
    // disk before the time is set below; a later flush would move the modification time again.
    std::ofstream(file) << kDebian;
    ::chmod(file.c_str(), 0640);
    // This is 2023-11-14 22:13:20 UTC, the time the expected message spells out.
    const long long changed = 1700000000;
    // The two entries are the access and the modification time. The half second puts the change
    // inside a second, while a job's creation time is given in whole seconds.
    const timespec times[2] = {{changed, 500000000}, {changed, 500000000}};
    // Setting the times also moves the inode's change time to now, which is far later than the
    // jobs below. The first case is still accepted, so the comparison goes by the modification
    // time.
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

    struct Case {
        const char* what;
        // Seconds since the epoch, on the same scale as the file's time.
        long long created;
        bool proven;
        const char* reason;
    };
    // The job has to be made in a later second than the change: with the change in second
    // 1700000000, a job at 1700000001 is accepted, one at 1700000000 is refused and one at
    // 1699999940 is refused. In the equal second, whole seconds cannot tell whether the job came
    // before or after the half-second mark.
    const Case cases[] = {
        {"a job made the second after the change", changed + 1, true, ""},
        {"a job made in the second of the change", changed, false,
         "the print service's settings changed at 2023-11-14 22:13:20 UTC, not before the job was made at "
         "2023-11-14 22:13:20 UTC"},
        {"a job made before the change", changed - 60, false, "settings changed at"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // read() is given the folder and finds cupsd.conf in it, which lets it judge the folder as
        // well as the file. It runs again for each case, since the verdict depends on the job's
        // time.
        const CupsdSettings settings = CupsdSettings::read(folder, c.created);
        EXPECT_EQ(settings.jobs_proven(), c.proven) << settings.why_not();
        EXPECT_NE(settings.why_not().find(c.reason), std::string::npos) << settings.why_not();
    }

    // Weak settings stay weak after the wait.
    std::ofstream(file) << replaced(kDebian, {"<Policy authenticated>"}, kCreateLimit, "<Limit Create-Job>\n");
    // Rewriting the file set its time to now. Without this reset the job would count as made
    // before the change, and the reason would be about time and not about the limit.
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    // The job's time is the one accepted above, so the answer can only come from the content. The
    // edited limit names Create-Job alone and has no AuthType.
    EXPECT_NE(CupsdSettings::read(folder, changed + 1).why_not().find("for Create-Job"), std::string::npos);

    // Good content is put back so that the permission checks below have only the mode to object
    // to.
    std::ofstream(file) << kDebian;
    // The time is reset once more for the same reason. The chmod calls that follow leave the
    // modification time alone, so one reset serves all the remaining checks.
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    ::chmod(file.c_str(), 0666);
    // Mode 0666 lets group and others write, and the content is not relied on even though it would
    // pass.
    EXPECT_NE(CupsdSettings::read(folder, changed + 1).why_not().find("open to others' writing"), std::string::npos);
    ::chmod(file.c_str(), 0640);
    ::chmod(folder.c_str(), 0777);
    // The file is back at 0640 and only the folder is open. Whoever can write to a folder can swap
    // the file in it, so the file's own mode is not enough.
    EXPECT_NE(CupsdSettings::read(folder, changed + 1).why_not().find("open to others' writing"), std::string::npos);
    ::chmod(folder.c_str(), 0700);
    // A link to good settings elsewhere is not the service's file.
    ASSERT_EQ(::rename(file.c_str(), (folder + "/real.conf").c_str()), 0);
    // The target is relative and resolves inside the same folder. The rename kept the file's
    // content, mode and modification time, so the link is the one thing that differs from the
    // accepted case.
    ASSERT_EQ(::symlink("real.conf", file.c_str()), 0);
    EXPECT_FALSE(CupsdSettings::read(folder, changed + 1).jobs_proven());
    // A folder that does not exist gives settings that prove nothing, so a caller can treat it
    // like any other refusal.
    EXPECT_FALSE(CupsdSettings::read(folder + "/missing", changed + 1).jobs_proven());
    ::unlink(file.c_str());
    ::unlink((folder + "/real.conf").c_str());
    ::rmdir(folder.c_str());
}
