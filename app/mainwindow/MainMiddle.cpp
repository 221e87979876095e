/*
 * Builds the main window's seven pages as overlapping widgets, shows one of them by number and
 * keeps all of them at the size of the stack. The constructor creates the pages, fits them and
 * then calls showmainpage, which hides the others and refreshes the chosen one. No layout manages
 * the pages, so resizeEvent has to fit each by hand. Links to the title bar and the tip window are
 * lambdas that look their target up at each call, because those widgets are made later.
 */
#include "mainwindow/MainMiddle.h"

#include "mainwindow/HelpWindows.h"
#include "mainwindow/MainPanels.h"
#include "mainwindow/MainWidget.h"
#include "printing/pages/DK_PrintfFrom.h"
#include "printing/pages/PrintHistoryList.h"
#include "sharing/transfers/DK_FTPList.h"
#include "storehouse/Auto_Backup_Page.h"
#include "mainwindow/TitleBar.h"
#include "messaging/transfer_tip/DK_Mytip.h"
#include "sharing/transfers/DK_FTPList.h"
#include "sharing/transfers/TransferStarter.h"
#include "qt/DebugStream.h"

#include <QResizeEvent>
#include <algorithm>

namespace {

// The title bar and the peer engine are looked up when used: both come after the page stack.
PrintHistoryList::Hooks print_history_hooks(MainWidget* main_window)
{
    PrintHistoryList::Hooks hooks;
    // Without a main window the page gets empty hooks, so the stack can be built on its own.
    if (main_window == nullptr)
        return hooks;
    // A count that arrives before the title bar exists is dropped.
    hooks.set_badge = [main_window](int count) {
        if (main_window->get_title_bar() != nullptr)
            main_window->get_title_bar()->set_print_queue_badge(count);
    };
    hooks.print_held_job = [main_window](const PrintQueueModel& job) {
        return main_window->program().print_held_job(job);
    };
    hooks.held_job_folder = [main_window] {
        return main_window->program().held_job_folder();
    };
    return hooks;
}

} // namespace

// The order matters: showmainpage and the fit methods use the page pointers, so every page is
// created before the first of them is called. The transfer page comes with its hooks and is
// installed as the program's transfer starter only when there is a main window.
MainMiddle::MainMiddle(MainWidget* main_window)
    : main_window_(main_window)
{
    setAutoFillBackground(true);
    left_ = new Mian_left(main_window, this);
    right_ = new Mian_right(main_window, this);
    if (main_window != nullptr) {
        // The badge and the tip window's rows are looked up when used: the tip window comes after this page.
        ftp_list_ = new DK_FTPList(
            main_window->get_manage_net_obj(),
            DK_FTPList::program_hooks(
                [main_window](int count) {
                    if (main_window->get_title_bar() != nullptr)
                        main_window->get_title_bar()->set_transfer_badge(count);
                },
                [main_window](std::list<TransferRecord> records) {
                    if (main_window->get_tip_window() != nullptr)
                        main_window->get_tip_window()->refresh_rows(std::move(records));
                }),
            this);
        // The program's page: the share browser and the peer actions start their transfers through it.
        TransferStarter::install(ftp_list_->starter());
    } else {
        ftp_list_ = new DK_FTPList(nullptr, DK_FTPList::Hooks(), this);
    }
    print_page_ = new DK_PrintfFrom(this);
    help_page_ = new DK_Help_Widget(main_window, this);
    auto_backup_page_ = new Auto_Backup_Page(this, main_window);
    print_history_page_ = new PrintHistoryList(print_history_hooks(main_window), this);

    m_leftmain();
    m_rightmain();
    m_FTPlistREF();
    m_printshare();
    m_helpimage();
    m_autobackuppage();
    m_printhistorypage();
    for (QWidget* page : {static_cast<QWidget*>(left_), static_cast<QWidget*>(right_),
                          static_cast<QWidget*>(ftp_list_), static_cast<QWidget*>(print_page_),
                          static_cast<QWidget*>(help_page_), static_cast<QWidget*>(auto_backup_page_),
                          static_cast<QWidget*>(print_history_page_)})
        page->show();
    // All seven pages were just shown; this hides six of them and leaves the friends side, loading
    // its download path on the way.
    showmainpage(0);
}

