// The program's default wiring of the pages and services that carry a static program(): what each is wired to
// is known here, at the top of the program, so that no page's source includes the pages and services it is
// wired to. Tests give each class services of their own instead.

#include "core/DOWN_URL_FILE.h"
#include "core/PeerActions.h"
#include "core/ProgramShell.h"
#include "core/ProgramStatics.h"
#include "core/Prompts.h"
#include "core/SystemHelpers.h"
#include "core/UserModelCache.h"
#include "core/facade/FacadeBuffers.h"
#include "core/facade/SYSTEM_DK.h"
#include "core/facade/SystemServices.h"
#include "messaging/chat/Chitchat_Manage.h"
#include "messaging/chat/VL_Chitchat_Manage.h"
#include "messaging/discussion/DiscussionServices.h"
#include "messaging/rooms/ChatRoomClient.h"
#include "sharing/shares/ShareRoomRegistry.h"
#include "messaging/rooms/VL_NetShare_Chitchat_Manage.h"
#include "core/network/ManageNetObj.h"
#include "printing/PrinterVerificationDataDriver.h"
#include "printing/pages/DK_PrintShareFrom.h"
#include "printing/pages/DK_PrintfFrom.h"
#include "qt/DK_Stting.h"
#include "sharing/shares/ShareWorker.h"
#include "sharing/SharingPrompt.h"
#include "sharing/pages/Middle_Left_Addfriend.h"
#include "sharing/pages/Middle_Left_ShareFile_List.h"
#include "sharing/pages/Share_Table.h"
#include "sharing/pages/VL_Notice_Centre.h"
#include "storehouse/VL_Warehouse_Model.h"
#include "toolkit/DesktopOpen.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>
#include <cstdio>
#include <memory>

// Builds a fresh set of services on each call. Apart from desktop, the members are lambdas without
// captures that look up the current network or a shared instance when they run, so a set built
// before the network exists starts to work once there is one.
DiscussionServices DiscussionServices::program()
{
    DiscussionServices services;
    // Without a network the caller gets an empty record rather than an error, so an empty account
    // here means that nobody is known yet.
    services.own_user = [] {
        ManageNetObj* net = ProgramShell::current_network();
        return net ? net->my_user_info_copy() : UserInformation_Model();
    };
    // The account already in the record is the lookup key and the same record receives the result,
    // so the caller must set the account first.
    services.fill_user = [](UserInformation_Model& user) { UserModelCache::instance().get_user(user.account(), user); };
    services.load_followers = [](ShareFile& share) { return SYSTEM_DK().load_share_followers(share); };
    // Both ids are cut to their first 1024 bytes before the call. Position 0 is valid even in an
    // empty string, so substr cannot throw here.
    services.set_discussion = [](const std::string& account, const std::string& share_id, int value) {
        return SYSTEM_DK().set_share_discussion(account.substr(0, 1024), share_id.substr(0, 1024), value);
    };
    services.registry = [] { return ShareRoomRegistry::instance(); };
    // The room client always signs in as the signed-in user, whoever asks for it first.
    services.room_client = [] { return ChatRoomClient::instance(); };
    // With no sender instance the message is dropped and the caller is not told.
    services.queue_message = [](const dk_Chitchat_MSG& message) {
        if (VL_NetShare_Chitchat_Manage* sender = VL_NetShare_Chitchat_Manage::instance())
            sender->queue_discussion_message(message);
    };
    services.show_in_explorer = [](const std::string& path) { return ::show_in_explorer(path); };
    // The dialog blocks until the user answers, and a cancelled dialog returns an empty string
    // that the caller must treat as no choice.
    services.pick_folder = [](QWidget* parent) {
        return QFileDialog::getExistingDirectory(parent, QStringLiteral("另存为"), QString(),
                                                 QFileDialog::ShowDirsOnly);
    };
    // Only starts the download and returns nothing; progress is asked for through
    // avatar_downloading. Without a network the request is dropped.
    services.fetch_avatar = [](const QString& address) {
        ManageNetObj* net = ProgramShell::current_network();
        if (net)
            (new DOWN_URL_FILE(net))->downloadFile(address);
    };
    // A missing network counts as not downloading.
    services.avatar_downloading = [](const QString& address) {
        ManageNetObj* net = ProgramShell::current_network();
        return net && net->is_downloading(address);
    };
    // This one is a value read now, not a lambda, so a later change of screen layout does not
    // reach services that were already built.
    services.desktop = ProgramShell::current() != nullptr ? ProgramShell::current()->available_area() : QRect();
    // QRect() is null, so a missing shell and a shell that reports a null area both end at the
    // primary screen's area without taskbars.
    if (services.desktop.isNull())
        services.desktop = QGuiApplication::primaryScreen()->availableGeometry();
    return services;
}

