/*
 * Holds the friends page together and runs its server refresh on detached threads. Net_Refresh
 * shows the busy bar and starts a thread; that thread runs fetch_friend_list, which ends by
 * posting a table reload to the GUI thread, and then signals that the bar can go. workers_ counts
 * these threads so the destructor can wait for them, and busy_ lets one fetch through at a time.
 */
#include "contacts/NetWorkFrom.h"

#include "contacts/MixShowUser.h"
#include "core/facade/SYSTEM_DK.h"
#include "core/ProgramShell.h"
#include "core/network/ManageNetObj.h"
#include "toolkit/C_TextButton.h"

#include <QGridLayout>
#include <chrono>
#include <cstdio>
#include <thread>

NetWorkFrom::NetWorkFrom(ProgramShell* shell, QWidget* parent, ManageNetObj* net)
    : QWidget(parent)
    , shell_(shell)
    , net_(net)
{
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setRowMinimumHeight(0, 35);
    grid->setRowMinimumHeight(1, 20);
    grid->setRowStretch(2, 1);
    bar_ = new Friend_Bar(this);
    grid->addWidget(bar_, 0, 0);
    link_ = new C_TextButton(this);
    link_->set_text(QStringLiteral("<font color='#858585' style=' font-weight:600; font-size:12px; '>  刷新    </font>"));
    grid->addWidget(link_, 1, 0, Qt::AlignRight);
    pane_ = new MixShowUser(shell, this, net);
    grid->addWidget(pane_, 2, 0);
    connect(link_, &C_TextButton::clicked, pane_, &MixShowUser::m_refresh);
    emit signal_change_click();
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(246, 246, 246));
    setPalette(p);
    connect(this, &NetWorkFrom::signal_stopShowloading, this, &NetWorkFrom::slot_stopShowloading);
}

NetWorkFrom::~NetWorkFrom()
{
    // Each fetch has its own time limits, so this wait ends.
    while (workers_.load() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

ManageNetObj* NetWorkFrom::network() const
{
    if (net_ != nullptr)
        return net_;
    return shell_ != nullptr ? shell_->network() : nullptr;
}

void NetWorkFrom::Net_Refresh()
{
    ManageNetObj* net = network();
    if (net == nullptr || net->my_user_info_copy().state() == 0)
        return;
    if (shell_ != nullptr)
        shell_->show_busy(QStringLiteral("正在刷新网络数据,请稍等……"), 3);
    // Counted before the thread starts, so the destructor cannot see 0 while one is about to use
    // the page.
    workers_.fetch_add(1);
    try {
        std::thread([this] {
            fetch_friend_list();
            // Emitted on the worker, so Qt queues the slot to the GUI thread, where the busy bar
            // is touched.
            emit signal_stopShowloading();
            // Last step: once the count is 0 the page may be destroyed, so nothing after it may
            // use this.
            workers_.fetch_sub(1);
        }).detach();
    } catch (const std::system_error& error) {
        workers_.fetch_sub(1);
        std::fprintf(stderr, "NetWorkFrom: no refresh thread: %s\n", error.what());
        slot_stopShowloading();
    }
}

void NetWorkFrom::fetch_friend_list()
{
    // exchange tests and sets in one step: of two threads arriving together one reads false and
    // goes on, the other reads true and returns. Each later exit must clear the flag, or no fetch
    // would run again.
    if (busy_.exchange(true))
        return;
    ManageNetObj* net = network();
    const UserInformation_Model own = net != nullptr ? net->my_user_info_copy() : UserInformation_Model();
    if (net == nullptr || own.state() <= 0) {
        busy_.store(false);
        return;
    }
    std::string account = own.account();
    if (account.size() > 1024)
        account.resize(1024);
    if (fetch_)
        fetch_(account, *net);
    else
        SYSTEM_DK().get_friend_list(account, 2, *net);
    busy_.store(false);
    Data_Refresh();
}

void NetWorkFrom::Data_Refresh()
{
    // Any thread: the table's fill starts its own worker, so hop to the GUI thread first.
    QMetaObject::invokeMethod(pane_, [pane = pane_] { pane->reload_table(); }, Qt::AutoConnection);
}

void NetWorkFrom::slot_stopShowloading()
{
    if (shell_ != nullptr)
        shell_->hide_busy();
}
