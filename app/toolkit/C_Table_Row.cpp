/*
 * Builds a table row from two stacked parts, the cells in grid row 0 and the action strip in grid
 * row 1, and the cells that cut their text to the column. A click goes from mousePressEvent to
 * mouseReleaseEvent, which emits the signals, sets selected_ and opens the strip. selected_ then
 * decides what leaveEvent does: a selected row stays highlighted and open, another returns to its
 * normal look and closes. unselect and the constructor use the same path by calling leaveEvent
 * themselves.
 */
#include "toolkit/C_Table_Row.h"

#include "toolkit/WidgetHelpers.h"
#include "qt/GbkCodec.h"
#include "toolkit/C_DKTable.h"
#include "toolkit/C_IconText.h"

#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>

// A null table is allowed and gives style 0.
C_Table_Row::C_Table_Row(C_DKTable* table, int id)
    : QWidget(nullptr)
    , style_(table != nullptr ? table->style() : 0)
    , id_(id)
    , table_(table)
{
    grid_ = new QGridLayout;
    clear_grid_spacing(grid_);
    grid_->setRowStretch(0, 0);
    grid_->setRowMinimumHeight(0, collapsed_height_);
    grid_->setRowStretch(1, 0);
    grid_->setRowMinimumHeight(1, 0);
    setLayout(grid_);
    setFixedHeight(collapsed_height_);

    cells_box_ = new QHBoxLayout;
    clear_hbox_spacing(cells_box_);
    cells_box_->setContentsMargins(10, 0, 0, 0);
    cells_filler_ = new QWidget;
    action_filler_ = new QWidget;

    strip_ = new QWidget(this);
    strip_->hide();
    action_box_ = new QHBoxLayout;
    action_box_->setContentsMargins(60, 0, 0, 0);
    action_box_->setSpacing(5);
    strip_->setLayout(action_box_);
    set_widget_background(strip_, QStringLiteral(":/images/main_bg_d.png"), 0);

    grid_->addLayout(cells_box_, 0, 0);
    grid_->addWidget(strip_, 1, 0);

    // Puts the new row in its resting state; the handler doesn't read the event, so null will do.
    leaveEvent(nullptr);
    set_normal_background();
}

C_Table_Row::~C_Table_Row()
{
    qDeleteAll(cells_);
    cells_.clear();
    for (QWidget* action : actions_) {
        if (action != nullptr) {
            // Cuts the action's connections first, so its destruction reaches no slot connected to
            // its signals.
            action->disconnect();
            delete action;
        }
    }
    actions_.clear();
    // A filler has no parent until show_cells or build_detail_strip has placed it in a layout.
    // Until then it must be deleted here; afterwards Qt deletes it with its parent.
    if (cells_filler_->parent() == nullptr)
        delete cells_filler_;
    if (action_filler_->parent() == nullptr)
        delete action_filler_;
}

void C_Table_Row::show_cells()
{
    for (C_Table_Item* cell : cells_)
        cells_box_->addWidget(cell, 1);
    // The filler comes last and takes the width that cells of fixed width leave over.
    cells_box_->addWidget(cells_filler_, 1);
}

void C_Table_Row::build_detail_strip()
{
    if (strip_ == nullptr) {
        strip_ = new QWidget(this);
        strip_->setLayout(action_box_);
    }
    for (QWidget* action : actions_) {
        if (action != nullptr)
            action_box_->addWidget(action, 1);
    }
    action_box_->addWidget(action_filler_, 1);
}

void C_Table_Row::set_mode(int mode)
{
    // A repeated mode ends here, so the actions must be in the list before the first call; those
    // added later are not shown or hidden until the mode changes.
    if (mode == mode_)
        return;
    mode_ = mode;
    if (mode != 1 && mode != 2)
        return;
    for (int i = 0; i < actions_.size(); ++i) {
        // With three actions, mode 1 shows index 0 and mode 2 shows indexes 1 and 2. Null entries
        // keep their index and are skipped.
        if (actions_.at(i) != nullptr)
            actions_.at(i)->setVisible(mode == 1 ? i == 0 : i != 0);
    }
}

void C_Table_Row::set_column_width(int column, int width)
{
    if (column >= 0 && column < cells_.size())
        cells_.at(column)->set_width(width);
}

void C_Table_Row::unselect()
{
    // Must be cleared before the call below, or leaveEvent would take the row as selected and keep
    // it open.
    selected_ = false;
    leaveEvent(nullptr);
}

void C_Table_Row::slot_thisclick()
{
    if (table_ != nullptr)
        table_->slot_clickIDrow(id_);
    // Set after the table's slot has run, so the row ends up selected whatever that slot did to
    // its flag.
    selected_ = true;
}

void C_Table_Row::slot_show_deliver_info()
{
    emit signal_show_deliver_info(print_job_.deliver_name + QLatin1Char('(') + print_job_.origin_email
                                      + QLatin1Char(')'),
                                  print_job_.deliver_address, print_job_.deliver_phone);
}

bool C_Table_Row::is_offline_store_house() const
{
    // The record's texts are compared as GBK bytes, so the literal is converted too, once for all
    // rows.
    static const std::string store_house = to_gbk(QStringLiteral("仓库"));
    return file_.get_type_text() == store_house && file_.store_state_text().empty();
}

void C_Table_Row::set_normal_background()
{
    if (style_ == 0)
        set_widget_background(this, QString(), 0);
    else
        set_widget_color(this, C_DKTable::kFlatGrey, C_DKTable::kFlatGrey, C_DKTable::kFlatGrey, 0);
}

