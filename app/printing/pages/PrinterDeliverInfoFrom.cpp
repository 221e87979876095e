/*
 * Shows a sender's name, address and phone in a small dialog that frees itself on closing. The
 * constructor stores the three texts and the width first, because build_content reads them to make
 * the labels.
 */
#include "printing/pages/PrinterDeliverInfoFrom.h"

#include "toolkit/WidgetHelpers.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

PrinterDeliverInfoFrom::PrinterDeliverInfoFrom(QString name, QString address, QString phone, int width, int height,
                                               QWidget* parent)
    : DK_From_A(width, height, parent)
    , name_(std::move(name))
    , address_(std::move(address))
    , phone_(std::move(phone))
    , width_(width)
{
    // Closing deletes the dialog, so it must be created with new, and a pointer to it is dead
    // after Slot_close.
    setAttribute(Qt::WA_DeleteOnClose, true);
    build_content();
}

void PrinterDeliverInfoFrom::build_content()
{
    auto* grid = new QGridLayout(content);
    clear_grid_spacing(grid);
    // Rows 0 and 4 are spacers, and row 4 alone stretches, so spare height goes between the phone
    // line and the button.
    const int heights[6] = {10, 40, 30, 30, 10, 30};
    for (int i = 0; i < 6; ++i) {
        grid->setRowMinimumHeight(i, heights[i]);
        grid->setRowStretch(i, i == 4 ? 1 : 0);
    }
    const QString plain = QStringLiteral("color: rgb(0,0,0);border:0px;");
    name_label_ = new QLabel(name_, content);
    // Fixed so that the line under the name spans the dialog less 20 pixels: a width of 380 gives
    // 360.
    name_label_->setFixedWidth(width_ - 20);
    name_label_->setStyleSheet(
        QStringLiteral("color: rgb(0,0,0);border:0px;border-bottom:1px solid black;font: bold 14px;"));
    address_label_ = new QLabel(QStringLiteral("地址：") + address_, content);
    address_label_->setStyleSheet(plain);
    phone_label_ = new QLabel(QStringLiteral("电话：") + phone_, content);
    phone_label_->setStyleSheet(plain);
    for (QLabel* label : {name_label_, address_label_, phone_label_})
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(name_label_, 1, 0, Qt::AlignLeft);
    grid->addWidget(address_label_, 2, 0, Qt::AlignLeft);
    grid->addWidget(phone_label_, 3, 0, Qt::AlignLeft);
    ok_ = new QPushButton(QStringLiteral("确定"), content);
    ok_->setFixedWidth(80);
    grid->addWidget(ok_, 5, 0, Qt::AlignHCenter);
    connect(ok_, &QPushButton::clicked, this, &PrinterDeliverInfoFrom::Slot_close);
}

void PrinterDeliverInfoFrom::Slot_close()
{
    close();
}
