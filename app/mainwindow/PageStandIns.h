#pragma once
// The pages, bars and sides of the main window whose own issues have not built them yet: each is an empty
// widget under the name of the class that replaces it, with the few operations the main window and the page
// stack already call. The real class takes the name over and this one goes.

#include "printing/pages/DK_PrintfFrom.h"
#include "sharing/transfers/DK_FTPList.h"
#include "storehouse/Auto_Backup_Page.h"

#include <QWidget>

class MainWidget;

// The print-history page.
class PrintHistoryList : public QWidget {
public:
    PrintHistoryList(MainWidget* main_window, QWidget* parent);
    void set_count_enough_to_refresh() {}
    void clear_tables() {}
};