MainMiddle::~MainMiddle()
{
    // No page is deleted by hand: those that have this widget as their Qt parent are deleted by
    // the base class destructor.
    DebugStream(0) << "MainMiddle析构";
}

QWidget* MainMiddle::page_for(int type) const
{
    // Numbers 4 and 5 have no case of their own and give the help page, as does any unknown
    // number.
    switch (type) {
    case 0: return right_;
    case 1: return left_;
    case 2: return ftp_list_;
    case 3: return print_page_;
    case 6: return auto_backup_page_;
    case 7: return print_history_page_;
    default: return help_page_;
    }
}

void MainMiddle::showmainpage(int type)
{
    QWidget* shown = page_for(type);
    for (QWidget* page : {static_cast<QWidget*>(right_), static_cast<QWidget*>(left_),
                          static_cast<QWidget*>(ftp_list_), static_cast<QWidget*>(print_page_),
                          static_cast<QWidget*>(help_page_), static_cast<QWidget*>(auto_backup_page_),
                          static_cast<QWidget*>(print_history_page_)}) {
        // The old page is hidden before the new one is shown, so two pages never lie visible on
        // top of each other.
        if (page != shown)
            page->hide();
    }
    switch (type) {
    case 2:
        // Opens the transfer page on its tab 2 while something is in progress and on tab 0
        // otherwise: a count of 3 gives 2, a count of 0 gives 0.
        ftp_list_->slot_selectpage(ftp_list_->in_progress_count() != 0 ? 2 : 0);
        shown->show();
        break;
    case 3:
        print_page_->start_refresh_thread();
        shown->show();
        break;
    case 4:
        // Number 4 also picks the help page's first section. Other numbers that fall back to help,
        // such as 5, go through the default branch and leave its section as it was.
        help_page_->show_page(1);
        shown->show();
        break;
    case 6:
        auto_backup_page_->show_page();
        shown->show();
        auto_backup_page_->refresh_sync_table();
        break;
    case 7:
        shown->show();
        print_history_page_->set_count_enough_to_refresh();
        break;
    default:
        // The default branch serves 0, 1 and the unknown numbers, but the download path belongs to
        // the friends side, so it is read again for 0 alone.
        if (type == 0)
            right_->load_download_path();
        shown->show();
        break;
    }
}

void MainMiddle::fit_page(QWidget* page)
{
    if (page == nullptr)
        return;
    // A stack 640 pixels wide still gives the page 850, and the part beyond the stack's right edge
    // is clipped; at 1200 the page gets 1200. The fixed size also keeps the page from changing its
    // own size.
    page->setFixedSize(std::max(kMinPageWidth, width()), height());
    page->move(0, 0);
}

void MainMiddle::m_leftmain()
{
    fit_page(left_);
    // Comes after the fit, because the overlay copies the panel's new size. False resizes it
    // without showing it.
    if (left_ != nullptr)
        left_->fit_overlay(false);
}

void MainMiddle::m_rightmain() { fit_page(right_); }
void MainMiddle::m_FTPlistREF() { fit_page(ftp_list_); }
void MainMiddle::m_printshare() { fit_page(print_page_); }
void MainMiddle::m_helpimage() { fit_page(help_page_); }
void MainMiddle::m_autobackuppage() { fit_page(auto_backup_page_); }
void MainMiddle::m_printhistorypage() { fit_page(print_history_page_); }

void MainMiddle::fit_all_pages()
{
    m_leftmain();
    m_rightmain();
    m_FTPlistREF();
    m_printshare();
    m_helpimage();
    // The overlay and the notice below are fitted after m_printshare and m_leftmain have given
    // their pages the new size.
    if (print_page_ != nullptr)
        print_page_->fit_help_overlay();
    if (left_ != nullptr)
        left_->fit_notice();
    m_autobackuppage();
    m_printhistorypage();
}

void MainMiddle::clear_print_history()
{
    if (print_history_page_ != nullptr)
        print_history_page_->clear_tables();
}

void MainMiddle::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The window's layout settles the stack's size after a resize; the pages follow it.
    fit_all_pages();
}
