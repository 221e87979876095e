/*
 * Builds the shares page and keeps three things in step: which of the two tables is visible, what
 * the download folder is, and how much of its path fits in the link. Reloads from other threads
 * enter through post_reload, which queues them to the GUI thread and there looks up the page set
 * by set_program_page. A newly picked folder goes to the link and the settings, its parent to the
 * remembered folder. The link opens the stored folder, not the text it shows.
 */
#include "sharing/pages/Middle_Left_ShareFile_List.h"
#include "toolkit/DesktopOpen.h"

#include "toolkit/WidgetHelpers.h"
#include "peer/ManageNetObj.h"
#include "qt/DK_Stting.h"
#include "sharing/pages/FolderPicker.h"
#include "sharing/pages/Share_Table.h"
#include "toolkit/C_TextButton.h"
#include "toolkit/My_button.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QPointer>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <mutex>

namespace {
// The page post_reload reaches; set by the main window, GUI thread only.
QPointer<Middle_Left_ShareFile_List> program_page;
} // namespace

Middle_Left_ShareFile_List::Middle_Left_ShareFile_List(QWidget* parent)
    : Middle_Left_ShareFile_List(parent, Services::program(), nullptr, nullptr)
{
}

void Middle_Left_ShareFile_List::set_program_page(Middle_Left_ShareFile_List* page)
{
    program_page = page;
}

Middle_Left_ShareFile_List::Middle_Left_ShareFile_List(QWidget* parent, Services services, Share_Table* friends_table,
                                                       Share_Table* own_table)
    : QWidget(parent)
    , services_(std::move(services))
{
    setObjectName(QStringLiteral("Middle_Left_ShareFile_List"));
    build(friends_table, own_table);
}

void Middle_Left_ShareFile_List::build(Share_Table* friends_table, Share_Table* own_table)
{
    auto* grid = new QGridLayout(this);
    clear_grid_spacing(grid);
    grid->setRowStretch(0, 0);
    grid->setRowStretch(1, 0);
    grid->setRowMinimumHeight(0, 35);
    grid->setRowMinimumHeight(1, 35);
    grid->setRowStretch(2, 1);

    auto* top = new QWidget;
    top->setFixedHeight(36);
    set_widget_background(top, QStringLiteral(":/images/middle_left_ShareFile/back_add_friend_top_bg.png"), 0);
    auto* top_grid = new QGridLayout(top);
    clear_grid_spacing(top_grid);
    top_grid->setColumnMinimumWidth(0, 120);
    top_grid->setColumnStretch(1, 1);
    top_grid->setColumnMinimumWidth(2, 61);
    top_grid->setColumnMinimumWidth(3, 61);
    top_grid->setColumnMinimumWidth(4, 10);
    back_ = new My_button(3);
    back_->set_image_file(QStringLiteral(":/images/middle_left_ShareFile/back_add_friend.png"));
    friends_tab_ = new My_button(2);
    friends_tab_->set_image_file(QStringLiteral(":/images/middle_left_ShareFile/change_share_but_right.png"));
    own_tab_ = new My_button(2);
    own_tab_->set_image_file(QStringLiteral(":/images/middle_left_ShareFile/change_share_but_left.png"));
    top_grid->addWidget(back_, 0, 0, Qt::AlignCenter);
    top_grid->addWidget(friends_tab_, 0, 2, Qt::AlignRight);
    top_grid->addWidget(own_tab_, 0, 3, Qt::AlignLeft);
    // The starting state is the one slot_change_friend leaves: the friends tab in frame 2 and not
    // clickable, with the own table hidden further down.
    friends_tab_->show_frame(2);
    friends_tab_->set_clickable(false);
    grid->addWidget(top, 0, 0);

    auto* bar = new QWidget;
    set_widget_background(bar, QStringLiteral(":/images/share_change_path_bg.png"), 0);
    auto* bar_grid = new QGridLayout(bar);
    clear_grid_spacing(bar_grid);
    bar_grid->setColumnMinimumWidth(0, 80);
    bar_grid->setColumnStretch(1, 1);
    bar_grid->setColumnMinimumWidth(2, 80);
    path_ = new C_TextButton;
    change_ = new My_button(3);
    change_->set_image_file(QStringLiteral(":/images/change_path_but.png"));
    bar_grid->addWidget(path_, 0, 1, Qt::AlignCenter);
    bar_grid->addWidget(change_, 0, 2, Qt::AlignCenter);
    grid->addWidget(bar, 1, 0);

    auto* area = new QWidget;
    set_widget_color(area, 248, 248, 248, 0);
    auto* box = new QVBoxLayout(area);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    // The layout makes the tables children of this page's area, so tables passed in by the caller
    // are deleted with the page.
    friends_ = friends_table != nullptr ? friends_table : new Share_Table(0);
    own_ = own_table != nullptr ? own_table : new Share_Table(1);
    box->addWidget(friends_, 0);
    box->addWidget(own_, 0);
    own_->hide();
    grid->addWidget(area, 2, 0);

    // The page has no laid-out width yet, so the starting width is used. shown_path_ stays null,
    // which keeps resizeEvent from touching this text until show_download_path runs.
    show_path_elided(stored_folder(), 390);

    connect(back_, &My_button::clicked, this, &Middle_Left_ShareFile_List::slot_back_addfriend);
    connect(friends_tab_, &My_button::clicked, this, &Middle_Left_ShareFile_List::slot_change_friend);
    connect(own_tab_, &My_button::clicked, this, &Middle_Left_ShareFile_List::slot_change_my);
    connect(change_, &My_button::clicked, this, &Middle_Left_ShareFile_List::slot_selectnewpath);
    connect(path_, &C_TextButton::clicked, this, &Middle_Left_ShareFile_List::Open_to_Explorer);
}

