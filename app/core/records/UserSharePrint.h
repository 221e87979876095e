#pragma once
// A printer a friend shares with this user, as the friend's announcement describes it.

#include <string>

class UserSharePrint {
public:
    static constexpr std::size_t kMaxDisplayBytes = 800;

    std::string owner_account() const { return text1_; }
    void set_owner_account(std::string text) { text1_ = std::move(text); }
    std::string owner_instance() const { return text2_; }
    void set_owner_instance(std::string text) { text2_ = std::move(text); }
    std::string printer_name() const { return text3_; }
    void set_printer_name(std::string text) { text3_ = std::move(text); }
    std::string text4() const { return text4_; }
    void set_text4(std::string text) { text4_ = std::move(text); }
    // The announced display text, or the printer name when the announcement has none that is usable
    // (empty, or longer than 800 bytes). Set the printer name first.
    void set_announced_display_text(const std::string& text)
    {
        text4_ = (text.empty() || text.size() > kMaxDisplayBytes) ? text3_ : text;
    }
    int int5() const { return int5_; }
    void set_int5(int value) { int5_ = value; }
    int int6() const { return int6_; }
    void set_int6(int value) { int6_ = value; }
    int int7() const { return int7_; }
    void set_int7(int value) { int7_ = value; }

private:
    std::string text1_;
    std::string text2_;
    std::string text3_;
    std::string text4_;
    int int5_ = 0;
    int int6_ = 1;
    int int7_ = 1;
};
