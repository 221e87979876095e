#pragma once
// Helpers of the updater's tests: signed packages, folder snapshots and a context whose program folder,
// download folder and key are the test's own.

#include "UpdateContext.h"
#include "ZipFixtures.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <string>
#include <vector>

namespace updatertest {

// tests/keys/<name>
QString key_path(const char* name);
// The 32 raw bytes of the test key's public half.
QByteArray test_public_key();
// The signed manifest scripts/sign-update writes for these bytes (version, edition, kind) with that private key.
QByteArray sign(const QByteArray& bytes, const std::string& edition = "App", const std::string& kind = "incremental",
                const std::string& version = "3.3.8.2", const QString& private_key = key_path("update-test.pem"));
QString md5_upper(const QByteArray& bytes);

// A zip of files: name -> content; names ending in "*" are made executable (the "*" is dropped).
QByteArray zip_of(const std::vector<std::pair<std::string, std::string>>& files);
QByteArray zip_of_entries(const std::vector<zipfixture::Entry>& entries);

// Relative path -> kind, mode and content; links as their target. Hidden entries included.
std::map<std::string, std::string> snapshot(const QString& root);
void write(const QString& path, const QByteArray& bytes, int mode = 0644);
QByteArray read(const QString& path);

// What is written on standard output (the updater's traces) while it lives.
class CapturedOutput {
public:
    CapturedOutput();
    ~CapturedOutput();
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;
    QString text() const;

private:
    QString path_;
    int saved_ = -1;
};

struct Recorded {
    QStringList asked;
    std::vector<std::pair<QString, QStringList>> launched;
};

// Real download, signature check and unpacking, the updater's version 3.3.8.1 and the test key; the process
// count, boxes and starts are the test's.
UpdateContext test_context(const QString& program_folder, const QString& download_folder, Recorded* recorded);

} // namespace updatertest
