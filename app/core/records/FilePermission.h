#pragma once
// One grant of a share or of a shared printer: the grantee's account and the right (1 all rights, 2 browse).

#include <boost/serialization/string.hpp>
#include <string>

class FilePermission {
public:
    static constexpr int kAllRights = 1;
    static constexpr int kBrowseOnly = 2;

    explicit FilePermission(std::string account = std::string(), int right = 0)
        : account_(std::move(account))
        , right_(right)
    {
    }

    std::string account() const { return account_; }
    void set_account(std::string account) { account_ = std::move(account); }
    int right() const { return right_; }
    void set_right(int right) { right_ = right; }
    // The third field of a follower entry from the server; carried, never archived.
    int third_value() const { return third_value_; }
    void set_third_value(int value) { third_value_ = value; }

    template <class Archive>
    void serialize(Archive& ar, unsigned)
    {
        ar & account_ & right_;
    }

private:
    std::string account_;
    int right_ = 0;
    int third_value_ = 0;
};

inline bool operator==(const FilePermission& a, const FilePermission& b)
{
    return a.account() == b.account() && a.right() == b.right() && a.third_value() == b.third_value();
}
