// The demo's printer backend, run as the print service runs it (as its own user, lp, since scripts/demo installs
// it with mode 0755; the folder in the device address): a document lands in a folder of that user's, and no link
// or folder that another user or a print admin could choose takes the write elsewhere or replaces a file. Run as
// root, as a root install (mode 0700) would run it, it writes nothing.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// These bytes go into the job's file and are compared whole with the document that lands, so a cut
// or changed copy fails the case.
const QByteArray kPage = "%!PS\n(demo page) show\n";

// One case's private tree, removed with its QTemporaryDir. The path methods only build names: the
// test has to create "elsewhere", the outside file and whatever stands at printed() before it
// calls print().
struct Bed {
    QTemporaryDir dir;
    // A space and Chinese in the path, as a checkout's path may hold.
    QString printed() const { return dir.path() + QStringLiteral("/演示 bob/printed"); }
    QString elsewhere() const { return dir.path() + QStringLiteral("/elsewhere"); }
    QString outside_file() const { return dir.path() + QStringLiteral("/outside.txt"); }

    // Runs job 7 with the page as its file, as the user (root when null); the backend's exit status (-1 when it
    // did not end normally).
    int print(const QString& folder, const passwd* user, QString* log = nullptr) const
    {
        const QString page = dir.path() + QStringLiteral("/page.ps");
        QFile file(page);
        if (!file.open(QIODevice::WriteOnly) || file.write(kPage) != kPage.size())
            return -1;
        // QFile buffers its writes, so the page must be closed before the backend, a separate
        // process, opens it by name.
        file.close();
        QProcess backend;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The path travels percent-encoded as UTF-8 with its slashes kept: "/演示 bob/printed"
        // becomes "/%E6%BC%94%E7%A4%BA%20bob/printed". The backend has to decode it to find the
        // folder.
        environment.insert(QStringLiteral("DEVICE_URI"),
                           QStringLiteral("vldemo:") + QString::fromLatin1(folder.toUtf8().toPercentEncoding("/")));
        environment.insert(QStringLiteral("CONTENT_TYPE"), QStringLiteral("application/postscript"));
        backend.setProcessEnvironment(environment);
        // CUPS hands a backend the job id, user, title, copies, options and file in this order.
        // The id 7 is why the checks look for job7-* documents and a .job7 part file.
        QStringList arguments{QStringLiteral("7"), QStringLiteral("alice"), QStringLiteral("page"), QStringLiteral("1"),
                              QString(), page};
        if (user == nullptr) {
            backend.start(QStringLiteral(VL_DEMO_PRINTER), arguments);
        } else {
            // Each prepend goes in front of the last, so the command reads setpriv --reuid --regid
            // --init-groups, then the backend, then its six arguments. With --init-groups the
            // backend gets the user's own supplementary groups instead of keeping root's.
            arguments.prepend(QStringLiteral(VL_DEMO_PRINTER));
            arguments.prepend(QStringLiteral("--init-groups"));
            arguments.prepend(QStringLiteral("--regid=") + QString::number(user->pw_gid));
            arguments.prepend(QStringLiteral("--reuid=") + QString::number(user->pw_uid));
            backend.start(QStringLiteral("setpriv"), arguments);
        }
        // A backend that cannot be started or runs past two minutes also gives -1, and the log is
        // then left untouched.
        if (!backend.waitForFinished(120000) || backend.exitStatus() != QProcess::NormalExit)
            return -1;
        if (log != nullptr)
            *log = QString::fromUtf8(backend.readAllStandardError());
        return backend.exitCode();
    }
};

QByteArray read_all(const QString& path)
{
    // The marker differs from every content the test expects, so a missing file cannot pass for an
    // empty one.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The documents of a folder (job<id>-<time>[-n].<kind>), by name.
QStringList documents(const QString& folder)
{
    // QDir::System also lists links whose target is missing. A folder that does not exist gives an
    // empty list, and the hidden part file .job7 does not match the pattern, so it is checked
    // separately.
    return QDir(folder).entryList({QStringLiteral("job7-*")}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// The same, as one line.
std::string listed(const QString& folder)
{
    return documents(folder).join(QLatin1Char(' ')).toStdString();
}

void give(const QString& path, const passwd* user)
{
    // lchown changes a link itself where chown would change its target. A failed assertion here
    // leaves only this function, and the calling case goes on.
    ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), user->pw_uid, user->pw_gid), 0) << path.toStdString();
}

