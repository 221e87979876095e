// Whose a connection is: every request a peer can make is served only for an account that the connection itself
// shows (its address listed for one of the account's online instances, or the call server's pairing), never for
// the name the request writes. The table runs each request over the real engine as friend F from F's listed
// address, as F from an address nobody lists, and as F from the address of friend G, who holds no grant.

#include "PeerRequests.h"
#include "FakeConnection.h"

#include "StringArchive.h"
#include "archive/ArchiveFiles.h"
#include "core/records/dk_Chitchat_MSG.h"
#include "peer/ClientAction.h"
#include "peer/ManageNetObj.h"
#include "peer/RequesterBinding.h"
#include "qt/GbkCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

namespace {

const std::string kRightsOwner = "me@example.com";
const std::string kRightsFriend = "f@example.com";
const std::string kG = "g@example.com";
const std::string kFAddress = "127.0.0.2";
const std::string kGAddress = "127.0.0.3";
const std::string kNobody = "127.0.0.9";

ShareFile granted_share(const QString& path, const std::vector<FilePermission>& grants)
{
    ShareFile share;
    share.set_owner_email(kRightsOwner);
    DK_Files entry;
    entry.set_name(to_gbk(QFileInfo(path).fileName()));
    entry.set_path(to_gbk(path));
    entry.set_type_text(to_gbk(QStringLiteral("文件夹")));
    entry.set_kind(3);
    share.set_file(entry);
    share.set_permissions(grants);
    return share;
}

void touch_path(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

std::string archive_of(const std::function<void(ArchiveOut&)>& fill)
{
    return archive_to_text(fill);
}

PeerIdentity direct(const std::string& address)
{
    return PeerIdentity{address, false, {}, {}};
}

class PeerRights : public ::testing::Test {
protected:
    PeerRights()
        : net(quiet_services())
        , engine(&net, nullptr, LanSetup::none())
    {
        net.set_signed_in(true);
        UserInformation_Model own;
        own.set_account(kRightsOwner);
        own.set_state(1);
        net.set_my_user_info(own);
        engine.set_trace([](const std::string&) {});
        engine.set_error_log([](const std::string&) {});
        list_friend(net, kRightsFriend, "10.9.9.9|" + kFAddress, "@C++3381|FFFF");
        list_friend(net, kG, kGAddress, "@C++3381|GGGG");
    }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = QFileInfo(dir.path()).canonicalFilePath();
        share = root + "/s";
        ASSERT_TRUE(QDir().mkpath(share + "/sub"));
        ASSERT_TRUE(QDir().mkpath(root + "/jobs"));
        touch_path(share + "/a.txt");
        touch_path(share + "/d.txt");
        net.lock_share_file_list();
        net.share_file_list() = {granted_share(share, {FilePermission(kRightsFriend, FilePermission::kAllRights)})};
        net.unlock_share_file_list();
        SharePrint printer;
        printer.set_owner_account(kRightsOwner);
        printer.set_printer_name("P");
        printer.permissions() = {FilePermission(kRightsFriend, FilePermission::kAllRights)};
        net.lock_share_print_list();
        net.share_print_list() = {printer};
        net.unlock_share_print_list();
        engine.set_job_root(root + "/jobs");
        TransferCalls calls;
        calls.send_or_recv = [this](const VL_File_Transfer_Data&, const std::string&, int, int) {
            ++handoffs;
            return 1LL;
        };
        engine.set_transfer_calls(calls);
        ClientAction::NewsCalls news;
        news.deliver_chat = [this](dk_Chitchat_MSG) { ++chats; };
        news.reload_friend_shares = [this](int) { ++share_reloads; };
        news.update_friend_print_share = [this](UserSharePrint) { ++announcements; };
        engine.set_news_calls(news);
    }

    // The engine's answer blocks to an operation loop of the blocks, from the address.
    std::vector<std::string> operate(const std::string& address, const std::vector<PeerBlock>& blocks)
    {
        FakeConnection connection;
        connection.set_identity(direct(address));
        for (const PeerBlock& block : blocks)
            connection.push(block);
        engine.threadPTP_Operate(connection);
        std::lock_guard<std::mutex> lock(connection.log()->mutex);
        return connection.log()->sent;
    }

    // A transfer request (type 3000) for the path, by requester, from the address.
    void transfer(const std::string& address, int type, const std::string& path, const std::string& requester)
    {
        VL_File_Transfer_Data record;
        record.set_local_ip("10.0.0.2");
        record.set_local_instance("@C++3381|FFFF");
        record.set_peer_ip("10.0.0.1");
        record.set_peer_instance("@C++3381|AAAA");
        record.set_text3("/home/f/Downloads");
        record.set_text4(path);
        record.set_text5(requester);
        record.set_text6(kRightsOwner);
        record.set_type(type);
        auto connection = std::make_unique<FakeConnection>();
        connection->set_identity(direct(address));
        connection->push_text(archive_of([&](ArchiveOut& ar) {
            const std::string tag = "duvrek";
            const std::string key = "key" + std::to_string(++keys);
            ar << tag << record << key;
        }));
        engine.serve_file_transfer(std::move(connection));
    }

    std::string chat_block(const std::string& account, const std::string& instance, int kind = 1)
    {
        dk_Chitchat_MSG message;
        message.set_kind(kind);
        message.set_text("hello");
        message.set_sender_key(account + instance);
        message.set_sender_instance_id(instance);
        return message.save();
    }

    QTemporaryDir dir;
    QString root;
    QString share;
    ManageNetObj net;
    ClientAction engine;
    int handoffs = 0;
    int keys = 0;
    int chats = 0;
    int share_reloads = 0;
    int announcements = 0;
};

struct Requester {
    const char* what;
    std::string address;
    bool served;
};

const Requester kRequesters[] = {
    {"F from F's listed address", kFAddress, true},
    {"F from an address nobody lists", kNobody, false},
    {"F from the address of G, who holds no grant", kGAddress, false},
};

} // namespace