QString Middle_Left_ShareFile_List::stored_folder() const
{
    DK_Stting* setting = services_.setting ? services_.setting() : nullptr;
    return setting != nullptr ? setting->download_dir() : QString();
}

void Middle_Left_ShareFile_List::post_reload(int table, int code)
{
    // Without an application object there is nothing to queue to, and the request is dropped.
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return;
    QMetaObject::invokeMethod(
        app,
        [table, code] {
            // Looked up only now, on the GUI thread: a QPointer turns null when its page is
            // destroyed, so a reload queued before that finds no page and ends.
            Middle_Left_ShareFile_List* page = program_page.data();
            if (page == nullptr)
                return;
            if (table == 0)
                page->reload_friend_shares(code);
            else
                page->reload_my_shares(code);
        },
        Qt::QueuedConnection);
}

void Middle_Left_ShareFile_List::reload_friend_shares(int code)
{
    if (friends_ != nullptr)
        friends_->start_fill(code);
}

void Middle_Left_ShareFile_List::reload_my_shares(int code)
{
    if (own_ != nullptr)
        own_->start_fill(code);
}

int Middle_Left_ShareFile_List::path_text_width(int page_width)
{
    // A page that has not been laid out yet (hidden since it was made) gets the width it starts with.
    if (page_width == 640 || page_width <= 160)
        return 390;
    // The 160 pixels match the two 80-pixel side columns of the path bar: a page 800 wide leaves
    // 640 for the text.
    return page_width - 160;
}

QString Middle_Left_ShareFile_List::path_text(const QString& path, int width)
{
    // 14 pixels in the weight the label may draw its weight-500 text in (fonts without a medium face draw it
    // bold), so the text always fits.
    QFont font;
    font.setPixelSize(kFontPixels);
    font.setWeight(QFont::Bold);
    // The words in front of the path count toward the width too; cutting in the middle keeps the
    // beginning and the end in view.
    return QFontMetrics(font).elidedText(QStringLiteral("默认下载路径：") + path, Qt::ElideMiddle, width);
}

void Middle_Left_ShareFile_List::show_path_elided(const QString& path, int width)
{
    // The label's own layout has the last word: a font that draws the weight wider than measured gets a
    // shorter text, never one cut by the button beside it.
    for (int room = width;; room -= 8) {
        // Escaped after shortening, so an entity is not cut in two and a folder name with "&" or
        // "<" shows as it is.
        path_->set_text(QStringLiteral("<font color='#636363' style=' font-weight:500; font-size:14px; '>")
                        + path_text(path, room).toHtmlEscaped() + QStringLiteral("</font>"));
        // With a width of 390 the tries are 390, 382, 374 and so on, down to 38 at the latest; the
        // floor of 40 ends the loop even if the label never reports a fitting width.
        if (room <= 40 || path_->sizeHint().width() <= width)
            break;
    }
}

void Middle_Left_ShareFile_List::show_download_path(const QString& path)
{
    // The whole path is kept because each resize has to shorten from it; the shortened text could
    // not bring back what was cut when the page grows.
    shown_path_ = path;
    show_path_elided(path, path_text_width(width()));
}

void Middle_Left_ShareFile_List::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!shown_path_.isNull())
        show_path_elided(shown_path_, path_text_width(width()));
}

void Middle_Left_ShareFile_List::load_download_path() { show_download_path(stored_folder()); }

void Middle_Left_ShareFile_List::slot_back_addfriend()
{
    if (services_.switch_page)
        services_.switch_page(1);
}

// The tab of the visible table is made unclickable and the other one clickable, so the free tab
// leads to the hidden table. slot_change_my is the mirror image, and a change to one belongs in
// both.
void Middle_Left_ShareFile_List::slot_change_friend()
{
    friends_->show();
    own_->hide();
    friends_tab_->show_frame(2);
    friends_tab_->set_clickable(false);
    own_tab_->show_frame(1);
    own_tab_->set_clickable(true);
}

void Middle_Left_ShareFile_List::slot_change_my()
{
    own_->show();
    friends_->hide();
    own_tab_->show_frame(2);
    own_tab_->set_clickable(false);
    friends_tab_->show_frame(1);
    friends_tab_->set_clickable(true);
}

void Middle_Left_ShareFile_List::slot_selectnewpath()
{
    const QString start = picker_start_folder(stored_folder());
    const QString chosen = choose_folder(this, QStringLiteral("默认下载目录"), start);
    // Cancelled: the remembered folder, the link and the settings stay as they are.
    if (chosen.isEmpty())
        return;
    // The parent is remembered, not the folder itself: after picking "/d/films" the remembered
    // folder is "/d".
    set_remembered_folder(parent_folder_of(chosen));
    show_download_path(chosen);
    DK_Stting* setting = services_.setting ? services_.setting() : nullptr;
    // The settings are written out only when set_download_dir returns true.
    if (setting != nullptr && setting->set_download_dir(chosen))
        setting->writesetting();
}

void Middle_Left_ShareFile_List::Open_to_Explorer()
{
    if (services_.open_folder)
        services_.open_folder(stored_folder());
}
