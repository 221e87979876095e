#pragma once
// One line of a share discussion as its window shows it: a member's message or a share's comment, with the
// writer's name and a "hh:mm:ss" time. Names and texts come from other users, so both HTML forms escape them:
// a line can never put links, pictures or markup of its own into another user's window.

#include <QString>
#include <string>

class Father_Chat_Message {
public:
    // Time: the local time now.
    Father_Chat_Message();
    Father_Chat_Message(const Father_Chat_Message&) = default;
    Father_Chat_Message& operator=(const Father_Chat_Message&) = default;

    void assign(const Father_Chat_Message& other) { *this = other; }
    int version() const { return version_; }
    std::string name() const { return name_; }
    std::string time() const { return time_; }
    std::string text() const { return text_; }
    void set_name(std::string name) { name_ = std::move(name); }
    void set_time(std::string time) { time_ = std::move(time); }
    void set_text(std::string text) { text_ = std::move(text); }

    // The message pane's and the comment pages' form.
    QString to_html() const;
    // The last comment page's form: a lighter header.
    QString to_html_last_page() const;

private:
    QString html(const QString& header_style, const QString& body_style) const;

    int version_;
    std::string name_;
    std::string time_;
    std::string text_;
};
