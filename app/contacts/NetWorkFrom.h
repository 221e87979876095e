#pragma once
// The friends page: the friend list's tab strip, a "刷新" link and the friend list pane. It owns refreshing the
// friend list: the server fetch runs on a worker while the program shell shows its busy bar, and then the
// pane's table is reloaded. Of several fetches that arrive together only one asks the server.

#include <QWidget>
#include <atomic>
#include <functional>
#include <string>

class C_TextButton;
class Friend_Bar;
class ManageNetObj;
class ProgramShell;
class MixShowUser;

class NetWorkFrom : public QWidget {
    Q_OBJECT
public:
    // Asks the server for the account's friend list and rebuilds the manager's list; false when it failed.
    using Fetch = std::function<bool(const std::string& account, ManageNetObj& net)>;

    // net: the network manager; null takes the shell's, which also shows the busy bar.
    NetWorkFrom(ProgramShell* shell, QWidget* parent, ManageNetObj* net = nullptr);
    // Waits for the refresh workers that still use the page.
    ~NetWorkFrom() override;

    void set_fetch(Fetch fetch) { fetch_ = std::move(fetch); }
    // Any thread: the fetch itself; returns at once when another fetch is running or nobody is signed in.
    void fetch_friend_list();
    bool is_busy() const { return busy_.load(); }
    MixShowUser* get_friend_pane() const { return pane_; }
    Friend_Bar* tab_bar() const { return bar_; }
    C_TextButton* refresh_link() const { return link_; }
    void emit_change_click() { emit signal_change_click(); }
    // The page has no message panel of its own.
    void set_message_visible(bool) {}
    void center_overlay() {}

signals:
    void signal_change_click();
    void signal_stopShowloading();

public slots:
    void Net_Refresh();
    void Data_Refresh();
    void slot_stopShowloading();

private:
    ManageNetObj* network() const;

    ProgramShell* shell_;
    ManageNetObj* net_;
    std::atomic<bool> busy_{false};
    std::atomic<int> workers_{0};
    Fetch fetch_;
    Friend_Bar* bar_ = nullptr;
    C_TextButton* link_ = nullptr;
    MixShowUser* pane_ = nullptr;
};
