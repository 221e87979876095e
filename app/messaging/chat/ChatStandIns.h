#pragma once
// Pieces the chat window embeds whose own issues have not built them yet: each is an empty widget under the
// name of the class that replaces it, with the few operations the chat window already calls. The real class
// takes the name over and this one goes.

#include <QString>
#include <QWidget>
#include <string>

class DK_Chitchat_From;
class MainWidget;

// The browser of a friend's shares.
class ShareFilebrowse : public QWidget {
    Q_OBJECT
public:
    explicit ShareFilebrowse(MainWidget* main_window)
        : main_window_(main_window)
    {
    }
    void set_chat_window(DK_Chitchat_From* window) { chat_window_ = window; }
    void set_friend(const std::string& ip, const std::string& instance_id)
    {
        friend_ip_ = ip;
        friend_instance_ = instance_id;
    }
    std::string friend_instance() const { return friend_instance_; }

signals:
    void signal_changepath(QString path);

public slots:
    void back() {}
    void home() {}
    void m_refresh() {}
    void slot_serachfile() {}

private:
    MainWidget* main_window_;
    DK_Chitchat_From* chat_window_ = nullptr;
    std::string friend_ip_;
    std::string friend_instance_;
};
