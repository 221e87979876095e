// The demo's printer backend, run as the print service runs it (as root, the folder in the device address): a
// document lands in a folder of root's, and no link or folder a normal user could plant takes root's write
// elsewhere or replaces a file.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kPage = "%!PS\n(demo page) show\n";

struct Bed {
    QTemporaryDir dir;
    // A space and Chinese in the path, as a checkout's path may hold.
    QString printed() const { return dir.path() + QStringLiteral("/演示 bob/printed"); }
    QString elsewhere() const { return dir.path() + QStringLiteral("/elsewhere"); }
    QString outside_file() const { return dir.path() + QStringLiteral("/outside.txt"); }

    // Runs job 7 with the page as its file; the backend's exit status (-1 when it did not end normally).
    int print(const QString& folder, QString* log = nullptr) const
    {
        const QString page = dir.path() + QStringLiteral("/page.ps");
        QFile file(page);
        if (!file.open(QIODevice::WriteOnly) || file.write(kPage) != kPage.size())
            return -1;
        file.close();
        QProcess backend;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DEVICE_URI"),
                           QStringLiteral("vldemo:") + QString::fromLatin1(folder.toUtf8().toPercentEncoding("/")));
        environment.insert(QStringLiteral("CONTENT_TYPE"), QStringLiteral("application/postscript"));
        backend.setProcessEnvironment(environment);
        backend.start(QStringLiteral(VL_DEMO_PRINTER), {QStringLiteral("7"), QStringLiteral("alice"),
                                                        QStringLiteral("page"), QStringLiteral("1"), QString(), page});
        if (!backend.waitForFinished(120000) || backend.exitStatus() != QProcess::NormalExit)
            return -1;
        if (log != nullptr)
            *log = QString::fromUtf8(backend.readAllStandardError());
        return backend.exitCode();
    }
};

QByteArray read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The documents of a folder (job<id>-<time>[-n].<kind>), by name.
QStringList documents(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("job7-*")}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

TEST(DemoPrinterTest, TheDocumentLandsInTheFolderOfRootsThroughNoLinkAndReplacesNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the printer takes only a folder of root's";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);

    enum class Plant { nothing, folder_link, link_above, folder_of_a_user, folder_open_to_all, part_link, same_name };
    struct Case {
        const char* what;
        Plant plant;
        bool prints;
    };
    const Case cases[] = {
        {"a folder of root's", Plant::nothing, true},
        {"the folder is a link to a folder of root's", Plant::folder_link, false},
        {"a folder above it is a link", Plant::link_above, false},
        {"the folder is a user's", Plant::folder_of_a_user, false},
        {"the folder is open to all", Plant::folder_open_to_all, false},
        {"the job's part file is a link to a file elsewhere", Plant::part_link, true},
        {"documents of the names it would take exist", Plant::same_name, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bed bed;
        ASSERT_TRUE(bed.dir.isValid());
        ASSERT_TRUE(QDir().mkpath(bed.elsewhere()));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(bed.printed()).path()));
        ASSERT_EQ(::chmod(QFile::encodeName(bed.dir.path()).constData(), 0755), 0);
        QFile outside(bed.outside_file());
        ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
        outside.write("kept\n");
        outside.close();
        QString folder = bed.printed();
        QStringList planted;
        switch (c.plant) {
        case Plant::folder_link:
            ASSERT_TRUE(QFile::link(bed.elsewhere(), bed.printed()));
            break;
        case Plant::link_above:
            ASSERT_TRUE(QDir().mkpath(bed.elsewhere() + QStringLiteral("/printed")));
            ASSERT_TRUE(QFile::link(bed.elsewhere(), bed.dir.path() + QStringLiteral("/bob-link")));
            folder = bed.dir.path() + QStringLiteral("/bob-link/printed");
            break;
        case Plant::folder_of_a_user:
            ASSERT_TRUE(QDir().mkpath(bed.printed()));
            ASSERT_EQ(::chown(QFile::encodeName(bed.printed()).constData(), nobody->pw_uid, nobody->pw_gid), 0);
            break;
        case Plant::folder_open_to_all:
            ASSERT_TRUE(QDir().mkpath(bed.printed()));
            ASSERT_EQ(::chmod(QFile::encodeName(bed.printed()).constData(), 01777), 0);
            break;
        case Plant::part_link:
            ASSERT_TRUE(QDir().mkpath(bed.printed()));
            ASSERT_TRUE(QFile::link(bed.outside_file(), bed.printed() + QStringLiteral("/.job7")));
            break;
        case Plant::same_name: {
            ASSERT_TRUE(QDir().mkpath(bed.printed()));
            // Every name of the next minute (the backend names by the second it finishes in).
            const QDateTime now = QDateTime::currentDateTime();
            for (int s = -2; s < 60; ++s) {
                const QString name = QStringLiteral("job7-") + now.addSecs(s).toString(QStringLiteral("yyyyMMddhhmmss")) +
                                     QStringLiteral(".ps");
                QFile file(bed.printed() + QStringLiteral("/") + name);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write("earlier\n");
                planted << name;
            }
            break;
        }
        case Plant::nothing:
            ASSERT_TRUE(QDir().mkpath(bed.printed()));
            break;
        }

        QString log;
        const int status = bed.print(folder, &log);
        SCOPED_TRACE(log.toStdString());
        EXPECT_EQ(read_all(bed.outside_file()), QByteArray("kept\n"));
        EXPECT_EQ(documents(bed.elsewhere()), QStringList());
        EXPECT_EQ(documents(bed.elsewhere() + QStringLiteral("/printed")), QStringList());
        EXPECT_FALSE(QFileInfo::exists(bed.elsewhere() + QStringLiteral("/.job7")));
        for (const QString& name : planted)
            EXPECT_EQ(read_all(bed.printed() + QStringLiteral("/") + name), QByteArray("earlier\n")) << name.toStdString();
        if (!c.prints) {
            EXPECT_NE(status, 0);
            if (QFileInfo(bed.printed()).isDir() && !QFileInfo(bed.printed()).isSymLink()) {
                EXPECT_EQ(documents(bed.printed()), QStringList());
            }
            continue;
        }
        EXPECT_EQ(status, 0);
        QStringList made = documents(bed.printed());
        for (const QString& name : planted)
            made.removeAll(name);
        ASSERT_EQ(made.size(), 1) << made.join(QLatin1Char(' ')).toStdString();
        const QString document = bed.printed() + QStringLiteral("/") + made.front();
        EXPECT_TRUE(made.front().endsWith(QStringLiteral(".ps")));
        EXPECT_FALSE(QFileInfo(document).isSymLink());
        EXPECT_EQ(read_all(document), kPage);
        EXPECT_EQ(QFileInfo(document).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::WriteGroup),
                  QFile::ReadOther);
        EXPECT_FALSE(QFileInfo::exists(bed.printed() + QStringLiteral("/.job7")));
    }
}

} // namespace
