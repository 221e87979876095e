// printer_setting.dk: the bytes older clients wrote (stream version 12, entries from the greatest key down), and
// failures that must not read as success.
#include "printing/Printer_SpecialSetting_Model_Driver.h"

#include "qt/ProgramFolders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace {

using Store = Printer_SpecialSetting_Model_Driver;

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// A file that cannot be opened gives the same empty result as an empty file.
QByteArray read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ASSERT needs a void function, and a failure returns from this helper alone; the calling test
// runs on.
void write_all(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Each test starts from an empty store in a fresh data folder.
class SpecialSettings : public ::testing::Test {
protected:
    // The store is one shared object and still holds what an earlier test put in. Loading a file
    // with an entry count of 0 empties it, and the file is then removed so that each test begins
    // with none. data_folder has to be set first, as the file is looked up beneath it.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        data_folder = dir_.path() + "/";
        write_all(data_folder + "printer_setting.dk", hex("00000000"));
        ASSERT_TRUE(Store::instance()->load());
        ASSERT_TRUE(Store::instance()->settings().isEmpty());
        QFile::remove(Store::file_path());
    }
    void TearDown() override { data_folder.clear(); }

    QTemporaryDir dir_;
};

PrinterSpecialSetting sample(const QString& first, qint32 a, qint32 b, double factor, bool flag)
{
    PrinterSpecialSetting s;
    s.first_text = first;
    s.second_text = QStringLiteral("x");
    s.first_number = a;
    s.second_number = b;
    s.factor = factor;
    s.flag = flag;
    return s;
}

// A text is its length in bytes (4 bytes) and then big-endian UTF-16; numbers are big-endian.
const char* const kTwoEntries =
    "00000002"
    // greatest key first: "B"
    "00000002" "0042"
    "00000002" "0070" "00000002" "0078" "0000000a" "0000000a" "3fe0000000000000" "01"
    // then "A"
    "00000002" "0041"
    "00000006" "0048" "0050" "0031" "00000002" "0078" "ffffffff" "00000007" "4000000000000000" "00";

} // namespace

TEST_F(SpecialSettings, TwoEntriesAreWrittenGreatestKeyFirstAndReadBack)
{
    Store* store = Store::instance();
    // In the bytes above, "HP1" takes 6 bytes, -1 is ffffffff and 2.0 is 4000000000000000.
    const PrinterSpecialSetting a = sample(QStringLiteral("HP1"), -1, 7, 2.0, false);
    const PrinterSpecialSetting b = sample(QStringLiteral("p"), 10, 10, 0.5, true);
    // A goes in before B while the file holds B first, so the order in the file does not come from
    // the order of insertion.
    store->set_setting(QStringLiteral("A"), a);
    store->set_setting(QStringLiteral("B"), b);
    ASSERT_TRUE(store->save());
    EXPECT_EQ(read_all(Store::file_path()).toHex().toStdString(), std::string(kTwoEntries));

    // C is never saved, so the load must replace the map rather than add to it: two entries, not
    // three.
    store->set_setting(QStringLiteral("C"), b);
    ASSERT_TRUE(store->load());
    const Store::Settings loaded = store->settings();
    ASSERT_EQ(loaded.size(), 2);
    EXPECT_TRUE(loaded.value(QStringLiteral("A")) == a);
    EXPECT_TRUE(loaded.value(QStringLiteral("B")) == b);
}

TEST_F(SpecialSettings, EmptyMapIsNotSavedOverAnExistingFile)
{
    write_all(Store::file_path(), hex(kTwoEntries));
    // SetUp left the store empty, so this save has nothing to write and must refuse, leaving the
    // old bytes alone.
    EXPECT_FALSE(Store::instance()->save());
    EXPECT_EQ(read_all(Store::file_path()), hex(kTwoEntries));
}

TEST_F(SpecialSettings, SavingWhereNoFileCanBeMadeFails)
{
    Store* store = Store::instance();
    store->set_setting(QStringLiteral("A"), sample(QStringLiteral("a"), 1, 2, 1.0, true));
    // Beneath a regular file no folder exists, not even for root.
    write_all(dir_.path() + "/plain", "x");
    data_folder = dir_.path() + "/plain/";
    EXPECT_FALSE(store->save());
    // The same entry saves once the folder is usable, which shows that the folder alone caused the
    // failure.
    data_folder = dir_.path() + "/";
    EXPECT_TRUE(store->save());
}

TEST_F(SpecialSettings, LoadingKeepsTheMapUnlessTheWholeFileReads)
{
    Store* store = Store::instance();
    const QByteArray whole = hex(kTwoEntries);
    const PrinterSpecialSetting held = sample(QStringLiteral("held"), 3, 4, 1.5, false);
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // The whole file is 78 bytes: 4 for the count, 35 for entry "B" and 39 for entry "A". Hence
    // mid(4, 35) is all of "B", and dropping 3 bytes loses the last flag and the end of the number
    // before it. The odd length claims 3 bytes, which cannot be whole UTF-16 units.
    const Case damaged[] = {
        {"truncated", whole.left(whole.size() - 3)},
        {"count only", hex("00000002")},
        {"count beyond the entries", hex("00000003") + whole.mid(4)},
        {"bytes after the map", whole + hex("00")},
        {"a key twice", hex("00000002") + whole.mid(4, 35) + whole.mid(4, 35)},
        {"odd text length", hex("00000001" "00000003" "004100")},
    };
    for (const Case& c : damaged) {
        SCOPED_TRACE(c.name);
        // Setting the same key again keeps the map at one entry, whatever the case before did.
        store->set_setting(QStringLiteral("held"), held);
        write_all(Store::file_path(), c.bytes);
        EXPECT_FALSE(store->load());
        EXPECT_EQ(store->settings().size(), 1);
    }
    // A folder in the file's place cannot be read.
    QFile::remove(Store::file_path());
    ASSERT_TRUE(QDir().mkpath(Store::file_path()));
    EXPECT_FALSE(store->load());
    EXPECT_EQ(store->settings().size(), 1);
    // The folder must go, or the next load would meet it instead of a missing file.
    ASSERT_TRUE(QDir().rmdir(Store::file_path()));

    // No file yet: nothing is stored.
    EXPECT_TRUE(store->load());
    // A missing file is a successful load of nothing, so the held entry is dropped here, unlike
    // after the damaged files.
    EXPECT_TRUE(store->settings().isEmpty());
}
