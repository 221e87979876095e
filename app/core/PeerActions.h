#pragma once
// Actions that several windows start for the user: taking over a file a friend offers in a chat, downloading
// an item of a friend's share, and opening the chat with a friend. Each does its checks and questions, then
// hands the work on: a transfer job to the transfer window, a chat request to the chat-window manager. Those
// live in other subsystems and are reached through a host, which the main window installs (and tests replace).

#include "VL_File_Transfer_Data.h"
#include "core/records/NetShareFile.h"
#include "core/records/UserInformation_Model.h"

#include <memory>
#include <string>

class QWidget;

class PeerActionsHost {
public:
    virtual ~PeerActionsHost() = default;

    // The network manager's own record, copied.
    virtual UserInformation_Model own_record() = 0;
    // The first running friend client on that machine; a default record when there is none.
    virtual UserInformation_Model friend_by_machine(const std::string& machine_key) = 0;
    // Starts the transfer window's flying icon at (x, y) and the job on a worker; returns at once.
    virtual void start_transfer(const VL_File_Transfer_Data& job, int x, int y) = 0;
    virtual QWidget* find_chat_window(const std::string& key) = 0;
    // Shows a window found open: one held hidden for unread messages stops being held. Brought forward after.
    virtual void show_chat_window(QWidget* window);
    // Asks for a chat window; it may appear later.
    virtual void open_chat_window(const UserInformation_Model& own, const UserInformation_Model& peer,
                                  bool store_house) = 0;
    // 1 share browser, 2 share browser at the store-house root, 3 at the store-house path.
    virtual void switch_chat_window(QWidget* window, int mode, const std::string& store_house_path) = 0;
    virtual void open_user_information(int page) = 0;
    // The pause before each look-up of a chat window that was asked for; the GUI keeps running meanwhile.
    virtual void pause_ms(int ms);
};

class PeerActions {
public:
    static constexpr int kChatLookups = 5;
    static constexpr int kChatLookupPauseMs = 100;

    static PeerActions& instance();

    // The host the actions hand their work to; null: none yet (the actions then do nothing).
    void set_host(std::shared_ptr<PeerActionsHost> host);
    std::shared_ptr<PeerActionsHost> host() const { return host_; }

    // offered_path: the file's full path on the friend's machine (8-bit, "/" or "\" separated).
    void receive_chat_file(UserInformation_Model peer, UserInformation_Model local, std::string offered_path,
                           std::string save_folder, bool overwrite, bool is_folder, int x, int y);
    void download_share_item(NetShareFile share, std::string save_folder, bool overwrite, int x, int y);
    // True when a chat window was found or made and shown.
    bool open_chat_checked(UserInformation_Model friend_record, int mode);

    // The chat window key, as the chat-window manager keys its windows and messages name their sender: account,
    // instance id, and "_wh" for a store-house chat.
    static std::string chat_key(const UserInformation_Model& friend_record, int mode);

private:
    PeerActions() = default;
    // False when a file of that name exists and the user does not want it overwritten.
    static bool may_write(const std::string& save_folder, const std::string& name, bool overwrite);

    std::shared_ptr<PeerActionsHost> host_;
};