TEST_F(PeerRights, OnlyTheConnectionShowsWhoAsks)
{
    const std::string s = share.toStdString();
    const std::string head_none = "22 serialization::archive 10 6 duvrek 0";
    for (const Requester& who : kRequesters) {
        SCOPED_TRACE(who.what);
        SetUp();

        // A listing of the shares and of a shared folder.
        const auto shares = operate(who.address, {request(1, std::string("10.0.0.2"), kRightsFriend)});
        ASSERT_FALSE(shares.empty());
        EXPECT_EQ(shares[0] != head_none, who.served) << shares[0];
        const auto folder = operate(who.address, {request(2, s, kRightsFriend)});
        ASSERT_FALSE(folder.empty());
        EXPECT_EQ(folder[0] != "22 serialization::archive 10 6 duvrek 0 0", who.served) << folder[0];

        // A download and an upload.
        const int before = handoffs;
        transfer(who.address, 200, s + "/a.txt", kRightsFriend);
        transfer(who.address, 100, s, kRightsFriend);
        EXPECT_EQ(handoffs - before, who.served ? 2 : 0);

        // The file-time check before a transfer.
        const auto time = operate(who.address, {request(50005, kRightsFriend, 200, s + "/a.txt", 1u)});
        ASSERT_FALSE(time.empty());
        EXPECT_EQ(time[0].find("duvrek 1") != std::string::npos, who.served) << time[0];

        // A print job on the shared printer: "0*" takes it, "1*" refuses.
        const auto print = operate(who.address, {request(1001, std::string("doc"), kRightsOwner, kRightsFriend, std::string("P"), 1,
                                                         0, std::string("spool")),
                                                 make_block("")});
        ASSERT_FALSE(print.empty());
        EXPECT_EQ(print[0], who.served ? "0*" : "1*");

        // A chat line from F's online instance.
        const int chats_before = chats;
        operate(who.address, {request(10001), make_block(chat_block(kRightsFriend, "@C++3381|FFFF"))});
        EXPECT_EQ(chats - chats_before, who.served ? 1 : 0);

        // Make, rename, delete and search name nobody: they act for the accounts the connection shows.
        const std::string ok = "22 serialization::archive 10 6 duvrek 0";
        const auto made = operate(who.address, {request(11, std::string("new"), s, std::string("x"))});
        EXPECT_EQ(QFileInfo(share + "/new").isDir(), who.served);
        const auto renamed =
            operate(who.address, {request(12, std::string("b.txt"), s, std::string("a.txt"))});
        EXPECT_EQ(QFileInfo::exists(share + "/b.txt"), who.served);
        EXPECT_NE(QFileInfo::exists(share + "/a.txt"), who.served);
        const auto deleted = operate(who.address, {request(13, std::string("d.txt"), s, std::string("x"))});
        EXPECT_NE(QFileInfo::exists(share + "/d.txt"), who.served);
        const auto found = operate(who.address, {request(101, std::string("txt"), s)});
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found[0] != head_none, who.served) << found[0];

        // Back to the tree every row starts from.
        QDir(share).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(share + "/sub"));
        touch_path(share + "/a.txt");
        touch_path(share + "/d.txt");
    }
}

