// Writes a demo user's settings as a remembered login leaves them, so the program signs that user in when it
// starts: demo_settings <home> <account> <password MD5 hex> [<seed>]. Other settings keep what the file held.
// With the test peers' seed, the user's seeded shares whose folder exists join the user's own share list: at
// sign-in the program aligns the server with that list and would withdraw a share the list does not hold.
// Each such share is described as the program's own share dialog describes it (type text, time, a file's size):
// a friend's browser takes a share without the type text "文件夹" for a file.

#include "archive/ArchiveFiles.h"
#include "core/localfiles/DirListing.h"
#include "core/localfiles/FileTypeHelper.h"
#include "core/records/ShareFile.h"
#include "qt/DK_Stting.h"
#include "qt/GbkCodec.h"
#include "qt/ProgramFolders.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <list>

#include <cstdio>

namespace {

// What the local browser shows of the shared item, in the form a friend's listing of it takes.
void describe(DK_Files& file, const QFileInfo& item)
{
    file.set_time_text(item.lastModified().toString(QStringLiteral("yyyy-MM-dd hh:mm")).toStdString());
    if (item.isDir()) {
        file.set_type_text(to_gbk(QStringLiteral("文件夹")));
        file.set_size_text(std::string());
    } else {
        file.set_type_text(FileTypeHelper::type_name_for_file(item.fileName()));
        file.set_size_text(DirListing::size_text(item.size()));
    }
}

// The account's seeded shares, added to its share list (data_folder's sharelist.dk) unless listed already.
bool add_seeded_shares(const QString& seed_path, const QString& account)
{
    QFile seed_file(seed_path);
    if (!seed_file.open(QIODevice::ReadOnly))
        return false;
    const QJsonArray seeded = QJsonDocument::fromJson(seed_file.read(4 << 20)).object().value(QStringLiteral("shares")).toArray();
    const std::string path = QFile::encodeName(data_folder + QStringLiteral("sharelist.dk")).toStdString();
    std::list<ShareFile> shares;
    if (QFileInfo::exists(QString::fromStdString(path)))
        read_archive_file(path, [&](ArchiveIn& ar) {
            int count = 0;
            ar >> count;
            for (int i = 0; i < count && i < 100000; ++i) {
                ShareFile share;
                ar >> share;
                shares.push_back(share);
            }
        });
    for (const QJsonValue& value : seeded) {
        const QJsonObject entry = value.toObject();
        const QString folder = entry.value(QStringLiteral("path")).toString();
        const std::string id = entry.value(QStringLiteral("id")).toString().toStdString();
        if (entry.value(QStringLiteral("owner")).toString() != account || !QFileInfo::exists(folder))
            continue;
        bool listed = false;
        for (ShareFile& share : shares) {
            if (share.share_id() != id)
                continue;
            listed = true;
            // Written by an earlier demo without its description.
            if (share.file().get_type_text().empty())
                describe(share.file(), QFileInfo(folder));
        }
        if (listed)
            continue;
        DK_Files file;
        file.set_name(to_gbk(QFileInfo(folder).fileName()));
        file.set_path(to_gbk(folder));
        file.set_kind(entry.value(QStringLiteral("kind")).toInt() == 1 ? 1 : 0);
        describe(file, QFileInfo(folder));
        std::vector<FilePermission> grants;
        const QJsonObject followers = entry.value(QStringLiteral("followers")).toObject();
        for (auto it = followers.begin(); it != followers.end(); ++it)
            grants.emplace_back(it.key().toStdString(), it.value().toInt());
        ShareFile share;
        share.set_file(file);
        share.set_owner_email(account.toStdString());
        share.set_share_id(id);
        share.set_permissions(grants);
        shares.push_back(share);
    }
    return write_archive_file(path, [&](ArchiveOut& ar) {
        const int count = static_cast<int>(shares.size());
        ar << count;
        for (const ShareFile& share : shares)
            ar << share;
    });
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: demo_settings HOME ACCOUNT PASSWORD_MD5 [SEED]\n");
        return 2;
    }
    const QString folder = QFile::decodeName(argv[1]) + QStringLiteral("/DuvrekData");
    if (!QDir().mkpath(folder) ||
        !QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        std::fprintf(stderr, "demo_settings: cannot make %s\n", qPrintable(folder));
        return 1;
    }
    data_folder = folder + QStringLiteral("/");
    DK_Stting setting;
    setting.readsetting();
    setting.set_auto_login(true);
    if (!setting.set_last_account(QString::fromUtf8(argv[2])) || !setting.set_last_password(QString::fromUtf8(argv[3]))) {
        std::fprintf(stderr, "demo_settings: the account or password is not a valid text\n");
        return 1;
    }
    setting.writesetting();
    DK_Stting check;
    check.readsetting();
    if (check.last_account() != QString::fromUtf8(argv[2]) || !check.auto_login()) {
        std::fprintf(stderr, "demo_settings: %s was not written\n", qPrintable(setting.settings_path()));
        return 1;
    }
    if (argc == 5 && !add_seeded_shares(QFile::decodeName(argv[4]), QString::fromUtf8(argv[2]))) {
        std::fprintf(stderr, "demo_settings: the seeded shares of %s were not written\n", argv[2]);
        return 1;
    }
    return 0;
}
