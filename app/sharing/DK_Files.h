#pragma once
// One entry of a file listing: what a folder listing shows, what a peer's listing reply carries, and the item
// a share points at. The icon is the entry's own (copied with it) and never archived.

#include <boost/serialization/string.hpp>
#include <memory>
#include <string>

class QIcon;

class DK_Files {
public:
    static constexpr int kDefaultKind = -100;

    DK_Files();
    DK_Files(const DK_Files& other);
    DK_Files& operator=(const DK_Files& other);
    DK_Files(DK_Files&& other) noexcept;
    DK_Files& operator=(DK_Files&& other) noexcept;
    ~DK_Files();

    std::string get_name() const { return name_; }
    void set_name(std::string text) { name_ = std::move(text); }
    std::string get_path() const { return path_; }
    void set_path(std::string text) { path_ = std::move(text); }
    std::string get_type_text() const { return type_text_; }
    void set_type_text(std::string text) { type_text_ = std::move(text); }
    std::string get_size_text() const { return size_text_; }
    void set_size_text(std::string text) { size_text_ = std::move(text); }
    std::string get_time_text() const { return time_text_; }
    void set_time_text(std::string text) { time_text_ = std::move(text); }
    int get_kind() const { return kind_; }
    void set_kind(int kind) { kind_ = kind; }
    int get_right() const { return right_; }
    void set_right(int right) { right_ = right; }
    // A store house's state as the share browser's store-house listing fills it; not archived. Empty means
    // the store house is offline.
    std::string store_state_text() const { return store_state_text_; }
    void set_store_state_text(std::string text) { store_state_text_ = std::move(text); }

    // Takes ownership of a heap icon (null clears it).
    void set_icon(QIcon* icon);
    const QIcon* get_icon() const { return icon_.get(); }

    template <class Archive>
    void serialize(Archive& ar, unsigned)
    {
        ar & name_ & path_ & type_text_ & size_text_ & time_text_ & kind_ & right_;
    }

private:
    std::string name_;
    std::string path_;
    std::string type_text_;
    std::string size_text_;
    std::string time_text_;
    int kind_ = kDefaultKind;
    int right_ = 0;
    std::string store_state_text_;
    std::unique_ptr<QIcon> icon_;
};
