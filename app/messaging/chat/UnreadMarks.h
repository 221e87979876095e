#pragma once
// The chat lines a user has not read yet, per friend account, in a small file of the user's data folder, so
// that a mark survives a restart or a killed process: every change is written at once.

#include <QString>
#include <cstddef>
#include <map>
#include <string>

class UnreadMarks {
public:
    // What a file may hand back: more entries, longer accounts and bigger counts are not taken.
    static constexpr std::size_t kMaxEntries = 500;
    static constexpr std::size_t kMaxAccountBytes = 128;
    static constexpr int kMaxLines = 9999;

    // data folder + "unread_" + the MD5 of the own account + ".dk"; empty without a data folder.
    static QString file_path(const std::string& own_account);

    // Forgets the marks held and reads those of path (none when it is missing or damaged). Later changes are
    // written there; an empty path keeps them in memory only.
    void open(const QString& path);
    const QString& path() const { return path_; }

    // The marks changed when true; a failed write keeps the marks in memory.
    bool add(const std::string& account, int lines = 1);
    bool clear(const std::string& account);

    int count(const std::string& account) const;
    int total() const;
    const std::map<std::string, int>& all() const { return lines_; }

private:
    void save() const;

    QString path_;
    std::map<std::string, int> lines_;
};
