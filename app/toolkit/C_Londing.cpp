/*
 * Shows a waiting panel with a message, a busy bar and a cancel button. It starts hidden and
 * set_message changes only its contents, so the owner has to show it. Cancelling hides the panel
 * and emits this_delete(); stopping the work behind it is left to the receiver.
 */
#include "toolkit/C_Londing.h"

#include "toolkit/WidgetHelpers.h"

#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace {

QString bold_message(const QString& text)
{
    return QStringLiteral("<div style='  font-weight:600; font-size:12px;'><b>") + text
        + QStringLiteral("</b></div>");
}

} // namespace

// The flags do not include Qt::Window, so with a parent the panel stays inside it as a child
// widget.
C_Londing::C_Londing(QWidget* parent)
    : QWidget(parent, Qt::CustomizeWindowHint | Qt::FramelessWindowHint)
{
    // An explicit hide keeps the panel from appearing together with its parent.
    hide();
    set_widget_background(this, QStringLiteral(":/images/loading_bg.png"), 0);
    setAutoFillBackground(true);

    grid_ = new QGridLayout;
    // The outer rows and columns take the spare space, which keeps the three parts centred at any
    // panel size.
    grid_->setColumnStretch(0, 1);
    grid_->setColumnStretch(1, 0);
    grid_->setColumnMinimumWidth(1, 200);
    grid_->setColumnStretch(2, 1);
    grid_->setRowStretch(0, 1);
    grid_->setRowStretch(1, 0);
    grid_->setRowMinimumHeight(1, 30);
    grid_->setRowStretch(2, 0);
    grid_->setRowMinimumHeight(2, 25);
    grid_->setRowStretch(3, 0);
    grid_->setRowMinimumHeight(3, 30);
    grid_->setRowStretch(4, 1);

    message_ = new QLabel(bold_message(QStringLiteral("正在获取远程数据，请稍等……")), this);
    progress_ = new QProgressBar(this);
    // With minimum and maximum both 0, QProgressBar shows a busy animation instead of a share
    // done.
    progress_->setMinimum(0);
    progress_->setMaximum(0);
    progress_->setFixedSize(200, 20);
    progress_->setTextVisible(false);
    cancel_ = new QPushButton(QStringLiteral("取消"), this);
    connect(cancel_, &QPushButton::clicked, this, &C_Londing::slot_click);

    grid_->addWidget(message_, 1, 1, Qt::AlignCenter);
    grid_->addWidget(progress_, 2, 1, Qt::AlignCenter);
    grid_->addWidget(cancel_, 3, 1, Qt::AlignCenter);
    setLayout(grid_);
}

// Kinds 0 to 2 have fixed messages and ignore text; 3 and 4 show it, without and with the cancel
// button. Another kind changes nothing.
void C_Londing::set_message(const QString& text, int kind)
{
    switch (kind) {
    case 0:
        message_->setText(bold_message(QStringLiteral("正在获取远程数据，请稍等……")));
        cancel_->show();
        break;
    case 1:
        message_->setText(bold_message(QStringLiteral("登录中，请稍等……")));
        cancel_->hide();
        break;
    case 2:
        message_->setText(bold_message(QStringLiteral("正在加载用户数据，请稍等……")));
        cancel_->hide();
        break;
    case 3:
        message_->setText(bold_message(text));
        cancel_->hide();
        break;
    case 4:
        message_->setText(bold_message(text));
        cancel_->show();
        break;
    default:
        break;
    }
}

QString C_Londing::message() const
{
    // Returns the label's text with the markup added by bold_message.
    return message_->text();
}

bool C_Londing::cancel_shown() const
{
    // isVisible() would be false whenever the panel itself is hidden; isHidden() tells only what
    // was set for the button.
    return !cancel_->isHidden();
}

void C_Londing::slot_click()
{
    hide();
    emit this_delete();
}