// A friend who signs in and browses at once is not in the list yet: the list is reloaded once before the
// refusal, and at most once every 30 s for that account.
TEST_F(PeerRights, AFriendWhoJustSignedInIsServedAfterOneReload)
{
    const std::string newcomer = "new@example.com";
    net.lock_share_file_list();
    net.share_file_list().front().permissions().emplace_back(newcomer, FilePermission::kBrowseOnly);
    net.unlock_share_file_list();
    // The newcomer is a friend, offline in the list as it stands.
    {
        UserInformation_Model offline;
        offline.set_account(newcomer);
        net.lock_friend_list();
        net.friend_list().push_back(offline);
        net.unlock_friend_list();
    }
    std::int64_t now = 1000;
    int reloads = 0;
    bool online = true;
    engine.set_binding_clock([&] { return now; });
    engine.set_friend_reload([&] {
        ++reloads;
        if (online)
            list_friend(net, newcomer, "127.0.0.5", "@C++3381|NNNN");
    });
    const std::string none = "22 serialization::archive 10 6 duvrek 0";

    // The friend's name from an address the list does not show yet: one reload, then refused; the next ask
    // within 30 s does not reload again.
    online = false;
    EXPECT_EQ(operate("127.0.0.5", {request(1, std::string(), newcomer)})[0], none);
    EXPECT_EQ(reloads, 1);
    now += 29;
    EXPECT_EQ(operate("127.0.0.5", {request(1, std::string(), newcomer)})[0], none);
    EXPECT_EQ(reloads, 1) << "one reload per 30 s per account";

    // 30 s on the friend has signed in: the reload finds it and the listing is served.
    online = true;
    now += 1;
    EXPECT_NE(operate("127.0.0.5", {request(1, std::string(), newcomer)})[0], none);
    EXPECT_EQ(reloads, 2);
    // Served from the list from now on, without asking the server again.
    EXPECT_NE(operate("127.0.0.5", {request(1, std::string(), newcomer)})[0], none);
    EXPECT_EQ(reloads, 2);

    // A name the list does not know at all costs no server call, however many a stranger sends.
    now += 100;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(operate("127.0.0.9", {request(1, std::string(), "nobody" + std::to_string(i) + "@x.cn")})[0], none);
    EXPECT_EQ(reloads, 2);
}

