#pragma once
// The one worker behind the share actions. Each action hands it, in order, the whole share list to save and
// the notices to send; it saves, then brings the server in line with the saved list, then tells the friends.
// One thread working in order means a later action's list is always the one that stays, and the server holds a
// share before any friend hears of it.

#include "core/records/FileShareMsgDataModel.h"
#include "core/records/ShareFile.h"
#include "core/records/UserInformation_Model.h"
#include "core/records/VL_WareHouse_Follower_Data.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class ManageNetObj;

class ShareWorker {
public:
    struct Services {
        // Replaces the network manager's share list and sharelist.dk.
        std::function<bool(const std::list<ShareFile>&)> save;
        // Brings the server's record of the own shares in line with the network manager's list.
        std::function<void()> align;
        // The own record, copied when a batch of notices starts.
        std::function<UserInformation_Model()> own;
        // The server's machine list of an account ("code#id,ip#...#").
        std::function<std::string(const std::string&)> machines;
        // Fills a record that holds an account from what is known of that user.
        std::function<void(UserInformation_Model&)> fill_user;
        // Queues a chat message (sender, receiver, text, kind).
        std::function<void(const UserInformation_Model&, const UserInformation_Model&, const std::string&, int)>
            send;
        // Registers the followers of a sync folder.
        std::function<void(const VL_WareHouse_Follower_Data&)> followers;
        // The network manager's list, the share registry, the server and the chat sender of the program.
        static Services program(ManageNetObj* net);
    };

    struct Job {
        std::optional<std::list<ShareFile>> shares;
        std::list<FileShareMsgDataModel> notices;
        std::optional<VL_WareHouse_Follower_Data> followers;
    };

    explicit ShareWorker(Services services);
    // Saves what is still queued; notices not yet sent are dropped.
    ~ShareWorker();
    ShareWorker(const ShareWorker&) = delete;
    ShareWorker& operator=(const ShareWorker&) = delete;

    void post(Job job);
    // True once every job posted so far is done, false when the time ran out first.
    bool wait_idle(std::chrono::milliseconds limit);

private:
    void run();
    void carry_out(Job& job, bool stopping);
    void tell(const std::list<FileShareMsgDataModel>& notices);

    Services services_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Job> jobs_;
    bool busy_ = false;
    bool stop_ = false;
    std::thread thread_;
};
