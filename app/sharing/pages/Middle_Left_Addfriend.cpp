/*
 * Turns one click on the send button into friend requests and reports how they went.
 * slot_sendaddfriend gathers the texts, has plan_friend_requests decide without touching a widget
 * what is to be sent, and hands that plan to a detached thread. The thread works on copies and on
 * the shared Link, whose mutex guards the page pointer and the number of running sends. When it is
 * done it posts show_outcome to the GUI thread, unless the page's destructor has cleared the
 * pointer by then.
 */
#include "sharing/pages/Middle_Left_Addfriend.h"

#include "contacts/FriendRequests.h"
#include "core/Prompts.h"
#include "toolkit/WidgetHelpers.h"
#include "core/facade/SYSTEM_DK.h"
#include "peer/ManageNetObj.h"
#include "qt/GbkCodec.h"
#include "toolkit/C_DKTextEdit.h"
#include "toolkit/My_button.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QRegularExpression>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

constexpr std::size_t kAccountBuffer = 1025;

// The text as a 1025-byte buffer keeps it: cut to 1024 bytes between characters.
std::string account_text(const QString& text)
{
    return to_gbk_bounded(text, kAccountBuffer - 1);
}

QLabel* form_picture(const QString& path)
{
    auto* label = new QLabel;
    label->setPixmap(QPixmap(path));
    return label;
}

} // namespace

bool is_friend_address(const QString& address)
{
    // \w without Unicode properties: letters, digits and "_" of ASCII, as accounts on the server are.
    static const QRegularExpression form(
        QStringLiteral("^\\w+([-+.]\\w+)*@\\w+([-.]\\w+)*\\.\\w+([-.]\\w+)*$"));
    return form.match(address).hasMatch();
}

FriendRequestPlan plan_friend_requests(const UserInformation_Model& own, const QString& message,
                                       const QStringList& lines, const std::list<UserInformation_Model>& friends)
{
    FriendRequestPlan plan;
    // The plan's defaults already say NotSignedIn, so returning it untouched is enough.
    if (own.state() == 0 || own.account().empty())
        return plan;
    plan.outcome = FriendRequestPlan::Send;
    const QString own_account = from_gbk(own.account()).toLower();
    plan.own_account = account_text(own_account);
    const QString lowered = message.toLower();
    // The limit is counted in UTF-8, not in the GBK that is sent: 66 Chinese characters of three
    // bytes make 198 and pass, 67 make 201 and set the flag.
    plan.message_too_long = lowered.toUtf8().size() > Middle_Left_Addfriend::kMessageLimit;
    plan.message = to_gbk_bounded(lowered, 65534);
    for (const QString& line : lines) {
        // Blanks are trimmed at the ends and collapsed inside, and the case is lowered as it was
        // for the own account, so the comparison below does not depend on how the address was
        // typed.
        const QString address = line.toLower().simplified();
        // Cleared before the address is checked, so a malformed address still counts as entered
        // and leads to a different message than three empty lines.
        if (!address.isEmpty())
            plan.nothing_entered = false;
        if (address.isEmpty() || address == own_account || !is_friend_address(address))
            continue;
        const std::string text = account_text(address);
        bool confirmed = false;
        // Only kind 2 rules an address out; a friend record of another kind leaves it in the plan,
        // so it can be asked again.
        for (const UserInformation_Model& f : friends)
            confirmed = confirmed || (f.account() == text && f.friend_kind() == 2);
        if (!confirmed)
            plan.addresses.push_back(text);
    }
    return plan;
}

// What the page shares with its send workers: the page while it lives and how many workers run.
struct Middle_Left_Addfriend::Link {
    std::mutex mutex;
    Middle_Left_Addfriend* page = nullptr;
    int running = 0;
};

Middle_Left_Addfriend::Middle_Left_Addfriend(QWidget* parent)
    : Middle_Left_Addfriend(parent, Services::program())
{
}

Middle_Left_Addfriend::Middle_Left_Addfriend(QWidget* parent, Services services)
    : QWidget(parent)
    , services_(std::move(services))
    , link_(std::make_shared<Link>())
{
    setObjectName(QStringLiteral("Middle_Left_Addfriend"));
    link_->page = this;
    build();
}

Middle_Left_Addfriend::~Middle_Left_Addfriend()
{
    // Waits for a worker that is just posting its outcome; once the pointer is null, later workers
    // finish without posting. Outcomes already queued for this page are dropped by Qt with the
    // page.
    std::lock_guard<std::mutex> lock(link_->mutex);
    link_->page = nullptr;
}