// The binding itself: address pieces, group members, LAN records, and the pairing of punched connections.
TEST(RequesterBindingRules, WhoBindsWhichConnection)
{
    std::vector<UserInformation_Model> instances;
    auto add = [&](const std::string& account, const std::string& instance, const std::string& ip) {
        UserInformation_Model entry;
        entry.set_account(account);
        entry.set_instance_id(instance);
        entry.set_ip(ip);
        instances.push_back(entry);
    };
    add(kRightsFriend, "@C++3381|FFFF", " 192.168.1.4 | 127.0.0.2 ");
    add(kRightsFriend, "", "127.0.0.7"); // offline: no instance
    add(kG, "@C++3381|GGGG", "127.0.0.3");
    RequesterBinding::Sources sources;
    sources.instances = [&] { return instances; };
    RequesterBinding binding(sources);

    struct Case {
        const char* what;
        PeerIdentity peer;
        std::string account;
        bool binds;
    } cases[] = {
        {"a listed piece", direct("127.0.0.2"), kRightsFriend, true},
        {"the other piece", direct("192.168.1.4"), kRightsFriend, true},
        {"the account's name in another case", direct("127.0.0.2"), "F@Example.com", true},
        {"a piece's prefix only", direct("127.0.0.20"), kRightsFriend, false},
        {"an offline instance's address", direct("127.0.0.7"), kRightsFriend, false},
        {"another friend's address", direct("127.0.0.3"), kRightsFriend, false},
        {"no address", direct(""), kRightsFriend, false},
        {"paired, the pairing names F on F's machine", PeerIdentity{"203.0.113.5", true, kRightsFriend, "@C++3381|FFFF"}, kRightsFriend,
         true},
        {"paired, F's machine key only", PeerIdentity{"203.0.113.5", true, kRightsFriend, "@C++3390|FFFF"}, kRightsFriend, true},
        {"paired, the pairing names G", PeerIdentity{"203.0.113.5", true, kG, "@C++3381|GGGG"}, kRightsFriend, false},
        {"paired, F on a machine F is not on", PeerIdentity{"203.0.113.5", true, kRightsFriend, "@C++3381|XXXX"}, kRightsFriend, false},
        {"paired, nobody named, from F's listed address", PeerIdentity{"127.0.0.2", true, "", ""}, kRightsFriend, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(binding.binds(c.peer, c.account), c.binds) << c.what;
    EXPECT_EQ(binding.bound_accounts(direct("127.0.0.2")), std::vector<std::string>{kRightsFriend});
    EXPECT_TRUE(binding.bound_accounts(direct("127.0.0.9")).empty());
}

TEST_F(PeerRights, GroupMembersBindButLanRecordsNever)
{
    UserInformation_Model member;
    member.set_account("member@example.com");
    member.set_instance_id("@C++3381|MMMM");
    member.set_ip("127.0.0.6");
    UserInformation_Model lan = member;
    lan.set_account("lan@example.com");
    lan.set_ip("127.0.0.8");
    engine.set_group_members([member] { return std::vector<UserInformation_Model>{member}; });
    net.lock_friend_list();
    net.lan_user_list().push_back(lan);
    net.unlock_friend_list();
    net.lock_share_file_list();
    net.share_file_list().front().permissions().emplace_back("member@example.com", FilePermission::kBrowseOnly);
    net.share_file_list().front().permissions().emplace_back("lan@example.com", FilePermission::kBrowseOnly);
    net.unlock_share_file_list();
    const std::string none = "22 serialization::archive 10 6 duvrek 0";
    EXPECT_NE(operate("127.0.0.6", {request(1, std::string(), std::string("member@example.com"))})[0], none);
    EXPECT_EQ(operate("127.0.0.8", {request(1, std::string(), std::string("lan@example.com"))})[0], none);
}

// A paired connection is bound through the pairing, whatever its NAT endpoint is.
TEST_F(PeerRights, APairedConnectionIsTheCallersAsThePairingSays)
{
    const std::string none = "22 serialization::archive 10 6 duvrek 0";
    auto listing = [&](const PeerIdentity& peer, const std::string& named) {
        FakeConnection connection;
        connection.set_identity(peer);
        connection.push(request(1, std::string(), named));
        engine.threadPTP_Operate(connection);
        std::lock_guard<std::mutex> lock(connection.log()->mutex);
        return connection.log()->sent.at(0);
    };
    EXPECT_NE(listing(PeerIdentity{"198.51.100.7", true, kRightsFriend, "@C++3381|FFFF"}, kRightsFriend), none);
    // A stranger's pairing naming F in the request is refused, also from an endpoint that F lists.
    EXPECT_EQ(listing(PeerIdentity{"198.51.100.7", true, "stranger@example.com", "@C++3381|SSSS"}, kRightsFriend), none);
    EXPECT_EQ(listing(PeerIdentity{kFAddress, true, "stranger@example.com", "@C++3381|SSSS"}, kRightsFriend), none);
}
