/*
 * Builds a cell of icon, name, size and note labels in one of three grid layouts. The full texts
 * are kept in name_, size_text_ and note_, while the labels show versions cut to width_ or wrapped
 * in markup, so a later width can be applied to the uncut text. The labels hand their mouse events
 * to the cell through the forward functions, and a forwarded release ends in clicked(). Call
 * set_width after the texts are set, since set_name and set_size_text show them uncut.
 */
#include "toolkit/C_IconText.h"

#include "toolkit/C_myDelegate.h"
#include "toolkit/WidgetHelpers.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>

// The owner is kept as a plain pointer and must outlive the label; C_IconText ensures this by
// becoming the label's parent.
DK_Label::DK_Label(C_IconText* owner)
    : QLabel(nullptr)
    , owner_(owner)
{
}

void DK_Label::enterEvent(QEvent* event)
{
    QLabel::enterEvent(event);
    owner_->forward_enter(event);
}

void DK_Label::leaveEvent(QEvent* event)
{
    QLabel::leaveEvent(event);
    owner_->forward_leave(event);
}

void DK_Label::mousePressEvent(QMouseEvent* event)
{
    QLabel::mousePressEvent(event);
    owner_->forward_press(event);
}

void DK_Label::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    owner_->forward_release(event);
}

C_IconText::C_IconText(QWidget*, int style)
    : QWidget(nullptr)
    , style_(style)
{
    check_ = new QCheckBox;
    // An explicit hide survives being added to a layout, so the box stays out of sight until
    // set_checkable(true).
    check_->hide();
    outer_ = new QGridLayout;
    clear_grid_spacing(outer_);
    // The grid is attached before it is filled, so that adding a part gives it this widget as
    // parent at once; the loop at the end relies on that.
    setLayout(outer_);
    inner_ = new QGridLayout;
    clear_grid_spacing(inner_);
    inner_->setColumnStretch(0, 0);
    inner_->setColumnStretch(1, 0);
    inner_->setColumnMinimumWidth(1, 5);
    inner_->setColumnStretch(2, 1);
    icon_area_ = new QWidget;
    icon_area_->setFixedSize(kIconSize, kIconSize);
    name_label_ = new DK_Label(this);
    name_label_->setTextFormat(Qt::PlainText);
    name_label_->setText(QStringLiteral("text--item"));
    size_label_ = new DK_Label(this);
    size_label_->setTextFormat(Qt::PlainText);
    size_label_->setText(QStringLiteral("13M"));
    note_label_ = new DK_Label(this);

    // Style 0 starts without room for the check box, the others reserve 20 pixels. In style 2
    // column 1 holds the name instead of the 32 pixel icon, so 10 is enough as its minimum.
    const int first_column = style_ == 0 ? 0 : 20;
    const int icon_column = style_ == 2 ? 10 : 40;
    outer_->setColumnStretch(0, 0);
    outer_->setColumnMinimumWidth(0, first_column);
    outer_->setColumnStretch(1, 0);
    outer_->setColumnMinimumWidth(1, icon_column);
    outer_->setColumnStretch(2, 1);
    outer_->setColumnStretch(3, 0);
    outer_->setColumnMinimumWidth(3, 15);
    if (style_ == 0) {
        outer_->setRowStretch(0, 0);
        outer_->setRowMinimumHeight(0, 20);
        outer_->setRowStretch(1, 0);
        outer_->setRowMinimumHeight(1, 20);
        outer_->addWidget(check_, 0, 0);
        outer_->addWidget(icon_area_, 0, 1);
        outer_->addWidget(name_label_, 0, 2);
        outer_->addLayout(inner_, 1, 2);
        inner_->addWidget(size_label_, 0, 0);
        inner_->addWidget(note_label_, 0, 2);
    } else if (style_ == 1) {
        outer_->addWidget(check_, 0, 0);
        outer_->addWidget(icon_area_, 0, 1);
        outer_->addWidget(name_label_, 0, 2);
    } else {
        outer_->addWidget(name_label_, 0, 1);
        outer_->addWidget(note_label_, 0, 2);
        setCursor(Qt::PointingHandCursor);
    }
    // Parts a style does not lay out still belong to the widget.
    for (QWidget* part : {static_cast<QWidget*>(check_), icon_area_, static_cast<QWidget*>(name_label_),
                          static_cast<QWidget*>(size_label_), static_cast<QWidget*>(note_label_)}) {
        // In style 1 these are the size and note labels, in style 2 the check box, icon area and
        // size label. Adopted, they are freed with the widget, and the setters can still write to
        // them.
        if (part->parent() == nullptr) {
            part->setParent(this);
            part->hide();
        }
    }
}

