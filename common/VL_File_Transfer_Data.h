#pragma once
// One file-transfer job, held by the main program and by VL_cont alike, each in its own orientation: text 3
// is this side's path, text 4 the peer's. The opening side uses types below 1000 (below 200 it sends, from
// 200 on it receives); the answering side gets the record mirrored by swap_sides, type moved by 1000.

#include <boost/serialization/string.hpp>
#include <string>

class VL_File_Transfer_Data {
public:
    VL_File_Transfer_Data() = default;
    VL_File_Transfer_Data(const VL_File_Transfer_Data&) = default;
    VL_File_Transfer_Data& operator=(const VL_File_Transfer_Data&) = default;
    VL_File_Transfer_Data& assign(const VL_File_Transfer_Data& other) { return *this = other; }

    std::string text1() const { return text1_; }
    std::string text2() const { return text2_; }
    std::string text3() const { return text3_; }
    std::string text4() const { return text4_; }
    std::string text5() const { return text5_; }
    std::string text6() const { return text6_; }
    std::string local_ip() const { return text7_; }
    std::string local_instance() const { return text8_; }
    std::string peer_ip() const { return text9_; }
    std::string peer_instance() const { return text10_; }
    bool flag1() const { return flag1_; }
    bool flag2() const { return flag2_; }
    int type() const { return type_; }
    int option() const { return option_; }

    void set_text3(std::string text) { text3_ = std::move(text); }
    void set_text4(std::string text) { text4_ = std::move(text); }
    void set_text5(std::string text) { text5_ = std::move(text); }
    void set_text6(std::string text) { text6_ = std::move(text); }
    void set_local_ip(std::string text) { text7_ = std::move(text); }
    void set_local_instance(std::string text) { text8_ = std::move(text); }
    void set_peer_ip(std::string text) { text9_ = std::move(text); }
    void set_peer_instance(std::string text) { text10_ = std::move(text); }
    void set_flag1(bool on) { flag1_ = on; }
    // The second flag is always false in this system; its setter is kept for the callers that pass one.
    void set_flag2(bool) {}
    void set_type(int type) { type_ = type; }
    // VL_cont's transfer export keeps its option here; never archived.
    void set_option(int option) { option_ = option; }

    // The same job seen from the peer's side, in place; applied twice it gives the record back.
    void swap_sides();

    template <class Archive>
    void serialize(Archive& ar, unsigned)
    {
        ar & text1_ & text2_ & text3_ & text4_ & text5_ & text6_;
        ar & flag1_;
        flag2_ = false;
        ar & flag2_;
        ar & type_;
        // Texts 1 and 2 are reserved; only while both are empty does the record carry the addresses.
        if (text1_.empty() && text2_.empty())
            ar & text7_ & text8_ & text9_ & text10_;
    }

private:
    std::string text1_;
    std::string text2_;
    std::string text3_;
    std::string text4_;
    std::string text5_;
    std::string text6_;
    bool flag1_ = false;
    bool flag2_ = false;
    int type_ = 0;
    int option_ = 0;
    std::string text7_;
    std::string text8_;
    std::string text9_;
    std::string text10_;
};
