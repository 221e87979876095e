#pragma once
// A notice to one friend that a share concerning them was created (1), had a right changed (2) or was
// cancelled (3). It travels as the text of a chat message: plain archive items kind, text 3, text 2, text 1,
// text 5. Text 4 never travels.

#include <string>

class FileShareMsgDataModel {
public:
    enum Kind { Created = 1, RightChanged = 2, Cancelled = 3 };

    static FileShareMsgDataModel make(const std::string& account, const std::string& notice, int kind);

    std::string to_archive_text() const;
    // Reads the items in order; a text that is not an archive, or runs out, leaves the unread members as
    // they were.
    void from_archive_text(const std::string& text);

    std::string text1() const { return text1_; }
    void set_text1(std::string text) { text1_ = std::move(text); }
    std::string account() const { return text2_; }
    void set_account(std::string text) { text2_ = std::move(text); }
    std::string notice() const { return text3_; }
    void set_notice(std::string text) { text3_ = std::move(text); }
    std::string text4() const { return text4_; }
    void set_text4(std::string text) { text4_ = std::move(text); }
    std::string text5() const { return text5_; }
    void set_text5(std::string text) { text5_ = std::move(text); }
    int kind() const { return kind_; }
    void set_kind(int kind) { kind_ = kind; }

private:
    std::string text1_;
    std::string text2_;
    std::string text3_;
    std::string text4_;
    std::string text5_;
    int kind_ = 0;
};
