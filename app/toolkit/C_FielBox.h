#pragma once
// One segment of the file browser's path bar: the folder's name, which opens that folder when pressed, and a
// drop-down part whose menu lists the folder's sub-folders (built at the first drop-down click, then reused).
// Names and paths are 8-bit text in the program's code page.

#include <QPixmap>
#include <QWidget>
#include <string>
#include <utility>
#include <vector>

class C_QMenu;
class C_QWidget;
class QGridLayout;
class QLabel;

class C_FielBox : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 120;
    static constexpr int kMenuDrop = 27;

    C_FielBox(QWidget* path_bar, const std::string& name);
    ~C_FielBox() override;

    void set_path(const std::string& path) { path_ = path; }
    const std::string& path() const { return path_; }
    void set_name(const std::string& name);
    const std::string& name() const { return name_; }
    // Only the first call counts.
    void set_index(int index);
    int index() const { return index_; }
    // 1 normal, 2 mouse over the name, 4 mouse over the drop-down part, 5 menu open (3 looks like 5).
    void set_state(int state);
    int state() const { return state_; }

    bool menu_open() const { return menu_open_; }
    C_QMenu* menu() const { return menu_; }
    C_QWidget* middle_part() const { return middle_; }
    C_QWidget* drop_down_part() const { return drop_down_; }
    QLabel* name_label() const { return name_label_; }

    // The names and 8-bit paths of a folder's sub-folders, in name order; names the code page cannot hold
    // are left out (they would come back as another folder).
    static std::vector<std::pair<QString, std::string>> sub_folders(const std::string& path);

public slots:
    void M_mouseIN_M(QEvent*);
    void M_mouseOUT_M(QEvent*);
    void M_click_M(QMouseEvent*);
    void M_click_M_R(QMouseEvent*);
    void M_mouseIN_R(QEvent*);
    void M_mouseOUT_R(QEvent*);
    void M_click_R(QMouseEvent*);
    void M_click_R_R(QMouseEvent*);
    void triggered_slots(std::string path);
    void menuHide();

private:
    void show_menu();

    QWidget* path_bar_;
    QGridLayout* main_grid_ = nullptr;
    QGridLayout* middle_grid_ = nullptr;
    QWidget* left_ = nullptr;
    C_QWidget* middle_ = nullptr;
    C_QWidget* drop_down_ = nullptr;
    QLabel* name_label_ = nullptr;
    bool menu_open_ = false;
    QPixmap left_picture_;
    QPixmap middle_picture_;
    QPixmap right_picture_;
    C_QMenu* menu_ = nullptr;
    std::string name_;
    std::string path_;
    int index_ = -1;
    int state_ = 0;
};