void Middle_Left_Addfriend::build()
{
    set_widget_color(this, 248, 248, 248, 0);
    auto* grid = new QGridLayout(this);
    clear_grid_spacing(grid);
    grid->setColumnMinimumWidth(0, 15);
    grid->setColumnMinimumWidth(2, 15);
    grid->setColumnStretch(1, 1);
    const int heights[] = {95, 310, 1, 95};
    for (int row = 0; row < 4; ++row)
        grid->setRowMinimumHeight(row, heights[row]);
    grid->setRowStretch(4, 1);

    auto* head = new QWidget;
    set_widget_background(head, QStringLiteral(":/images/friendlist/sys_addfriend_left_top_bg.png"), 0);
    auto* head_grid = new QGridLayout(head);
    clear_grid_spacing(head_grid);
    head_grid->addWidget(form_picture(QStringLiteral(":/images/friendlist/sys_addfriend_eml_text_1.png")), 0, 0,
                         Qt::AlignCenter);
    grid->addWidget(head, 0, 0, 1, 3);

    auto* form = new QWidget;
    auto* form_grid = new QGridLayout(form);
    clear_grid_spacing(form_grid);
    form_grid->setColumnStretch(0, 1);
    form_grid->setColumnStretch(2, 1);
    form_grid->setColumnMinimumWidth(1, 230);
    const int form_heights[] = {50, 35, 35, 35, 35, 85};
    for (int row = 0; row < 6; ++row)
        form_grid->setRowMinimumHeight(row, form_heights[row]);
    form_grid->setRowStretch(6, 1);
    form_grid->addWidget(form_picture(QStringLiteral(":/images/friendlist/sys_addfriend_eml_text_2.png")), 0, 1,
                         Qt::AlignLeft | Qt::AlignBottom);
    for (int i = 0; i < 3; ++i) {
        lines_[i] = new Eml_textLine;
        lines_[i]->set_number(i + 1);
        lines_[i]->setFixedWidth(271);
        lines_[i]->show_placeholder();
        form_grid->addWidget(lines_[i], i + 1, 1, Qt::AlignCenter);
    }
    form_grid->addWidget(form_picture(QStringLiteral(":/images/friendlist/sys_addfriend_eml_text_3.png")), 4, 1,
                         Qt::AlignLeft | Qt::AlignBottom);
    message_ = new C_DKTextEdit;
    message_->setFixedSize(271, 76);
    form_grid->addWidget(message_, 5, 1);
    grid->addWidget(form, 1, 0, 1, 3);

    auto* feet = new QWidget;
    set_widget_background(feet, QStringLiteral(":/images/friendlist/sys_addfriend_left_feet_bg.png"), 0);
    auto* feet_grid = new QGridLayout(feet);
    clear_grid_spacing(feet_grid);
    feet_grid->setRowMinimumHeight(0, 8);
    feet_grid->setRowMinimumHeight(1, 44);
    feet_grid->setRowStretch(2, 1);
    feet_grid->setRowStretch(3, 1);
    feet_grid->setRowMinimumHeight(4, 5);
    send_ = new My_button(3);
    send_->set_image_file(QStringLiteral(":/images/friendlist/sys_addfriend_send_but.png"));
    feet_grid->addWidget(send_, 1, 0, Qt::AlignCenter);
    auto* slogan = new QLabel(QStringLiteral(
        "<font color='#969696' style=' font-weight:500; font-size:14px; '>Varbolinte适用于多人协同，好友越多体验越好</font>"));
    feet_grid->addWidget(slogan, 2, 0, Qt::AlignCenter);
    site_ = new My_button(3);
    site_->set_image_file(QStringLiteral(":/images/friendlist/sys_addfriend_gotonet.png"));
    feet_grid->addWidget(site_, 3, 0, Qt::AlignRight | Qt::AlignBottom);
    grid->addWidget(feet, 3, 0, 1, 3);

    // Placed by hand over the head instead of in the grid, so it needs the page as its parent and
    // has to be raised above the widgets the grid holds.
    back_ = new My_button(3, this);
    back_->set_image_file(QStringLiteral(":/images/middle_left_ShareFile/back_sharelist.png"));
    back_->move(14, 5);
    back_->raise();

    connect(send_, &My_button::clicked, this, &Middle_Left_Addfriend::slot_sendaddfriend);
    connect(site_, &My_button::clicked, this, &Middle_Left_Addfriend::slot_open_url);
    connect(back_, &My_button::clicked, this, &Middle_Left_Addfriend::slot_gotosharelist);
    connect(message_, &C_DKTextEdit::signal_focusIn, this, &Middle_Left_Addfriend::slot_focusIn);
    connect(message_, &C_DKTextEdit::signal_focusOut, this, &Middle_Left_Addfriend::slot_focusOut);
}

