#pragma once
// Help: a picture tour of nine pages (page 4 of the page stack) and a small guide window with six topics that
// stands beside the main window and opens the tour at a topic's first page.

#include <QPoint>
#include <QWidget>

#include <array>

class C_Button_Text;
class MainWidget;
class My_button;

class DK_Help_Widget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPages = 9;

    DK_Help_Widget(MainWidget* main_window, QWidget* parent);

    void hide_pages();
    // Shows tour page n (1 to 9) alone; any other n leaves every page hidden.
    void show_page(int n);
    // The visible tour page, 0 when none.
    int current_sub_page() const;
    QWidget* page(int n) const { return n >= 1 && n <= kPages ? pages_[static_cast<std::size_t>(n - 1)] : nullptr; }
    // The picture button with this id, or none.
    My_button* tour_button(long id) const;

public slots:
    void slot_click(long id);

private:
    My_button* add_button(QWidget* page, const QString& picture, long id);

    MainWidget* main_window_;
    std::array<QWidget*, kPages> pages_ {};
};

class DK_Help_From : public QWidget {
    Q_OBJECT
public:
    explicit DK_Help_From(MainWidget* main_window);

    // Topic n selected (not clickable, frame 2), the others normal; 0 clears.
    void set_selected(int n);
    void clear_selection() { set_selected(0); }
    int selected() const { return selected_; }
    C_Button_Text* topic_button(int id) const;
    My_button* close_button() const { return close_; }
    // The tour page a topic opens, 0 for none.
    static int tour_page_for_topic(int id);

public slots:
    void slot_click();
    void slot_id_clicked(int id);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MainWidget* main_window_;
    My_button* close_ = nullptr;
    std::array<C_Button_Text*, 6> topics_ {};
    int selected_ = 0;
};
