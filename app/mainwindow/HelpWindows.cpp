/*
 * Shows a tour of picture pages with buttons on them, and a small separate guide window whose six
 * topics open it. DK_Help_Widget puts its pages in one grid cell and keeps at most one of them
 * unhidden; slot_click() turns a button's id into the next tour page or a page of the main window.
 * DK_Help_From leads the other way: slot_id_clicked() maps a topic to a tour page and has the main
 * window show it. The two meet only through main_window_, which the tour also uses to clear the
 * guide's selection.
 */
#include "mainwindow/HelpWindows.h"

#include "core/SystemHelpers.h"
#include "mainwindow/MainWidget.h"
#include "toolkit/C_Button_Text.h"
#include "toolkit/My_button.h"
#include "toolkit/OnFirstShow.h"
#include "toolkit/WindowDrag.h"

#include <QBitmap>
#include <QGridLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

namespace {

QString help_picture(const QString& name)
{
    return QStringLiteral(":/images/help/") + name;
}

QString help_picture(const char* name)
{
    return help_picture(QString::fromLatin1(name));
}

// The id is both the code slot_click() switches on and part of the object name tour_button() looks
// for, so it must be unique. x and y are read only for pages with one button; on pages 6 to 8 the
// constructor sets row and column sizes that add up to them, so a change here needs one there too.
struct TourButton {
    int page;
    const char* picture;
    long id;
    int x;
    int y;
};

// Each button's top-left corner is placed by the minimum row height and column width in front of it.
const TourButton kTourButtons[] = {
    {1, "sys_but_page1_1.png", 1, 315, 420},     {2, "sys_but_page1_2.png", 2, 580, 426},
    {3, "sys_but_page1_3.png", 3, 580, 426},     {4, "sys_but_page1_4.png", 4, 536, 430},
    {5, "sys_but_page1_5.png", 5, 536, 430},     {6, "sys_but_page1_6_1.png", 601, 155, 426},
    {6, "sys_but_page1_6_2.png", 602, 535, 426}, {7, "sys_but_page1_7.png", 7, 500, 430},
    {7, "sys_help_text_1.png", 701, 560, 118},   {8, "sys_but_page1_8.png", 8, 500, 430},
    {8, "sys_help_text_1.png", 801, 570, 118},   {9, "sys_but_page1_6.png", 9, 500, 430},
};

} // namespace

