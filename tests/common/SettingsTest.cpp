/*
 * Drives DK_Stting through readsetting and writesetting against a settings file in the fixture's
 * temporary data folder. Some tests compare the written bytes or read them back with a second
 * object; others place a file made by settings_text, which imitates a given stored version, and
 * check which values are read, reset or kept. The rest cover the byte limit of text settings,
 * refused texts and the paths derived from data_folder. Each DK_Stting is made after SetUp,
 * because its paths depend on that folder.
 */
#include "SettingsFixture.h"

#include "archive/ArchiveFiles.h"
#include "qt/DK_Stting.h"

#include <QFile>
#include <QFileInfo>

namespace {

QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write_bytes(const QString& path, const QByteArray& bytes)
{
    // A failed assertion only leaves this helper, so the calling test goes on. The data is flushed
    // and the file closed when this object goes out of scope, before the caller reads it.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The 17 items of a settings file as a given version wrote them (items it did not know are left out).
QByteArray settings_text(int version, const std::string& download)
{
    // Each gate adds to those before it, so the order of items never changes: 5 for any version,
    // 11 from 10001, 12 from 10002, then 13, 14, 15 and all 17 from 337500. They are written one
    // by one, not as a record, so no class prefix appears.
    return QByteArray::fromStdString(archive_to_text([&](ArchiveOut& ar) {
        ar << version << true << std::string("me@x.cn") << std::string("secret") << true;
        if (version >= 10001)
            ar << std::string("AA-BB") << std::string("Linux") << 64 << true << true << 9;
        if (version >= 10002)
            ar << download;
        if (version >= 331000)
            ar << false;
        if (version >= 332000)
            ar << false;
        if (version >= 335300)
            ar << false;
        if (version >= 337500)
            ar << false << 2;
    }));
}

} // namespace

using SettingsTest = DataFolderTest;

TEST_F(SettingsTest, FirstStartWritesTheDefaultFileAndCreatesTheDownloadFolder)
{
    DK_Stting settings;
    settings.readsetting();

    const QString downloads = home() + QStringLiteral("/DKDownloads");
    // After 338100 come the login flag, an empty account and password (each a 0 and two blanks), a
    // flag, an empty MAC and system name, then 32, two flags and the member count 1. The path's
    // length is counted in UTF-8 bytes.
    const QByteArray expected = "22 serialization::archive 10 338100 0 0  0  0 0  0  32 0 0 1 "
        + QByteArray::number(downloads.toUtf8().size()) + " " + downloads.toUtf8() + " 1 1 1 1 0\n";
    EXPECT_EQ(file_bytes(settings.settings_path()), expected);
    EXPECT_TRUE(QFileInfo(downloads).isDir());
    EXPECT_EQ(settings.download_dir(), downloads);
    // The file holds a member count of 1, but the reader resets it to 0 before reading it back.
    EXPECT_EQ(settings.lan_member_count(), 1);
    EXPECT_EQ(settings.os_bits(), 32);
}

TEST_F(SettingsTest, AllSeventeenItemsRoundTrip)
{
    const QString downloads = home() + QStringLiteral("/下载");
    // The folder has to exist, or reading would put the default path in its place.
    ASSERT_TRUE(QDir().mkpath(downloads));
    {
        // The scope ends this object, so the values checked below can come only from the file;
        // each one set here differs from what a first start writes.
        DK_Stting settings;
        settings.set_auto_login(true);
        settings.set_last_account(QStringLiteral("me@x.cn"));
        settings.set_last_password(QStringLiteral("口令"));
        settings.set_auto_add_lan_friends(true);
        settings.set_mac_text(QStringLiteral("AA-BB-CC-DD-EE-FF"));
        settings.set_os_name(QStringLiteral("Debian GNU/Linux 12"));
        settings.set_os_bits(64);
        settings.set_started_by_autostart(true);
        settings.set_registered_user(true);
        settings.set_lan_member_count(5);
        settings.set_download_dir(downloads);
        settings.set_show_home_guide(false);
        settings.set_show_main_help(false);
        settings.set_show_printer_help(false);
        settings.set_show_warehouse_guide(false);
        settings.set_auto_sync_choice(2);
        settings.writesetting();
    }
    DK_Stting read;
    read.readsetting();
    EXPECT_TRUE(read.auto_login());
    EXPECT_EQ(read.last_account(), QStringLiteral("me@x.cn"));
    EXPECT_EQ(read.last_password(), QStringLiteral("口令"));
    EXPECT_TRUE(read.auto_add_lan_friends());
    EXPECT_EQ(read.mac_text(), QStringLiteral("AA-BB-CC-DD-EE-FF"));
    EXPECT_EQ(read.os_name(), QStringLiteral("Debian GNU/Linux 12"));
    EXPECT_EQ(read.os_bits(), 64);
    EXPECT_TRUE(read.started_by_autostart());
    EXPECT_TRUE(read.registered_user());
    EXPECT_EQ(read.lan_member_count(), 5);
    EXPECT_EQ(read.download_dir(), downloads);
    EXPECT_FALSE(read.show_home_guide());
    EXPECT_FALSE(read.show_main_help());
    EXPECT_FALSE(read.show_printer_help());
    EXPECT_FALSE(read.show_warehouse_guide());
    EXPECT_EQ(read.auto_sync_choice(), 2);
    EXPECT_EQ(read.version_number, 338100);
}

TEST_F(SettingsTest, StoredVersionGatesWhatIsReadAndWhatIsReset)
{
    const QString kept_folder = home() + QStringLiteral("/kept");
    ASSERT_TRUE(QDir().mkpath(kept_folder));
    const QString defaults = home() + QStringLiteral("/DKDownloads");

    struct Case {
        int version;
        bool machine_items;   // MAC .. LAN member count
        bool download;
        bool home_guide;      // read (false) or reset (true)
        bool main_help;
        bool printer_help_read;
        bool warehouse_and_sync_read;
    };
    // settings_text stores false for the four guide and help flags, so a flag that ends up false
    // was read from the file and one that is true was not. At 10001 the machine items are read,
    // but the download folder falls back to DKDownloads.
    const Case cases[] = {
        {10000, false, false, false, false, false, false},
        {10001, true, false, false, false, false, false},
        {10002, true, true, false, false, false, false},
        {331000, true, true, true, false, false, false},
        {335300, true, true, true, true, true, false},
        {337500, true, true, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        DK_Stting settings;
        write_bytes(settings.settings_path(), settings_text(c.version, kept_folder.toStdString()));
        // Values the reader must either overwrite, reset or keep.
        settings.set_show_printer_help(true);
        settings.set_show_warehouse_guide(true);
        // 1 is neither the 2 in the file nor the default 0, so the result tells a kept value from
        // a read or a reset one.
        settings.set_auto_sync_choice(1);
        settings.readsetting();

        EXPECT_TRUE(settings.auto_login());
        EXPECT_EQ(settings.last_account(), QStringLiteral("me@x.cn"));
        EXPECT_EQ(settings.mac_text(), c.machine_items ? QStringLiteral("AA-BB") : QString());
        EXPECT_EQ(settings.os_bits(), c.machine_items ? 64 : 32);
        EXPECT_EQ(settings.lan_member_count(), c.machine_items ? 9 : 0);
        EXPECT_EQ(settings.registered_user(), c.machine_items);
        EXPECT_EQ(settings.download_dir(), c.download ? kept_folder : defaults);
        EXPECT_EQ(settings.show_home_guide(), !c.home_guide);
        EXPECT_EQ(settings.show_main_help(), !c.main_help);
        EXPECT_EQ(settings.show_printer_help(), !c.printer_help_read);
        EXPECT_EQ(settings.show_warehouse_guide(), !c.warehouse_and_sync_read);
        EXPECT_EQ(settings.auto_sync_choice(), c.warehouse_and_sync_read ? 2 : 1);
    }
}

TEST_F(SettingsTest, AMissingDownloadFolderFallsBackToTheDefault)
{
    DK_Stting settings;
    // 10002 is the lowest version whose text includes the download folder.
    write_bytes(settings.settings_path(), settings_text(10002, (home() + "/gone").toStdString()));
    settings.readsetting();
    EXPECT_EQ(settings.download_dir(), home() + QStringLiteral("/DKDownloads"));
    EXPECT_TRUE(QFileInfo(settings.download_dir()).isDir());
}

TEST_F(SettingsTest, ATruncatedFileKeepsTheBuffersAndWhatWasReadBeforeTheCut)
{
    DK_Stting settings;
    settings.set_last_account(QStringLiteral("before"));
    settings.set_last_password(QStringLiteral("pw-before"));
    // Cut inside item 3 (the account text claims more bytes than follow).
    write_bytes(settings.settings_path(), "22 serialization::archive 10 338100 1 20 me@");
    settings.readsetting();
    // The flag is item 2 and its default is false, so true proves it was taken before the failure
    // at item 3. The account is not replaced by the partial me@, and the password is never
    // reached.
    EXPECT_TRUE(settings.auto_login());
    EXPECT_EQ(settings.last_account(), QStringLiteral("before"));
    EXPECT_EQ(settings.last_password(), QStringLiteral("pw-before"));
}

TEST_F(SettingsTest, BufferedTextsKeepAtMost1024Bytes)
{
    DK_Stting settings;
    settings.set_last_account(QString(1500, QLatin1Char('a')));
    EXPECT_EQ(settings.last_account().size(), 1024);
    // Characters GBK lacks are kept (four-byte forms); only a text that is no text (a lone surrogate) is
    // refused, never stored as "?".
    EXPECT_TRUE(settings.set_last_password(QStringLiteral("pw\U0001F600")));
    EXPECT_EQ(settings.last_password(), QStringLiteral("pw\U0001F600"));
    EXPECT_FALSE(settings.set_last_password(QStringLiteral("pw") + QChar(0xD800)));
    EXPECT_EQ(settings.last_password(), QStringLiteral("pw\U0001F600"));
    EXPECT_TRUE(settings.set_download_dir(home() + QStringLiteral("/\U0001F4C1")));
    EXPECT_EQ(settings.download_dir(), home() + QStringLiteral("/\U0001F4C1"));
    EXPECT_FALSE(settings.set_download_dir(home() + QChar(0xDC00)));
    EXPECT_EQ(settings.download_dir(), home() + QStringLiteral("/\U0001F4C1"));
    // A two-byte character is never split, nor a four-byte one.
    settings.set_os_name(QStringLiteral("a") + QString(600, QChar(0x4E2D)));
    // 1 + 511 * 2 = 1023 bytes; another character would make 1025.
    EXPECT_EQ(settings.os_name().size(), 1 + 511);
    QString emoji_name = QStringLiteral("a");
    for (int i = 0; i < 300; ++i)
        emoji_name += QStringLiteral("\U0001F600");
    settings.set_os_name(emoji_name);
    // QString counts each of these characters as two units, while the code page needs four bytes:
    // 1 + 255 * 4 = 1021, and one more would make 1025. Hence 1 + 2 * 255 units are kept.
    EXPECT_EQ(settings.os_name(), emoji_name.left(1 + 2 * 255)) << "1 + 255 * 4 bytes fit in 1024";
}

TEST_F(SettingsTest, PathsComeFromTheDataFolder)
{
    const DK_Stting settings;
    // data_folder ends in a slash, so names are appended directly; log_dir has no slash at its
    // end, avatar_dir has one.
    EXPECT_EQ(settings.log_dir, data_folder + "LOG_TEXT");
    EXPECT_EQ(settings.error_log_file, data_folder + "LOG_TEXT/error.dk");
    EXPECT_EQ(settings.fatal_error_log_file, data_folder + "LOG_TEXT/fatal_error.dk");
    EXPECT_EQ(settings.pipe_log_file, data_folder + "LOG_TEXT/pipelinelist.dk");
    EXPECT_EQ(settings.printer_log_file, data_folder + "LOG_TEXT/printerlist.dk");
    EXPECT_EQ(settings.avatar_dir, data_folder + "HeadImage/");
    EXPECT_EQ(settings.version_text, QStringLiteral("3.3.8.1"));
}
