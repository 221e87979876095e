// The share browser's store-house level, built from the call server's sync-folder listings.

#include "StoreFixtures.h"

#include "qt/GbkCodec.h"
#include "storehouse/StoreHouseListing.h"

#include <gtest/gtest.h>

using namespace storepages;

namespace {

// Starts from folder() and overwrites what a call server's listing shows differently. store_path
// is the folder's place on the store, empty unless the test gives one.
StoreSyncFolderRecord listed(const std::string& uuid, const std::string& path, const std::string& carried,
                             const std::string& owner, const std::string& store_path = std::string())
{
    StoreSyncFolderRecord r = folder(uuid, path, carried);
    // Cuts at either separator: \\store\a gives "a", where folder(), which looks for "/" alone,
    // would keep the whole path as the name.
    r.texts_a[0] = path.substr(path.find_last_of("/\\") + 1);
    r.texts_a[3] = "2026-03-01 10:00";
    r.texts_a[5] = owner;
    r.texts_b[1] = to_gbk(QStringLiteral("文件夹"));
    r.texts_b[2] = "127.0.0.9|10.0.0.9";
    r.texts_b[3] = "STORE-PEER-" + carried;
    r.texts_b[5] = store_path;
    return r;
}

// Keeps the order of the entries, so comparing the result checks the order as well as the content.
std::vector<std::string> paths_of(const std::vector<DK_Files>& entries)
{
    std::vector<std::string> paths;
    for (const DK_Files& e : entries)
        paths.push_back(e.get_path());
    return paths;
}

} // namespace

// u2 drops out because the own account owns it. u1 and u3 both stay although they lie in different
// store houses, c1 and c2, since the filter is empty.
TEST(StoreHouseListing, WithoutAFilterThePartnersFoldersOfTheOwnAccount)
{
    ScriptedModel scripted;
    scripted.browsed = {listed("u1", "\\\\store\\a", "c1", "boss@example.com"), listed("u2", "\\\\store\\b", "c1", kOwner),
                        listed("u3", "\\\\store\\c", "c2", "boss@example.com")};
    const std::vector<DK_Files> entries = store_house_entries(scripted.model, kOwner, "boss@example.com", "");
    EXPECT_EQ(paths_of(entries), (std::vector<std::string>{"\\\\store\\a", "\\\\store\\c"}));
    // The listing is asked for once, with the own account as subject rather than the partner, and
    // the partner's folders are picked from the answer.
    EXPECT_EQ(scripted.subjects, (std::vector<std::pair<std::string, int>>{{kOwner, 0}}));
    const DK_Files& first = entries[0];
    EXPECT_EQ(first.get_name(), "a");
    EXPECT_EQ(first.get_type_text(), to_gbk(QStringLiteral("文件夹")));
    EXPECT_EQ(first.get_time_text(), "2026-03-01 10:00");
    EXPECT_EQ(first.get_permission(), 2);
    EXPECT_EQ(first.get_store_id(), "STORE-PEER-c1");
    EXPECT_EQ(first.get_store_key(), "127.0.0.9|10.0.0.9");
    // Without a filter the entry leaves its owner empty; the filtered listing below fills it in.
    EXPECT_TRUE(first.get_owner().empty());
}

// The filter "c1" removes u2 from the own folders and u5 from the browsed ones. That leaves u1,
// which both listings give, and the partner's u4.
TEST(StoreHouseListing, AFilterKeepsOneStoreHouseAndListsEachPathOnce)
{
    ScriptedModel scripted;
    scripted.folders = {listed("u1", "/home/u/a", "c1", kOwner, "\\\\store\\a"),
                        listed("u2", "/home/u/b", "c2", kOwner, "\\\\store\\b")};
    scripted.browsed = {listed("u1", "//store/a", "c1", kOwner), listed("u4", "\\\\store\\d", "c1", "boss@example.com"),
                        listed("u5", "\\\\store\\e", "c2", "boss@example.com")};
    const std::vector<DK_Files> entries = store_house_entries(scripted.model, kOwner, "boss@example.com", "c1");
    // The own folder at its store path; the browse listing's copy of it (other separators) is left out.
    EXPECT_EQ(paths_of(entries), (std::vector<std::string>{"\\\\store\\a", "\\\\store\\d"}));
    EXPECT_EQ(entries[0].get_owner(), kOwner);
    EXPECT_EQ(entries[1].get_owner(), "boss@example.com");
    // The own folders (kind 1) are asked for before the browsed ones (kind 0), which matches the
    // order of the entries.
    EXPECT_EQ(scripted.subjects, (std::vector<std::pair<std::string, int>>{{kOwner, 1}, {kOwner, 0}}));
}
