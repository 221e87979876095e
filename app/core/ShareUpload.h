#pragma once
// Registers one of the user's shares with the call server and then tells it who may use the share.

#include "core/facade/SYSTEM_DK.h"
#include "core/records/ShareFile.h"

#include <string>

// text2 goes as the share record's second text. True when the share is registered and its grants are stored
// (or it has none); false when the upload failed (nothing else is sent) or the grants failed three times.
bool share_upload_request(const ShareFile& share, const std::string& text2);
bool share_upload_request(const ShareFile& share, const std::string& text2, const SYSTEM_DK& facade);

// The share kind the server knows the entry by: 1 folder, 2 disk, 3 desktop, 0 a file.
int share_kind_of(const DK_Files& entry);