// The fixed height has to shrink together with the grid's second row, since it alone holds the
// row's outer size.
void C_Table_Row::collapse()
{
    grid_->setRowMinimumHeight(0, collapsed_height_);
    grid_->setRowMinimumHeight(1, 0);
    setFixedHeight(collapsed_height_);
    if (strip_ != nullptr)
        strip_->hide();
}

namespace {

// Gives null when there are no cells or the first one holds something other than a C_IconText;
// callers test for that.
C_IconText* icon_text_of(const QList<C_Table_Item*>& cells)
{
    return cells.isEmpty() ? nullptr : qobject_cast<C_IconText*>(cells.first()->widget());
}

} // namespace

void C_Table_Row::enterEvent(QEvent*)
{
    if (!enabled_)
        return;
    set_widget_color(this, kHoverGrey, kHoverGrey, kHoverGrey, 0);
    if (C_IconText* first = icon_text_of(cells_)) {
        first->set_link_look(true);
        // The first cell shows this word in place of the name while the mouse is over the row;
        // leaveEvent puts the name back from file_ when the row is not selected.
        if (is_offline_store_house())
            first->set_name(QStringLiteral("离线"));
    }
    emit mouseIn();
}

void C_Table_Row::leaveEvent(QEvent*)
{
    if (!enabled_)
        return;
    C_IconText* first = icon_text_of(cells_);
    if (first != nullptr)
        first->set_link_look(false);
    if (selected_) {
        set_widget_color(this, kHoverGrey, kHoverGrey, kHoverGrey, 0);
    } else {
        set_normal_background();
        collapse();
        if (first != nullptr && is_offline_store_house())
            first->set_name(from_gbk(file_.get_name()));
    }
    pressed_ = false;
    emit mouseOut();
}

void C_Table_Row::mousePressEvent(QMouseEvent* event)
{
    if (!enabled_)
        return;
    // QWidget's handler ignores the event, so Qt also offers it to the parent widget.
    QWidget::mousePressEvent(event);
    pressed_ = true;
    emit dowm_clicked();
}

void C_Table_Row::mouseReleaseEvent(QMouseEvent* event)
{
    if (!enabled_)
        return;
    QWidget::mouseReleaseEvent(event);
    if (!pressed_)
        return;
    // The signals go out before the flags change, so slots still see the row as pressed, and
    // selected_ ends true even if a slot calls unselect on this row.
    emit Dclicked(id_);
    emit clicked();
    pressed_ = false;
    selected_ = true;
    if (grid_ != nullptr && !actions_.isEmpty()) {
        grid_->setRowMinimumHeight(0, collapsed_height_);
        // The strip gets 75 - 38 = 37 pixels. A row without actions is selected but keeps its
        // height.
        grid_->setRowMinimumHeight(1, expanded_height_ - collapsed_height_);
        setFixedHeight(expanded_height_);
        strip_->show();
    }
}

// Qt sends this in place of the second press. pressed_ stays false, so the release that follows is
// ignored and a double click gives one click and one double_clicked.
void C_Table_Row::mouseDoubleClickEvent(QMouseEvent*) { emit double_clicked(id_); }

C_Table_Item::C_Table_Item(C_Table_Row* row, int style)
    : QWidget(nullptr)
    , style_(style)
    , row_(row)
{
    grid_ = new QGridLayout;
    clear_grid_spacing(grid_);
    setLayout(grid_);
}

void C_Table_Item::set_widget(QWidget* content, int kind)
{
    kind_ = kind;
    // The cell owns its content, so the new widget must not be the one it already holds. Null just
    // empties the cell.
    delete content_;
    content_ = content;
    if (content_ == nullptr)
        return;
    Qt::Alignment alignment = Qt::AlignLeft;
    // Style 0 aligns everything left; other styles centre the content, except for kind 2.
    if (style_ != 0 && kind_ != 2)
        alignment = Qt::AlignCenter;
    grid_->addWidget(content_, 0, 0, alignment);
    if (kind_ == 1) {
        if (auto* label = qobject_cast<QLabel*>(content_))
            text_ = label->text();
    }
}

void C_Table_Item::set_text(const QString& text)
{
    text_ = text;
    auto* label = qobject_cast<QLabel*>(content_);
    // A width of 0 means that set_width has not run yet, so the text is shown whole and cut later.
    if (label != nullptr && width_ > 0)
        show_text_in(label, width_);
    else if (label != nullptr)
        label->setText(text);
}

// A text longer than its column (a refused transfer's reason) is cut at the column, whole in its tool tip.
void C_Table_Item::show_text_in(QLabel* label, int width)
{
    // Cuts from text_ and not from the label, so a wider column brings the lost letters back. A
    // width of 100 leaves 90 pixels for the text, and one below 10 leaves 0 instead of a negative
    // number.
    const QString shown = label->fontMetrics().elidedText(text_, Qt::ElideRight, std::max(width - 10, 0));
    label->setText(shown);
    // A tip of the owner's own (a whole state behind its first line) stays.
    if (label->toolTip().isEmpty() || tip_is_ours_) {
        // When the text fits again, the tip set here is removed and the flag falls back to false.
        tip_is_ours_ = shown != text_;
        label->setToolTip(tip_is_ours_ ? text_ : QString());
    }
}

void C_Table_Item::set_width(int width)
{
    setFixedWidth(width);
    // Kept so that a later set_text can cut to the same width.
    width_ = width;
    if (kind_ == 1) {
        if (auto* label = qobject_cast<QLabel*>(content_))
            show_text_in(label, width);
    } else if (kind_ == 2) {
        if (auto* item = qobject_cast<C_IconText*>(content_))
            item->set_width(width);
    }
}
