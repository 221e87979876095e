// The store-house model's sync folders: the call server's listing reply read into records, and the share
// views' query.

#include "core/facade/LocalTexts.h"
#include "storehouse/VL_Warehouse_Model.h"

#include <gtest/gtest.h>

namespace {

// The reply and the expected texts go through the same conversion, so they are compared in the
// form the records hold and not as UTF-8.
std::string local(const std::string& utf8) { return local_literal(utf8.c_str()); }

} // namespace

TEST(SyncFolderListing, ThePathComesByKindAndTheKindTextFromTheTail)
{
    // Fields: 0 id, 1 local folder, 2 owner, 3 machine, 4, 5 name, 6 int, 7 store house, 8 tail with its kind
    // flag, 9 store-side folder, 10, 11.
    struct Case {
        // The tail is the path below the sync folder with one flag character at its end: '0' for a
        // file, '1' for a folder. An empty tail means the sync folder itself.
        const char* tail;
        // Chooses the base of the path: 1 takes the local folder in field 1, 0 takes the
        // store-side folder in field 9.
        int kind;
        const char* name;
        const char* path;
        const char* kind_text;
    };
    // For the third case the flag '0' is cut from "/报告.doc0", the rest is appended to /home/me/同步,
    // and the name is what follows the last slash.
    const std::vector<Case> cases = {
        {"", 1, "同步", "/home/me/同步", "文件夹"},
        {"", 0, "同步", "/store/同步", "文件夹"},
        {"/报告.doc0", 1, "报告.doc", "/home/me/同步/报告.doc", "仓库共享文件"},
        {"/子1", 0, "子", "/store/同步/子", "文件夹"},
        // Any other last character stays part of the path.
        {"/子x", 1, "子x", "/home/me/同步/子x", "文件夹"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tail) + " kind " + std::to_string(c.kind));
        const std::string reply =
            "1#u1,/home/me/同步,me@x.cn,M1,f4,同步,7,h5," + std::string(c.tail) + ",/store/同步,a,b#";
        const std::vector<StoreSyncFolderRecord> list = VL_Warehouse_Model::sync_folder_records(local(reply), c.kind);
        ASSERT_EQ(list.size(), 1u);
        const StoreSyncFolderRecord& folder = list[0];
        EXPECT_EQ(folder.name(), local(c.name));
        EXPECT_EQ(folder.path(), local(c.path));
        // For both kinds local_path gives the same composed path as path. The two folders as they
        // came stay readable through root_path and reference_text.
        EXPECT_EQ(folder.local_path(), local(c.path));
        EXPECT_EQ(folder.kind_text(), local(c.kind_text));
        EXPECT_EQ(folder.folder_name(), local("同步"));
        EXPECT_EQ(folder.sync_uuid(), "u1");
        EXPECT_EQ(folder.owner_email(), "me@x.cn");
        EXPECT_EQ(folder.machine_key(), "M1");
        EXPECT_EQ(folder.texts_a[3], "f4");
        EXPECT_EQ(folder.value, 7);
        EXPECT_EQ(folder.store_house_id(), "h5");
        EXPECT_EQ(folder.texts_b[2], "a");
        EXPECT_EQ(folder.texts_b[3], "b");
        EXPECT_EQ(folder.root_path(), local("/home/me/同步"));
        EXPECT_EQ(folder.reference_text(), local("/store/同步"));
    }
}

TEST(SyncFolderListing, ShortRecordsAndRefusalsGiveNothing)
{
    // The first record has eleven fields, one too few, and is dropped without spoiling the next.
    // The second has twelve, because empty fields count, even at the end.
    const std::vector<StoreSyncFolderRecord> list = VL_Warehouse_Model::sync_folder_records(
        "1#short,2,3,4,5,6,7,8,9,10,11#u2,/l,me@x.cn,M2,,n,x,h,,/s,,#", 1);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].sync_uuid(), "u2");
    EXPECT_EQ(list[0].value, 0) << "a field that is no number";
    // The record is complete here, so it is the leading -1 alone that empties the result.
    EXPECT_TRUE(VL_Warehouse_Model::sync_folder_records("-1#u2,/l,me@x.cn,M2,,n,0,h,,/s,,#", 1).empty());
    EXPECT_TRUE(VL_Warehouse_Model::sync_folder_records("", 1).empty());
}

TEST(SyncFolderListing, TheShareViewsAskWithKindZeroAndABoundedSubject)
{
    VL_Warehouse_Model model{StoreLinkCalls()};
    std::vector<std::pair<std::string, int>> asked;
    model.set_sync_folder_listing([&asked](const std::string& subject, int kind) {
        asked.emplace_back(subject, kind);
        return VL_Warehouse_Model::sync_folder_records("1#u3,/l,me@x.cn,M3,,n,0,h,,/s,,#", kind);
    });
    // The record offers /l in field 1 and /s in field 9. Getting /s confirms that kind 0 also
    // reached the reading of the reply.
    const std::vector<StoreSyncFolderRecord> folders = model.sync_folders_of("me@x.cn");
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].local_path(), "/s");
    // The subject is cut to 1024 characters before the listing is asked, so the function set here
    // never sees the full 5000.
    model.sync_folders_of(std::string(5000, 'a'));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], std::make_pair(std::string("me@x.cn"), 0));
    EXPECT_EQ(asked[1].first.size(), 1024u);
    EXPECT_EQ(asked[1].second, 0);
}
