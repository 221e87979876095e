// What a peer can make the engine keep: connection slots per address and in all, held print jobs per sender and
// in all, one print job per connection, and what share notices and printer announcements may cost or add.

#include "PeerRequests.h"
#include "FakeConnection.h"

#include "StringArchive.h"
#include "archive/ArchiveFiles.h"
#include "core/records/dk_Chitchat_MSG.h"
#include "peer/ClientAction.h"
#include "peer/FriendPrinterLimits.h"
#include "peer/ManageNetObj.h"
#include "qt/GbkCodec.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace {

const std::string kLimitsOwner = "me@example.com";
const std::string kLimitsFriend = "f@example.com";
const std::string kH = "h@example.com";

// The peer's end of a connection that waits like a network one: a receive blocks until the peer sends a block
// or the connection is closed.
struct Line {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<PeerBlock> inbound;
    std::vector<std::string> sent;
    bool closed = false;
    int receives = 0;

    void push(const PeerBlock& block)
    {
        std::lock_guard<std::mutex> lock(mutex);
        inbound.push_back(block);
        changed.notify_all();
    }
    template <class Predicate>
    bool wait(Predicate predicate, int timeout_ms = 10000)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return predicate(*this); });
    }
    bool is_closed()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return closed;
    }
};

class LineConnection : public PeerConnection {
public:
    LineConnection(std::shared_ptr<Line> line, std::string address)
        : line_(std::move(line)), address_(std::move(address))
    {
    }
    bool send_block(const PeerBlock& block) override
    {
        std::lock_guard<std::mutex> lock(line_->mutex);
        if (line_->closed)
            return false;
        line_->sent.push_back(block_text(block));
        line_->changed.notify_all();
        return true;
    }
    bool receive_block(PeerBlock& block) override
    {
        std::unique_lock<std::mutex> lock(line_->mutex);
        ++line_->receives;
        line_->changed.notify_all();
        line_->changed.wait(lock, [&] { return line_->closed || !line_->inbound.empty(); });
        if (line_->closed)
            return false;
        block = line_->inbound.front();
        line_->inbound.pop_front();
        return true;
    }
    void close() override
    {
        std::lock_guard<std::mutex> lock(line_->mutex);
        line_->closed = true;
        line_->changed.notify_all();
    }
    PeerIdentity identity() const override { return PeerIdentity{address_, false, {}, {}}; }

private:
    std::shared_ptr<Line> line_;
    std::string address_;
};

class ConnectionLimits : public ::testing::Test {
protected:
    ConnectionLimits()
        : net(quiet_services())
        , engine(&net,
                 [this](int handle) -> std::unique_ptr<PeerConnection> {
                     std::lock_guard<std::mutex> lock(pending_mutex);
                     auto it = pending.find(handle);
                     if (it == pending.end())
                         return nullptr;
                     auto connection = std::move(it->second);
                     pending.erase(it);
                     return connection;
                 },
                 LanSetup::none())
    {
        net.set_signed_in(true);
        UserInformation_Model own;
        own.set_account(kLimitsOwner);
        own.set_state(1);
        net.set_my_user_info(own);
        engine.set_trace([](const std::string&) {});
        engine.set_error_log([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(log_mutex);
            errors.push_back(line);
        });
        list_friend(net, kLimitsFriend, "127.0.0.2");
    }

    ~ConnectionLimits() override
    {
        for (auto& line : lines) {
            std::lock_guard<std::mutex> lock(line->mutex);
            line->closed = true;
            line->changed.notify_all();
        }
    }

    // A connection from the address through start_connection_thread; idle: it then waits in the operation
    // loop for a request.
    std::shared_ptr<Line> open(const std::string& address, bool idle = true)
    {
        auto line = std::make_shared<Line>();
        lines.push_back(line);
        if (idle)
            line->push(make_block(block_text_of([](ArchiveOut& ar) { ar << std::string("duvrek") << 1000; })));
        const int handle = ++next_handle;
        {
            std::lock_guard<std::mutex> lock(pending_mutex);
            pending[handle] = std::make_unique<LineConnection>(line, address);
        }
        engine.start_connection_thread(handle, "");
        return line;
    }

    // Waits until the connection waits for its next request (idle) or has been closed.
    static bool settled(const std::shared_ptr<Line>& line, int receives = 2)
    {
        return line->wait([receives](Line& l) { return l.closed || l.receives >= receives; });
    }

    std::vector<std::string> error_lines()
    {
        std::lock_guard<std::mutex> lock(log_mutex);
        return errors;
    }

    ManageNetObj net;
    std::mutex pending_mutex;
    std::map<int, std::unique_ptr<PeerConnection>> pending;
    int next_handle = 0;
    std::vector<std::shared_ptr<Line>> lines;
    std::mutex log_mutex;
    std::vector<std::string> errors;
    ClientAction engine;
};

