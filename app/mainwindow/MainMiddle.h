#pragma once
// The main window's middle row: its pages one above the other at the same place, exactly one shown. Pages are
// switched by number (0 friends side, 1 file-browser side, 2 transfers, 3 printers, 4 help, 6 auto-backup,
// 7 print history) and always fill the stack, but are never narrower than 850 pixels.

#include <QWidget>

class Auto_Backup_Page;
class DK_FTPList;
class DK_Help_Widget;
class DK_PrintfFrom;
class MainWidget;
class Mian_left;
class Mian_right;
class PrintHistoryList;

class MainMiddle : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinPageWidth = 850;

    // Builds every page and shows the friends side; the main window's layout becomes the parent.
    explicit MainMiddle(MainWidget* main_window);
    ~MainMiddle() override;

    Mian_left* get_mian_left() const { return left_; }
    Mian_right* get_mian_right() const { return right_; }
    DK_FTPList* get_ftp_list() const { return ftp_list_; }
    DK_PrintfFrom* get_print_page() const { return print_page_; }
    DK_Help_Widget* get_help_page() const { return help_page_; }
    Auto_Backup_Page* get_auto_backup_page() const { return auto_backup_page_; }
    PrintHistoryList* get_print_history_page() const { return print_history_page_; }

    // The page a number shows (unknown numbers: the help page).
    QWidget* page_for(int type) const;

    void fit_all_pages();
    void clear_print_history();

public slots:
    void showmainpage(int type);
    void m_leftmain();
    void m_rightmain();
    void m_FTPlistREF();
    void m_printshare();
    void m_helpimage();
    void m_autobackuppage();
    void m_printhistorypage();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit_page(QWidget* page);

    DK_PrintfFrom* print_page_ = nullptr;
    DK_FTPList* ftp_list_ = nullptr;
    MainWidget* main_window_ = nullptr;
    Mian_left* left_ = nullptr;
    Mian_right* right_ = nullptr;
    DK_Help_Widget* help_page_ = nullptr;
    Auto_Backup_Page* auto_backup_page_ = nullptr;
    PrintHistoryList* print_history_page_ = nullptr;
};
