#pragma once
// The friends' shares page of the right-hand panel: two tabs, the shares friends offer the user and the user's
// own shares (each a Share_Table), and the download folder those tables download into, shown as a link that
// opens it and changed with a folder picker; the folder is kept in setting.dk.

#include <QString>
#include <QWidget>
#include <functional>

class C_TextButton;
class DK_Stting;
class My_button;
class Share_Table;

class Middle_Left_ShareFile_List : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFontPixels = 14;

    struct Services {
        // The settings that hold the download folder (null: none yet).
        std::function<DK_Stting*()> setting;
        std::function<void(int page)> switch_page;
        // Opens a folder with the desktop.
        std::function<void(const QString& folder)> open_folder;
        static Services program();
    };

    explicit Middle_Left_ShareFile_List(QWidget* parent = nullptr);
    // Tables made by the caller (tests); null makes the program's.
    Middle_Left_ShareFile_List(QWidget* parent, Services services, Share_Table* friends_table,
                               Share_Table* own_table);

    // Any thread: the program's page reloads its friends' (table 0) or own (table 1) shares on the GUI thread.
    static void post_reload(int table, int code);
    // GUI thread: the page post_reload reaches (the main window's; null: none).
    static void set_program_page(Middle_Left_ShareFile_List* page);

    void reload_friend_shares(int code);
    void reload_my_shares(int code);
    void show_download_path(const QString& path);
    void load_download_path();

    // The width the folder text is elided to for a page of that width.
    static int path_text_width(int page_width);
    // The folder text before it is styled.
    static QString path_text(const QString& path, int width);

    Share_Table* friends_table() const { return friends_; }
    Share_Table* own_table() const { return own_; }
    C_TextButton* path_link() const { return path_; }
    My_button* back_button() const { return back_; }
    My_button* friends_tab() const { return friends_tab_; }
    My_button* own_tab() const { return own_tab_; }
    My_button* change_button() const { return change_; }

public slots:
    void slot_back_addfriend();
    void slot_change_friend();
    void slot_change_my();
    void slot_selectnewpath();
    void Open_to_Explorer();

protected:
    // The folder text follows the page's width.
    void resizeEvent(QResizeEvent* event) override;

private:
    void build(Share_Table* friends_table, Share_Table* own_table);
    QString stored_folder() const;
    void show_path_elided(const QString& path, int width);

    Services services_;
    QString shown_path_;
    My_button* back_ = nullptr;
    My_button* friends_tab_ = nullptr;
    My_button* own_tab_ = nullptr;
    C_TextButton* path_ = nullptr;
    My_button* change_ = nullptr;
    Share_Table* friends_ = nullptr;
    Share_Table* own_ = nullptr;
};
