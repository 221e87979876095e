/*
 * Runs the program's printing, transfer, chat and sharing parts without its main window, driven by
 * text commands. The constructor wires those parts to one network manager and one facade, and
 * handle passes each verb to a method of State, which acts on them and reports through say, one
 * line for each event. Printing, downloads and share changes finish on other threads, so their
 * closing lines come later than the command and may mix with other output. Those threads use State
 * through a plain pointer, so the object has to outlive them.
 */
#include "BedRoads.h"

#include "DynamicLibrary.h"
#include "TextHelpers.h"
#include "core/ShareUpload.h"
#include "core/facade/SYSTEM_DK.h"
#include "core/facade/SystemServices.h"
#include "core/network/ManageNetObj.h"
#include "program/PrintForward.h"
#include "program/TransferReports.h"
#include "messaging/chat/VL_Chitchat_Manage.h"
#include "sharing/shares/ShareRoomRegistry.h"
#include "messaging/transfer_tip/DK_Mytip.h"
#include "messaging/transfer_tip/TipWidgets.h"
#include "peer/ClientAction.h"
#include "print/DevModeSettings.h"
#include "qt/GbkCodec.h"
#include "sharing/shares/ShareNotices.h"
#include "sharing/shares/ShareWorker.h"
#include "sharing/transfers/DK_FTPList.h"
#include "sharing/transfers/TransferStarter.h"
#include "sharing/transfers/TransferTexts.h"
#include "toolkit/C_DKTable.h"
#include "toolkit/C_Table_Button.h"
#include "toolkit/C_Table_Row.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

namespace {

// One line of the driver's output: no line breaks inside.
std::string one_line(std::string text)
{
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

// Turns the program's GBK text into UTF-8 for the output; text that is UTF-8 already must not pass
// through here.
std::string shown(const std::string& gbk_text)
{
    return one_line(from_gbk(gbk_text).toStdString());
}

} // namespace

// Holds what the commands share. The network manager, facade, actions and library are references,
// so their owners must keep them alive for as long as this object and its threads run.
struct BedRoads::State {
    State(ManageNetObj& n, const SYSTEM_DK& f, ClientAction& a, const DynamicLibrary& z, std::string o, std::string b,
          std::function<void(const std::string&)> s)
        : net(n), facade(f), actions(a), zip(z), own(std::move(o)), bind(std::move(b)), say(std::move(s))
    {
    }
    ManageNetObj& net;
    const SYSTEM_DK& facade;
    ClientAction& actions;
    const DynamicLibrary& zip;
    std::string own;
    std::string bind;
    std::function<void(const std::string&)> say;
    DK_FTPList* records = nullptr;
    DK_Mytip* tip = nullptr;
    std::shared_ptr<TransferStarter> starter;
    std::unique_ptr<VL_Chitchat_Manage> chat;
    std::unique_ptr<ShareRoomRegistry> registry;
    std::unique_ptr<ShareWorker> worker;

