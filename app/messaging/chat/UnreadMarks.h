#pragma once
// The chat lines a user has not read yet, per friend account, in a small file of the user's data folder, so
// that a mark survives a restart. A change is written at once, or, once its owner holds the writes, at its
// flush(): the chat manager flushes on a short timer and at sign-out and quit, so that a friend sending lines
// quickly costs one write, not one per line.

#include <QString>
#include <cstddef>
#include <map>
#include <string>
#include <utility>

class UnreadMarks {
public:
    // What a file may hand back: more entries, longer accounts and bigger counts are not taken.
    static constexpr std::size_t kMaxEntries = 500;
    static constexpr std::size_t kMaxAccountBytes = 128;
    static constexpr int kMaxLines = 9999;

    // data folder + "unread_" + the MD5 of the own account + ".dk"; empty without a data folder.
    static QString file_path(const std::string& own_account);

    UnreadMarks() = default;
    // One owner writes a file: a copy could write an older state over a newer one.
    UnreadMarks(const UnreadMarks&) = delete;
    UnreadMarks& operator=(const UnreadMarks&) = delete;
    UnreadMarks(UnreadMarks&& other) noexcept;
    UnreadMarks& operator=(UnreadMarks&& other) noexcept;
    // Writes a change still held.
    ~UnreadMarks();

    // Writes the marks held, then forgets them and reads those of path (none when it is missing or damaged).
    // Later changes are written there; an empty path keeps them in memory only.
    void open(const QString& path);
    const QString& path() const { return path_; }

    // A stored count changed when true (a count at its cap does not).
    bool add(const std::string& account, int lines = 1);
    bool clear(const std::string& account);
    // From now on a change waits for flush() instead of being written at once.
    void hold_writes() { hold_writes_ = true; }
    // Writes the marks when a change waits; a failed write keeps it waiting.
    void flush();
    bool unsaved() const { return unsaved_; }

    int count(const std::string& account) const;
    int total() const;
    const std::map<std::string, int>& all() const { return lines_; }

private:
    void changed();
    bool save() const;

    QString path_;
    std::map<std::string, int> lines_;
    bool unsaved_ = false;
    bool hold_writes_ = false;
};
