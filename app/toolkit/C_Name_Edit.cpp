/*
 * Lets the user change a name in place. The label and the line edit share one grid cell, and the
 * pencil, the save button and the circle share another, so the widget changes state by showing and
 * hiding what lies there. The pencil's click leads to set_editing(true); saving runs commit first
 * and then set_editing(false), while cancelling runs only the latter and so drops the typed text.
 * commit checks the text, puts it on the label, starts the timer that turns the circle and emits
 * signal_edit_name.
 */
#include "toolkit/C_Name_Edit.h"

#include "toolkit/WidgetHelpers.h"
#include "toolkit/My_button.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimerEvent>

C_Name_Edit::C_Name_Edit(QWidget* parent)
    : QWidget(parent)
    , parent_(parent)
{
    grid_ = new QGridLayout;
    clear_grid_spacing(grid_);
    for (int column = 0; column < 5; ++column)
        grid_->setColumnStretch(column, 0);
    grid_->setColumnMinimumWidth(1, 5);
    grid_->setColumnMinimumWidth(3, 5);
    // With the grid already set on this widget, each addWidget below makes this widget the parent,
    // so the pieces created without one are owned here.
    setLayout(grid_);

    label_ = new QLabel;
    grid_->addWidget(label_, 0, 0);
    edit_ = new QLineEdit;
    edit_->setFrame(false);
    edit_->hide();
    edit_->setStyleSheet(QStringLiteral("background-color: rgb(255,255,255);color: rgb(0,0,0);border:1px solid "
                                        "lightgray;border-radius:3px;padding:2px 4px;"));
    grid_->addWidget(edit_, 0, 0);

    edit_button_ = new My_button(1);
    edit_button_->set_image_file(QStringLiteral(":/images/commons/btn_edit.png"));
    grid_->addWidget(edit_button_, 0, 2);
    spinner_ = new My_button(5);
    spinner_->set_image_file(QStringLiteral(":/images/sys_circle.png"));
    spinner_->hide();
    spinner_->set_clickable(false);
    grid_->addWidget(spinner_, 0, 2);

    cancel_ = new QPushButton(QStringLiteral("取消"));
    save_ = new QPushButton(QStringLiteral("保存"));
    cancel_->setFixedSize(35, 20);
    save_->setFixedSize(35, 20);
    cancel_->hide();
    save_->hide();
    grid_->addWidget(save_, 0, 2);
    grid_->addWidget(cancel_, 0, 4);

    connect(edit_button_, &My_button::clicked, this, &C_Name_Edit::slot_start_edit);
    connect(save_, &QPushButton::clicked, this, &C_Name_Edit::slot_edit_printername);
    connect(cancel_, &QPushButton::clicked, this, &C_Name_Edit::slot_cancel_edit);
}

C_Name_Edit::~C_Name_Edit()
{
    // Id 0 means that no timer is running.
    if (timer_id_ != 0)
        killTimer(timer_id_);
}

void C_Name_Edit::set_name(const QString& name) { label_->setText(name); }

QString C_Name_Edit::name() const { return label_->text(); }

void C_Name_Edit::hide_edit_button() { edit_button_->hide(); }

void C_Name_Edit::set_editing(bool on)
{
    if (on == editing_)
        return;
    editing_ = on;
    if (on) {
        edit_->setText(label_->text());
        // The field gets 80 pixels more than the label: a label 100 wide gives a field 180 wide.
        edit_->setFixedWidth(label_->width() + 80);
    }
    label_->setVisible(!on);
    edit_->setVisible(on);
    edit_button_->setVisible(!on);
    save_->setVisible(on);
    cancel_->setVisible(on);
}

void C_Name_Edit::slot_start_edit()
{
    if (!editing_)
        set_editing(true);
}

void C_Name_Edit::slot_cancel_edit() { set_editing(false); }

void C_Name_Edit::slot_edit_printername()
{
    if (!editing_)
        return;
    commit();
    set_editing(false);
}

void C_Name_Edit::commit()
{
    const QString text = edit_->text();
    const QString old_name = label_->text();
    // Counts code points, not QString units, so a character stored as a surrogate pair counts once
    // towards the limit of 200.
    const int length = text.toUcs4().size();
    // An empty, too long or unchanged name is dropped without a signal; the calling slot leaves
    // edit mode all the same.
    if (length == 0 || length > kLongestName || text == old_name)
        return;
    label_->setText(text);
    edit_button_->hide();
    save_->hide();
    spinner_->show_frame(5);
    spinner_->show();
    // One timer turns the spinner, however many names are saved.
    if (timer_id_ == 0)
        timer_id_ = startTimer(kSpinnerMs);
    emit signal_edit_name(old_name, text);
}

void C_Name_Edit::timerEvent(QTimerEvent*)
{
    // show_frame gets 1 to 5: after frame 5 frame_ is 5, so the next tick wraps it to 0 and shows
    // frame 1.
    if (frame_ > 4)
        frame_ = 0;
    spinner_->show_frame(frame_ + 1);
    ++frame_;
}