TEST(DemoPrinterTest, TheDocumentLandsOnlyInAFolderOfThePrintServicesUserThroughNoLinkAndReplacesNothing)
{
    // Giving files to other users and switching to lp through setpriv both need root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the printer runs as the print service's user";
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        GTEST_SKIP() << "setpriv is missing";
    const passwd* found = ::getpwnam("lp");
    ASSERT_NE(found, nullptr) << "no user lp, the print service's own";
    // getpwnam may reuse its storage on the next call, so the entry is copied before "nobody" is
    // looked up. Only the numeric ids of the copies are used, as their strings still point into
    // that storage.
    const passwd lp = *found;
    found = ::getpwnam("nobody");
    ASSERT_NE(found, nullptr);
    const passwd nobody = *found;

    // What stands at, above or inside the printing folder before the job runs.
    enum class Plant {
        nothing, folder_link, link_above, folder_of_a_user, folder_of_root, folder_open_to_all, part_link, same_name
    };
    struct Case {
        const char* what;
        Plant plant;
        bool as_root;
        bool prints;
    };
    // Two plants appear twice, once as lp and once as root, so that only the user differs. An
    // lp-owned folder prints for lp but must be refused to root, and root's folder must be refused
    // to both.
    const Case cases[] = {
        {"a folder of the print service's user", Plant::nothing, false, true},
        {"the folder is a link to a folder of that user's", Plant::folder_link, false, false},
        {"a folder above it is a link", Plant::link_above, false, false},
        {"the folder is another user's", Plant::folder_of_a_user, false, false},
        {"an admin points it at a folder of root's", Plant::folder_of_root, false, false},
        {"a root install is pointed at a folder of root's", Plant::folder_of_root, true, false},
        {"a root install is pointed at the folder of the service's user", Plant::nothing, true, false},
        {"the folder is open to all", Plant::folder_open_to_all, false, false},
        {"the job's part file is a link to a file elsewhere", Plant::part_link, false, true},
        {"documents of the names it would take exist", Plant::same_name, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bed bed;
        ASSERT_TRUE(bed.dir.isValid());
        ASSERT_TRUE(QDir().mkpath(bed.elsewhere()));
        // lp could write here by plain permissions, so if the folder stays empty it is because the
        // link was refused, not because access was denied.
        give(bed.elsewhere(), &lp);
        // Only the parent is made here, because each plant decides whether printed() becomes a
        // folder, a link or nothing.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(bed.printed()).path()));
        // QTemporaryDir creates its folder for the owner alone. Without this, lp could reach
        // neither the page nor the printing folder, and the refusals would prove nothing.
        ASSERT_EQ(::chmod(QFile::encodeName(bed.dir.path()).constData(), 0755), 0);
        // The file a link would lead to is the printer user's, which it could write.
        QFile outside(bed.outside_file());
        ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
        outside.write("kept\n");
        outside.close();
        give(bed.outside_file(), &lp);
        QString folder = bed.printed();
        QStringList planted;
        const auto make_printed = [&](const passwd* owner) {
            ASSERT_TRUE(QDir().mkpath(bed.printed()));
            give(bed.printed(), owner);
        };
        switch (c.plant) {
        case Plant::folder_link:
            ASSERT_TRUE(QFile::link(bed.elsewhere(), bed.printed()));
            break;
        case Plant::link_above:
            // The last part of this address is a real folder owned by lp, and only bob-link above
            // it is a link. A check of the final folder alone would let the job through.
            ASSERT_TRUE(QDir().mkpath(bed.elsewhere() + QStringLiteral("/printed")));
            give(bed.elsewhere() + QStringLiteral("/printed"), &lp);
            ASSERT_TRUE(QFile::link(bed.elsewhere(), bed.dir.path() + QStringLiteral("/bob-link")));
            folder = bed.dir.path() + QStringLiteral("/bob-link/printed");
            break;
        case Plant::folder_of_a_user:
            make_printed(&nobody);
            break;
        case Plant::folder_of_root:
            ASSERT_TRUE(QDir().mkpath(bed.printed()));
            ASSERT_EQ(::chmod(QFile::encodeName(bed.printed()).constData(), 0755), 0);
            break;
        case Plant::folder_open_to_all:
            make_printed(&lp);
            // The owner is still lp, so the mode alone sets this case apart from the one that
            // prints.
            ASSERT_EQ(::chmod(QFile::encodeName(bed.printed()).constData(), 01777), 0);
            break;
        case Plant::part_link:
            make_printed(&lp);
            // The planted link has the part file's name and leads to a file lp may write. The job
            // must still print, with outside.txt unchanged and .job7 gone afterwards.
            ASSERT_TRUE(QFile::link(bed.outside_file(), bed.printed() + QStringLiteral("/.job7")));
            give(bed.printed() + QStringLiteral("/.job7"), &lp);
            break;
        case Plant::same_name: {
            make_printed(&lp);
            // Every name of the next minute (the backend names by the second it finishes in).
            const QDateTime now = QDateTime::currentDateTime();
            // This makes 62 names: at 12:00:00 they run from 11:59:58 to 12:00:59. A job finishing
            // at 12:00:03 finds its name taken and must use another, such as the form with -n.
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
            make_printed(&lp);
            break;
        }

        QString log;
        const int status = bed.print(folder, c.as_root ? nullptr : &lp, &log);
        // Adds the backend's error output to each failure reported below for this case.
        SCOPED_TRACE(log.toStdString());
        EXPECT_EQ(read_all(bed.outside_file()), QByteArray("kept\n"));
        EXPECT_EQ(listed(bed.elsewhere()), "");
        // Only the link_above case creates this folder; elsewhere the missing folder lists as
        // empty and the check holds.
        EXPECT_EQ(listed(bed.elsewhere() + QStringLiteral("/printed")), "");
        EXPECT_FALSE(QFileInfo::exists(bed.elsewhere() + QStringLiteral("/.job7")));
        for (const QString& name : planted)
            EXPECT_EQ(read_all(bed.printed() + QStringLiteral("/") + name), QByteArray("earlier\n")) << name.toStdString();
        if (!c.prints) {
            EXPECT_NE(status, 0);
            // isDir follows links, so the link test is needed too. With folder_link the target was
            // checked above, and with link_above nothing exists at printed().
            if (QFileInfo(bed.printed()).isDir() && !QFileInfo(bed.printed()).isSymLink()) {
                EXPECT_EQ(listed(bed.printed()), "");
                EXPECT_FALSE(QFileInfo::exists(bed.printed() + QStringLiteral("/.job7")));
            }
            continue;
        }
        EXPECT_EQ(status, 0);
        QStringList made = documents(bed.printed());
        // Leaves only what this job made: the 62 planted names drop out in the same_name case, and
        // in the others nothing is planted.
        for (const QString& name : planted)
            made.removeAll(name);
        // Goes on to the next case instead of ending the test, and keeps made.front() from running
        // on an empty list.
        if (made.size() != 1) {
            ADD_FAILURE() << "documents: " << made.join(QLatin1Char(' ')).toStdString();
            continue;
        }
        const QString document = bed.printed() + QStringLiteral("/") + made.front();
        EXPECT_TRUE(made.front().endsWith(QStringLiteral(".ps")));
        // Checked separately because read_all would follow a link and still find the right bytes.
        EXPECT_FALSE(QFileInfo(document).isSymLink());
        EXPECT_EQ(read_all(document), kPage);
        EXPECT_EQ(QFileInfo(document).ownerId(), lp.pw_uid);
        // Others may read but not write, and the group may not write: 0644 passes, while 0664 and
        // 0640 fail.
        EXPECT_EQ(QFileInfo(document).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::WriteGroup),
                  QFile::ReadOther);
        EXPECT_FALSE(QFileInfo::exists(bed.printed() + QStringLiteral("/.job7")));
    }
}

} // namespace
