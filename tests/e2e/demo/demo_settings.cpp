// Writes a demo user's settings as a remembered login leaves them, so the program signs that user in when it
// starts: demo_settings <home> <account> <password MD5 hex>. Other settings keep what the file held.

#include "qt/DK_Stting.h"
#include "qt/ProgramFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: demo_settings HOME ACCOUNT PASSWORD_MD5\n");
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
    return 0;
}
