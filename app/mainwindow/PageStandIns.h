#pragma once
// The pages, bars and sides of the main window whose own issues have not built them yet: each is an empty
// widget under the name of the class that replaces it, with the few operations the main window and the page
// stack already call. The real class takes the name over and this one goes.

#include "printing/pages/PrintHistoryList.h"
#include "sharing/transfers/DK_FTPList.h"
#include "storehouse/Auto_Backup_Page.h"

#include <QWidget>

class MainWidget;

// The printer page.
class DK_PrintfFrom : public QWidget {
public:
    DK_PrintfFrom(MainWidget* main_window, QWidget* parent);
    void start_refresh_thread() {}
    void fit_help_overlay() {}
};

