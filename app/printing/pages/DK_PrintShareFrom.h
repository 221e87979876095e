#pragma once
// The sharing-rights dialog of one own printer, opened by the printer page.

#include "toolkit/DK_From_A.h"

#include <QString>

class DK_PrintfFrom;
class MainWidget;

// A placeholder with the dialog's calls only; the real sharing-rights dialog replaces it.
class DK_PrintShareFrom : public DK_From_A {
    Q_OBJECT
public:
    DK_PrintShareFrom(MainWidget* main_window, int width, int height, DK_PrintfFrom* printer_page, int unused);

    void build_content() override {}
    void set_printer(const QString&, const QString&, int) {}
    void set_change_mode(bool on) { change_mode_ = on; }
    bool change_mode() const { return change_mode_; }
    void set_withdraw_mode() {}
    void start_load() {}

private:
    bool change_mode_ = false;
};
