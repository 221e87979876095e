/*
 * Shows one folder as a box of three parts: a press on the middle opens the folder, a press on the
 * right part drops a menu of its subfolders. The mouse signals of the two C_QWidget parts drive
 * the M_ slots, which choose pictures through set_state. menu_open_ is set before the menu runs
 * and cleared in menuHide; in between, enter and leave events change no pictures. Both ways of
 * choosing a folder end in open_in_browser, with the path as GBK bytes.
 */
#include "toolkit/C_FielBox.h"

#include "toolkit/WidgetHelpers.h"
#include "qt/DebugStream.h"
#include "qt/GbkCodec.h"
#include "toolkit/BrowserHook.h"
#include "toolkit/C_QMenu.h"
#include "toolkit/C_QWidget.h"

#include <QDir>
#include <QMouseEvent>
#include <QFileIconProvider>
#include <QGridLayout>
#include <QLabel>

namespace {

void trace(const QString& text) { DebugStream().write_qstring(text).end_line(); }

void fill_with(QWidget* widget, const QPixmap& picture)
{
    QPalette palette = widget->palette();
    palette.setBrush(widget->backgroundRole(), QBrush(picture));
    widget->setPalette(palette);
    // The palette brush repeats the picture over the whole area, but a plain child widget paints
    // it only with auto-fill on.
    widget->setAutoFillBackground(true);
}

} // namespace

C_FielBox::C_FielBox(QWidget* path_bar, const std::string& name)
    : QWidget(nullptr)
    , path_bar_(path_bar)
{
    fill_with(this, QPixmap(QStringLiteral(":/wenbenkuang/W_middle.png")));

    main_grid_ = new QGridLayout;
    clear_grid_spacing(main_grid_);
    name_label_ = new QLabel;
    set_name(name);
    left_ = new QWidget;
    middle_ = new C_QWidget;
    drop_down_ = new C_QWidget;
    // Paints left_, middle_ and drop_down_, so it has to come after their creation, just as
    // set_name needs name_label_.
    set_state(1);

    main_grid_->setColumnStretch(0, 0);
    main_grid_->setColumnMinimumWidth(0, 6);
    main_grid_->addWidget(left_, 0, 0);
    main_grid_->setColumnStretch(1, 1);
    main_grid_->addWidget(middle_, 0, 1);
    main_grid_->setColumnStretch(2, 0);
    main_grid_->setColumnMinimumWidth(2, 19);
    main_grid_->addWidget(drop_down_, 0, 2);
    setLayout(main_grid_);

    middle_grid_ = new QGridLayout;
    middle_grid_->setContentsMargins(0, 0, 0, 0);
    middle_grid_->setColumnStretch(0, 1);
    middle_grid_->addWidget(name_label_, 0, 0);
    name_label_->setFixedHeight(28);
    middle_grid_->setColumnStretch(1, 0);
    middle_grid_->setColumnMinimumWidth(1, 6);
    middle_->setLayout(middle_grid_);

    connect(middle_, &C_QWidget::signalsenterEvent, this, &C_FielBox::M_mouseIN_M);
    connect(middle_, &C_QWidget::signalsleaveEvent, this, &C_FielBox::M_mouseOUT_M);
    connect(middle_, &C_QWidget::signalsMousePEvent, this, &C_FielBox::M_click_M);
    connect(middle_, &C_QWidget::signalsMouseREvent, this, &C_FielBox::M_click_M_R);
    connect(drop_down_, &C_QWidget::signalsenterEvent, this, &C_FielBox::M_mouseIN_R);
    connect(drop_down_, &C_QWidget::signalsleaveEvent, this, &C_FielBox::M_mouseOUT_R);
    connect(drop_down_, &C_QWidget::signalsMousePEvent, this, &C_FielBox::M_click_R);
    connect(drop_down_, &C_QWidget::signalsMouseREvent, this, &C_FielBox::M_click_R_R);

    setMaximumWidth(kMaxWidth);
}

// The menu is created without a parent, so the box deletes it; null, when no menu was built, does
// no harm.
C_FielBox::~C_FielBox() { delete menu_; }

void C_FielBox::set_name(const std::string& name)
{
    name_ = name;
    name_label_->setText(from_gbk(name));
}

void C_FielBox::set_index(int index)
{
    // Only the first index counts, -1 meaning none yet: after set_index(2), set_index(5) changes
    // nothing.
    if (index_ == -1)
        index_ = index;
}

