/*
 * Chooses a sign-in identity by comparing this machine's base text with the account's machine
 * list. An entry that equals the base apart from its last character is reused; otherwise a free
 * character is appended to the base. The other entries of the same kind are counted for the caller
 * to act on.
 */
#include "MachineIdentity.h"

#include "TextSplit.h"
#include "Trace.h"

#include <algorithm>
#include <vector>

namespace vlcont {
namespace {

bool questioned(const std::string& entry)
{
    // The last character is the suffix and does not count: "ab?0" gives true, "ab0?" false. An
    // empty entry would make size() - 1 wrap, so callers pass none.
    return entry.find('?') < entry.size() - 1;
}

} // namespace

std::string base_text(const std::string& local_machine, const std::string& email)
{
    std::string account = email.substr(0, 1024);
    account.erase(std::remove(account.begin(), account.end(), '@'), account.end());
    account.erase(std::remove(account.begin(), account.end(), '.'), account.end());
    return local_machine + account;
}

MachineChoice choose_machine_id(const std::string& base, const std::string& machine_list)
{
    std::vector<std::string> pieces = split_text(machine_list, '#');
    std::vector<std::string> entries;
    for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
        std::string& piece = pieces[i];
        if (piece.empty())
            continue;
        trace("原始MAC" + piece);
        piece = piece.substr(0, piece.find(','));
        trace("处理后MAC" + piece);
        if (!piece.empty())
            entries.push_back(piece);
    }

    MachineChoice choice;
    const bool base_kind = base.find('?') != std::string::npos;
    for (const std::string& entry : entries) {
        // The base "pc" matches "pc0" but not "pcx0". If several entries match, the last one is
        // kept.
        if (entry.compare(0, entry.size() - 1, base) == 0 && entry.size() - 1 == base.size()) {
            choice.listed = true;
            choice.identity = entry;
        } else if (questioned(entry) == base_kind) {
            ++choice.others;
        }
    }
    if (choice.listed)
        return choice;
    if (pieces.size() <= 2) {
        choice.identity = base + '0';
        return choice;
    }
    // The first letter that no entry ends with; '#' can end no entry, so the scan ends by then at the latest.
    char letter = 'A';
    for (int taken = 0; taken < 256; ++taken) {
        // Suffixes are compared across all bases: entries "x0" and "yA" lead to 'B'. back() is
        // defined because empty entries were dropped above.
        const bool used = std::any_of(entries.begin(), entries.end(),
                                      [&](const std::string& e) { return e.back() == letter; });
        if (!used)
            break;
        letter = static_cast<char>(letter + 1);
    }
    choice.identity = base + letter;
    return choice;
}

} // namespace vlcont
