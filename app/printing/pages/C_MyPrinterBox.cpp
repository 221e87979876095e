/*
 * Builds a titled box of printer rows, opens the verification dialogs and carries out the edits
 * its own rows report. Rows are collected with add_row and appear only after layout_rows;
 * remove_all_rows deletes them, so pointers to them must not be kept past it. Slow edits run on
 * detached threads that carry copies of their texts and never touch the box, which may be gone
 * before they finish. A process-wide counter tells how many such edits are still running.
 */
#include "printing/pages/C_MyPrinterBox.h"

#include "core/SystemHelpers.h"
#include "core/network/ManageNetObj.h"
#include "printing/GroupPrinterDataDriver.h"
#include "printing/pages/C_Print_row_A.h"
#include "printing/pages/DK_PrintfFrom.h"
#include "printing/pages/PrinterVerificationRequestFrom.h"
#include "printing/pages/PrinterVerificationSettingFrom.h"
#include "printing/PrinterVerificationDataDriver.h"
#include "qt/GbkCodec.h"
#include "toolkit/C_Icon_Button.h"

#include <QCoreApplication>
#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

// Kept inside functions so that the mutex and the callbacks are built on first use, whatever the
// order in which other static objects start up.
std::mutex& dialogs_mutex()
{
    static std::mutex mutex;
    return mutex;
}

C_MyPrinterBox::VerificationDialogs& dialogs()
{
    static C_MyPrinterBox::VerificationDialogs installed;
    return installed;
}

// Raised on the calling thread before the worker starts and lowered as the worker's last step, so
// an edit is counted from the slot call until its work is over.
std::atomic<int> running_edits{0};

} // namespace

int C_MyPrinterBox::edits_running()
{
    return running_edits.load();
}

void C_MyPrinterBox::set_verification_dialogs(VerificationDialogs opened)
{
    std::lock_guard<std::mutex> lock(dialogs_mutex());
    dialogs() = std::move(opened);
}

