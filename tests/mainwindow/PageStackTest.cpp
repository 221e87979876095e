// The page stack: which page each number shows, and the pages' size.

#include "mainwindow/MainMiddle.h"
#include "mainwindow/HelpWindows.h"
#include "mainwindow/MainPanels.h"
#include "printing/pages/DK_PrintfFrom.h"
#include "printing/pages/PrintHistoryList.h"
#include "sharing/transfers/DK_FTPList.h"
#include "storehouse/Auto_Backup_Page.h"

#include <gtest/gtest.h>

namespace {

// The seven pages of the stack, so that the tests can check the hidden ones as well as the one
// that shows.
std::vector<QWidget*> all_pages(const MainMiddle& stack)
{
    return {stack.get_mian_right(), stack.get_mian_left(), stack.get_ftp_list(), stack.get_print_page(),
            stack.get_help_page(), stack.get_auto_backup_page(), stack.get_print_history_page()};
}

} // namespace

// After each switch one page must be showing and the other six hidden, whichever page was up
// before.
TEST(MainMiddle, EachNumberShowsExactlyItsPage)
{
    MainMiddle stack(nullptr);
    struct Case {
        int type;
        QWidget* page;
    };
    // 9 and -1 have no page of their own and fall back to the help page, the same one that 4
    // opens.
    const std::vector<Case> cases = {
        {0, stack.get_mian_right()},      {1, stack.get_mian_left()},  {2, stack.get_ftp_list()},
        {3, stack.get_print_page()},      {4, stack.get_help_page()},  {6, stack.get_auto_backup_page()},
        {7, stack.get_print_history_page()}, {9, stack.get_help_page()}, {-1, stack.get_help_page()},
    };
    // Checked before the first showmainpage(), so this is the state the constructor leaves.
    EXPECT_FALSE(stack.get_mian_right()->isHidden()) << "the friends side first";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        stack.showmainpage(c.type);
        for (QWidget* page : all_pages(stack))
            EXPECT_EQ(page->isHidden(), page != c.page) << page->objectName().toStdString();
    }
}

// 4 and 9 both show the help page, but 4 also resets it to sub-page 1, while 9 leaves it where it
// was.
TEST(MainMiddle, TheHelpAndTransferPagesOpenWhereTheyShould)
{
    MainMiddle stack(nullptr);
    stack.showmainpage(4);
    EXPECT_EQ(stack.get_help_page()->current_sub_page(), 1) << "help opens on its first sub-page";
    // Moves away from the sub-page that 4 opens; otherwise a reset by 9 could not be told from
    // keeping it.
    stack.get_help_page()->show_page(5);
    stack.showmainpage(9);
    EXPECT_EQ(stack.get_help_page()->current_sub_page(), 5) << "an unknown number keeps the sub-page";

    stack.showmainpage(2);
    EXPECT_EQ(stack.get_ftp_list()->current_page(), 0);
    // Leaves the page on 1, so the 0 below must come from opening it again.
    stack.get_ftp_list()->slot_selectpage(1);
    stack.showmainpage(2);
    EXPECT_EQ(stack.get_ftp_list()->current_page(), 0) << "with nothing running, the transfer page opens on received";
}

TEST(MainMiddle, PagesFillTheStackButAreNeverNarrowerThan850)
{
    MainMiddle stack(nullptr);
    // Below, at and above the minimum: widths 600 and 850 both give pages of 850, and 1000 gives
    // 1000. The height has no minimum here and follows the stack, 400 in the first case.
    for (const QSize size : {QSize(600, 400), QSize(850, 480), QSize(1000, 700)}) {
        SCOPED_TRACE(size.width());
        stack.resize(size);
        stack.fit_all_pages();
        // Hidden pages are measured too, so a page already has its size when it is switched to.
        for (QWidget* page : all_pages(stack)) {
            EXPECT_EQ(page->size(), QSize(std::max(850, size.width()), size.height()))
                << page->objectName().toStdString();
            EXPECT_EQ(page->pos(), QPoint(0, 0));
        }
    }
}
