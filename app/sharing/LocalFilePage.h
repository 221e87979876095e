#pragma once
// The file page of the main window: the path bar, the navigation bar (views, home, back, refresh) and the
// local file browser, in one widget that the page stack hosts. It registers the browser with the path-bar
// segments and answers the browser's panel questions.

#include "sharing/lbrowse.h"

#include <QWidget>

class ProgramShell;
class ManageNetObj;
class QToolButton;

class LocalFilePage : public QWidget, public BrowserPanel {
    Q_OBJECT
public:
    enum Button { kIcons = 1, kTable = 2, kList = 3, kHome = 4, kBack = 5, kRefresh = 6 };

    // net: the network manager to read shares from; null takes the shell's.
    LocalFilePage(ProgramShell* shell, QWidget* parent, ManageNetObj* net = nullptr);
    ~LocalFilePage() override;

    lbrowse* get_lbrowse() const { return browser_; }
    File_Manage* get_file_manage() const { return path_bar_; }
    QToolButton* button(int which) const;
    bool hint_hidden() const { return hint_hidden_; }
    int view_state() const { return view_state_; }
    void set_double_click_hint_wanted(bool on) { hint_wanted_ = on; }

    File_Manage* path_bar() override { return path_bar_; }
    void show_customize_menus(bool hide) override;
    void set_hint_hidden(bool hidden) override { hint_hidden_ = hidden; }
    bool double_click_hint_wanted() const override { return hint_wanted_; }
    void set_view_state(int mode) override;

private:
    File_Manage* path_bar_ = nullptr;
    lbrowse* browser_ = nullptr;
    QToolButton* buttons_[6] = {};
    bool hint_hidden_ = true;
    bool hint_wanted_ = true;
    int view_state_ = 0;
};