int closed_count(const std::vector<std::shared_ptr<Line>>& lines)
{
    int n = 0;
    for (const auto& line : lines)
        n += line->is_closed() ? 1 : 0;
    return n;
}

} // namespace

TEST_F(ConnectionLimits, OneAddressHoldsAtMostItsShareAndTheLongestIdleMakesRoom)
{
    engine.set_connection_limits({8, 3});
    std::vector<std::shared_ptr<Line>> flood;
    for (int i = 0; i < 3; ++i) {
        flood.push_back(open("127.0.0.9"));
        ASSERT_TRUE(settled(flood.back()));
    }
    // At the address's limit nothing was closed.
    EXPECT_EQ(closed_count(flood), 0);
    EXPECT_TRUE(error_lines().empty());

    // One over: the one that has waited longest goes, the new one is served.
    auto fourth = open("127.0.0.9");
    ASSERT_TRUE(settled(fourth));
    EXPECT_TRUE(flood[0]->wait([](Line& l) { return l.closed; }));
    EXPECT_FALSE(flood[1]->is_closed());
    EXPECT_FALSE(fourth->is_closed());
    ASSERT_FALSE(error_lines().empty());
    EXPECT_NE(error_lines().back().find("127.0.0.9"), std::string::npos);

    // Connections of the address that do not wait between requests (still in their first block) are not
    // closed: a newcomer is refused instead, and the error log names it.
    engine.set_connection_limits({8, 3});
    std::vector<std::shared_ptr<Line>> busy;
    for (int i = 0; i < 3; ++i) {
        busy.push_back(open("127.0.0.10", false));
        ASSERT_TRUE(settled(busy.back(), 1));
    }
    auto refused = open("127.0.0.10");
    EXPECT_TRUE(refused->wait([](Line& l) { return l.closed; }));
    EXPECT_EQ(closed_count(busy), 0);
    EXPECT_NE(error_lines().back().find("连接被拒绝: 127.0.0.10"), std::string::npos) << error_lines().back();
}

TEST_F(ConnectionLimits, AFloodFromOneAddressLeavesAFriendsListingAnswered)
{
    // The default limits: a flood of idle connections from one address, far more than it may hold.
    std::vector<std::shared_ptr<Line>> flood;
    for (int i = 0; i < ClientAction::kMaxConnectionThreads; ++i) {
        flood.push_back(open("127.0.0.9"));
        ASSERT_TRUE(settled(flood.back()));
    }
    EXPECT_EQ(static_cast<int>(flood.size()) - closed_count(flood), ClientAction::kMaxConnectionsPerAddress);

    auto friend_line = open("127.0.0.2");
    friend_line->push(request(1, std::string(), kLimitsFriend));
    ASSERT_TRUE(friend_line->wait([](Line& l) { return l.sent.size() >= 2 || l.closed; }));
    std::lock_guard<std::mutex> lock(friend_line->mutex);
    EXPECT_EQ(friend_line->sent[0], "duvrekok");
    EXPECT_EQ(friend_line->sent[1], "22 serialization::archive 10 6 duvrek 0") << "answered (no share here)";
}

TEST_F(ConnectionLimits, AFullHouseClosesTheLongestIdleForANewcomer)
{
    engine.set_connection_limits({4, 16});
    std::vector<std::shared_ptr<Line>> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(open("127.0.0." + std::to_string(20 + i)));
        ASSERT_TRUE(settled(idle.back()));
    }
    EXPECT_EQ(closed_count(idle), 0);
    auto friend_line = open("127.0.0.2");
    friend_line->push(request(1, std::string(), kLimitsFriend));
    ASSERT_TRUE(friend_line->wait([](Line& l) { return l.sent.size() >= 2 || l.closed; }));
    EXPECT_TRUE(idle[0]->is_closed());
    EXPECT_EQ(closed_count(idle), 1);
}

namespace {

// One page-archive block: its length, the bytes, and whether it is the last.
PeerBlock archive_block(int n, bool last)
{
    PeerBlock block{};
    block[0] = static_cast<char>(n & 0xff);
    block[1] = static_cast<char>((n >> 8) & 0xff);
    for (int i = 0; i < n; ++i)
        block[4 + i] = 'z';
    block[1020] = last ? 2 : 1;
    return block;
}

class HeldJobs : public ::testing::Test {
protected:
    HeldJobs()
        : net(quiet_services())
        , engine(&net, nullptr, LanSetup::none())
    {
        net.set_signed_in(true);
        UserInformation_Model own;
        own.set_account(kLimitsOwner);
        net.set_my_user_info(own);
        engine.set_trace([](const std::string&) {});
        list_friend(net, kLimitsFriend, "127.0.0.2");
        list_friend(net, kH, "127.0.0.4");
        SharePrint printer;
        printer.set_owner_account(kLimitsOwner);
        printer.set_printer_name("P");
        // Browse right: a job is held until the owner releases it.
        printer.permissions() = {FilePermission(kLimitsFriend, FilePermission::kBrowseOnly),
                                 FilePermission(kH, FilePermission::kBrowseOnly)};
        net.share_print_list() = {printer};
        root = QFileInfo(dir.path()).canonicalFilePath();
        engine.set_job_root(root);
    }