C_MyPrinterBox::C_MyPrinterBox(int type, DK_PrintfFrom* page, QWidget* parent)
    : QWidget(parent)
    , type_(type)
    , page_(page)
{
    auto* outer = new QGridLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // Rows and columns 0 and 2 are a 6 pixel margin around content_ in cell (1, 1), the width of
    // the frame pieces in paintEvent. Changing one without the other puts the content over the
    // frame or leaves a gap.
    for (int edge : {0, 2}) {
        outer->setColumnMinimumWidth(edge, 6);
        outer->setRowMinimumHeight(edge, 6);
    }
    outer->setColumnStretch(1, 1);
    outer->setRowStretch(1, 1);
    content_ = new QWidget(this);
    outer->addWidget(content_, 1, 1);

    auto* grid = new QGridLayout(content_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setRowMinimumHeight(0, 20);
    grid->setRowStretch(0, 0);
    grid->setRowStretch(1, 1);
    auto* header = new QGridLayout;
    header->setContentsMargins(4, 0, 4, 4);
    header->setColumnMinimumWidth(0, 90);
    header->setColumnMinimumWidth(1, 10);
    header->setColumnStretch(2, 1);
    header->setColumnStretch(3, 0);
    grid->addLayout(header, 0, 0);
    title_ = new QLabel(QStringLiteral("我的打印机"), content_);
    QFont font = title_->font();
    font.setPixelSize(14);
    title_->setFont(font);
    header->addWidget(title_, 0, 0);
    // In the other box types verification_button_ stays null, so users of verification_button()
    // must test it.
    if (type_ == kMyPrinters) {
        verification_button_ = new C_Icon_Button(QStringLiteral("安全设置"), content_);
        verification_button_->set_icon(QStringLiteral(":/images/printer/printer_verification_setting.png"));
        verification_button_->setFixedWidth(88);
        header->addWidget(verification_button_, 0, 2, Qt::AlignRight);
        connect(verification_button_, &C_Icon_Button::clicked, this,
                &C_MyPrinterBox::slot_show_printer_verification_setting_form);
    }
    row_layout_ = new QVBoxLayout;
    row_layout_->setContentsMargins(0, 0, 0, 0);
    row_layout_->setSpacing(0);
    grid->addLayout(row_layout_, 1, 0);
}

C_MyPrinterBox::~C_MyPrinterBox()
{
    // Rows are created without a parent, so one that was added but never laid out does not belong
    // to the widget tree and would not be deleted with the box.
    remove_all_rows();
}

void C_MyPrinterBox::paintEvent(QPaintEvent* event)
{
    if (type_ != kMyPrinters)
        return QWidget::paintEvent(event);
    // The frame pictures around the box's white ground.
    auto pic = [](const char* part) {
        return QPixmap(QStringLiteral(":/images/printer/printer_myprinter_bg%1.png").arg(QLatin1String(part)));
    };
    QPainter painter(this);
    const int w = width();
    const int h = height();
    // With a box of 200 by 100 the middle picture covers 188 by 88 from (6, 6), the right-hand
    // pieces start at x 194 and the bottom ones at y 94.
    painter.drawPixmap(QRect(6, 6, w - 12, h - 12), pic(""));
    painter.drawPixmap(QRect(0, 0, 6, 6), pic("_lt"));
    painter.drawPixmap(QRect(w - 6, 0, 6, 6), pic("_rt"));
    painter.drawPixmap(QRect(0, h - 6, 6, 6), pic("_lb"));
    painter.drawPixmap(QRect(w - 6, h - 6, 6, 6), pic("_rb"));
    painter.drawPixmap(QRect(6, 0, w - 12, 6), pic("_tt"));
    painter.drawPixmap(QRect(6, h - 6, w - 12, 6), pic("_bb"));
    painter.drawPixmap(QRect(0, 6, 6, h - 12), pic("_ll"));
    painter.drawPixmap(QRect(w - 6, 6, 6, h - 12), pic("_rr"));
}

void C_MyPrinterBox::set_title(const QString& title)
{
    title_->setText(title);
}

void C_MyPrinterBox::add_row(C_Print_row_A* row)
{
    rows_.append(row);
}

// Deleting a layout item does not delete the widget it holds, so the rows survive and this can be
// called again after each add_row.
void C_MyPrinterBox::layout_rows()
{
    // The stretch of the previous layout goes; the rows come back in list order with one stretch after them.
    while (QLayoutItem* item = row_layout_->takeAt(0))
        delete item;
    for (C_Print_row_A* row : rows_) {
        // A widget given a new parent is hidden by Qt, hence the show() after it is placed.
        row->setParent(content_);
        row_layout_->addWidget(row);
        row->show();
    }
    row_layout_->addStretch(1);
}

void C_MyPrinterBox::remove_all_rows()
{
    while (QLayoutItem* item = row_layout_->takeAt(0))
        delete item;
    // The list is emptied before the rows are deleted, so rows() does not hand out a dying row
    // while the destructors run.
    const QList<C_Print_row_A*> rows = rows_;
    rows_.clear();
    qDeleteAll(rows);
}

void C_MyPrinterBox::show_verification_request(const PrinterRowData& record)
{
    VerificationDialogs opened;
    {
        std::lock_guard<std::mutex> lock(dialogs_mutex());
        // Copied under the lock and called after its release, so a callback may itself call
        // set_verification_dialogs without a deadlock.
        opened = dialogs();
    }
    if (opened.open_request) {
        opened.open_request(this, record);
        return;
    }
    // The dialog deletes itself when closed.
    auto* dialog = new PrinterVerificationRequestFrom(0, 330, 260, this);
    dialog->set_title(QStringLiteral("请求验证："));
    dialog->set_printer(record);
    dialog->show();
    dialog->raise();
}

void C_MyPrinterBox::slot_show_printer_verification_setting_form()
{
    VerificationDialogs opened;
    {
        std::lock_guard<std::mutex> lock(dialogs_mutex());
        opened = dialogs();
    }
    if (opened.open_setting) {
        opened.open_setting(this);
        return;
    }
    auto* dialog = new PrinterVerificationSettingFrom(0, 330, 315, this);
    dialog->set_title(QStringLiteral("验证设置："));
    // Shows the setting last read and asks the server nothing; its auth is -1 when none has been
    // read yet.
    dialog->set_issue(PrinterVerificationDataDriver::instance()->my_issue());
    dialog->show();
    dialog->raise();
}

void C_MyPrinterBox::slot_modify_printername(QString old_name, QString new_name, QString key)
{
    // The print service and the web API answer slowly: both go to a worker, the page reloads when done.
    const QPointer<DK_PrintfFrom> page(page_);
    // At most 1024 UTF-16 units of each name are used. The thread captures these copies, which
    // keeps the utf16() pointers valid throughout the rename call.
    const QString old_text = old_name.left(1024);
    const QString new_text = new_name.left(1024);
    const std::string code = to_gbk(key);
    ++running_edits;
    std::thread([page, old_text, new_text, code] {
        const bool renamed = rename_printer(reinterpret_cast<const char16_t*>(old_text.utf16()),
                                            reinterpret_cast<const char16_t*>(new_text.utf16()));
        std::printf("%s\n", renamed ? "#####成功-RenamePrint" : "#####失败-RenamePrint");
        std::fflush(stdout);
        // Posted to the application object so that the page is touched on the GUI thread, where
        // the QPointer reads null if the page has been deleted meanwhile. It is posted whether the
        // rename worked or not, and before the web call, so the page need not wait for the groups.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [page] {
            if (page != nullptr)
                page->start_refresh_thread();
        });
        // The groups hear of the new name only when the printer really got it; otherwise they
        // would list a name that does not exist here.
        if (renamed)
            GroupPrinterDataDriver::instance()->rename_group_printer(to_gbk(old_text), to_gbk(new_text), code);
        --running_edits;
    }).detach();
}

void C_MyPrinterBox::slot_modify_printeremark(QString old_remark, QString new_remark, QString key)
{
    const std::string code = to_gbk(key);
    const std::string remark = to_gbk(new_remark);
    if (ManageNetObj* net = page_ != nullptr ? page_->network() : nullptr) {
        // Locking is by hand, so the loop leaves with break: a return inside it would keep the
        // share list locked. The save is started only after the unlock.
        net->lock_share_print_list();
        for (SharePrint& record : net->share_print_list()) {
            // The record's printer_name is compared with the key the row sent, not with the name
            // shown. Only the first match gets the remark.
            if (record.printer_name() == code) {
                record.set_remark(remark);
                break;
            }
        }
        net->unlock_share_print_list();
        net->save_print_list_async();
    }
    const std::string old_text = to_gbk(old_remark);
    ++running_edits;
    // Runs even when there is no page or network object; in that case only the group record is
    // asked to change.
    std::thread([old_text, remark, code] {
        GroupPrinterDataDriver::instance()->set_group_printer_remark(old_text, remark, code);
        --running_edits;
    }).detach();
}
