#pragma once
// One member's pending request to install a group printer of the user, as the web API lists it, and the
// user's decision on it (verify: 1 agree, 2 refuse). Texts in the program's 8-bit code page.

#include <string>

class PrinterAuthRequest {
public:
    std::string uid() const { return uid_; }
    void set_uid(std::string uid) { uid_ = std::move(uid); }
    std::string email() const { return email_; }
    void set_email(std::string email) { email_ = std::move(email); }
    std::string nick() const { return nick_; }
    void set_nick(std::string nick) { nick_ = std::move(nick); }
    std::string answer() const { return answer_; }
    void set_answer(std::string answer) { answer_ = std::move(answer); }
    std::string time() const { return time_; }
    void set_time(std::string time) { time_ = std::move(time); }
    int verify() const { return verify_; }
    void set_verify(int verify) { verify_ = verify; }

private:
    std::string uid_;
    std::string email_;
    std::string nick_;
    std::string answer_;
    std::string time_;
    int verify_ = 0;
};
