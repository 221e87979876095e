/*
 * Makes a listing entry copyable although its icon sits in a unique_ptr: a copy clones the icon, a
 * move hands it over. The destructor and moves are defined here because the header only declares
 * QIcon.
 */
#include "core/records/DK_Files.h"

#include <QIcon>

DK_Files::DK_Files() = default;
DK_Files::~DK_Files() = default;
DK_Files::DK_Files(DK_Files&& other) noexcept = default;
DK_Files& DK_Files::operator=(DK_Files&& other) noexcept = default;

// Members are listed by hand; a new one left out here would be lost in copies.
DK_Files::DK_Files(const DK_Files& other)
    : name_(other.name_)
    , path_(other.path_)
    , type_text_(other.type_text_)
    , size_text_(other.size_text_)
    , time_text_(other.time_text_)
    , kind_(other.kind_)
    , right_(other.right_)
    , store_state_text_(other.store_state_text_)
    , store_id_(other.store_id_)
    , store_key_(other.store_key_)
    , owner_(other.owner_)
    , reserved_text_(other.reserved_text_)
    , icon_(other.icon_ ? std::make_unique<QIcon>(*other.icon_) : nullptr)
{
}

DK_Files& DK_Files::operator=(const DK_Files& other)
{
    if (this != &other) {
        DK_Files copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void DK_Files::set_icon(QIcon* icon) { icon_.reset(icon); }