// Unlike the other sets, this one is tied to the network object passed in and not to the current
// one. The lambdas keep the bare pointer and test it only for null, so the object must outlive the
// services and their copies.
ShareWorker::Services ShareWorker::Services::program(ManageNetObj* net)
{
    Services services;
    // No network gives false, the same answer as a replacement that failed.
    services.save = [net](const std::list<ShareFile>& shares) {
        return net != nullptr && net->replace_share_files(shares);
    };
    // Without a registry there are no rooms to bring in line, and the step is skipped.
    services.align = [] {
        if (ShareRoomRegistry* registry = ShareRoomRegistry::instance())
            registry->reload_shares();
    };
    services.own = [net] { return net != nullptr ? net->my_user_info_copy() : UserInformation_Model(); };
    // The reply goes through a heap buffer of fixed size. The first byte is cleared beforehand, so
    // a call that writes nothing yields an empty string; the last byte is cleared afterwards, so
    // the result ends within the buffer and holds at most kReplySize - 1 bytes.
    services.machines = [](const std::string& account) {
        auto reply = std::make_unique<ReplyBuffer>();
        reply->text[0] = '\0';
        SYSTEM_DK().get_user_all_mac(account.substr(0, 1024).c_str(), reply->text);
        reply->text[kReplySize - 1] = '\0';
        return std::string(reply->text);
    };
    services.fill_user = [](UserInformation_Model& user) {
        UserModelCache::instance().get_user(user.account(), user);
    };
    services.send = [](const UserInformation_Model& sender, const UserInformation_Model& receiver,
                       const std::string& text, int kind) {
        VL_Chitchat_Manage::instance().queue_message(sender, receiver, text, kind);
    };
    services.followers = [](const VL_WareHouse_Follower_Data& record) {
        SYSTEM_DK().add_store_house_sync_folder_follower(record);
    };
    return services;
}

Share_Table::Services Share_Table::Services::program()
{
    Services s;
    s.own_record = [] {
        ManageNetObj* net = ProgramShell::current_network();
        return net != nullptr ? net->my_user_info_copy() : UserInformation_Model();
    };
    // False with no network leaves out untouched. Otherwise out is replaced in any case, and the
    // return value tells whether the list is whole, so a caller must not take a list that came
    // with false as complete.
    s.server_friend_shares = [](const std::string& account, const std::string& key, std::list<NetShareFile>& out) {
        ManageNetObj* net = ProgramShell::current_network();
        if (net == nullptr)
            return false;
        // Starts as false, so the list counts as whole only if the call says so.
        bool whole = false;
        out = SYSTEM_DK().get_share_list(account, key, 0, *net, &whole);
        return whole;
    };
    s.is_friend_machine = [](const std::string& key) {
        ManageNetObj* net = ProgramShell::current_network();
        return net != nullptr && net->is_friend_machine(key);
    };
    // The result of the lookup is not tested: an empty nickname, whether the user is unknown or
    // has none, gives the account itself, so the page has a text to show for any account that is
    // not empty.
    s.nickname_of = [](const std::string& account) {
        UserInformation_Model user;
        UserModelCache::instance().get_user(account, user);
        return user.nickname().empty() ? account : user.nickname();
    };
    // Reduces the warehouse records to the three fields the page needs, in the order the model
    // returns them, so the page does not depend on the model's record type.
    s.sync_folders = [](const std::string& account) {
        std::vector<ShareSyncFolder> folders;
        for (const StoreSyncFolderRecord& folder : VL_Warehouse_Model::instance().sync_folders_of(account))
            folders.push_back({folder.local_path(), folder.machine_key(), folder.reference_text()});
        return folders;
    };
    s.sync_rooms = [](const std::list<NetShareFile>& own, const std::list<NetShareFile>& friends) {
        ShareRoomRegistry::instance()->sync_rooms(own, friends);
    };
    s.close_orphan_discussions = [](const std::list<NetShareFile>& listed) {
        Chitchat_Manage::instance()->close_orphan_discussions(listed);
    };
    s.open_discussion = [](const NetShareFile& share) { Chitchat_Manage::instance()->open_discussion(share); };
    s.download = [](const NetShareFile& share, const std::string& folder, bool overwrite, int x, int y) {
        PeerActions::instance().download_share_item(share, folder, overwrite, x, y);
    };
    // An empty record stands for no network, so callers test the account before they use the
    // result.
    s.friend_by_machine = [](const std::string& key) {
        ManageNetObj* net = ProgramShell::current_network();
        return net != nullptr ? net->friend_by_machine(key) : UserInformation_Model();
    };
    s.friend_by_account = [](const std::string& account) {
        ManageNetObj* net = ProgramShell::current_network();
        return net != nullptr ? net->friend_by_account(account) : UserInformation_Model();
    };
    s.open_chat = [](const UserInformation_Model& friend_record, int kind) {
        PeerActions::instance().open_chat_checked(friend_record, kind);
    };
    s.show_in_explorer = [](const std::string& path) { ::show_in_explorer(path); };
    // Picks the folder in three steps. With no network or no setting object, a temporary DK_Stting
    // supplies the default; with a setting whose folder is empty, that setting supplies its own
    // default; otherwise the folder the user chose is taken.
    s.download_folder = [] {
        ManageNetObj* net = ProgramShell::current_network();
        DK_Stting* setting = net != nullptr ? net->get_setting() : nullptr;
        if (setting == nullptr)
            return DK_Stting().default_download_dir();
        return setting->download_dir().isEmpty() ? setting->default_download_dir() : setting->download_dir();
    };
    // Page 0 is also the answer when there is no shell, so 0 alone does not prove that a page is
    // showing.
    s.current_page = [] {
        ProgramShell* shell = ProgramShell::current();
        return shell != nullptr ? shell->current_page() : 0;
    };
    s.switch_page = [](int page) {
        if (ProgramShell* shell = ProgramShell::current())
            shell->show_page(page);
    };
    s.tell = [](const QString& text) { show_prompt({QStringLiteral("提示"), text, false}); };
    // The pointer is fetched once, here, whereas DiscussionServices asks for the registry on each
    // call. The registry therefore has to be available when this set is built.
    s.registry = ShareRoomRegistry::instance();
    return s;
}

