#pragma once
// The pages, bars and sides of the main window whose own issues have not built them yet: each is an empty
// widget under the name of the class that replaces it, with the few operations the main window and the page
// stack already call. The real class takes the name over and this one goes.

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

private:
    MainWidget* main_window_;
    int nav_button_ = -1;
};

// The transfer page: its own pages 0 (running) to 3.
class DK_FTPList : public QWidget {
public:
    DK_FTPList(MainWidget* main_window, QWidget* parent);
    int current_page() const { return page_; }
    void slot_selectpage(int page) { page_ = page; }

private:
    int page_ = 0;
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
