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
    // The right the owner granted the lister: 1 all rights, 2 browse only, 0 not set.
    int get_permission() const { return right_; }
    void set_permission(int right) { right_ = right; }
    int get_right() const { return right_; }
    void set_right(int right) { right_ = right; }
    // Store-house entries only, never archived: the store house's peer id (the key of its kept connection),
    // its address list (empty while it is offline) and the owner text of the store-house view.
    std::string get_store_id() const { return store_id_; }
    void set_store_id(std::string text) { store_id_ = std::move(text); }
    std::string get_store_key() const { return store_key_; }
    void set_store_key(std::string text) { store_key_ = std::move(text); }
    std::string get_owner() const { return owner_; }
    void set_owner(std::string text) { owner_ = std::move(text); }
    // Carried along with copies and into the browser's item data; no producer fills it.
    std::string get_reserved_text() const { return reserved_text_; }
    void set_reserved_text(std::string text) { reserved_text_ = std::move(text); }
    // A store house's state as the share browser's store-house listing fills it; not archived. Empty means
    // the store house is offline.
    std::string store_state_text() const { return store_state_text_; }
    void set_store_state_text(std::string text) { store_state_text_ = std::move(text); }

    // Takes ownership of a heap icon (null clears it).
    void set_icon(QIcon* icon);
    const QIcon* get_icon() const { return icon_.get(); }
    QIcon* get_icon() { return icon_.get(); }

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
    std::string store_id_;
    std::string store_key_;
    std::string owner_;
    std::string reserved_text_;
    std::unique_ptr<QIcon> icon_;
};
