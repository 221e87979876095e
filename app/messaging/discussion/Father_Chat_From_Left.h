#pragma once
// The two content panes of a share-discussion window: the message pane, where the user writes and reads the
// discussion's lines, and the records pane, which shows the share's comments 30 to a page.

#include "core/records/Share_Comment_Data.h"
#include "messaging/discussion/Father_Chat_Message.h"

#include <QString>
#include <QWidget>
#include <list>

class C_MessageBox;
class C_TextButton;
class Father_Chat_From;
class My_button;
class QLabel;
class QLineEdit;
class QTextEdit;

class Father_Chat_From_Left : public QWidget {
    Q_OBJECT
public:
    explicit Father_Chat_From_Left(Father_Chat_From* window);
    bool build();
    bool append_message(const Father_Chat_Message& message);
    // A line of this window that the chat-room server did not acknowledge: a red notice names it, and an
    // empty input box gets it back so that the user can send it again.
    void show_send_failed(const QString& text);

    QTextEdit* message_view() const { return view_; }
    C_MessageBox* input_box() const { return input_; }
    C_TextButton* records_button() const { return records_button_; }
    QLabel* rights_label() const { return rights_; }
    My_button* send_button() const { return send_; }
    My_button* close_button() const { return close_; }

signals:
    void signal_send_message(QString text);

public slots:
    void slot_recv_message(Father_Chat_Message* message);
    void slot_send_message();
    void slot_showClose();

private:
    void connect_controls();

    Father_Chat_From* window_;
    QTextEdit* view_ = nullptr;
    QLabel* rights_ = nullptr;
    C_TextButton* records_button_ = nullptr;
    C_MessageBox* input_ = nullptr;
    My_button* close_ = nullptr;
    My_button* send_ = nullptr;
    QString html_;
};

class Father_Chat_From_Records : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPageSize = 30;

    explicit Father_Chat_From_Records(Father_Chat_From* window);
    bool build();
    // Reads the share's comment file, completes it from the server, writes it back and shows the last page.
    bool refresh();
    void show_page(int page);

    int current_page() const { return current_page_; }
    int page_count() const;
    const std::list<Share_Comment_Data>& comments() const { return comments_; }
    QTextEdit* comment_view() const { return view_; }
    QLabel* page_label() const { return page_label_; }
    QLineEdit* page_field() const { return page_field_; }

public slots:
    void slot_first_page();
    void slot_back_page();
    void slot_next_page();
    void slot_last_page();

private:
    void load_comments();

    Father_Chat_From* window_;
    QTextEdit* view_ = nullptr;
    My_button* pager_[4] = {nullptr, nullptr, nullptr, nullptr};
    QLineEdit* page_field_ = nullptr;
    QLabel* page_label_ = nullptr;
    int current_page_ = 0;
    std::list<Share_Comment_Data> comments_;
    // One reload of the share's file at a time: two would append the server's comments twice.
    bool loading_ = false;
};
