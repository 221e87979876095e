/*
 * Shows one printer and turns clicks into calls on the owner page and text edits into signals for
 * the box. The same three buttons serve two purposes: in the own box they share, stop sharing and
 * change a share, elsewhere they install and uninstall. The constructor lays out the row from the
 * box type and state, and set_printer_data then refines it from the record. The click handlers
 * also read printer_key_ and owner_account_, which neither of those two fills, so they must be set
 * before the row is used.
 */
#include "printing/pages/C_Print_row_A.h"

#include "core/Prompts.h"
#include "core/network/ManageNetObj.h"
#include "print/PrinterInstallArgument.h"
#include "printing/pages/C_MyPrinterBox.h"
#include "printing/pages/DK_PrintfFrom.h"
#include "printing/pages/PrinterPageData.h"
#include "qt/DK_Stting.h"
#include "qt/GbkCodec.h"
#include "toolkit/C_Name_Edit.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <cstdio>

namespace {

// The result is rich text, fit only for display; calls to the page use display_name_, which stays
// free of markup.
QString grey(const QString& text)
{
    return QStringLiteral("<font color='#abafaf'>") + text + QStringLiteral("</font>");
}

QPushButton* row_button(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setMinimumWidth(72);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

// The row starts without a parent and gets one in the box's layout_rows. The box type is read here
// once to choose texts and connections, so a row cannot later move to a box of another type.
C_Print_row_A::C_Print_row_A(const QString& display_name, int state, C_MyPrinterBox* box)
    : QWidget(nullptr)
    , box_(box)
    , state_(state)
    , display_name_(display_name)
    , background_(QStringLiteral(":/images/printer/printer_myprinter_row_unselect.png"))
{
    setFixedHeight(50);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 8, 0);
    grid->setColumnMinimumWidth(0, 60);
    grid->setColumnStretch(1, 1);
    grid->setColumnMinimumWidth(2, 50);
    grid->setColumnMinimumWidth(3, 50);

    icon_ = new QLabel(this);
    icon_->setPixmap(QPixmap(QStringLiteral(":/images/printer/printer_myprinter_printicon.png")));
    icon_->setFixedSize(37, 36);
    grid->addWidget(icon_, 0, 0, Qt::AlignCenter);

    auto* inner = new QGridLayout;
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setVerticalSpacing(0);
    inner->setRowStretch(0, 1);
    inner->setRowStretch(1, 1);
    auto* top = new QGridLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->setColumnMinimumWidth(1, 5);
    top->setColumnStretch(3, 1);
    inner->addLayout(top, 0, 0);
    grid->addLayout(inner, 0, 1);

    name_edit_ = new C_Name_Edit(this);
    remark_edit_ = new C_Name_Edit(this);
    status_ = new QLabel(this);
    first_ = row_button(QString(), this);
    second_ = row_button(QString(), this);
    change_ = row_button(QStringLiteral("修改"), this);
    grid->addWidget(change_, 0, 2, Qt::AlignCenter);
    // Both buttons share cell (0, 3); the code below makes exactly one of them visible, so they do
    // not overlap.
    grid->addWidget(first_, 0, 3, Qt::AlignCenter);
    grid->addWidget(second_, 0, 3, Qt::AlignCenter);
    // Queued, so the slot runs from the event loop after the edit field has finished its own
    // handling, and not in the middle of it.
    connect(name_edit_, &C_Name_Edit::signal_edit_name, this, &C_Print_row_A::slot_edit_printername,
            Qt::QueuedConnection);
    connect(remark_edit_, &C_Name_Edit::signal_edit_name, this, &C_Print_row_A::slot_edit_printerremark,
            Qt::QueuedConnection);
    connect(first_, &QPushButton::clicked, this, &C_Print_row_A::showsetshare);
    connect(second_, &QPushButton::clicked, this, &C_Print_row_A::showunsetshare);
    connect(change_, &QPushButton::clicked, this, &C_Print_row_A::showchangeshare);

    // Only own rows pass edits on to the box. The other rows hide their edit buttons and leave
    // these signals unconnected.
    if (own_box()) {
        connect(this, &C_Print_row_A::signal_modify_printername, box_, &C_MyPrinterBox::slot_modify_printername,
                Qt::QueuedConnection);
        connect(this, &C_Print_row_A::signal_modify_printerremark, box_,
                &C_MyPrinterBox::slot_modify_printeremark, Qt::QueuedConnection);
        top->addWidget(name_edit_, 0, 0);
        top->addWidget(status_, 0, 2);
        inner->addWidget(remark_edit_, 1, 0, Qt::AlignLeft);
        first_->setText(QStringLiteral("共享"));
        second_->setText(QStringLiteral("取消"));
        name_edit_->set_name(display_name_);
        // Only state 2 counts as shared: it shows the cancel and change buttons, while any other
        // value shows the share button alone.
        const bool shared = state_ == 2;
        first_->setVisible(!shared);
        second_->setVisible(shared);
        change_->setVisible(shared);
        status_->setText(shared ? QStringLiteral("已共享") : QStringLiteral("未共享"));
    } else {
        top->addWidget(name_edit_, 0, 0);
        top->addWidget(remark_edit_, 0, 2);
        name_edit_->hide_edit_button();
        remark_edit_->hide_edit_button();
        inner->addWidget(status_, 1, 0, Qt::AlignLeft);
        first_->setText(QStringLiteral("安装"));
        second_->setText(QStringLiteral("卸载"));
        change_->hide();
        // State 1 is not installed, 2 is installed, and any other value is installed but
        // unreachable. An unreachable printer is greyed like a missing one, yet offers removal,
        // since it is still set up on this machine.
        first_->setVisible(state_ == 1);
        second_->setVisible(state_ != 1);
        if (state_ == 1) {
            name_edit_->set_name(grey(display_name_));
            status_->setText(grey(QStringLiteral("未安装")));
        } else if (state_ == 2) {
            name_edit_->set_name(display_name_);
            status_->setText(QStringLiteral("已安装"));
        } else {
            name_edit_->set_name(grey(display_name_));
            status_->setText(grey(QStringLiteral("已安装但无法连接")));
        }
    }
}

bool C_Print_row_A::own_box() const
{
    return box_ != nullptr && box_->box_type() == C_MyPrinterBox::kMyPrinters;
}

void C_Print_row_A::set_printer_data(const PrinterRowData& record)
{
    record_ = record;
    // Only group printers not yet installed show a verification status; for an installed one the
    // text from the constructor stands.
    if (box_ != nullptr && box_->box_type() == C_MyPrinterBox::kGroupPrinters && state_ == 1) {
        // While the request is being examined the button is disabled, so it cannot be sent twice.
        // After a refusal (2) the button stays enabled, and showsetshare then opens the request
        // dialog again. A negative status without required verification keeps the plain
        // not-installed text.
        if (record.verification_status == 0) {
            status_->setText(grey(QStringLiteral("审核中")));
            first_->setText(QStringLiteral("审核中……"));
            first_->setEnabled(false);
        } else if (record.verification_status == 1) {
            status_->setText(grey(QStringLiteral("审核通过")));
        } else if (record.verification_status == 2) {
            status_->setText(QStringLiteral("<font color='#FF0000'>审核拒绝</font>"));
        } else if (record.verification_status < 0 && record.verification_required == 1) {
            status_->setText(grey(QStringLiteral("需要验证")));
        }
    }
    const QString remark = from_gbk(record.remark);
    // An own printer without a remark shows a placeholder word beside its edit button; elsewhere
    // an empty remark stays blank and a filled one is put in grey brackets.
    if (own_box())
        remark_edit_->set_name(remark.isEmpty() ? QStringLiteral("备注") : remark);
    else
        remark_edit_->set_name(remark.isEmpty() ? grey(QString()) : grey(QStringLiteral("(") + remark + QStringLiteral(")")));
}

int C_Print_row_A::chosen_colour_mode() const
{
    // The mode comes from the record, so set_printer_data must have run for it to describe this
    // printer. Mode 2 is logged as colour, everything else as black and white.
    const int mode = share_colour_mode(record_.colour_mode);
    std::printf("%s\n", mode == 2 ? "彩色打印机" : "黑白打印机");
    std::fflush(stdout);
    return mode;
}

void C_Print_row_A::showsetshare()
{
    const int mode = chosen_colour_mode();
    DK_PrintfFrom* page = box_ != nullptr ? box_->owner_page() : nullptr;
    if (page == nullptr)
        return;
    if (own_box()) {
        page->share_printer(from_gbk(printer_key_), from_gbk(owner_account_), mode, display_name_);
        return;
    }
    // With verification required, a status of -1 or 2 leads to the request dialog and 1 to the
    // installation. With verification_required 0, or in a friend's box, the installation starts at
    // once. box_ cannot be null here, because the page was obtained through it.
    if (box_->box_type() == C_MyPrinterBox::kGroupPrinters && record_.verification_required == 1
        && record_.verification_status != 1) {
        box_->show_verification_request(record_);
        return;
    }
    install_printer();
}

void C_Print_row_A::showunsetshare()
{
    const int mode = chosen_colour_mode();
    DK_PrintfFrom* page = box_ != nullptr ? box_->owner_page() : nullptr;
    if (page == nullptr)
        return;
    if (own_box()) {
        page->unshare_printer(from_gbk(printer_key_), from_gbk(owner_account_), mode, display_name_);
        return;
    }
    // Disabled before the page is asked, so a second click cannot request the same removal again.
    second_->setEnabled(false);
    page->uninstall_printer(display_name_);
}

void C_Print_row_A::showchangeshare()
{
    const int mode = chosen_colour_mode();
    DK_PrintfFrom* page = box_ != nullptr ? box_->owner_page() : nullptr;
    // The button is visible only on shared own rows; the test keeps the slot harmless if it is
    // called on any other row.
    if (page != nullptr && own_box())
        page->change_printer_share(from_gbk(printer_key_), from_gbk(owner_account_), mode, display_name_);
}

void C_Print_row_A::install_printer()
{
    DK_PrintfFrom* page = box_ != nullptr ? box_->owner_page() : nullptr;
    if (page == nullptr)
        return;
    ManageNetObj* net = page->network();
    // Without a network object there are no settings to ask, so the help is skipped and the
    // installation goes on.
    DK_Stting* setting = net != nullptr ? net->get_setting() : nullptr;
    // The first install also shows what a virtual printer is, once; the click installs all the same.
    if (setting != nullptr && setting->printer_help_pending()) {
        // Cleared before the help page opens, so another install click made while it is showing
        // does not open it again.
        setting->set_printer_help_pending(false);
        page->slot_showhelppage();
    }
    const std::string argument = printer_install_argument(owner_account_, printer_key_, record_.colour_mode,
                                                          record_.driver_key, page->calls().program_folder);
    // On failure the method returns before install_started and before the button changes, so the
    // page records no installation and the user can click again.
    if (!page->launch_printer_program(argument)) {
        show_prompt({QStringLiteral("打印机安装"), QStringLiteral("无法启动虚拟打印机程序，打印机未安装。"), false,
                     MessageKind::Warning, page});
        return;
    }
    // Reached only once the program was launched. The page is told by owner and key which printer
    // is under way, and the disabled button prevents a second launch from this row.
    page->install_started(owner_account_, printer_key_);
    first_->setText(QStringLiteral("安装中……"));
    first_->setEnabled(false);
}

void C_Print_row_A::slot_edit_printername(QString old_text, QString new_text)
{
    // The driver key is what identifies the printer to the box, which looks records up by it. It
    // comes from record_, so it is empty until set_printer_data has run.
    emit signal_modify_printername(old_text, new_text, from_gbk(record_.driver_key));
}

void C_Print_row_A::slot_edit_printerremark(QString old_text, QString new_text)
{
    emit signal_modify_printerremark(old_text, new_text, from_gbk(record_.driver_key));
}

void C_Print_row_A::enterEvent(QEvent* event)
{
    // The new picture is loaded first, because update() only schedules the repaint that will draw
    // it.
    background_.load(QStringLiteral(":/images/printer/printer_myprinter_row_select.png"));
    update();
    emit mouseIn();
    QWidget::enterEvent(event);
}

void C_Print_row_A::leaveEvent(QEvent* event)
{
    background_.load(QStringLiteral(":/images/printer/printer_myprinter_row_unselect.png"));
    update();
    emit mouseOut();
    QWidget::leaveEvent(event);
}

void C_Print_row_A::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // A picture that could not be loaded leaves the row without a background; otherwise it is
    // stretched over the whole row, whatever its own size.
    if (!background_.isNull())
        painter.drawPixmap(rect(), background_);
    QWidget::paintEvent(event);
}