int Middle_Left_Addfriend::sends_running() const
{
    std::lock_guard<std::mutex> lock(link_->mutex);
    return link_->running;
}

void Middle_Left_Addfriend::slot_open_url()
{
    if (services_.open_site)
        services_.open_site();
}

void Middle_Left_Addfriend::slot_gotosharelist()
{
    if (services_.switch_page)
        services_.switch_page(2);
}

void Middle_Left_Addfriend::slot_sendaddfriend()
{
    QStringList entered;
    // Has to come before the placeholders are put back further down, since a line that shows its
    // placeholder gives an empty text.
    for (Eml_textLine* line : lines_)
        entered << line->entered_text();
    const FriendRequestPlan plan = plan_friend_requests(
        services_.own_record ? services_.own_record() : UserInformation_Model(), message_->text(), entered,
        services_.friend_list ? services_.friend_list() : std::list<UserInformation_Model>());
    if (plan.outcome == FriendRequestPlan::NotSignedIn) {
        if (services_.tell)
            services_.tell(QStringLiteral("您还没有登录，请先登录！"));
        return;
    }
    if (plan.message_too_long && services_.tell)
        services_.tell(QStringLiteral("消息过长，消息应少于60个汉字"));
    if (services_.count_request)
        services_.count_request();
    for (Eml_textLine* line : lines_)
        line->show_placeholder();
    if (plan.nothing_entered) {
        if (services_.tell)
            services_.tell(QStringLiteral("请输入好友的邮箱帐号"));
        return;
    }
    if (plan.addresses.empty()) {
        // Zero asked selects the text for a wrong address or an existing friend; no thread is
        // started.
        show_outcome(0, 0);
        return;
    }

    // The worker gets its own share of the link and copies of the send function and the plan, so
    // it can outlive the page without reaching into it.
    std::shared_ptr<Link> link = link_;
    auto send = services_.send;
    {
        std::lock_guard<std::mutex> lock(link->mutex);
        // Counted before the thread starts, so the worker's decrement cannot come first and
        // sends_running covers the send from its beginning.
        ++link->running;
    }
    try {
        std::thread([link, send, plan]() {
            int taken = 0;
            for (const std::string& address : plan.addresses) {
                try {
                    // Only a return of 0 counts as taken. A missing send function, another result
                    // or an exception leaves the count as it is, and the loop goes on to the next
                    // address.
                    if (send && send(plan.own_account, address, plan.message) == 0)
                        ++taken;
                } catch (...) {
                }
            }
            const int asked = static_cast<int>(plan.addresses.size());
            // Kept until the outcome is posted: the destructor needs the same mutex, so the page
            // cannot go away between the null test and invokeMethod.
            std::lock_guard<std::mutex> lock(link->mutex);
            --link->running;
            Middle_Left_Addfriend* page = link->page;
            if (page != nullptr)
                QMetaObject::invokeMethod(
                    page, [page, asked, taken] { page->show_outcome(asked, taken); }, Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error& error) {
        {
            // The thread did not start, so nothing else will take this send off the count. The
            // inner block frees the mutex before show_outcome calls the services.
            std::lock_guard<std::mutex> lock(link->mutex);
            --link->running;
        }
        std::fprintf(stderr, "Middle_Left_Addfriend: no worker: %s\n", error.what());
        show_outcome(static_cast<int>(plan.addresses.size()), 0);
    }
}

// asked is the number of addresses tried, taken how many of them send answered with 0. One success
// is enough for the good news: 3 asked and 1 taken reports the invitations as sent and refreshes
// the friends.
void Middle_Left_Addfriend::show_outcome(int asked, int taken)
{
    if (asked == 0) {
        if (services_.tell)
            services_.tell(QStringLiteral("帐号有误或该帐号已是您的好友"));
        return;
    }
    if (taken == 0) {
        // Not one request reached the server: saying they were sent would be wrong.
        if (services_.tell)
            services_.tell(QStringLiteral("邀请信息发送失败，请检查网络后重试"));
        return;
    }
    if (services_.tell)
        services_.tell(QStringLiteral("已向好友发出邀请信息"));
    if (services_.refresh_friends)
        services_.refresh_friends();
}
