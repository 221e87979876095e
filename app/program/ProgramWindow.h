#pragma once
// What the running program asks of its window: balloons, showing the window, its pages, the busy bar, the
// cursor message, a question and a dialog. The main window implements it; a program without a window (tests, a
// headless run) has none, and these requests then go nowhere.

#include <QPoint>
#include <QRect>
#include <QString>

#include <string>

class lbrowse;

class ProgramWindow {
public:
    virtual ~ProgramWindow() = default;

    // Any thread: a balloon of kind 1 (5 s), 2 (3 s) or 3 (2 s); texts in the 8-bit code page.
    virtual void post_balloon(int kind, std::string title, std::string text, std::string fourth) = 0;
    // Shows the window, or hides it again when keep_shown is false.
    virtual void show_window(bool keep_shown) = 0;
    // A page of the right panel, and the one last asked for (0 when none is known).
    virtual void show_page(int page) = 0;
    virtual int current_page() const = 0;
    virtual void show_busy(const QString& text, int kind) = 0;
    virtual void hide_busy() = 0;
    virtual void show_cursor_message(const QString& text) = 0;
    // A message box over the window, with a cancel button when with_cancel; true on OK.
    virtual bool ask_question(const QString& title, const QString& text, bool with_cancel) = 0;
    // The own profile dialog on one of its pages.
    virtual void open_user_information(int page) = 0;
    // The screen area the window may use, and the left panel's local file browser (null when there is none).
    virtual QRect available_area() const = 0;
    virtual lbrowse* local_browser() const = 0;
    // A transfer has started from `origin` (global coordinates): the transfer window's flying icon.
    virtual void transfer_started(QPoint origin) = 0;
};
