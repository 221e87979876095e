#include "messaging/chat/C_MessageBox.h"

#include "toolkit/WidgetHelpers.h"
#include "qt/GbkCodec.h"
#include "toolkit/C_DKTextEdit.h"
#include "toolkit/FileDrops.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QMimeData>
#include <QUrl>

#include <cstdio>

namespace {

QWidget* framed_piece(const QString& picture)
{
    auto* piece = new QWidget;
    set_widget_background(piece, picture, 0);
    return piece;
}

} // namespace

C_MessageBox::C_MessageBox(QObject* owner)
    : QWidget(nullptr)
    , owner_(owner)
{
    setAcceptDrops(true);
    grid_ = new QGridLayout;
    clear_grid_spacing(grid_);
    setLayout(grid_);
    grid_->setRowStretch(0, 0);
    grid_->setRowStretch(1, 1);
    grid_->setRowStretch(2, 0);
    grid_->setRowMinimumHeight(0, 6);
    grid_->setRowMinimumHeight(2, 6);
    grid_->setColumnStretch(0, 0);
    grid_->setColumnStretch(1, 1);
    grid_->setColumnStretch(2, 0);
    grid_->setColumnMinimumWidth(0, 6);
    grid_->setColumnMinimumWidth(2, 6);

    text_edit_ = new C_DKTextEdit;
    text_edit_->setFrameShape(QFrame::NoFrame);
    set_widget_color(text_edit_, 250, 250, 250, 1);

    top_left_ = framed_piece(QStringLiteral(":/images/chitchat/sys_chitchat_messagebox_lt.png"));
    top_ = framed_piece(QStringLiteral(":/images/chitchat/sys_chitchat_messagebox_t.png"));
    top_right_ = framed_piece(QStringLiteral(":/images/chitchat/sys_chitchat_messagebox_rt.png"));
    middle_left_ = framed_piece(QStringLiteral(":/images/chitchat/sys_chitchat_messagebox_lm.png"));
    middle_right_ = framed_piece(QStringLiteral(":/images/chitchat/sys_chitchat_messagebox_rm.png"));
    bottom_left_ = framed_piece(QStringLiteral(":/images/chitchat/sys_chitchat_messagebox_lf.png"));
    bottom_ = framed_piece(QStringLiteral(":/images/chitchat/sys_chitchat_messagebox_f.png"));
    bottom_right_ = framed_piece(QStringLiteral(":/images/chitchat/sys_chitchat_messagebox_rf.png"));

    grid_->addWidget(top_left_, 0, 0);
    grid_->addWidget(top_, 0, 1);
    grid_->addWidget(top_right_, 0, 2);
    grid_->addWidget(middle_left_, 1, 0);
    grid_->addWidget(text_edit_, 1, 1);
    grid_->addWidget(middle_right_, 1, 2);
    grid_->addWidget(bottom_left_, 2, 0);
    grid_->addWidget(bottom_, 2, 1);
    grid_->addWidget(bottom_right_, 2, 2);

    connect(text_edit_, &C_DKTextEdit::triggerSignal, this, &C_MessageBox::solt_returnPressed);
}

C_MessageBox::~C_MessageBox() = default;

QString C_MessageBox::text() const
{
    return text_edit_->toPlainText();
}

void C_MessageBox::clear()
{
    text_edit_->clear();
}

void C_MessageBox::solt_returnPressed()
{
    emit returnPressed();
}

void C_MessageBox::dragEnterEvent(QDragEnterEvent* event)
{
    if (is_taken_drag_data(event->mimeData()) && !is_own_drag(event, this))
        event->acceptProposedAction();
    else
        event->ignore();
}

void C_MessageBox::dragMoveEvent(QDragMoveEvent* event)
{
    if (is_own_drag(event, this)) {
        QWidget::dragMoveEvent(event);
        return;
    }
    if (is_taken_drag_data(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void C_MessageBox::dropEvent(QDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    if (!is_taken_drag_data(data)) {
        event->ignore();
        return;
    }
    if (is_own_drag(event, this))
        return;
    // Only the first file of a drop is shared.
    const QList<QUrl> urls = data->urls();
    if (urls.isEmpty())
        return;
    const QString path = urls.first().toLocalFile();
    if (!path.isEmpty())
        share_dropped_file(path);
}

void C_MessageBox::share_dropped_file(const QString& path)
{
    const std::string line = to_gbk(QStringLiteral("共享了文件：") + path);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    emit signal_share_filepath(path);
}