void C_IconText::set_name(const QString& name)
{
    name_ = name;
    name_label_->setTextFormat(Qt::PlainText);
    name_label_->setText(name);
}

void C_IconText::set_size_text(const QString& text)
{
    size_text_ = text;
    size_label_->setText(text);
}

void C_IconText::set_note(const QString& note)
{
    note_ = note;
    note_label_->setTextFormat(Qt::RichText);
    // The note is escaped because the label reads markup: "a<b" must arrive as "a&lt;b" to show as
    // typed.
    note_label_->setText("<font color='#858585' style=' font-weight:300; '>" + note.toHtmlEscaped() + "</font>");
}

QString C_IconText::elided_name() const
{
    // Before the first width the whole name shows.
    if (width_ <= 0)
        return name_;
    // 55 is the icon column's 40 plus the last column's 15; style 1 also loses the 20 of the check
    // box column. A width of 200 leaves 145 or 125 for the name.
    const int room = style_ == 0 ? width_ - 55 : width_ - 75;
    // Cut as the icon layout cuts the same name: one rule for the page in either layout.
    return C_myDelegate::fitted_name(name_, name_label_->fontMetrics(), room);
}

void C_IconText::set_width(int width)
{
    // Stored first because elided_name reads it. The widget itself is not resized, and style 2
    // only remembers the value.
    width_ = width;
    if (style_ == 0) {
        name_label_->setText(elided_name());
        size_label_->setText(size_label_->fontMetrics().elidedText(size_text_, Qt::ElideRight, width - 55));
    } else if (style_ == 1) {
        name_label_->setText(elided_name());
    }
}

void C_IconText::set_link_look(bool on)
{
    if (style_ != 0 && style_ != 1)
        return;
    if (on) {
        name_label_->setTextFormat(Qt::RichText);
        // The name is cut before it is escaped, so the cut measures the characters shown and
        // cannot fall inside an entity.
        name_label_->setText("<u>" + elided_name().toHtmlEscaped() + "</u>");
    } else {
        name_label_->setTextFormat(Qt::PlainText);
        name_label_->setText(elided_name());
    }
}

void C_IconText::set_checkable(bool on)
{
    check_->setVisible(on);
    outer_->setColumnMinimumWidth(0, on ? 20 : 0);
}

void C_IconText::show_icon(const QPixmap& picture)
{
    icon_picture_ = picture;
    set_widget_background_pixmap(icon_area_, icon_picture_);
}

void C_IconText::set_icon(const QIcon* icon)
{
    // Without an icon the picture shown before stays.
    if (icon == nullptr)
        return;
    // QIcon may return a smaller picture than asked for, so it is scaled up: 16 by 16 becomes 32
    // by 32.
    show_icon(icon->pixmap(kIconSize, kIconSize, QIcon::Normal, QIcon::Off)
                  .scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void C_IconText::set_icon_file(const QString& path)
{
    const QPixmap picture(path);
    if (picture.isNull())
        return;
    // The proportions are kept: a 64 by 32 file becomes 32 by 16.
    show_icon(picture.scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void C_IconText::set_note_picture(const QString& path, int width, int height)
{
    note_label_->setFixedSize(width, height);
    set_widget_background(note_label_, path, 0);
}

// These call the cell's own handlers, so a subclass's overrides see the labels' events too. Mouse
// positions stay relative to the label, not to the cell.
void C_IconText::forward_enter(QEvent* event) { enterEvent(event); }
void C_IconText::forward_leave(QEvent* event) { leaveEvent(event); }
void C_IconText::forward_press(QMouseEvent* event) { mousePressEvent(event); }

void C_IconText::forward_release(QMouseEvent* event)
{
    mouseReleaseEvent(event);
    // The mouse button is not checked. Releases on the icon area or the check box do not pass
    // through here.
    emit clicked();
}
