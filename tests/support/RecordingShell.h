/*
 * Calls that ask the shell to act end up in public vectors or a counter, written under one mutex
 * because workers may call too. Calls that ask it for something are answered from what the test
 * set beforehand (the network object, the area, the browser) or, for the current page, from the
 * last page recorded. The two count methods take the same mutex, so a test can poll them while
 * workers still record.
 */
#pragma once
// A program shell for page tests: it records every call instead of reaching a main window, and installs itself
// for its lifetime so that the pages' program services find it.

#include "core/ProgramShell.h"

#include <QPoint>
#include <QRect>
#include <QString>
#include <mutex>
#include <utility>
#include <vector>

class RecordingShell : public ProgramShell {
public:
    struct Transfer {
        VL_File_Transfer_Data job;
        QPoint origin;
    };

    // previous_ is read in the initializer list, before the body installs this object; read any
    // later, it would be this shell itself.
    explicit RecordingShell(ManageNetObj* net = nullptr)
        : net_(net)
        , previous_(ProgramShell::current())
    {
        ProgramShell::install(this);
    }
    // Shells nest like a stack: with A made before B, B must go first, since its end puts A back
    // in place.
    ~RecordingShell() override { ProgramShell::install(previous_); }
    RecordingShell(const RecordingShell&) = delete;
    RecordingShell& operator=(const RecordingShell&) = delete;

    ManageNetObj* network() const override { return net_; }
    void show_page(int page) override { record([&] { pages.push_back(page); }); }
    // The last page asked for, or 0 before the first: after show_page(3) and show_page(5) it is 5.
    int current_page() const override { return pages.empty() ? 0 : pages.back(); }
    void count_usage(Usage usage) override { record([&] { usages.push_back(usage); }); }
    bool start_transfer(const VL_File_Transfer_Data& job, QPoint origin) override
    {
        // The caller is told that the transfer started, though nothing is sent.
        record([&] { transfers.push_back({job, origin}); });
        return true;
    }
    void open_user_information(int page) override { record([&] { information_pages.push_back(page); }); }
    void show_cursor_message(const QString& text) override { record([&] { cursor_messages.push_back(text); }); }
    void show_busy(const QString& text, int kind) override { record([&] { busy.push_back({text, kind}); }); }
    void hide_busy() override { record([&] { ++busy_hidden; }); }
    void request_data_refresh(int code) override { record([&] { refreshes.push_back(code); }); }
    QRect available_area() const override { return area; }
    lbrowse* local_browser() const override { return browser; }
    void tray_notice(const QString& title, const QString& text) override
    {
        record([&] { notices.push_back({title, text}); });
    }

    // Counts of one usage kind.
    int usage_count(Usage usage) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (Usage u : usages)
            n += u == usage ? 1 : 0;
        return n;
    }
    int transfer_count() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(transfers.size());
    }

    // Read on the test's thread once the page is idle; calls may come from workers.
    std::vector<int> pages;
    std::vector<Usage> usages;
    std::vector<Transfer> transfers;
    std::vector<int> information_pages;
    std::vector<QString> cursor_messages;
    std::vector<std::pair<QString, int>> busy;
    // Counted apart from busy, so the order of shows and hides among each other is not kept.
    int busy_hidden = 0;
    std::vector<int> refreshes;
    std::vector<std::pair<QString, QString>> notices;
    QRect area{0, 0, 1280, 800};
    lbrowse* browser = nullptr;

private:
    // f runs with the mutex held, and the mutex is not recursive: f must not call a count method
    // or another recording call.
    template <class F>
    void record(F f)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        f();
    }

    ManageNetObj* net_;
    ProgramShell* previous_;
    mutable std::mutex mutex_;
};
