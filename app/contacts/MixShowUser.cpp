/*
 * Shows the friend table with its context menu and turns the user's choices into chats, friend
 * requests and deletions. Signals of the table and the menu's actions lead to handlers that read
 * the table's current selection when they run, so no record is passed along. Deleting a friend and
 * answering a request end in start_friend_worker, which runs one process-wide callback on a
 * detached thread. A refresh is only passed on to the page, which later calls reload_table here.
 */
#include "contacts/MixShowUser.h"

#include "contacts/FriendTable.h"
#include "contacts/NetWorkFrom.h"
#include "core/PeerActions.h"
#include "core/ProgramShell.h"
#include "core/network/ManageNetObj.h"
#include "qt/DebugStream.h"
#include "qt/GbkCodec.h"
#include "toolkit/My_button.h"
#include "core/WindowPlacement.h"

#include <QAbstractButton>
#include <QAction>
#include <QContextMenuEvent>
#include <QGridLayout>
#include <QMenu>
#include <QMessageBox>
#include <QVBoxLayout>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

std::mutex& worker_mutex()
{
    static std::mutex m;
    return m;
}

// Shared by the panes of the process and empty until set_friend_worker fills it. Every access
// holds worker_mutex, since a reader could otherwise copy a callback that is being replaced.
MixShowUser::FriendWorker& worker_slot()
{
    static MixShowUser::FriendWorker w;
    return w;
}

} // namespace

One_Bar::One_Bar(int id, const QString& picture, QWidget* parent)
    : QWidget(parent)
    , id_(id)
{
    setFixedSize(81, 30);
    button_ = new My_button(3, this);
    button_->set_image_file(picture);
    button_->move(0, 0);
    connect(button_, &My_button::clicked, this, [this] { emit signal_select(id_); });
}

void One_Bar::show_frame(int n) { button_->show_frame(n); }
void One_Bar::set_clickable(bool on) { button_->set_clickable(on); }