    // Asks the network manager each time, so a later signed_in call takes effect at once.
    std::string instance() const { return net.my_user_info_copy().instance_id(); }
    void friend_instance(const std::string& argument);
    void print(const std::string& argument);
    void download(const std::string& argument);
    void list_records();
    void list_tip_rows();
    void resume(const std::string& key);
    void list_rows();
    C_DKTable* select_row(int page, const std::string& key);
    void act(const std::string& verb, int page, const std::string& key, void (DK_FTPList::*slot)());
    void share(const std::string& argument);
    void unshare(const std::string& path);
    void reshare(const std::string& argument);
    void post_and_report(std::list<ShareFile> list, std::list<FileShareMsgDataModel> notices, const std::string& what);
    void list_shares(int kind);
};

// Builds the parts in the order they depend on each other: the records window and the floating
// window, the starter, then chat and registry, and last the share worker, whose services call the
// two before it.
BedRoads::BedRoads(ManageNetObj& net, const SYSTEM_DK& facade, ClientAction& actions, const DynamicLibrary& zip,
                   std::string own, std::string bind, std::function<void(const std::string&)> say)
    : state_(std::make_unique<State>(net, facade, actions, zip, std::move(own), std::move(bind), std::move(say)))
{
    // The hooks below keep this reference. It stays valid because State lives on the heap and is
    // not moved.
    State& s = *state_;
    DK_FTPList::Hooks page_hooks;
    page_hooks.set_badge = [](int) {};
    // The records window feeds the floating window's rows, as in the program.
    page_hooks.tip_rows = [&s](std::list<TransferRecord> rows) {
        // The records window is made before the floating one, so rows that arrive in between are
        // dropped here.
        if (s.tip != nullptr)
            s.tip->refresh_rows(std::move(rows));
    };
    // "所在目录" names the path it would open.
    page_hooks.show_in_explorer = [&s](const std::string& path) {
        s.say("folder " + shown(path));
        return true;
    };
    page_hooks.interrupt = [&facade](TransferRecord& record) { record.mark_interrupted(facade); };
    page_hooks.resume = [&facade](const TransferRecord& record) { record.resume(facade); };
    page_hooks.start_rerun = [] {};
    s.records = new DK_FTPList(&net, page_hooks, nullptr);

    DK_Mytip::Hooks tip_hooks;
    tip_hooks.show_main_window = [] {};
    s.tip = new DK_Mytip(&net, tip_hooks);
    TransferStarter::Hooks starter_hooks;
    // "Never" remembered: no auto-sync question.
    starter_hooks.remembered_choice = [] { return 1; };
    starter_hooks.start = [&facade](const VL_File_Transfer_Data& job, const std::string& key) {
        // Whether the transfer started is all that is passed on: a null result from the facade
        // becomes false.
        return facade.file_send_or_recv(job.local_ip().c_str(), job.local_instance().c_str(), job.peer_ip().c_str(),
                                        job.peer_instance().c_str(), job.text3().c_str(), job.text4().c_str(),
                                        job.text5().c_str(), job.text6().c_str(), job.flag1(), job.flag2(),
                                        job.type(), key.c_str(), nullptr, 0)
               != nullptr;
    };
    s.starter = std::make_shared<TransferStarter>(&net, starter_hooks);

    ClientAction::NewsCalls news;
    // The news calls hold their own copy of say and no reference to State.
    news.deliver_chat = [say = s.say](dk_Chitchat_MSG message) {
        say("chat " + std::to_string(message.kind()) + " " + message.sender_key() + " " + shown(message.text()));
    };
    news.reload_friend_shares = [say = s.say](int code) { say("reloadshares " + std::to_string(code)); };
    actions.set_news_calls(news);

    s.chat = std::make_unique<VL_Chitchat_Manage>(ChatConnectionCalls::of(facade));
    ShareRoomRegistry::Services rooms;
    rooms.server_shares = [&s](const std::string& account, const std::string& machine_key) {
        // An incomplete answer becomes nullopt, so the registry can tell a failed request from an
        // account that has no shares.
        bool complete = false;
        std::list<NetShareFile> shares = s.facade.get_share_list(account, machine_key, 1, s.net, &complete);
        return complete ? std::optional<std::list<NetShareFile>>(std::move(shares)) : std::nullopt;
    };
    rooms.local_shares = [&net](const std::string& account) { return net.find_share_files(account); };
    rooms.add_followers = [&facade](ShareFile entry, ShareFile wanted) {
        return facade.add_share_followers(std::move(entry), std::move(wanted));
    };
    rooms.upload = [&facade](const ShareFile& share, const std::string& machine_key) {
        return share_upload_request(share, machine_key, facade);
    };
    rooms.delete_on_server = [&facade](const ShareFile& share) { return facade.delete_share_on_server(share); };
    rooms.reload_page = [](ShareRoomRegistry::Page, int) {};
    rooms.identity = [&net](std::string& account, std::string& instance_id) {
        // False means there is no identity to work with: nobody is signed in, or the account is
        // empty. The second case is found only after both outputs have been filled, so a caller
        // must go by the result.
        if (!net.is_signed_in())
            return false;
        const UserInformation_Model me = net.my_user_info_copy();
        account = me.account();
        instance_id = me.instance_id();
        return !account.empty();
    };
    // Always a null client: the registry works without a chat room here.
    rooms.room_client = [] { return std::shared_ptr<ChatRoomClient>(); };
    rooms.trace = [say = s.say](const std::string& line) { say("trace " + line); };
    s.registry = std::make_unique<ShareRoomRegistry>(rooms);

    // Starts from the program's own services and replaces the ones below, so whatever is not named
    // here runs as in the program.
    ShareWorker::Services services = ShareWorker::Services::program(&net);
    // Looks up the registry through State when it is called; it was created above, before the
    // worker that uses it.
    services.align = [&s] { s.registry->reload_shares(); };
    services.machines = [&facade](const std::string& account) {
        // The facade writes its answer into this zero-filled buffer of 64 KiB. The account is cut
        // to 1024 bytes, and the answer is then shortened to its first NUL, looking at no more
        // than 65535 bytes.
        std::string reply(65536, '\0');
        facade.get_user_all_mac(account.substr(0, 1024).c_str(), &reply[0]);
        reply.resize(::strnlen(reply.data(), reply.size() - 1));
        return reply;
    };
    services.fill_user = nullptr;
    // Notices to friends go out as chat messages through the queue made above.
    services.send = [&s](const UserInformation_Model& sender, const UserInformation_Model& receiver,
                         const std::string& text, int kind) { s.chat->queue_message(sender, receiver, text, kind); };
    services.followers = [&facade](const VL_WareHouse_Follower_Data& record) {
        facade.add_store_house_sync_folder_follower(record);
    };
    s.worker = std::make_unique<ShareWorker>(services);
}

BedRoads::~BedRoads() = default;

// Kept apart from the constructor, so a driver chooses whether transfer reports are installed.
// Their balloons become output lines.
void BedRoads::install_reports()
{
    State& s = *state_;
    TransferReports::Services services;
    services.balloon = [say = s.say](const std::string& title, const std::string& text) {
        say("balloon " + shown(title) + "|" + shown(text));
    };
    // Captures the facade itself and not State, as the installed reports are handed over and kept
    // elsewhere.
    services.interrupt = [&facade = s.facade](TransferRecord& entry) { entry.mark_interrupted(facade); };
    TransferReports::install(std::make_unique<TransferReports>(&s.net, services));
}

// Completes the record of the user already held by the network manager: the instance, the bound
// address and the network key. Other fields, the account among them, stay as they were. Commands
// that use the instance, such as download and shares, need this first.
void BedRoads::signed_in(const std::string& instance_id)
{
    UserInformation_Model me = state_->net.my_user_info_copy();
    me.set_instance_id(instance_id);
    me.set_ip(state_->bind);
    me.set_network_key(kNetworkKey);
    state_->net.set_my_user_info(me);
}

// Returns false only for a verb it does not know, so the caller can try it elsewhere. A known verb
// gives true even when its work fails; failure shows in the output lines.
bool BedRoads::handle(const std::string& verb, const std::string& argument)
{
    State& s = *state_;
    if (verb == "friend")
        s.friend_instance(argument);
    else if (verb == "spoolroot")
        s.say("spoolroot " + PrintForward::default_spool_root().toStdString());
    else if (verb == "print")
        s.print(argument);
    else if (verb == "download")
        s.download(argument);
    else if (verb == "records")
        s.list_records();
    else if (verb == "tip")
        s.list_tip_rows();
    else if (verb == "reconnect")
        s.resume(argument);
    else if (verb == "rows")
        s.list_rows();
    else if (verb == "pause" || verb == "cancel")
        s.act(verb, transfer_texts::InProgress, argument, &DK_FTPList::deletes_I);
    else if (verb == "delete")
        s.act(verb, transfer_texts::Received, argument, &DK_FTPList::deletes_R);
    else if (verb == "folder")
        s.act(verb, transfer_texts::Received, argument, &DK_FTPList::open_R);
    else if (verb == "share")
        s.share(argument);
    else if (verb == "unshare")
        s.unshare(argument);
    else if (verb == "reshare")
        s.reshare(argument);
    else if (verb == "shares")
        s.list_shares(std::atoi(argument.c_str()));
    else
        return false;
    return true;
}

// Takes "account instance ip" and enters a signed-in friend, so that a peer can be found without a
// server.
void BedRoads::State::friend_instance(const std::string& argument)
{
    std::istringstream in(argument);
    std::string account, instance_id, ip;
    in >> account >> instance_id >> ip;
    UserInformation_Model entry;
    entry.set_account(account);
    entry.set_instance_id(instance_id);
    entry.set_ip(ip);
    entry.set_state(1);
    entry.set_network_key(kNetworkKey);
    // The lock covers both the removal and the insertion, so no other thread that takes it sees
    // the list without the friend.
    net.lock_friend_list();
    std::list<UserInformation_Model>& friends = net.friend_list();
    // An entry with the same account and instance is replaced, so repeating the command with a new
    // address updates it. The same account on another instance is kept.
    friends.remove_if([&](const UserInformation_Model& e) {
        return e.account() == account && e.instance_id() == instance_id;
    });
    friends.push_back(entry);
    net.unlock_friend_list();
    say("friend " + account + " " + instance_id);
}

// Takes "owner printer document folder pages copies", split at white space, so no field may
// contain a blank. Without the last two, pages stays 0 and copies 1.
void BedRoads::State::print(const std::string& argument)
{
    std::istringstream in(argument);
    std::string owner, printer, document, folder;
    int pages = 0, copies = 1;
    in >> owner >> printer >> document >> folder >> pages >> copies;
    // Starts from the program's calls and replaces those that need this object's facade, library
    // or output.
    PrintForward::Calls calls = PrintForward::program();
    calls.connect = [this](const std::string& address, const std::string& peer_id) {
        return PrintForward::connect_with(facade, address, peer_id);
    };
    calls.compress = [this](const QString& from, const QString& to) {
        // Named variables keep the UTF-16 text alive while the library reads it through the
        // pointers.
        const std::u16string source = from.toStdU16String();
        const std::u16string target = to.toStdU16String();
        return zip_succeeded(zip_compress(zip, source.c_str(), target.c_str(), 1));
    };
    // Intermediate balloons use the same title as the final one, so a reader of the output sees
    // them as one sequence.
    calls.balloon = [say = say](const std::string& text) { say("balloon 打印机|" + shown(text)); };
    calls.log = [say = say](const std::string& text) { say("printlog " + shown(text)); };
    // Trace lines are UTF-8 already.
    calls.trace = [say = say](const std::string& line) { say("trace " + one_line(line)); };
    Printfer_model job(printer, owner, to_gbk(QString::fromStdString(document)));
    job.set_text3(to_gbk(QString::fromStdString(folder)) + "/");
    // Passed on as given; the pages are not counted from the document.
    job.set_value(pages);
    std::string settings = DevModeSettings::make(
        {{DevModeSettings::dmCopies, static_cast<int16_t>(copies)}, {DevModeSettings::dmOrientation, 2}});
    // The settings' own size field: the whole DEVMODEW without driver extra bytes.
    settings[68] = static_cast<char>(220);
    // The print thread of the program: detached, one per job.
    std::thread([this, calls, job, settings, document] {
        // Works on copies of the job, calls and settings, since the command has returned by now.
        // The reason is reported before the "print done" line, so that line marks the end of this
        // job's own output.
        const PrintForward::Outcome outcome =
            PrintForward(&net, calls, PrintForward::default_spool_root()).run(job, settings);
        say("balloon 打印机|" + shown(outcome.reason));
        say("print done " + document);
    }).detach();
}

// Takes "ip peer account path folder" and fetches the path from that peer into the folder. The
// paths go into the job as they were typed, without conversion to GBK.
void BedRoads::State::download(const std::string& argument)
{
    std::istringstream in(argument);
    std::string ip, peer_id, account, path, folder;
    in >> ip >> peer_id >> account >> path >> folder;
    VL_File_Transfer_Data job;
    // The local side comes from the bound address and the current instance, so signed_in has to
    // have run before.
    job.set_local_ip(bind);
    job.set_local_instance(instance());
    job.set_peer_ip(ip);
    job.set_peer_instance(peer_id);
    job.set_text3(folder);
    job.set_text4(path);
    job.set_text5(own);
    job.set_text6(account);
    job.set_type(200);
    // The starter's worker; the new record is the last one for this path.
    std::thread([this, job, path] {
        // The record is looked up only after run has returned, as the starter is what adds it.
        starter->run(job);
        std::string key;
        net.lock_transfer_list();
        // There is no early exit, so the last match wins: if the same path was fetched before, the
        // older record's key is overwritten. With no match the key stays empty, and the line reads
        // "download " with nothing after it.
        for (const TransferRecord& record : net.transfer_list())
            if (record.get_transfer_data().text4() == path)
                key = record.key();
        net.unlock_transfer_list();
        say("download " + key);
    }).detach();
}

// Reports each record as "key:state:percent:speed;", for example "k1:2:40:1 MB/s;". The text is
// built under the lock and written after it is released, so slow output does not hold up the
// transfers.
void BedRoads::State::list_records()
{
    std::string list;
    net.lock_transfer_list();
    for (const TransferRecord& r : net.transfer_list())
        list += r.key() + ":" + std::to_string(r.state()) + ":" + std::to_string(r.percent()) + ":" +
                shown(r.speed_text()) + ";";
    net.unlock_transfer_list();
    say("records " + list);
}

// The refresh comes first because the floating window has no source of its own: its rows arrive
// through the records window's tip_rows hook.
void BedRoads::State::list_tip_rows()
{
    records->mRefresh();
    std::string list;
    for (DK_Tip_row* row : tip->rows())
        list += one_line((row->name_label()->text() + "|" + row->percent_label()->text() + "|" +
                          row->speed_label()->text()).toStdString()) + ";";
    say("tip " + list);
}

// Continues an interrupted transfer as a user would: the row is selected and the page's reconnect
// slot run, which acts on the selection.
void BedRoads::State::resume(const std::string& key)
{
    records->mRefresh();
    C_DKTable* table = records->table(transfer_texts::InProgress);
    for (C_Table_Row* row : table->rows()) {
        if (row->transfer().key() == key) {
            table->slot_clickIDrow(row->id());
            records->reconnect();
            say("resumed " + key);
            // At most one row is resumed; leaving here also keeps the "none" line for keys that
            // were not found.
            return;
        }
    }
    say("resumed none");
}

// "rows <page>:<key>/<shown buttons, '+' between>,...;" for the three pages in row order.
void BedRoads::State::list_rows()
{
    // Refreshes first, so the rows reflect the transfer list as it is now.
    records->mRefresh();
    std::string list;
    for (int page = 0; page < 3; ++page) {
        list += std::to_string(page) + ":";
        for (C_Table_Row* row : records->table(page)->rows()) {
            std::string buttons;
            for (QWidget* action : row->actions()) {
                auto* button = qobject_cast<C_Table_Button*>(action);
                // Widgets in the action column that are not buttons are skipped. isHidden reports
                // only a button that was itself hidden, so the result is right even while the page
                // is not on the screen.
                if (button != nullptr && !button->isHidden())
                    buttons += (buttons.empty() ? "" : "+") + one_line(button->text().toStdString());
            }
            // A row without shown buttons still appears, as its key and a bare slash.
            list += row->transfer().key() + "/" + buttons + ",";
        }
        list += ";";
    }
    say("rows " + list);
}

// Finds the row by its transfer's key and selects it through the slot a click uses. The rows are
// refreshed first, so a transfer that has just moved to another page is found there. Null means
// that the page has no such row, and the selection is then left alone.
C_DKTable* BedRoads::State::select_row(int page, const std::string& key)
{
    records->mRefresh();
    C_DKTable* table = records->table(page);
    for (C_Table_Row* row : table->rows()) {
        if (row->transfer().key() == key) {
            table->slot_clickIDrow(row->id());
            return table;
        }
    }
    return nullptr;
}

// The row's button as a click would run it: the row selected, then the page's slot.
void BedRoads::State::act(const std::string& verb, int page, const std::string& key, void (DK_FTPList::*slot)())
{
    // Without a row the slot must not run, as it would act on whatever was selected before.
    if (select_row(page, key) == nullptr) {
        say(verb + " none");
        return;
    }
    (records->*slot)();
    // Says that the slot has returned; the effect on the transfer is seen through the records and
    // rows commands.
    say(verb + " " + key);
}

// Takes "path grants" and shares the folder under the own account. Grants are "account:right"
// pairs joined by commas: "ann:2,bob:1" gives two permissions, with rights 2 and 1.
void BedRoads::State::share(const std::string& argument)
{
    std::istringstream in(argument);
    std::string path, grants_text;
    in >> path >> grants_text;
    const QString folder = QString::fromStdString(path);
    DK_Files entry;
    const std::string name = to_gbk(QFileInfo(folder).fileName());
    entry.set_name(name);
    // The path is stored with native separators and in GBK. The unshare and reshare commands
    // convert their argument in the same way, as they find the share by comparing this text.
    entry.set_path(to_gbk(QDir::toNativeSeparators(folder)));
    entry.set_type_text(to_gbk(QStringLiteral("文件夹")));
    entry.set_kind(3);
    std::vector<FilePermission> grants;
    // A grant without a number, such as "ann", gets right 0, because toInt gives 0 for an empty
    // text.
    for (const QString& grant : QString::fromStdString(grants_text).split(',', Qt::SkipEmptyParts))
        grants.emplace_back(grant.section(':', 0, 0).toStdString(), grant.section(':', 1, 1).toInt());
    ShareFile share;
    share.set_file(entry);
    share.set_permissions(grants);
    share.set_owner_email(own);
    // The change is made on a copy taken under the lock. The live list is not touched here; the
    // worker receives the complete new list.
    net.lock_share_file_list();
    std::list<ShareFile> list = net.share_file_list();
    net.unlock_share_file_list();
    list.push_back(share);
    // As the share dialog's confirmation does: the whole list and the friends' notices to the worker.
    share_notices::Outcome outcome =
        share_notices::for_new_share(share.permissions(), name, entry.get_path(), QFileInfo(folder).isDir() ? "1" : "0");
    post_and_report(std::move(list), std::move(outcome.notices), "share done " + share.share_id());
}

// Withdraws the own share of this path. When there is none, the unchanged list is still posted,
// without notices, and the closing line is the same.
void BedRoads::State::unshare(const std::string& path)
{
    const std::string wanted = to_gbk(QDir::toNativeSeparators(QString::fromStdString(path)));
    net.lock_share_file_list();
    std::list<ShareFile> list = net.share_file_list();
    net.unlock_share_file_list();
    // As the browser's withdrawal does: only an own share, one notice per grant.
    std::list<FileShareMsgDataModel> notices;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->owner_email() == own && it->file().get_path() == wanted) {
            // The notices are made before the erase, which destroys the entry they are made from.
            notices = share_notices::for_withdrawal(it->permissions(), it->file().get_name());
            list.erase(it);
            // Leaves the loop at once, as the iterator is no longer valid after the erase.
            break;
        }
    }
    post_and_report(std::move(list), std::move(notices), "unshare done");
}

