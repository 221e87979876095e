/*
 * Shows the requests to use a shared printer, one row each with agree and refuse buttons. Data
 * arrives in steps: fill hands out a job that copies the list from the data driver, take_fill
 * stores the result and show_rows rebuilds the rows from it. An answer travels the other way, from
 * a row's button through a signal with the request's uid to the table, which passes it to the
 * owner's slot_save. Texts are GBK in the requests and QString in the widgets.
 */
#include "sharing/pages/PrinterVerificationFrom_TableView.h"

#include "toolkit/WidgetHelpers.h"
#include "printing/PrinterVerificationDataDriver.h"
#include "qt/GbkCodec.h"
#include "sharing/pages/VL_Notice_Centre.h"

#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMutexLocker>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

PrinterVerificationFrom_TableView_ItemRow::PrinterVerificationFrom_TableView_ItemRow(Father_Table* table, int style)
    : Father_Table_Row(table)
{
    set_widget_color(this, 240, 240, 240, 0);
    auto* grid = new QGridLayout(this);
    clear_grid_spacing(grid);
    grid->setRowMinimumHeight(0, 5);
    grid->setRowMinimumHeight(2, 5);
    grid->setRowStretch(1, 1);
    grid->setColumnMinimumWidth(0, 15);
    grid->setColumnMinimumWidth(2, 15);
    grid->setColumnStretch(1, 1);

    auto* inner = new QGridLayout;
    clear_grid_spacing(inner);
    grid->addLayout(inner, 1, 1);
    // The current time here and the name and answer below only hold the place until set_request
    // replaces them.
    time_ = new QLabel(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    time_->setStyleSheet(QStringLiteral("color:rgb(173,173,173);"));
    inner->setRowMinimumHeight(0, 30);
    inner->addWidget(time_, 0, 0);

    auto* content = new QWidget;
    if (style == 0)
        set_widget_color(content, 223, 223, 223, 0);
    else
        set_widget_color(content, 173, 173, 173, 0);
    inner->addWidget(content, 1, 0);
    auto* box = new QGridLayout(content);
    clear_grid_spacing(box);
    box->setRowMinimumHeight(0, 40);
    box->setRowMinimumHeight(1, 30);
    box->setColumnMinimumWidth(0, 250);
    box->setColumnMinimumWidth(1, 80);

    auto* who = new QWidget;
    auto* who_box = new QVBoxLayout(who);
    who_box->setContentsMargins(0, 0, 0, 0);
    who_box->setSpacing(0);
    name_ = new QLabel(QStringLiteral("外星人"));
    name_->setStyleSheet(QStringLiteral("color:rgb(79,148,205);"));
    who_box->addWidget(name_);
    who_box->addWidget(new QLabel(QStringLiteral("请求使用你共享的群打印机，是否通过验证？")));
    box->addWidget(who, 0, 0);
    auto* extra = new QLabel(QStringLiteral("附加信息:"));
    extra->setStyleSheet(QStringLiteral("color:rgb(188,188,188);"));
    box->addWidget(extra, 1, 0);
    answer_ = new QLabel(QStringLiteral("你好，我是一个外星人，请通过验证。。。"));
    box->addWidget(answer_, 2, 0);

    // The two buttons share the cell, agree at its left and refuse at its right; the cell is at least 80 pixels
    // and as wide as both buttons need in the fonts of this desktop.
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(4);
    agree_ = new QPushButton(QStringLiteral("同意"));
    refuse_ = new QPushButton(QStringLiteral("拒绝"));
    // The button's own size hint wins over 30 pixels when it is larger, so a wide font or style
    // does not cut the labels.
    for (QPushButton* button : {agree_, refuse_})
        button->setFixedWidth(std::max(30, button->sizeHint().width()));
    buttons->addWidget(agree_, 0, Qt::AlignLeft);
    buttons->addStretch(1);
    buttons->addWidget(refuse_, 0, Qt::AlignRight);
    auto* cell = new QWidget;
    cell->setLayout(buttons);
    cell->setMinimumWidth(80);
    box->addWidget(cell, 1, 1, Qt::AlignCenter);

    connect(agree_, &QPushButton::clicked, this, &PrinterVerificationFrom_TableView_ItemRow::slot_agree_click);
    connect(refuse_, &QPushButton::clicked, this, &PrinterVerificationFrom_TableView_ItemRow::slot_disagree_click);
}

void PrinterVerificationFrom_TableView_ItemRow::set_request(const PrinterAuthRequest& request)
{
    // Kept whole because the buttons need its uid later; the labels show only the time, nick,
    // e-mail and answer.
    request_ = request;
    // Texts from the web API are shown as plain text, never as markup.
    for (QLabel* label : {time_, name_, answer_})
        label->setTextFormat(Qt::PlainText);
    time_->setText(from_gbk(request.time()));
    name_->setText(from_gbk(request.nick()) + QLatin1Char('(') + from_gbk(request.email()) + QLatin1Char(')'));
    answer_->setText(from_gbk(request.answer()));
}

void PrinterVerificationFrom_TableView_ItemRow::slot_agree_click() { emit signal_agree(from_gbk(request_.uid())); }

void PrinterVerificationFrom_TableView_ItemRow::slot_disagree_click()
{
    emit signal_disagree(from_gbk(request_.uid()));
}

void PrinterVerificationFrom_TableView_ItemRow::enterEvent(QEvent*)
{
    // The hover colour is left alone while the table is filling; a row without a table has no such
    // limit.
    if (table() == nullptr || !table()->is_filling())
        set_widget_color(this, 248, 248, 248, 0);
}

void PrinterVerificationFrom_TableView_ItemRow::leaveEvent(QEvent*)
{
    if (table() == nullptr || !table()->is_filling())
        set_widget_color(this, 240, 240, 240, 0);
}

// An empty handler still accepts the event, so a press or release on the row neither reaches the
// base row's handling nor passes on to the widget behind it.
void PrinterVerificationFrom_TableView_ItemRow::mousePressEvent(QMouseEvent*) {}
void PrinterVerificationFrom_TableView_ItemRow::mouseReleaseEvent(QMouseEvent*) {}

PrinterVerificationFrom_TableView::PrinterVerificationFrom_TableView(VL_Notice_Centre* owner, int)
    : Father_Table(owner)
    , owner_(owner)
{
    set_widget_color(this, 240, 240, 240, 0);
    set_widget_color(inner_widget(), 240, 240, 240, 0);
    set_widget_color(filler(), 240, 240, 240, 0);
}

Father_Table::FillJob PrinterVerificationFrom_TableView::fill(int)
{
    // The job captures nothing, so it does not depend on this table still existing when it runs.
    // It must wrap exactly this list type, since take_fill asks std::any for the same one.
    return [] {
        QList<PrinterAuthRequest> list;
        PrinterVerificationDataDriver::instance()->copy_auth_list(list);
        return std::any(list);
    };
}

void PrinterVerificationFrom_TableView::take_fill(std::any data)
{
    // The pointer form of any_cast gives null instead of throwing when the type differs; the
    // requests held so far then stay.
    if (auto* list = std::any_cast<QList<PrinterAuthRequest>>(&data))
        requests_ = std::move(*list);
}

void PrinterVerificationFrom_TableView::show_rows()
{
    clear_rows();
    // Sent for an empty list too, so listeners also hear of zero requests.
    emit signal_request_count(requests_.size());
    if (!requests_.isEmpty()) {
        QMutexLocker lock(&rows_lock());
        for (const PrinterAuthRequest& request : requests_) {
            auto* row = new PrinterVerificationFrom_TableView_ItemRow(this, 0);
            rows_box()->addWidget(row);
            row->set_request(request);
            rows().append(row);
            connect(row, &PrinterVerificationFrom_TableView_ItemRow::signal_agree, this,
                    &PrinterVerificationFrom_TableView::slot_agree);
            connect(row, &PrinterVerificationFrom_TableView_ItemRow::signal_disagree, this,
                    &PrinterVerificationFrom_TableView::slot_disagree);
        }
    }
    // Added after the rows and with a stretch factor they do not have, the filler takes the height
    // left over and keeps them at the top.
    rows_box()->addWidget(filler(), 1);
}

QList<PrinterVerificationFrom_TableView_ItemRow*> PrinterVerificationFrom_TableView::request_rows() const
{
    QList<PrinterVerificationFrom_TableView_ItemRow*> out;
    // The cast is there to call rows() from a const method; the list is only read. Rows of another
    // type are skipped.
    for (Father_Table_Row* row : const_cast<PrinterVerificationFrom_TableView*>(this)->rows())
        if (auto* r = qobject_cast<PrinterVerificationFrom_TableView_ItemRow*>(row))
            out.append(r);
    return out;
}

// The 1 passed on stands for agreeing, the 2 in slot_disagree for refusing; the uid goes back to
// the GBK form it had in the request. Without an owner the click has no effect.
void PrinterVerificationFrom_TableView::slot_agree(QString uid)
{
    if (owner_ != nullptr)
        owner_->slot_save(to_gbk(uid), 1);
}

void PrinterVerificationFrom_TableView::slot_disagree(QString uid)
{
    if (owner_ != nullptr)
        owner_->slot_save(to_gbk(uid), 2);
}
