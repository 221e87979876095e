#pragma once
// One line of a chat history file: who wrote it (the local user or not), its text, nickname and time.

#include <QString>

#include <boost/serialization/string.hpp>
#include <string>

class DK_Chitchat_MSG_Text {
public:
    DK_Chitchat_MSG_Text() = default;
    DK_Chitchat_MSG_Text(std::string text, bool own)
        : own_(own)
        , text_(std::move(text))
    {
    }

    bool own() const { return own_; }
    void set_own(bool on) { own_ = on; }
    std::string text() const { return text_; }
    void set_text(std::string text) { text_ = std::move(text); }
    std::string nickname() const { return nickname_; }
    void set_nickname(std::string text) { nickname_ = std::move(text); }
    std::string time_text() const { return time_text_; }
    void set_time_text(std::string text) { time_text_ = std::move(text); }

    // The line as rich text for the history pager; the text is kept as rendered when it was received.
    QString to_history_html() const;

    template <class Archive>
    void serialize(Archive& ar, unsigned)
    {
        ar & own_ & text_ & nickname_ & time_text_;
    }

private:
    bool own_ = false;
    std::string text_;
    std::string nickname_;
    std::string time_text_;
};
