#include "messaging/chat/ChatHistoryStore.h"

#include "messaging/chat/ChatHistory.h"

#include <QFileInfo>
#include <condition_variable>
#include <system_error>
#include <thread>

struct ChatHistoryStore::Saves {
    std::mutex lock;
    std::condition_variable done;
    // The newest save number in the file, and whether that write worked.
    int written = 0;
    bool last_ok = true;
    int running = 0;
};

ChatHistoryStore::ChatHistoryStore()
    : saves_(std::make_shared<Saves>())
{
}

ChatHistoryStore::~ChatHistoryStore()
{
    wait_for_saves();
}

bool ChatHistoryStore::load(const QString& path)
{
    std::lock_guard<std::mutex> hold(history_lock_);
    if (!QFileInfo::exists(path))
        chat_history::save(path, {});
    return chat_history::load(path, history_);
}

void ChatHistoryStore::append(DK_Chitchat_MSG_Text line)
{
    std::lock_guard<std::mutex> hold(recent_lock_);
    recent_.push_back(std::move(line));
}

void ChatHistoryStore::merge()
{
    std::lock_guard<std::mutex> recent(recent_lock_);
    std::lock_guard<std::mutex> history(history_lock_);
    history_.splice(history_.end(), recent_);
}

std::list<DK_Chitchat_MSG_Text> ChatHistoryStore::history() const
{
    std::lock_guard<std::mutex> hold(history_lock_);
    return history_;
}

std::list<DK_Chitchat_MSG_Text> ChatHistoryStore::recent() const
{
    std::lock_guard<std::mutex> hold(recent_lock_);
    return recent_;
}

int ChatHistoryStore::copy_for_save(std::list<DK_Chitchat_MSG_Text>& copy)
{
    std::lock_guard<std::mutex> hold(history_lock_);
    copy = history_;
    return ++generation_;
}

bool ChatHistoryStore::write(Saves& saves, int generation, const QString& path,
                             const std::list<DK_Chitchat_MSG_Text>& copy)
{
    // The write stays under the lock: two writers at once could leave either copy last.
    std::lock_guard<std::mutex> hold(saves.lock);
    if (generation <= saves.written)
        return saves.last_ok;
    saves.written = generation;
    saves.last_ok = chat_history::save(path, copy);
    return saves.last_ok;
}

bool ChatHistoryStore::save(const QString& path)
{
    std::list<DK_Chitchat_MSG_Text> copy;
    const int generation = copy_for_save(copy);
    return write(*saves_, generation, path, copy);
}

void ChatHistoryStore::save_in_background(const QString& path)
{
    auto copy = std::make_shared<std::list<DK_Chitchat_MSG_Text>>();
    const int generation = copy_for_save(*copy);
    std::shared_ptr<Saves> saves = saves_;
    {
        std::lock_guard<std::mutex> hold(saves->lock);
        ++saves->running;
    }
    auto finish = [saves] {
        std::lock_guard<std::mutex> hold(saves->lock);
        --saves->running;
        saves->done.notify_all();
    };
    try {
        std::thread([saves, generation, path, copy, finish] {
            write(*saves, generation, path, *copy);
            finish();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the lines are written here rather than lost.
        finish();
        write(*saves, generation, path, *copy);
    }
}

void ChatHistoryStore::wait_for_saves()
{
    std::unique_lock<std::mutex> hold(saves_->lock);
    saves_->done.wait(hold, [this] { return saves_->running == 0; });
}
