#pragma once
// The pages, bars and sides of the main window whose own issues have not built them yet: each is an empty
// widget under the name of the class that replaces it, with the few operations the main window and the page
// stack already call. The real class takes the name over and this one goes.

#include "sharing/transfers/DK_FTPList.h"

#include <QWidget>

class MainWidget;

// The title row (buttons, navigation, login state).
class TitleBar : public QWidget {
public:
    explicit TitleBar(MainWidget* main_window);
    // The automatic login; the login window comes with its issue.
    void showAutoLogin() {}
    void clickInfo_login() {}
    void select_nav_button(int index) { nav_button_ = index; }
    int selected_nav_button() const { return nav_button_; }
    // Signs out through the main window's reset.
    void sign_out(int reason);
    // The number of unfinished transfers; the badge itself comes with the title bar.
    void set_transfer_badge(int count) { transfer_badge_ = count; }
    int transfer_badge() const { return transfer_badge_; }

private:
    int transfer_badge_ = 0;
    MainWidget* main_window_;
    int nav_button_ = -1;
};

// The file-browser side of the main view.
class Mian_left : public QWidget {
public:
    Mian_left(MainWidget* main_window, QWidget* parent);
    void fit_overlay(bool show) {}
    void fit_notice() {}
};

// The friends side of the main view.
class Mian_right : public QWidget {
public:
    Mian_right(MainWidget* main_window, QWidget* parent);
};

// The printer page.
class DK_PrintfFrom : public QWidget {
public:
    DK_PrintfFrom(MainWidget* main_window, QWidget* parent);
    void start_refresh_thread() {}
    void fit_help_overlay() {}
};

// The help page with its sub-pages 1 to 9.
class DK_Help_Widget : public QWidget {
public:
    DK_Help_Widget(MainWidget* main_window, QWidget* parent);
    // Shows sub-page n (1 to 9); any other n hides them all (0).
    void show_page(int n) { sub_page_ = n >= 1 && n <= 9 ? n : 0; }
    int current_sub_page() const { return sub_page_; }

private:
    int sub_page_ = 0;
};

// The auto-backup page.
class Auto_Backup_Page : public QWidget {
public:
    Auto_Backup_Page(MainWidget* main_window, QWidget* parent);
    void show_page() {}
    void refresh_sync_table() {}
};

// The print-history page.
class PrintHistoryList : public QWidget {
public:
    PrintHistoryList(MainWidget* main_window, QWidget* parent);
    void set_count_enough_to_refresh() {}
    void clear_tables() {}
};
