// A job to a group printer from end to end: amy's print forwarding finds bob through the group data, sends the
// job over an in-memory connection that records both directions, and bob's peer engine asks the web API test
// peer whether amy may print before it takes the job.

#include "GroupPrinterFixture.h"

#include "StringArchive.h"
#include "program/PrintForward.h"
#include "peer/ClientAction.h"
#include "peer/LanSetup.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <thread>

namespace {

// Two ends of one connection; each block sent by one end is received by the other, and every block is kept.
struct Wire {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<PeerBlock> to[2];
    std::vector<std::string> sent[2];
    bool closed = false;
};

class WireEnd : public PeerConnection {
public:
    WireEnd(std::shared_ptr<Wire> wire, int side)
        : wire_(std::move(wire))
        , side_(side)
    {
    }
    bool send_block(const PeerBlock& block) override
    {
        std::lock_guard<std::mutex> lock(wire_->mutex);
        if (wire_->closed)
            return false;
        wire_->to[1 - side_].push_back(block);
        wire_->sent[side_].push_back(block_text(block));
        wire_->changed.notify_all();
        return true;
    }
    bool receive_block(PeerBlock& block) override
    {
        std::unique_lock<std::mutex> lock(wire_->mutex);
        wire_->changed.wait_for(lock, std::chrono::seconds(10),
                                [this] { return !wire_->to[side_].empty() || wire_->closed; });
        if (wire_->to[side_].empty())
            return false;
        block = wire_->to[side_].front();
        wire_->to[side_].pop_front();
        return true;
    }
    void close() override
    {
        std::lock_guard<std::mutex> lock(wire_->mutex);
        wire_->closed = true;
        wire_->changed.notify_all();
    }
    // Amy's client reaches bob's from the address the group members list for her.
    PeerIdentity identity() const override { return PeerIdentity{"127.0.0.1", false, {}, {}}; }

private:
    std::shared_ptr<Wire> wire_;
    int side_;
};

class GroupPrintRoad : public GroupPrinterTest {
protected:
    void SetUp() override
    {
        GroupPrinterTest::SetUp();
        // Bob's printer, published to group 5 with jobs waiting in his queue.
        sign_in_as("bob@x.com", "BOBKEY01", "2002");
        ASSERT_TRUE(printers->add_group_printer(record(5, "2002", "HP_LaserJet", "BOBKEY01", 2)));
        sign_in_as("amy@x.com", "AMYKEY01", "1001");
        spool = temp.path() + QStringLiteral("/PrintSpool");
        jobs = temp.path() + QStringLiteral("/Jobs");
        QDir().mkpath(jobs);
    }

