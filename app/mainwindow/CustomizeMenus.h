#pragma once
// The navigation bar above the file browser: back, home, the three view modes, search and refresh. The left
// panel wires the buttons to the browser; the bar itself only marks which view is active.

#include <QWidget>
#include <array>

class My_button;

class CustomizeMenus : public QWidget {
    Q_OBJECT
public:
    enum Button { Icon = 1, Details = 2, List = 3, Home = 4, Back = 5, Refresh = 6, Search = 7 };

    explicit CustomizeMenus(QWidget* parent = nullptr);

    // Buttons 1 to 7; null for any other number.
    My_button* button(int number) const;

    void hide_navigation();
    void show_navigation();

public slots:
    // The active view (1 icon, 2 details, 3 list) shows its pressed frame and ignores the mouse; other numbers
    // change nothing.
    void changezhuangtai(long view);

private:
    std::array<My_button*, 7> buttons_{};
};
