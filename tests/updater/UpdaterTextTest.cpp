// The updater's command line: the "#" fields, the mode, the edition's program and the names downloads get.

#include "UpdaterText.h"
#include "qt/TextSplitQt.h"

#include <gtest/gtest.h>

// n separators give n + 1 fields, empty ones included: "a##b" has two and yields "a", "", "b".
// Dropping empty fields would shift the positions of those after them.
TEST(UpdaterArgument, SplitKeepsEveryField)
{
    struct Case {
        const char* text;
        QStringList fields;
    };
    const Case cases[] = {
        {"", {""}},
        {"a", {"a"}},
        {"a#b", {"a", "b"}},
        {"a##b", {"a", "", "b"}},
        {"a#", {"a", ""}},
        {"#", {"", ""}},
        {"#a#", {"", "a", ""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(split_text(QString::fromUtf8(c.text), QStringLiteral("#")), c.fields) << c.text;
}

// Seven "#" make eight fields, so "#######" parses although each field is empty, while an address
// list one field short is refused. "yes" and "YES " still parse but leave automatic false.
TEST(UpdaterArgument, NeedsEightFieldsAndOnlyExactYesIsAutomatic)
{
    struct Case {
        const char* argument;
        bool parsed;
        bool automatic;
        const char* edition;
    };
    const Case cases[] = {
        {"YES#p#http://h/a.zip#MD5#f#http://h/b.zip#MD5B", false, false, ""},  // seven fields
        {"", false, false, ""},
        {"YES#p#http://h/a.zip#MD5#f#http://h/b.zip#MD5B#v", true, true, "v"},
        {"yes#p#http://h/a.zip#MD5#f#http://h/b.zip#MD5B#v", true, false, "v"},
        {"YES #p#a#b#c#d#e#s", true, false, "s"},
        {"NO#p#a#b#c#d#e#s#ninth#tenth", true, false, "s"},  // fields after the eighth are ignored
        {"#######", true, false, ""},
    };
    for (const Case& c : cases) {
        UpdaterArguments arguments;
        EXPECT_EQ(parse_updater_argument(QString::fromUtf8(c.argument), arguments), c.parsed) << c.argument;
        // For refused arguments the other two columns of the table are only fillers and are not
        // compared.
        if (c.parsed) {
            EXPECT_EQ(arguments.automatic, c.automatic) << c.argument;
            EXPECT_EQ(arguments.edition, QString::fromUtf8(c.edition)) << c.argument;
        }
    }
    // Each field holds its own index, so a mix-up of two positions shows in the value: the package
    // is at 2 and 3, the installer at 5 and 6.
    UpdaterArguments arguments;
    ASSERT_TRUE(parse_updater_argument(QStringLiteral("NO#1#2#3#4#5#6#7"), arguments));
    EXPECT_EQ(arguments.package_address, "2");
    EXPECT_EQ(arguments.package_md5, "3");
    EXPECT_EQ(arguments.installer_address, "5");
    EXPECT_EQ(arguments.installer_md5, "6");
}

TEST(UpdaterNames, EditionsAndDownloadNames)
{
    EXPECT_EQ(updater_exe_name(), "Varbolinte_UpDate_3.3.8.1");
    // The short codes are case-sensitive, so "V" stands for itself. Other names lose a final
    // ".exe", and "..", "a/b" and "a\b" give an empty name.
    const std::pair<const char*, const char*> editions[] = {
        {"v", "Varbolinte"}, {"s", "Zazudaruz"}, {"Other.exe", "Other"}, {"Other", "Other"},
        {"V", "V"}, {"", ""}, {"..", ""}, {"a/b", ""}, {"a\\b", ""},
    };
    for (const auto& e : editions)
        EXPECT_EQ(program_name_for_edition(QString::fromUtf8(e.first)), QString::fromUtf8(e.second)) << e.first;

    // Never a hidden file, a path or another kind of file: a server cannot make the updater touch ~/.profile.
    const std::pair<const char*, const char*> names[] = {
        {"http://h/up/Varbolinte_3.3.9.0.zip", "Varbolinte_3.3.9.0.zip"},
        {"http://h/up/.profile", "profile.zip"},
        {"http://h/up/..%2F..%2F.bashrc", "bashrc.zip"},
        {"http://h/up/a%20b.ZIP", "a_b.ZIP"},
        {"http://h/up/", ""},
        {"http://h/up/...", ""},
        {"http://h/up/%E6%9B%B4%E6%96%B0.zip", "__.zip"},
    };
    // Escapes count as decoded before the last path part is taken: "..%2F..%2F.bashrc" ends in
    // ".bashrc", loses its leading dot and gains ".zip". An ending in capitals is kept as it is,
    // and the six escaped bytes of the last case are two characters, hence two underscores.
    for (const auto& n : names)
        EXPECT_EQ(download_file_name(QString::fromUtf8(n.first), ".zip"), QString::fromUtf8(n.second)) << n.first;
}