// Takes "path grants" like the share command, but the given grants replace the old ones: a friend
// who is not named again loses the share. A path that is not shared posts the list unchanged and
// without notices.
void BedRoads::State::reshare(const std::string& argument)
{
    std::istringstream in(argument);
    std::string path, grants_text;
    in >> path >> grants_text;
    const QString folder = QString::fromStdString(path);
    const std::string wanted = to_gbk(QDir::toNativeSeparators(folder));
    std::vector<FilePermission> grants;
    for (const QString& grant : QString::fromStdString(grants_text).split(',', Qt::SkipEmptyParts))
        grants.emplace_back(grant.section(':', 0, 0).toStdString(), grant.section(':', 1, 1).toInt());
    net.lock_share_file_list();
    std::list<ShareFile> list = net.share_file_list();
    net.unlock_share_file_list();
    // As the share dialog's confirmation in its change mode does: the own share's grants replaced, the friends
    // told what changed for each of them.
    share_notices::Outcome outcome;
    for (ShareFile& share : list) {
        if (share.owner_email() == own && share.file().get_path() == wanted) {
            // Compares the old grants with the new, so it has to run before set_permissions
            // overwrites the old ones.
            outcome = share_notices::for_change(share.permissions(), grants, share.file().get_name(), wanted,
                                                QFileInfo(folder).isDir() ? "1" : "0");
            share.set_permissions(grants);
            break;
        }
    }
    post_and_report(std::move(list), std::move(outcome.notices), "reshare done");
}