void C_FielBox::set_state(int state)
{
    state_ = state;
    const QString base = QStringLiteral(":/wenbenkuang/");
    QString left;
    QString middle;
    QString right;
    // The slots use 1 for idle, 2 for the pointer on the middle, 4 for the pointer on the right
    // part and 5 for that part pressed. 3 looks like 5, and an unlisted value looks like 2.
    switch (state) {
    case 1:
        left = "W_middle.png", middle = "W_middle.png", right = "C_W_Right_A.png";
        break;
    case 2:
        left = "C_B_left_B.png", middle = "C_W_middle_B.png", right = "C_W_Right_B.png";
        break;
    case 3:
    case 5:
        left = "C_B_left_B.png", middle = "C_W_middle_B.png", right = "C_W_Right_C.png";
        break;
    case 4:
        left = "C_B_left_A.png", middle = "C_W_middle_A.png", right = "C_W_Right_B.png";
        break;
    default:
        left = "C_B_left_B.png", middle = "C_W_middle_B.png", right = "C_W_Right_B.png";
        break;
    }
    left_picture_ = QPixmap(base + left);
    middle_picture_ = QPixmap(base + middle);
    right_picture_ = QPixmap(base + right);
    fill_with(left_, left_picture_);
    fill_with(middle_, middle_picture_);
    fill_with(drop_down_, right_picture_);
}

void C_FielBox::M_mouseIN_M(QEvent*)
{
    if (!menu_open_)
        set_state(2);
}

void C_FielBox::M_mouseOUT_M(QEvent*)
{
    if (!menu_open_)
        set_state(1);
}

void C_FielBox::M_click_M(QMouseEvent*) { open_in_browser(path_); }

void C_FielBox::M_click_M_R(QMouseEvent*) {}

void C_FielBox::M_mouseIN_R(QEvent*)
{
    if (menu_open_)
        return;
    trace(QStringLiteral("进入"));
    set_state(4);
}

void C_FielBox::M_mouseOUT_R(QEvent*)
{
    if (menu_open_)
        return;
    trace(QStringLiteral("移除"));
    set_state(1);
}

void C_FielBox::M_click_R_R(QMouseEvent*) { trace(QStringLiteral("释放")); }

std::vector<std::pair<QString, std::string>> C_FielBox::sub_folders(const std::string& path)
{
    std::vector<std::pair<QString, std::string>> folders;
    const QString folder = from_gbk(path);
    // An empty path would make QDir list the current directory.
    if (folder.isEmpty())
        return folders;
    const QFileInfoList infos
        = QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& info : infos) {
        const QString full_path = info.absoluteFilePath();
        const std::string bytes = to_gbk(full_path);
        // A name with characters outside GBK does not survive the way there and back; its bytes
        // would not lead to the folder again, so it is left out of the menu.
        if (from_gbk(bytes) != full_path)
            continue;
        folders.emplace_back(info.fileName(), bytes);
    }
    return folders;
}

void C_FielBox::M_click_R(QMouseEvent*)
{
    set_state(5);
    // These two entries get no menu. Returning before menu_open_ is set lets the next leave event
    // bring the box back from state 5 to 1.
    if (path_ == to_gbk(QStringLiteral("我的电脑")) || path_ == to_gbk(QStringLiteral("Varbolinte共享")))
        return;
    trace(QStringLiteral("按下"));
    // Must precede show_menu: exec runs its own event loop, and the leave event arriving there
    // would otherwise reset the pictures under the open menu.
    menu_open_ = true;
    // A menu once built is shown again as it is, without reading the folder anew.
    if (menu_ != nullptr) {
        show_menu();
        return;
    }
    menu_ = new C_QMenu;
    connect(menu_, &C_QMenu::signalDelete, this, &C_FielBox::menuHide);
    const QIcon folder_icon = QFileIconProvider().icon(QFileIconProvider::Folder);
    for (const auto& folder : sub_folders(path_)) {
        auto* action = new C_QAction(folder.first, folder.second, this);
        action->setIcon(folder_icon);
        connect(action, &C_QAction::triggered_signals, this, &C_FielBox::triggered_slots);
        menu_->addAction(action);
    }
    show_menu();
}

// exec takes screen coordinates, so the point kMenuDrop pixels below the top left of the right
// part is mapped first. It returns when the menu has closed.
void C_FielBox::show_menu() { menu_->exec(drop_down_->mapToGlobal(QPoint(0, kMenuDrop))); }

void C_FielBox::triggered_slots(std::string path) { open_in_browser(path); }

void C_FielBox::menuHide()
{
    menu_open_ = false;
    set_state(1);
}
