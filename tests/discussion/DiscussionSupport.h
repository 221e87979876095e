#pragma once
// Shares, services and waits for the share-discussion tests.

#include "core/records/NetShareFile.h"
#include "messaging/discussion/DiscussionServices.h"
#include "qt/GbkCodec.h"
#include "../support/WaitUntil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

inline NetShareFile discussed_share(const std::string& room, const std::string& owner, bool online,
                                    const std::string& machine_key = "MK-FRIEND")
{
    NetShareFile share(room);
    share.set_share_id("sid-" + room);
    share.set_owner_email(owner);
    share.set_owner_online(online);
    share.set_sharer_machine_key(machine_key);
    share.set_right(1);
    share.file().set_name("report.txt");
    share.file().set_path("/home/owner/report.txt");
    share.file().set_type_text(to_gbk(QStringLiteral("共享文件")));
    return share;
}

// Services whose calls are recorded: nicknames "nick-<account>", followers from a table, the server's
// take-part answer scripted. A window's table fills on a thread of its own that may outlive the window and the
// test: a call that comes after the fake has gone answers as a failed call, and the fake waits for one under way.
struct FakeDiscussion {
    struct Life {
        std::recursive_mutex mutex;
        bool alive = true;
    };
    std::shared_ptr<Life> life = std::make_shared<Life>();
    std::mutex mutex;
    UserInformation_Model own;
    std::map<std::string, std::vector<FilePermission>> followers; // by share id; missing: the call fails
    std::atomic<int> take_part_result{0};
    std::vector<std::pair<std::string, int>> take_part_calls;
    std::vector<dk_Chitchat_MSG> queued;
    std::vector<std::string> explored;
    QString picked_folder;

    FakeDiscussion() = default;
    FakeDiscussion(const FakeDiscussion&) = delete;
    FakeDiscussion& operator=(const FakeDiscussion&) = delete;
    ~FakeDiscussion()
    {
        std::lock_guard<std::recursive_mutex> hold(life->mutex);
        life->alive = false;
    }

    // call() while the fake lives, otherwise what a failed call gives.
    template <typename Call>
    auto while_alive(Call call) const
    {
        return [life = life, call](auto&&... arguments) {
            using Result = decltype(call(arguments...));
            std::lock_guard<std::recursive_mutex> hold(life->mutex);
            if (!life->alive)
                return Result();
            return call(arguments...);
        };
    }

    DiscussionServices services(QRect desktop = QRect(0, 0, 1280, 800))
    {
        DiscussionServices s;
        s.own_user = while_alive([this] { return own; });
        s.fill_user = [](UserInformation_Model& user) { user.set_nickname("nick-" + user.account()); };
        s.load_followers = while_alive([this](ShareFile& share) {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = followers.find(share.share_id());
            if (it == followers.end())
                return false;
            share.set_permissions(it->second);
            return true;
        });
        s.set_discussion = while_alive([this](const std::string& account, const std::string& share_id, int value) {
            std::lock_guard<std::mutex> lock(mutex);
            take_part_calls.emplace_back(account + "|" + share_id, value);
            return take_part_result.load();
        });
        s.registry = [] { return nullptr; };
        s.room_client = [] { return nullptr; };
        s.queue_message = while_alive([this](const dk_Chitchat_MSG& message) {
            std::lock_guard<std::mutex> lock(mutex);
            queued.push_back(message);
        });
        s.show_in_explorer = while_alive([this](const std::string& path) {
            explored.push_back(path);
            return true;
        });
        s.pick_folder = while_alive([this](QWidget*) { return picked_folder; });
        s.desktop = desktop;
        return s;
    }
};