Middle_Left_ShareFile_List::Services Middle_Left_ShareFile_List::Services::program()
{
    Services s;
    // The result can be null, and it is looked up anew on each call, so callers should test it and
    // not keep it.
    s.setting = []() -> DK_Stting* {
        ManageNetObj* net = ProgramShell::current_network();
        return net != nullptr ? net->get_setting() : nullptr;
    };
    s.switch_page = [](int page) {
        if (ProgramShell* shell = ProgramShell::current())
            shell->show_page(page);
    };
    // The limit counts UTF-16 units of the QString, not bytes as the std::string limits above do.
    s.open_folder = [](const QString& folder) { open_file_with_desktop(folder.left(1024), nullptr); };
    return s;
}

VL_Notice_Centre::Services VL_Notice_Centre::Services::program()
{
    Services s;
    // The request comes in by value, so it can be moved on without touching the caller's own
    // object.
    s.deal_auth = [](PrinterAuthRequest request) {
        return PrinterVerificationDataDriver::instance()->deal_auth(std::move(request));
    };
    // Without a shell nothing is refreshed, and the code is not kept for later.
    s.refresh = [](int code) {
        if (ProgramShell* shell = ProgramShell::current())
            shell->request_data_refresh(code);
    };
    s.switch_page = [](int page) {
        if (ProgramShell* shell = ProgramShell::current())
            shell->show_page(page);
    };
    return s;
}

Middle_Left_Addfriend::Services Middle_Left_Addfriend::Services::program()
{
    Services s;
    s.own_record = [] {
        ManageNetObj* net = ProgramShell::current_network();
        return net != nullptr ? net->my_user_info_copy() : UserInformation_Model();
    };
    // The page receives its own copy of the list, so it can walk it while the network's list
    // changes. No network gives an empty list, which looks the same as having no friends.
    s.friend_list = [] {
        std::list<UserInformation_Model> copy;
        ManageNetObj* net = ProgramShell::current_network();
        if (net != nullptr)
            net->copy_friend_list(copy);
        return copy;
    };
    s.send = [](const std::string& own, const std::string& to, const std::string& message) {
        return SYSTEM_DK().send_add_friend(own, to, message, 1);
    };
    // The usage count lives in the shell; without one the request goes uncounted, while sending it
    // through send does not depend on the shell.
    s.count_request = [] {
        if (ProgramShell* shell = ProgramShell::current())
            shell->count_usage(ProgramShell::Usage::FriendRequest);
    };
    s.tell = [](const QString& text) { show_prompt({QStringLiteral("提示"), text, false}); };
    // The friends' page belongs to the main window, which sets refresh_friends when it builds this page.
    s.switch_page = [](int page) {
        if (ProgramShell* shell = ProgramShell::current())
            shell->show_page(page);
    };
    // The address is converted to UTF-16 because the call takes wide text, and it is opened on
    // another thread so the page does not wait for the browser.
    s.open_site = [] { shell_execute_in_thread(QString::fromStdString(web_base_address).toStdU16String(), u"open"); };
    return s;
}

DK_PrintShareFrom::Services DK_PrintShareFrom::Services::program()
{
    Services s;
    // May return null before the network exists, so the window has to test it on each use.
    s.network = [] { return ProgramShell::current_network(); };
    s.find_user = [](const std::string& account, UserInformation_Model& out) {
        return UserModelCache::instance().get_user(account, out);
    };
    s.inform = [](const QString& text) { sharing_prompt::inform(text); };
    // The page pointer comes from the caller and may be null, in which case there is nothing to
    // reload.
    s.reload_page = [](DK_PrintfFrom* page) {
        if (page != nullptr)
            page->start_refresh_thread();
    };
    return s;
}

