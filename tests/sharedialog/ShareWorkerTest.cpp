/*
 * Drives ShareWorker with recording callbacks and checks what reached them: saved lists,
 * alignments, sent notices and registered followers. Each test hands a Recorder's services to a
 * worker inside an inner scope, posts jobs and waits for idle. The recorded fields are read
 * without the lock once that scope has ended and the worker is gone. The Recorder's machine table
 * decides who receives a notice, because the worker asks it for the machines of an account.
 */
#include "qt/GbkCodec.h"
#include "sharing/shares/ShareNotices.h"
#include "sharing/shares/ShareWorker.h"

#include <QString>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace {

std::string worker_gbk(const char* text) { return to_gbk(QString::fromUtf8(text)); }

struct Sent {
    std::string sender;
    std::string receiver;
    std::string instance_id;
    std::string ip;
    std::string text;
    int kind;
};

// A stand-in for the network manager, the server and the chat sender, recording what reached them.
struct Recorder {
    std::mutex mutex;
    std::list<ShareFile> saved;
    int saves = 0;
    std::vector<std::list<ShareFile>> aligned_with;
    std::vector<Sent> sent;
    std::map<std::string, std::string> machines;
    std::vector<VL_WareHouse_Follower_Data> followers;

    // The lambdas capture this Recorder by address, so it must outlive the worker. That is why the
    // tests declare it outside the worker's scope.
    ShareWorker::Services services()
    {
        ShareWorker::Services s;
        s.save = [this](const std::list<ShareFile>& shares) {
            std::lock_guard<std::mutex> lock(mutex);
            saved = shares;
            ++saves;
            return true;
        };
        // Copies the list as last saved, so each entry shows what had been stored when that
        // alignment ran. This lets a test prove the order of save and align.
        s.align = [this] {
            std::lock_guard<std::mutex> lock(mutex);
            aligned_with.push_back(saved);
        };
        s.own = [] {
            UserInformation_Model own;
            own.set_account("me@x.cn");
            own.set_instance_id("own-instance-1");
            return own;
        };
        // The text is "1#" followed by "instance,ip#" for each machine. An account without an
        // entry gets "1#", which means no machine at all.
        s.machines = [this](const std::string& account) {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = machines.find(account);
            return it != machines.end() ? it->second : std::string("1#");
        };
        s.fill_user = [](UserInformation_Model& user) { user.set_nickname("nick-" + user.account()); };
        s.send = [this](const UserInformation_Model& sender, const UserInformation_Model& receiver,
                        const std::string& text, int kind) {
            std::lock_guard<std::mutex> lock(mutex);
            sent.push_back({sender.account(), receiver.account(), receiver.instance_id(), receiver.ip(), text, kind});
        };
        s.followers = [this](const VL_WareHouse_Follower_Data& record) {
            std::lock_guard<std::mutex> lock(mutex);
            followers.push_back(record);
        };
        return s;
    }
};

ShareFile share_at(const std::string& path)
{
    ShareFile share;
    share.file().set_path(path);
    share.set_owner_email("me@x.cn");
    return share;
}

} // namespace

TEST(ShareWorker, ActionsInQuickSuccessionLeaveTheLaterListAndTheServerSeesEachBeforeItsNotices)
{
    Recorder recorder;
    recorder.machines["p@x.cn"] = "1#inst-p-00001,127.0.0.21#";
    {
        ShareWorker worker(recorder.services());
        ShareWorker::Job first;
        first.shares = std::list<ShareFile>{share_at("/a")};
        first.notices.push_back(FileShareMsgDataModel::make("p@x.cn", "first", 1));
        ShareWorker::Job second;
        second.shares = std::list<ShareFile>{share_at("/a"), share_at("/b")};
        second.notices.push_back(FileShareMsgDataModel::make("p@x.cn", "second", 1));
        worker.post(first);
        worker.post(second);
        ASSERT_TRUE(worker.wait_idle(std::chrono::seconds(30)));
    }
    ASSERT_EQ(recorder.saves, 2);
    ASSERT_EQ(recorder.saved.size(), 2u);
    EXPECT_EQ(recorder.saved.back().file().get_path(), "/b");
    ASSERT_EQ(recorder.aligned_with.size(), 2u);
    // Sizes 1 and 2 show that each job is saved and aligned before the next one is saved. Had both
    // saves come first, both alignments would have seen two shares.
    EXPECT_EQ(recorder.aligned_with[0].size(), 1u);
    EXPECT_EQ(recorder.aligned_with[1].size(), 2u);
    ASSERT_EQ(recorder.sent.size(), 2u);
    FileShareMsgDataModel read;
    // The sent text is an archive, so it is read back into a model before the notice can be
    // compared.
    read.from_archive_text(recorder.sent[0].text);
    EXPECT_EQ(read.notice(), "first");
}

