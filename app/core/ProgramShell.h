#pragma once
// What pages and workers need of the running program: the network manager, the pages, the usage counter, transfers,
// the busy bar and notices. The main window installs itself; tests install a recording shell. Nothing here names a
// window class, so pages can be built and tested without the main window.

#include "VL_File_Transfer_Data.h"

#include <QPoint>
#include <QRect>
#include <QString>

class ManageNetObj;
class lbrowse;

class ProgramShell {
public:
    enum class Usage { Transfer = 1, PrintJob = 2, ChatMessage = 3, FriendRequest = 4 };

    virtual ~ProgramShell() = default;

    // The installed shell; null before the main window is built, after it is gone, and in tests that install none.
    static ProgramShell* current();
    // Installs `shell` (null removes it). The caller keeps ownership.
    static void install(ProgramShell* shell);
    // The installed shell's network manager; null when no shell is installed or it has none.
    static ManageNetObj* current_network();

    virtual ManageNetObj* network() const = 0;
    // Shows a page of the right panel (the page numbers of the main window's page switch).
    virtual void show_page(int page) = 0;
    // The page show_page last asked for; 0 when none is known.
    virtual int current_page() const { return 0; }
    // Any thread: one more event for the usage report.
    virtual void count_usage(Usage usage) = 0;
    // Starts the job on a worker with the transfer window's flying icon from `origin` (global coordinates);
    // false when no worker could take it.
    virtual bool start_transfer(const VL_File_Transfer_Data& job, QPoint origin) = 0;
    virtual void open_user_information(int page) = 0;
    virtual void show_cursor_message(const QString& text) = 0;
    // The busy bar over the main window; kind as the bar knows it.
    virtual void show_busy(const QString& text, int kind) = 0;
    virtual void hide_busy() = 0;
    // Asks the data drivers to reload what `code` names.
    virtual void request_data_refresh(int code) = 0;
    virtual QRect available_area() const = 0;
    // The local file browser of the left panel; null when there is none.
    virtual lbrowse* local_browser() const = 0;
    // A balloon over the tray icon.
    virtual void tray_notice(const QString& title, const QString& text) = 0;
};
