#pragma once
// The lines of one conversation: the recent lines the window shows and appends to, the history they are merged
// into, and the saves of the history file. Any thread may append, merge, copy and save; saves write under one lock
// and in the order their copies were taken, so an older copy never replaces a newer one in the file.

#include "core/records/DK_Chitchat_MSG_Text.h"

#include <QString>
#include <list>
#include <memory>
#include <mutex>

class ChatHistoryStore {
public:
    ChatHistoryStore();
    // Waits for the background saves.
    ~ChatHistoryStore();
    ChatHistoryStore(const ChatHistoryStore&) = delete;
    ChatHistoryStore& operator=(const ChatHistoryStore&) = delete;

    // Reads the file into the history (an empty file is made when there is none); the recent lines stay.
    bool load(const QString& path);
    void append(DK_Chitchat_MSG_Text line);
    // Moves the recent lines to the end of the history.
    void merge();

    // Writes the history now. Returns once the file holds this copy or a newer one; false when the write failed.
    bool save(const QString& path);
    // Copies the history now and writes it on a thread of its own (here when no thread can be started).
    void save_in_background(const QString& path);
    // Blocks until every background save has finished.
    void wait_for_saves();

    std::list<DK_Chitchat_MSG_Text> history() const;
    std::list<DK_Chitchat_MSG_Text> recent() const;

private:
    struct Saves;

    // The history and its save number, taken together: numbers follow the copies' order.
    int copy_for_save(std::list<DK_Chitchat_MSG_Text>& copy);
    static bool write(Saves& saves, int generation, const QString& path,
                      const std::list<DK_Chitchat_MSG_Text>& copy);

    mutable std::mutex recent_lock_;
    mutable std::mutex history_lock_;
    std::list<DK_Chitchat_MSG_Text> recent_;
    std::list<DK_Chitchat_MSG_Text> history_;
    int generation_ = 0;
    // Shared with the background writers, which may outlive the store's owner until wait_for_saves.
    std::shared_ptr<Saves> saves_;
};