Friend_Bar::Friend_Bar(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_StyledBackground, true);
    setObjectName(QStringLiteral("Friend_Bar"));
    setStyleSheet(QStringLiteral("#Friend_Bar{background:url(:/images/friendlist/sys_friendlist_bar_bg.png);}"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    const int widths[] = {10, 80, 80, 80};
    for (int c = 0; c < 4; ++c)
        grid->setColumnMinimumWidth(c, widths[c]);
    grid->setColumnStretch(4, 1);
    tab_ = new One_Bar(1, QStringLiteral(":/images/friendlist/sys_friendlist_bar_bg_A.png"), this);
    tab_->show_frame(3);
    tab_->set_clickable(false);
    grid->addWidget(tab_, 0, 1, Qt::AlignBottom);
    connect(tab_, &One_Bar::signal_select, this, &Friend_Bar::slot_click_id);
}

ParentShowUser::ParentShowUser(ProgramShell* shell, NetWorkFrom* page, ManageNetObj* net)
    : shell_(shell)
    , page_(page)
    , net_(net)
{
    build_table();
}

// A manager given to the constructor wins over the shell's. The result is null when there is
// neither, so callers test it before use.
ManageNetObj* ParentShowUser::network() const
{
    if (net_ != nullptr)
        return net_;
    return shell_ != nullptr ? shell_->network() : nullptr;
}

// Runs in the base constructor, so table_ already exists when MixShowUser's constructor connects
// to its signals. The table gets the manager that network() finds at this moment.
void ParentShowUser::build_table()
{
    box_ = new QVBoxLayout(this);
    box_->setContentsMargins(0, 0, 0, 0);
    box_->setSpacing(0);
    table_ = new Friend_Table(this, network());
    box_->addWidget(table_);
}

void ParentShowUser::reload_table() { table_->start_fill(0); }

MixShowUser::MixShowUser(ProgramShell* shell, NetWorkFrom* page, ManageNetObj* net)
    : ParentShowUser(shell, page, net)
{
    connect(table_, &Friend_Table::selectcilck, this, &MixShowUser::gotochitchat);
    connect(table_, &Friend_Table::signal_share_selectcilck, this, &MixShowUser::gotochitchat_share);
}

MixShowUser::~MixShowUser()
{
    // The menu was made without a parent, so no Qt owner frees it. Its actions are children of the
    // pane and go with it.
    delete menu_;
    DebugStream(0) << "MixShowUser析构";
}

void MixShowUser::set_friend_worker(FriendWorker worker)
{
    std::lock_guard<std::mutex> lock(worker_mutex());
    worker_slot() = std::move(worker);
}

void MixShowUser::open_chat(int kind)
{
    if (kind == 0 ? !table_->has_selection() : !table_->has_share_row())
        return;
    // A copy, because the question box below runs its own event loop, in which the table can be
    // refilled and its selection changed.
    const UserInformation_Model record = kind == 0 ? table_->selected_user() : table_->share_user();
    // An unconfirmed entry has no chat yet: a double click answers its request instead.
    if (kind == 0 && record.friend_kind() == 0 && record.instance_id().empty()) {
        const QString account = from_gbk(record.account());
        int answer = 0;
        if (request_question_) {
            answer = request_question_(account);
        } else {
            QMessageBox box(QMessageBox::Question, QStringLiteral("好友请求"),
                            QStringLiteral("“%1”请求加您为好友。").arg(account), QMessageBox::NoButton, this);
            QAbstractButton* accept = box.addButton(QStringLiteral("接受"), QMessageBox::AcceptRole);
            QAbstractButton* refuse = box.addButton(QStringLiteral("拒绝"), QMessageBox::DestructiveRole);
            box.addButton(QStringLiteral("以后再说"), QMessageBox::RejectRole);
            box.exec();
            // “Later” and closing the box both give 0, which sends nothing and leaves the request
            // open.
            answer = box.clickedButton() == accept ? kAccept : box.clickedButton() == refuse ? kRefuse : 0;
        }
        if (answer == kAccept || answer == kRefuse)
            answer_request(answer);
        return;
    }
    if (chat_)
        chat_(record, kind);
    else
        PeerActions::instance().open_chat_checked(record, kind);
}

QStringList MixShowUser::menu_entries() const
{
    ManageNetObj* net = network();
    std::list<UserInformation_Model> friends;
    std::string own_ip;
    if (net != nullptr) {
        net->copy_friend_list(friends);
        own_ip = net->my_user_info_copy().ip();
    }
    const UserInformation_Model selected = table_->selected_user();
    return friend_menu_entries(table_->has_selection() ? &selected : nullptr, own_ip, friends);
}

QAction* MixShowUser::action(QAction*& slot, const QString& text, void (MixShowUser::*handler)())
{
    // Each slot is filled once: the second menu opening reuses the action, so one click runs its
    // handler once instead of twice. The text stays that of the first call.
    if (slot == nullptr) {
        slot = new QAction(text, this);
        connect(slot, &QAction::triggered, this, handler);
    }
    return slot;
}

void MixShowUser::contextMenuEvent(QContextMenuEvent* event)
{
    if (menu_ == nullptr)
        menu_ = new QMenu;
    // Clearing the menu keeps the actions alive, as the pane is their parent, so the cached
    // pointers stay valid.
    menu_->clear();
    for (const QString& entry : menu_entries()) {
        // Entries are matched by their exact text, so a wording changed in friend_menu_entries
        // must change here too; an entry with no match is left out.
        if (entry == QStringLiteral("&刷新"))
            menu_->addAction(action(refresh_action_, entry, &MixShowUser::m_refresh));
        else if (entry == QStringLiteral("&删除好友"))
            menu_->addAction(action(delete_action_, entry, &MixShowUser::delfriend));
        else if (entry == QStringLiteral("&加为好友"))
            menu_->addAction(action(add_action_, entry, &MixShowUser::addfriend));
        else if (entry == QStringLiteral("&聊天"))
            menu_->addAction(action(chat_action_, entry, &MixShowUser::gotochitchat));
        else if (entry == QStringLiteral("&接受好友请求"))
            menu_->addAction(action(accept_action_, entry, &MixShowUser::accept_request));
        else if (entry == QStringLiteral("&拒绝好友请求"))
            menu_->addAction(action(refuse_action_, entry, &MixShowUser::refuse_request));
    }
    // popup returns at once while the menu is still open, so the menu has to be a member and not a
    // local.
    menu_->popup(event->globalPos());
}

void MixShowUser::addfriend()
{
    const UserInformation_Model selected = table_->selected_user();
    if (add_services_.own_record)
        run_add_friend(selected, add_services_);
    else
        run_add_friend(selected, AddFriendServices::program(network()));
}

void MixShowUser::m_refresh()
{
    if (page_ != nullptr)
        page_->Net_Refresh();
}

void MixShowUser::delfriend()
{
    const UserInformation_Model selected = table_->selected_user();
    if (selected.account().empty())
        return;
    const QString account = from_gbk(selected.account());
    bool yes;
    if (question_) {
        yes = question_(account);
    } else {
        yes = show_message_box(this, MessageKind::Warning, QStringLiteral("删除提示"),
                               QStringLiteral("确定要删除好友：") + account, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
    }
    if (!yes)
        return;
    start_friend_worker(kRefuse, selected.account(), to_gbk(QStringLiteral("删除好友")));
}

void MixShowUser::answer_request(int type)
{
    if (!table_->has_selection())
        return;
    const UserInformation_Model selected = table_->selected_user();
    // The pending state is tested again because the menu's accept and refuse come here directly,
    // without open_chat's test. Pending means friend_kind 0 and an empty instance id.
    if (selected.account().empty() || selected.friend_kind() != 0 || !selected.instance_id().empty())
        return;
    start_friend_worker(type, selected.account(), std::string());
}

void MixShowUser::start_friend_worker(int type, const std::string& other, const std::string& note)
{
    FriendWorker worker;
    {
        // The callback is copied under the lock and called without it, so a long-running worker
        // does not block set_friend_worker.
        std::lock_guard<std::mutex> lock(worker_mutex());
        worker = worker_slot();
    }
    if (!worker)
        return;
    ManageNetObj* net = network();
    const std::string own = net != nullptr ? net->my_user_info_copy().account() : std::string();
    try {
        // The thread gets copies of the callback and the texts, so none of them depends on the
        // pane living on. Deleting a friend passes 3, the own account, the friend's, the GBK note
        // and three empty texts; if no thread can start, the request is dropped with a line on
        // stderr.
        std::thread(worker, type, own, other, note, std::string(), std::string(), std::string()).detach();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "MixShowUser: no friend worker: %s\n", error.what());
    }
}
