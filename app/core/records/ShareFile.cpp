/*
 * Starts each share with the program's version number and a fresh id.
 */
#include "core/records/ShareFile.h"

#include "GuidText.h"
#include "VersionNumber.h"

ShareFile::ShareFile()
    : writer_version_(kProgramVersionNumber)
    , share_id_(make_guid_text())
{
}

// Defined here so that the header's serialize template needs no GuidText.h.
std::string ShareFile::new_share_id() { return make_guid_text(); }

int ShareFile::current_version() { return kProgramVersionNumber; }
