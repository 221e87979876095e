#pragma once
// The title row of a framed dialog: the logo, a close button and a hidden title; dragging it moves the dialog.

#include <QWidget>

class DK_From_A;
class My_button;
class QLabel;

class QDialogtopbar_A : public QWidget {
    Q_OBJECT
public:
    explicit QDialogtopbar_A(DK_From_A* dialog);

    void set_title(const QString& title);
    // The title in place of the program's word picture, cut from its middle to fit the row: for a dialog
    // whose title names what it works on.
    void show_title(const QString& title);
    // Accepts a path and does nothing with it: the logo stands in for an icon.
    void set_icon(const QString& path);

    My_button* close_button() const { return close_; }
    My_button* logo() const { return logo_; }
    QLabel* title_label() const { return title_; }

private:
    QLabel* empty_ = nullptr;
    DK_From_A* dialog_;
    My_button* logo_ = nullptr;
    My_button* close_ = nullptr;
    QLabel* title_ = nullptr;
};