// Hands the worker the whole list of shares together with the notices for the friends, and reports
// when it is done.
void BedRoads::State::post_and_report(std::list<ShareFile> list, std::list<FileShareMsgDataModel> notices,
                                      const std::string& what)
{
    // Only the list and the notices are filled in; the job's other fields keep their defaults.
    ShareWorker::Job work;
    work.shares = std::move(list);
    work.notices = std::move(notices);
    worker->post(std::move(work));
    std::thread([this, what] {
        // The wait has its own thread, so the driver can take further commands meanwhile. It ends
        // when the worker is idle, so work posted shortly afterwards can delay this line too.
        // After 60 seconds without idling, the "stuck" line takes the place of the expected one.
        say(worker->wait_idle(std::chrono::seconds(60)) ? what : "share worker stuck");
    }).detach();
}

// Asks the server for the own account's shares on this machine, whose key is the second part of
// the instance between bars. The kind is passed through as a number, and text that is not a number
// counts as 0.
void BedRoads::State::list_shares(int kind)
{
    bool complete = false;
    const std::list<NetShareFile> shares =
        facade.get_share_list(own, second_bar_field(instance()), kind, net, &complete);
    std::string list;
    for (const NetShareFile& share : shares)
        list += share.owner_email() + "|" + shown(share.file().get_path()) + "|" + std::to_string(share.right()) + ";";
    // The leading 1 or 0 tells whether the answer was complete: "shares 1 " means that there are
    // none, while "shares 0 " means that the list cannot be relied on.
    say(std::string("shares ") + (complete ? "1 " : "0 ") + list);
}