TEST(ShareWorker, EachMachineOfTheFriendGetsTheKind8Notice)
{
    Recorder recorder;
    recorder.machines["p@x.cn"] = "1#inst-p-00001,127.0.0.21#inst-p-00002,127.0.0.22#";
    // Only this very client is signed in for q: nobody to tell.
    recorder.machines["q@x.cn"] = "1#own-instance-1,127.0.0.1#";
    // Signed in nowhere.
    recorder.machines["r@x.cn"] = "1#";
    // Three permissions lead to two sends: p has two machines, q has just this client's own
    // instance, and r has none.
    const auto outcome = share_notices::for_new_share(
        {FilePermission("p@x.cn", 1), FilePermission("q@x.cn", 2), FilePermission("r@x.cn", 1)}, worker_gbk("照片"),
        "/home/me/照片", "1");
    {
        ShareWorker worker(recorder.services());
        ShareWorker::Job job;
        job.notices = outcome.notices;
        worker.post(job);
        ASSERT_TRUE(worker.wait_idle(std::chrono::seconds(30)));
    }
    // The job carries no share list, so nothing is saved, yet the alignment still runs once before
    // the notices.
    EXPECT_EQ(recorder.saves, 0);
    ASSERT_EQ(recorder.aligned_with.size(), 1u);
    ASSERT_EQ(recorder.sent.size(), 2u);
    const std::vector<std::pair<std::string, std::string>> machines = {{"inst-p-00001", "127.0.0.21"},
                                                                       {"inst-p-00002", "127.0.0.22"}};
    for (std::size_t i = 0; i < 2; ++i) {
        const Sent& sent = recorder.sent[i];
        // The 8 is the kind handed to the send service. The notice inside the text carries a kind
        // of its own, which is 1 here.
        EXPECT_EQ(sent.kind, 8);
        EXPECT_EQ(sent.sender, "me@x.cn");
        EXPECT_EQ(sent.receiver, "p@x.cn");
        EXPECT_EQ(sent.instance_id, machines[i].first);
        EXPECT_EQ(sent.ip, machines[i].second);
        FileShareMsgDataModel read;
        read.from_archive_text(sent.text);
        EXPECT_EQ(from_gbk(read.notice()), QStringLiteral("  共享了文件《照片》(所有权限)"));
        EXPECT_EQ(read.kind(), 1);
        EXPECT_EQ(read.text1(), "/home/me/照片");
        EXPECT_EQ(read.text5(), "1");
    }
}

TEST(ShareWorker, FollowersAreRegisteredOnlyWhenThereAreAny)
{
    Recorder recorder;
    {
        ShareWorker worker(recorder.services());
        ShareWorker::Job none;
        // The record is set but its follower list is empty, so its presence alone must not lead to
        // a registration. Two jobs are posted and one record arrives.
        none.followers = VL_WareHouse_Follower_Data{};
        ShareWorker::Job some;
        VL_WareHouse_Follower_Data record;
        record.owner = "me@x.cn";
        record.followers.push_back(FollowerEntry{1, "p@x.cn"});
        some.followers = record;
        worker.post(none);
        worker.post(some);
        ASSERT_TRUE(worker.wait_idle(std::chrono::seconds(30)));
    }
    ASSERT_EQ(recorder.followers.size(), 1u);
    EXPECT_EQ(recorder.followers[0].followers[0].email, "p@x.cn");
}