    struct Job {
        std::vector<std::string> sent;
        int closes = 0;
    };

    // One print job of bytes from sender at the address, with a listing asked after it on the same connection.
    Job print(const std::string& sender, const std::string& address, int bytes,
              const std::string& owner = kLimitsOwner)
    {
        FakeConnection connection;
        connection.set_identity(PeerIdentity{address, false, {}, {}});
        connection.push(request(1001, std::string("doc"), owner, sender, std::string("P"), 1, 0,
                                std::string()));
        connection.push(make_block(""));
        while (bytes > 1000) {
            connection.push(archive_block(1000, false));
            bytes -= 1000;
        }
        connection.push(archive_block(bytes, true));
        connection.push(request(1, std::string(), sender));
        engine.threadPTP_Operate(connection);
        std::lock_guard<std::mutex> lock(connection.log()->mutex);
        return {connection.log()->sent, connection.log()->closes};
    }

    int held_folders() const
    {
        return static_cast<int>(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
    }

    QTemporaryDir dir;
    QString root;
    ManageNetObj net;
    ClientAction engine;
};

} // namespace

TEST_F(HeldJobs, HeldJobsStayWithinTheirCountsAndBytes)
{
    ClientAction::HeldJobLimits limits;
    limits.per_sender_count = 2;
    limits.per_sender_bytes = 3000;
    limits.total_count = 3;
    limits.total_bytes = 10000;
    engine.set_held_job_limits(limits);

    // One job: held, "over", and the connection ends there (the listing after it is never answered).
    Job first = print(kLimitsFriend, "127.0.0.2", 1500);
    EXPECT_EQ(first.sent, (std::vector<std::string>{"0*", "over"}));
    EXPECT_EQ(first.closes, 1);
    EXPECT_EQ(held_folders(), 1);

    // The sender's bytes: 1500 more reach its 3000 exactly (kept); one byte over fails the job.
    Job over_bytes = print(kLimitsFriend, "127.0.0.2", 1501);
    EXPECT_EQ(over_bytes.sent, (std::vector<std::string>{"0*"}));
    EXPECT_EQ(held_folders(), 1) << "the failed job's folder is gone";
    Job at_bytes = print(kLimitsFriend, "127.0.0.2", 1500);
    EXPECT_EQ(at_bytes.sent, (std::vector<std::string>{"0*", "over"}));
    EXPECT_EQ(held_folders(), 2);
    EXPECT_EQ(engine.held_usage(kLimitsFriend).sender_count, 2);
    EXPECT_EQ(engine.held_usage(kLimitsFriend).sender_bytes, 3000);

    // The sender's count is full: refused before anything is received.
    EXPECT_EQ(print(kLimitsFriend, "127.0.0.2", 10).sent, (std::vector<std::string>{"1*"}));

    // Another sender: the third job in all is kept, a fourth is over the total count.
    EXPECT_EQ(print(kH, "127.0.0.4", 10).sent, (std::vector<std::string>{"0*", "over"}));
    EXPECT_EQ(print(kH, "127.0.0.4", 10).sent, (std::vector<std::string>{"1*"}));
    EXPECT_EQ(held_folders(), 3);
}

TEST_F(HeldJobs, AGroupPrintersJobIsTakenOnlyWithTheWebAPIsRight)
{
    // A group printer's job names its owner by web user id.
    UserInformation_Model own = net.my_user_info_copy();
    own.set_web_uid("9001");
    net.set_my_user_info(own);

    // Nobody to ask: refused, nothing kept.
    EXPECT_EQ(print(kLimitsFriend, "127.0.0.2", 10, "9001").sent, (std::vector<std::string>{"1*"}));

    std::vector<std::string> asked;
    int right = 0;
    engine.set_group_print_right([&](const std::string& sender, const std::string& key) {
        asked.push_back(sender + "|" + key);
        return right;
    });
    EXPECT_EQ(print(kLimitsFriend, "127.0.0.2", 10, "9001").sent, (std::vector<std::string>{"1*"})) << "the web API refused";
    EXPECT_EQ(asked, (std::vector<std::string>{kLimitsFriend + "|P"}));
    EXPECT_EQ(print(kLimitsFriend, "127.0.0.2", 10, "9002").sent, (std::vector<std::string>{"2*"}))
        << "another member's printer is not on this machine";
    EXPECT_EQ(asked.size(), 1u) << "and the web API is not asked for it";
    EXPECT_EQ(held_folders(), 0);

    // Allowed into the owner's queue: held like a friend's job with the browse right.
    right = 2;
    EXPECT_EQ(print(kLimitsFriend, "127.0.0.2", 10, "9001").sent, (std::vector<std::string>{"0*", "over"}));
    EXPECT_EQ(held_folders(), 1);
}

namespace {

std::string chat_text(const std::string& account, const std::string& instance, int kind)
{
    dk_Chitchat_MSG message;
    message.set_kind(kind);
    message.set_text("notice");
    message.set_sender_key(account + instance);
    message.set_sender_instance_id(instance);
    return message.save();
}

} // namespace

TEST_F(HeldJobs, ShareNoticesAndPrinterAnnouncementsComeOnlyFromFriends)
{
    int reloads = 0;
    std::vector<UserSharePrint> announced;
    ClientAction::NewsCalls news;
    news.reload_friend_shares = [&](int) { ++reloads; };
    news.deliver_chat = [](dk_Chitchat_MSG) {};
    news.update_friend_print_share = [&](UserSharePrint p) { announced.push_back(p); };
    engine.set_news_calls(news);
    const std::string f_instance = "@C++3381|" + kLimitsFriend + "-127.0.0.2";
    auto stream = [&](const std::string& address, const std::vector<PeerBlock>& blocks) {
        FakeConnection connection;
        connection.set_identity(PeerIdentity{address, false, {}, {}});
        for (const PeerBlock& block : blocks)
            connection.push(block);
        engine.threadPTP_Operate(connection);
    };

    // A stranger's notices cost no web call; a friend's stream of three costs one.
    stream("127.0.0.9", {request(10001), make_block(chat_text("x@example.com", "@C++3381|XXXX", 8))});
    EXPECT_EQ(reloads, 0);
    stream("127.0.0.9", {request(10001), make_block(chat_text(kLimitsFriend, f_instance, 8))});
    EXPECT_EQ(reloads, 0) << "F's name from an address F does not list";
    const PeerBlock notice = make_block(chat_text(kLimitsFriend, f_instance, 8));
    stream("127.0.0.2", {request(10001), notice, notice, notice});
    EXPECT_EQ(reloads, 1);

    // Printer announcements: only from a friend's online instance over a connection that shows it.
    auto announce = [&](const std::string& address, const std::string& owner, const std::string& instance) {
        stream(address, {request(1002, 1, owner, instance, std::string("Printer"), 1, std::string("r"))});
    };
    announce("127.0.0.9", "x@example.com", "@C++3381|XXXX");
    announce("127.0.0.9", kLimitsFriend, f_instance);
    announce("127.0.0.2", kLimitsFriend, "@C++3381|gone");
    EXPECT_TRUE(announced.empty());
    announce("127.0.0.2", kLimitsFriend, f_instance);
    EXPECT_EQ(announced.size(), 1u);
}

TEST(FriendPrinterList, AnnouncementsAreBoundedPerFriendAndInAll)
{
    ManageNetObj net(quiet_services());
    auto announce = [&](const std::string& owner, int n) {
        UserSharePrint printer;
        printer.set_owner_account(owner);
        printer.set_printer_name("P" + std::to_string(n));
        printer.set_int7(1);
        net.update_friend_print_share(printer);
    };
    for (std::size_t i = 0; i < friend_printers::kMaxPerFriend; ++i)
        announce("a@x.cn", static_cast<int>(i));
    EXPECT_EQ(net.friend_print_list().size(), friend_printers::kMaxPerFriend);
    announce("a@x.cn", 9999);
    EXPECT_EQ(net.friend_print_list().size(), friend_printers::kMaxPerFriend) << "one over per friend";
    // A known printer is still replaced when the friend's share is full.
    announce("a@x.cn", 0);
    EXPECT_EQ(net.friend_print_list().size(), friend_printers::kMaxPerFriend);

    std::size_t owners = 1;
    while (net.friend_print_list().size() < friend_printers::kMaxInAll) {
        for (std::size_t i = 0; i < friend_printers::kMaxPerFriend; ++i)
            announce("o" + std::to_string(owners) + "@x.cn", static_cast<int>(i));
        ++owners;
    }
    EXPECT_EQ(net.friend_print_list().size(), friend_printers::kMaxInAll);
    announce("late@x.cn", 1);
    EXPECT_EQ(net.friend_print_list().size(), friend_printers::kMaxInAll) << "one over in all";
}
