/*
 * Turns a share notice into archive text and back. Writer and reader take the same five items in
 * the same order, so they must change together. A standard exception does not leave either:
 * writing then yields an empty text, and reading ends quietly.
 */
#include "core/records/FileShareMsgDataModel.h"

#include "archive/ArchiveIn.h"
#include "archive/ArchiveOut.h"

#include <boost/serialization/string.hpp>
#include <exception>
#include <sstream>

FileShareMsgDataModel FileShareMsgDataModel::make(const std::string& account, const std::string& notice, int kind)
{
    FileShareMsgDataModel model;
    model.text2_ = account;
    model.text3_ = notice;
    model.kind_ = kind;
    model.text5_ = "0";
    return model;
}

std::string FileShareMsgDataModel::to_archive_text() const
{
    try {
        std::ostringstream stream;
        ArchiveOut archive(stream);
        archive << kind_ << text3_ << text2_ << text1_ << text5_;
        // Taken while the archive is open: no closing line break.
        return stream.str();
    } catch (const std::exception&) {
        return std::string();
    }
}

void FileShareMsgDataModel::from_archive_text(const std::string& text)
{
    try {
        std::istringstream stream(text);
        ArchiveIn archive(stream);
        int kind = 0;
        archive >> kind;
        kind_ = kind;
        // Each item is read into a local and stored only once complete. A text that ends after the
        // kind and text 3 changes those two and keeps the other three.
        std::string* const targets[] = {&text3_, &text2_, &text1_, &text5_};
        for (std::string* target : targets) {
            std::string value;
            archive >> value;
            *target = std::move(value);
        }
    } catch (const std::exception&) {
    }
}
