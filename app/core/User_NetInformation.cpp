/*
 * Turns a fixed text into five numbers, once on construction and again on each refresh, with the
 * same result.
 */
#include "core/User_NetInformation.h"

#include "TextHelpers.h"
#include "TextSplit.h"
#include "core/facade/ReplyGrammar.h"
#include "qt/DebugStream.h"

#include <string>
#include <vector>

namespace {

constexpr const char* kNetInformationReply = "1#0,9,8,-1,1#";

} // namespace

User_NetInformation::User_NetInformation(ManageNetObj* owner)
    : owner_(owner)
{
    refreshData();
}

void User_NetInformation::refreshData()
{
    DebugStream() << "void User_NetInformation::refreshData ret";
    const std::vector<std::string> pieces = split_text(kNetInformationReply, '#');
    // Without a leading 1 and a second piece the counters keep their values.
    if (pieces.size() < 2 || pieces[0] != "1")
        return;
    const std::vector<std::string> fields = record_fields(pieces[1]);
    // Stops at five, the size of values_.
    for (std::size_t i = 0; i < fields.size() && i < 5; ++i)
        values_[i] = string_to_int(fields[i]);
}
