/*
 * Passes shell calls from the engine on to the global main_widget. The object has no state of its
 * own: each forwarding method tests the pointer on every call, so the shell can be installed
 * before a window exists. Page, usage, transfer and tray-notice requests end here without effect.
 */
#include "mainwindow/MainWindowShell.h"

#include "core/ProgramShell.h"
#include "mainwindow/MainWidget.h"

namespace {

class MainWindowShell : public ProgramShell {
public:
    ManageNetObj* network() const override { return main_widget != nullptr ? main_widget->get_manage_net_obj() : nullptr; }
    void request_data_refresh(int code) override
    {
        if (main_widget != nullptr)
            main_widget->slot_ui_need_refresh_from_data_driver(code);
    }
    void open_user_information(int page) override
    {
        if (main_widget != nullptr)
            main_widget->open_user_information(page);
    }
    void show_cursor_message(const QString& text) override
    {
        if (main_widget != nullptr)
            main_widget->show_cursor_message(text);
    }
    void show_busy(const QString& text, int kind) override
    {
        if (main_widget != nullptr)
            main_widget->showjindutiao(text, kind);
    }
    void hide_busy() override
    {
        if (main_widget != nullptr)
            main_widget->unshowjindutiao();
    }
    // Without a window this is a null QRect, so a caller must check it before placing anything by
    // it.
    QRect available_area() const override { return main_widget != nullptr ? main_widget->available_area() : QRect(); }
    // The pages still reach the main window directly for these.
    void show_page(int) override {}
    void count_usage(Usage) override {}
    void start_transfer(const VL_File_Transfer_Data&, QPoint) override {}
    lbrowse* local_browser() const override { return nullptr; }
    void tray_notice(const QString&, const QString&) override {}
};

} // namespace

void install_main_window_shell()
{
    // Static because install() is given its address, which has to stay valid after this function
    // returns.
    static MainWindowShell shell;
    if (ProgramShell::current() == nullptr)
        ProgramShell::install(&shell);
}
