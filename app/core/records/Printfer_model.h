/*
 * Carries a job's texts and one number as a self-contained value: strings are moved in and copied
 * out, so a thread with its own copy shares no data with the sender.
 */
#pragma once
// One print job as the virtual printer's pipe message describes it, passed by value to the print thread.

#include <string>

class Printfer_model {
public:
    Printfer_model() = default;
    // There is no parameter for text 3 or the number; they stay empty and 0 until their setters
    // are called.
    Printfer_model(std::string text1, std::string text2, std::string text4)
        : text1_(std::move(text1))
        , text2_(std::move(text2))
        , text4_(std::move(text4))
    {
    }

    std::string text1() const { return text1_; }
    void set_text1(std::string text) { text1_ = std::move(text); }
    std::string text2() const { return text2_; }
    void set_text2(std::string text) { text2_ = std::move(text); }
    std::string text3() const { return text3_; }
    void set_text3(std::string text) { text3_ = std::move(text); }
    std::string text4() const { return text4_; }
    void set_text4(std::string text) { text4_ = std::move(text); }
    int value() const { return value_; }
    void set_value(int value) { value_ = value; }

private:
    std::string text1_;
    std::string text2_;
    std::string text3_;
    std::string text4_;
    int value_ = 0;
};