DK_Help_Widget::DK_Help_Widget(MainWidget* main_window, QWidget* parent)
    : QWidget(parent)
    , main_window_(main_window)
{
    setObjectName(QStringLiteral("DK_Help_Widget"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("DK_Help_Widget { background-color: rgb(240,240,240); }"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    // Equal stretch on both sides keeps the 848-pixel page column centred.
    grid->setColumnStretch(0, 1);
    grid->setColumnMinimumWidth(1, 848);
    grid->setColumnStretch(2, 1);
    for (int n = 1; n <= kPages; ++n) {
        auto* tour_page = new QWidget;
        // The style sheet below selects by this name, so the picture goes to the page and not to
        // the buttons inside it.
        tour_page->setObjectName(QStringLiteral("tour%1").arg(n));
        tour_page->setFixedSize(848, 476);
        tour_page->setAttribute(Qt::WA_StyledBackground, true);
        // A tour picture fills the page: it is decoded when its page is first shown, not at start-up.
        OnFirstShow::style_sheet(tour_page, QStringLiteral("#tour%1 { background-image: url(%2); }")
                                                .arg(n)
                                                .arg(help_picture(QStringLiteral("sys_help_bigimage_%1.png").arg(n))));
        auto* page_grid = new QGridLayout(tour_page);
        page_grid->setContentsMargins(0, 0, 0, 0);
        page_grid->setSpacing(0);
        pages_[static_cast<std::size_t>(n - 1)] = tour_page;
        grid->addWidget(tour_page, 0, 1, Qt::AlignTop);
    }
    grid->setRowStretch(1, 1);
    for (const TourButton& b : kTourButtons) {
        QWidget* tour_page = page(b.page);
        auto* page_grid = static_cast<QGridLayout*>(tour_page->layout());
        My_button* button = add_button(tour_page, help_picture(b.picture), b.id);
        // Pages 6 to 8 hold two buttons each, in cells of their own.
        int row = 1;
        int column = 1;
        int span = 1;
        // Column 2 starts at 155 + 380 = 535, the x of button 602, and both buttons sit below the
        // 426-pixel row 0.
        if (b.page == 6) {
            page_grid->setRowMinimumHeight(0, 426);
            page_grid->setColumnMinimumWidth(0, 155);
            page_grid->setColumnMinimumWidth(1, 380);
            column = b.id == 601 ? 1 : 2;
        } else if (b.page == 7 || b.page == 8) {
            // The upper button starts at 500 + 60 = 560 on page 7 and 500 + 70 = 570 on page 8;
            // the lower one starts at 118 + 312 = 430 from the top.
            page_grid->setRowMinimumHeight(0, 118);
            page_grid->setRowMinimumHeight(1, 312);
            page_grid->setColumnMinimumWidth(0, 500);
            page_grid->setColumnMinimumWidth(1, b.page == 7 ? 60 : 70);
            if (b.id >= 700) {
                column = 2;
            } else {
                row = 2;
                // Spans two columns: in column 1 alone, a button wider than its 60 or 70 pixels
                // would widen it and push the upper button to the right.
                span = 2;
            }
        } else {
            page_grid->setRowMinimumHeight(0, b.y);
            page_grid->setColumnMinimumWidth(0, b.x);
        }
        page_grid->addWidget(button, row, column, 1, span, Qt::AlignLeft | Qt::AlignTop);
    }
    // rowCount() and columnCount() are one past the last index in use, so the stretch goes to an
    // empty row and column. These take up the spare space, which would otherwise be shared among
    // the cells and shift the buttons.
    for (QWidget* tour_page : pages_) {
        auto* page_grid = static_cast<QGridLayout*>(tour_page->layout());
        page_grid->setRowStretch(page_grid->rowCount(), 1);
        page_grid->setColumnStretch(page_grid->columnCount(), 1);
    }
    show_page(1);
}

My_button* DK_Help_Widget::add_button(QWidget* tour_page, const QString& picture, long id)
{
    auto* button = new My_button(3, tour_page);
    button->set_image_file(picture);
    button->set_id(id);
    button->setObjectName(QStringLiteral("tour_button_%1").arg(id));
    connect(button, &My_button::Dclicked, this, &DK_Help_Widget::slot_click);
    return button;
}

My_button* DK_Help_Widget::tour_button(long id) const
{
    // The search goes down through the pages, hidden ones included, and gives null for an id that
    // has no button.
    return findChild<My_button*>(QStringLiteral("tour_button_%1").arg(id));
}

void DK_Help_Widget::hide_pages()
{
    for (QWidget* tour_page : pages_)
        tour_page->hide();
}

// A number without a page leaves the whole tour hidden.
void DK_Help_Widget::show_page(int n)
{
    hide_pages();
    if (QWidget* tour_page = page(n))
        tour_page->show();
}

int DK_Help_Widget::current_sub_page() const
{
    // isHidden() and not isVisible(): a page counts as current even while the widget around it is
    // not on screen.
    for (int n = 1; n <= kPages; ++n)
        if (!pages_[static_cast<std::size_t>(n - 1)]->isHidden())
            return n;
    return 0;
}

void DK_Help_Widget::slot_click(long id)
{
    // Done for each click, so a button that leaves for the main window's pages leaves no tour page
    // behind, and current_sub_page() gives 0 until the next show_page().
    hide_pages();
    auto clear_guide = [this] {
        if (DK_Help_From* guide = main_window_->get_help_window())
            guide->clear_selection();
    };
    // Inside the tour, button 1 leads to page 2, 4 and 5 lead on through page 5 to page 6, 7 leads
    // to page 8, and 701 and 801 jump to page 6. Of the buttons that leave it, 2, 3, 8 and 9 also
    // free the guide's topic, while 601 and 602 keep it selected.
    switch (id) {
    case 1: show_page(2); break;
    case 2:
        main_window_->slot_show_friendpage();
        clear_guide();
        main_window_->show_add_friend_panel();
        break;
    case 3:
        clear_guide();
        main_window_->slot_show_friendpage();
        break;
    case 4: show_page(5); break;
    case 5: show_page(6); break;
    case 601: main_window_->slot_show_friendpage(); break;
    case 602: main_window_->slot_show_mainpage(); break;
    case 7: show_page(8); break;
    case 701:
    case 801: show_page(6); break;
    case 8:
        clear_guide();
        main_window_->slot_show_friendpage();
        break;
    case 9:
        clear_guide();
        main_window_->slot_show_printsharepage();
        break;
    default: break;
    }
}

DK_Help_From::DK_Help_From(MainWidget* main_window)
    : QWidget(nullptr)
    , main_window_(main_window)
{
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint);
    setWindowTitle(QStringLiteral("帮助"));
    setFixedSize(231, 252);
    new WindowDrag(this);
    const QPixmap background(help_picture("sys_help_mainfrom.png"));
    // Cuts the window to the shape of the picture's non-transparent part. If the picture does not
    // load, the mask is skipped and the window stays a rectangle.
    if (!background.isNull())
        setMask(background.mask());

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    const int heights[] = {30, 115, 81, 81};
    for (int row = 0; row < 4; ++row)
        grid->setRowMinimumHeight(row, heights[row]);
    grid->setRowStretch(4, 1);
    // Three topic columns that fit the 231-pixel window.
    const int widths[] = {9, 74, 74, 74};
    // 9 + 3 × 74 = 231, the window's width; column 0 is only the left margin.
    for (int column = 0; column < 4; ++column)
        grid->setColumnMinimumWidth(column, widths[column]);
    grid->setColumnStretch(4, 1);

    close_ = new My_button(3);
    close_->set_image_file(help_picture("sys_btn_close.png"));
    grid->addWidget(close_, 0, 0, 1, 5, Qt::AlignRight | Qt::AlignTop);
    connect(close_, &My_button::clicked, this, &DK_Help_From::slot_click);

    const char* const labels[] = {"1.开始", "2.邀请好友", "3.聊天办公", "4.文件共享", "5.文件传输", "6.打印共享"};
    for (int id = 1; id <= 6; ++id) {
        auto* button = new C_Button_Text(this, 3,
                                         help_picture(QStringLiteral("sys_help_main_button_%1.png").arg(id)),
                                         QString::fromUtf8(labels[id - 1]), id);
        button->set_tip(QString::fromUtf8(labels[id - 1]));
        topics_[static_cast<std::size_t>(id - 1)] = button;
        // Topics 1 to 3 go to row 2 and 4 to 6 to row 3: id 5 gets column (5 - 1) % 3 + 1 = 2.
        grid->addWidget(button, id <= 3 ? 2 : 3, (id - 1) % 3 + 1, Qt::AlignCenter);
        connect(button, &C_Button_Text::id_clicked, this, &DK_Help_From::slot_id_clicked);
    }
    set_selected(0);
}

C_Button_Text* DK_Help_From::topic_button(int id) const
{
    return id >= 1 && id <= 6 ? topics_[static_cast<std::size_t>(id - 1)] : nullptr;
}

// Topic 5 starts at page 7, for example. Pages 5, 6 and 8 start no topic and are reached by
// buttons within the tour. Any other id gives 0, on which slot_id_clicked() opens no page.
int DK_Help_From::tour_page_for_topic(int id)
{
    static const int pages[] = {1, 2, 3, 4, 7, 9};
    return id >= 1 && id <= 6 ? pages[id - 1] : 0;
}

// The chosen topic shows frame 2 and cannot be clicked again. An n outside 1 to 6, such as 0,
// matches no button, so all six become clickable and selected_ is 0.
void DK_Help_From::set_selected(int n)
{
    for (int i = 1; i <= 6; ++i) {
        C_Button_Text* button = topics_[static_cast<std::size_t>(i - 1)];
        button->set_clickable(i != n);
        button->show_frame(i == n ? 2 : 1);
    }
    selected_ = n >= 1 && n <= 6 ? n : 0;
}

void DK_Help_From::slot_id_clicked(int id)
{
    // The tour page is shown by the main window, not by this one, so the main window is brought up
    // and to the front first.
    main_window_->show_window(true);
    main_window_->setVisible(true);
    bring_window_to_front(main_window_);
    set_selected(id);
    if (const int tour_page = tour_page_for_topic(id); tour_page != 0)
        main_window_->show_help_page(tour_page);
}

void DK_Help_From::slot_click()
{
    // The guide is hidden and not destroyed, so its selection is cleared here; otherwise the last
    // topic would still refuse clicks when the guide is shown again.
    clear_selection();
    hide();
    main_window_->slot_show_friendpage();
}

void DK_Help_From::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The same picture the mask was made from, so the drawing fits the window's outline.
    painter.drawPixmap(0, 0, QPixmap(help_picture("sys_help_mainfrom.png")));
}

