#pragma once
// The two sides of the page stack. Mian_left is the file page (path bar, navigation bar and the local file
// browser, hosted by LocalFilePage) with the double-click tip and the hidden store-house introduction over it.
// Mian_right is the friends side: the friends page in a 300-pixel column on the right and one of three pages
// (add friend, friends' shares, notice centre) in the rest; narrow windows show only the friends column.

#include <QWidget>

class DK_Stting;
class File_Manage;
class LocalFilePage;
class MainWidget;
class Middle_Left_Addfriend;
class Middle_Left_ShareFile_List;
class My_button;
class NetWorkFrom;
class QGridLayout;
class QLabel;
class VL_Notice_Centre;
class lbrowse;

// A picture asking the user to double-click, with an "I know" button that switches it off for good.
class MQ_Show_Double : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 245;
    static constexpr int kHeight = 69;

    explicit MQ_Show_Double(QWidget* parent = nullptr);
    My_button* button() const { return button_; }

signals:
    void sognal_I_Know();

public slots:
    void slot_I_Know() { emit sognal_I_Know(); }

private:
    My_button* button_ = nullptr;
};

class DK_wareFrom_Prompt : public QWidget {
    Q_OBJECT
public:
    explicit DK_wareFrom_Prompt(QWidget* parent = nullptr);
    void build();
    My_button* start_button() const { return start_; }

public slots:
    void slot_unshow() { hide(); }

private:
    QGridLayout* grid_ = nullptr;
    QWidget* picture_ = nullptr;
    My_button* start_ = nullptr;
};

class Mian_left : public QWidget {
    Q_OBJECT
public:
    Mian_left(MainWidget* main_window, QWidget* parent);

    void fit_overlay(bool show);
    void place_tip();
    // The page stack lays out its pages: the tip follows.
    void fit_notice() { place_tip(); }
    void show_customize_menus(bool hide);
    void refresh_browser();
    // Where the tip goes in a panel of that size.
    static QPoint tip_position(const QSize& panel);

    LocalFilePage* file_page() const { return page_; }
    lbrowse* get_lbrowse() const;
    File_Manage* get_file_manage() const;
    MQ_Show_Double* tip() const { return tip_; }
    DK_wareFrom_Prompt* introduction() const { return intro_; }

public slots:
    void slot_I_Know();

private:
    DK_wareFrom_Prompt* intro_ = nullptr;
    MQ_Show_Double* tip_ = nullptr;
    QWidget* stack_;
    MainWidget* main_window_;
    LocalFilePage* page_ = nullptr;
};

class Mian_right : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFriendsWidth = 300;

    Mian_right(MainWidget* main_window, QWidget* parent);

    void switch_page(int page);
    void set_simple_layout();
    void set_full_layout();
    void refresh_friends();
    void load_download_path();
    void reload_notices();
    void after_login() {}

    NetWorkFrom* get_network_from() const { return network_; }
    // The three pages of the free area (1 add friend, 2 friends' shares, 3 notice centre).
    QWidget* page(int n) const { return n >= 1 && n <= 3 ? pages_[n - 1] : nullptr; }
    Middle_Left_Addfriend* get_add_friend() const { return add_friend_; }
    Middle_Left_ShareFile_List* get_share_file_list() const { return share_list_; }
    VL_Notice_Centre* get_notice_centre() const { return notice_; }
    int current_page() const { return page_; }
    bool is_simple() const { return simple_; }

private:
    void show_only(int page);

    QWidget* parent_;
    MainWidget* main_window_;
    QGridLayout* grid_ = nullptr;
    int page_ = 1;
    bool simple_ = false;
    QWidget* pages_[3] = {};
    Middle_Left_Addfriend* add_friend_ = nullptr;
    Middle_Left_ShareFile_List* share_list_ = nullptr;
    VL_Notice_Centre* notice_ = nullptr;
    NetWorkFrom* network_ = nullptr;
};
