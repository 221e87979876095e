#pragma once
// The footer along the main window's bottom edge: the scrolling notice bar, the way to the service's message
// board, and the notice button whose badge counts the requests waiting in the notice centre.

#include <QUrl>
#include <QWidget>
#include <functional>

class C_GundongMessage;
class MainWidget;
class My_button;

class BottomBar : public QWidget {
    Q_OBJECT
public:
    // No parent of its own: the main window lays it out. The notice button opens the main window's notice centre.
    explicit BottomBar(MainWidget* main_window);

    // A count of 0 hides the notice button; any other count shows it with that badge.
    void set_notice_count(int count);

    // The message board on the web service's host.
    static QUrl message_board_address();
    using UrlOpener = std::function<void(const QUrl&)>;
    void set_url_opener(UrlOpener opener) { opener_ = std::move(opener); }

    C_GundongMessage* notice_bar() const { return notice_bar_; }
    My_button* notice_button() const { return notice_button_; }

public slots:
    void openURL();

private:
    MainWidget* main_window_;
    C_GundongMessage* notice_bar_ = nullptr;
    My_button* notice_button_ = nullptr;
    UrlOpener opener_;
};