    // Amy prints a one-page document on bob's group printer; bob's engine answers on the other end.
    void forward()
    {
        const QString folder = spool + QStringLiteral("/20261212153000");
        QDir().mkpath(folder);
        QFile page(folder + QStringLiteral("/1.bmp"));
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write("BM");
        page.close();

        PrintForward::Calls calls = PrintForward::program();
        std::thread owner;
        calls.connect = [&](const std::string& address, const std::string& peer_id) -> std::unique_ptr<PeerConnection> {
            connects.push_back(address + "|" + peer_id);
            wire = std::make_shared<Wire>();
            owner = std::thread([this] {
                // Bob's client: his identity, the group members it binds, and the web API's answer.
                WireEnd end(wire, 1);
                bob_engine->threadPTP_Operate(end);
            });
            return std::make_unique<WireEnd>(wire, 0);
        };
        calls.compress = [](const QString&, const QString& zip) {
            QFile file(zip);
            return file.open(QIODevice::WriteOnly) && file.write(QByteArray(1500, 'z')) == 1500;
        };
        calls.balloon = [this](const std::string& text) { balloons.push_back(from_gbk(text)); };
        calls.log = [](const std::string&) {};
        calls.trace = [](const std::string&) {};
        calls.spool_add = [](PrintQueueModel) { return true; };
        calls.make_job_id = [] { return std::string(32, 'a'); };

        Printfer_model job("HP_LaserJet", "bob@x.com%", "doc");
        job.set_text3((folder + "/").toStdString());
        job.set_value(1);
        // Bob's client: his own network manager, which the group printer driver answers for while his engine
        // asks; amy's forwarding reads only the group data.
        ManageNetObj::Services services = quiet();
        services.web_base = QString::fromStdString(web.base_url());
        services.web_limits.timeout_ms = time_limit_ms;
        ManageNetObj bob_net(services);
        bob_net.set_signed_in(true);
        UserInformation_Model bob;
        bob.set_account("bob@x.com");
        bob.set_web_uid("2002");
        bob.set_instance_id("@C++3381|BOBKEY01Z");
        bob_net.set_my_user_info(bob);
        printers->set_network_manager(&bob_net);
        bob_engine = std::make_unique<ClientAction>(&bob_net, nullptr, LanSetup::none());
        bob_engine->set_trace([](const std::string&) {});
        bob_engine->set_job_root(jobs);
        bob_engine->set_group_members([] { return GroupPrinterDataDriver::group_member_instances(); });
        bob_engine->set_group_print_right([this](const std::string& sender, const std::string& key) {
            return printers->group_print_right(sender, key);
        });

        balloons.push_back(from_gbk(PrintForward(net.get(), calls, spool).run(job, std::string()).reason));
        if (owner.joinable())
            owner.join();
        bob_engine.reset();
        printers->set_network_manager(net.get());
    }

    static ManageNetObj::Services quiet()
    {
        ManageNetObj::Services services;
        services.interfaces = [] { return std::vector<NetworkInterfaceInfo>(); };
        services.sleep = [](int) {};
        return services;
    }

    int held_jobs() const { return static_cast<int>(QDir(jobs).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }
    bool has_balloon(const QString& text) const
    {
        return std::find(balloons.begin(), balloons.end(), text) != balloons.end();
    }

    QTemporaryDir temp;
    QString spool;
    QString jobs;
    std::shared_ptr<Wire> wire;
    std::unique_ptr<ClientAction> bob_engine;
    std::vector<std::string> connects;
    std::vector<QString> balloons;
};

TEST_F(GroupPrintRoad, AJobReachesTheGroupPrintersOwnerAndWaitsInHisQueue)
{
    forward();
    EXPECT_FALSE(has_balloon(QStringLiteral("该打印机不是来自您的好友共享或群共享了")));
    EXPECT_EQ(connects, std::vector<std::string>{"|@C++3381|BOBKEY01Z"}) << "bob's client, found through the group";
    ASSERT_NE(wire, nullptr);
    // The request names the owner by his web user id and the printer by its key.
    StringArchive request(wire->sent[0].at(0));
    request.read_string();
    EXPECT_EQ(request.read_int(), 1001);
    request.read_string();
    EXPECT_EQ(request.read_string(), "2002");
    EXPECT_EQ(request.read_string(), "amy@x.com");
    EXPECT_EQ(request.read_string(), "HP_LaserJet");
    EXPECT_EQ(wire->sent[1], (std::vector<std::string>{"0*", "over"}));
    EXPECT_TRUE(has_balloon(QStringLiteral("《doc》开始打印")));
    EXPECT_EQ(held_jobs(), 1);
    const auto asked = forms("group/print_verify");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], (std::map<std::string, std::string>{{"puid", "2002"}, {"code", "HP_LaserJet"},
                                                            {"mid", "BOBKEY01"}, {"uid", "1001"}}));
}

TEST_F(GroupPrintRoad, AnUnansweredQuestionRefusesTheJob)
{
    web.state().set_issue("2002", 1, "?");
    forward();
    EXPECT_EQ(wire->sent[1], std::vector<std::string>{"1*"});
    EXPECT_TRUE(has_balloon(QStringLiteral("您没有打印权限")));
    EXPECT_EQ(held_jobs(), 0);
}

} // namespace
