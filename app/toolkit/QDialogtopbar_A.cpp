/*
 * Builds a transparent title row in a grid: the logo at the left, a title that starts hidden, and
 * a close button at the right whose click runs the dialog's m_close. set_title changes only the
 * text, whereas show_title also swaps the logo for the title.
 */
#include "toolkit/QDialogtopbar_A.h"

#include "toolkit/DK_From_A.h"
#include "toolkit/My_button.h"
#include "toolkit/WidgetHelpers.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPalette>

#include <algorithm>

QDialogtopbar_A::QDialogtopbar_A(DK_From_A* dialog)
    : QWidget(dialog)
    , dialog_(dialog)
{
    QPalette palette = this->palette();
    palette.setBrush(backgroundRole(), QBrush(Qt::transparent, Qt::SolidPattern));
    setPalette(palette);
    setAutoFillBackground(true);

    empty_ = new QLabel(this);
    close_ = new My_button(2, this);
    close_->set_image_file(QStringLiteral(":/images/dialog_button_min.png"));
    close_->set_tip(QStringLiteral("关闭"));
    logo_ = new My_button(1, this);
    // The logo uses the button class just to show its picture, so clicks are turned off.
    logo_->set_clickable(false);
    logo_->set_image_file(QStringLiteral(":/images/logo_text.png"));

    auto* grid = new QGridLayout;
    clear_grid_spacing(grid);
    grid->setRowStretch(0, 0);
    grid->setRowMinimumHeight(0, 25);
    grid->setRowStretch(1, 1);
    grid->setColumnStretch(0, 0);
    grid->setColumnMinimumWidth(0, 6);
    grid->setColumnStretch(1, 0);
    grid->setColumnMinimumWidth(1, 30);
    // Column 2 takes the spare width and row 1 the spare height, which keeps the contents in the
    // 25-pixel top row.
    grid->setColumnStretch(2, 1);
    grid->setColumnStretch(3, 0);
    grid->setColumnMinimumWidth(3, 20);
    grid->setColumnStretch(4, 0);
    grid->setColumnMinimumWidth(4, 54);
    setLayout(grid);

    title_ = new QLabel(this);
    title_->setFixedHeight(23);
    title_->hide();
    grid->addWidget(empty_, 0, 0);
    grid->addWidget(close_, 0, 4, Qt::AlignRight | Qt::AlignTop);
    grid->addWidget(title_, 0, 2, Qt::AlignLeft);
    grid->addWidget(logo_, 0, 1, Qt::AlignCenter);

    connect(close_, &My_button::clicked, dialog_, &DK_From_A::m_close);
}

void QDialogtopbar_A::set_title(const QString& title)
{
    title_->setText(title);
}

// Measures the row as it is now, so call it once the dialog has its width, and again if that
// changes. A width of 400 leaves 332 pixels for the title; the minimum is 40.
void QDialogtopbar_A::show_title(const QString& title)
{
    title_->setText(title);
    logo_->hide();
    // The row less its left margin and the close button's column.
    const int room = std::max(40, width() - 6 - 54 - 8);
    QFont font = title_->font();
    // Bold is set before the text is measured, since bold letters are usually wider.
    font.setBold(true);
    title_->setFont(font);
    QPalette palette = title_->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    title_->setPalette(palette);
    title_->setFixedWidth(room);
    title_->setText(QFontMetrics(font).elidedText(title, Qt::ElideMiddle, room));
    // The tooltip keeps the full title, as the label may show a shortened one.
    title_->setToolTip(title);
    title_->show();
    // Over the logo's column as well: the word picture has gone.
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
        grid->removeWidget(title_);
        grid->addWidget(title_, 0, 1, 1, 2, Qt::AlignLeft | Qt::AlignVCenter);
    }
}

void QDialogtopbar_A::set_icon(const QString&)
{
}
