// A group notice through the call-server test peer: the groups and members come from its replies, the notice
// goes through its relay, and every online client of the group's members (the user's own included) gets it
// once; an offline member gets nothing. Publishing a group printer tells its groups the same way.

#include "WebDataFixture.h"

#include "printing/GroupPrinterDataDriver.h"

#include "CClientUdpHoles.h"
#include "CallServerPeer.h"
#include "SeededPeers.h"
#include "UdtIo.h"
#include "svcbridge.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

testpeers::CallServerPeer& call_server()
{
    return testpeers::seeded_call_server([](testpeers::CallServerPeer& server) {
        for (const auto& who : std::vector<std::pair<std::string, std::string>>{
                 {"amy@x.com", "1001"}, {"bob@x.com", "1002"}, {"cat@x.com", "1003"}, {"relay@x.com", "1009"}}) {
            testpeers::Account account;
            account.email = who.first;
            account.nickname = who.first.substr(0, 3);
            account.webuid = who.second;
            server.state().add_account(account);
        }
        server.state().add_machine("amy@x.com", {"@C++3381|AMYKEY01Z", "127.0.0.1", "nk"});
        server.state().add_machine("bob@x.com", {"@C++3381|BOBKEY01Z", "127.0.0.1", "nk"});
        // The server answers at once: the bound only ends a failure, and must hold on a loaded machine.
        dknet::set_io_timeout_ms(15000);
        UDPHOLES::CClientUdpHoles::instance().set_answer_timeout_ms(5000);
        // This process sends through the relay as a signed-in client of its own.
        std::unique_ptr<char[]> reply(new char[65535]());
        int len = 0;
        Client_UserLogin("relay@x.com", "x", "127.0.0.1", reply.get(), &len);
        char email[64] = "relay@x.com";
        userlogin_createlist(email, "relay-machine", reply.get(), &len);
        server.wait_idle();
    });
}

// One client of the rendezvous, signed in as a machine, reading what the relay delivers.
struct Client {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in server{};
    Client()
    {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &local.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        server.sin_family = AF_INET;
        server.sin_port = htons(9014);
        inet_pton(AF_INET, call_server().address().c_str(), &server.sin_addr);
    }
    ~Client() { close(fd); }
    void send(const std::string& text)
    {
        sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
    }
    std::string next()
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            return std::string();
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
};

// The group data through svcbridge's calls to the call-server test peer and its relay.
GroupDataDriver::Calls relay_calls()
{
    GroupDataDriver::Calls calls;
    calls.user_groups = [](const std::string& uid) {
        std::unique_ptr<char[]> reply(new char[65535]());
        int len = 0;
        SelectUserGroupID(uid.c_str(), reply.get(), &len);
        return std::string(reply.get());
    };
    calls.group_members = [](int id) {
        std::unique_ptr<char[]> reply(new char[65535]());
        int len = 0;
        SelectGroupMembers(id, reply.get(), &len);
        return std::string(reply.get());
    };
    calls.send = [](const std::string&, const std::string& instance, const std::string& text) {
        Client_SendPeerMsg(instance.c_str(), text.c_str());
    };
    return calls;
}

using GroupNoticeRelay = WebDataTest;

TEST_F(GroupNoticeRelay, EveryOnlineClientOnceTheOwnIncluded)
{
    testpeers::CallServerPeer& server = call_server();
    const int gid = server.state().add_group("Printers", "amy@x.com", {"bob@x.com", "cat@x.com"});
    Client amy, bob;
    amy.send("LOGIN#1#amy@x.com#@C++3381|AMYKEY01Z");
    ASSERT_EQ(amy.next(), "ANS#1#1");
    bob.send("LOGIN#2#bob@x.com#@C++3381|BOBKEY01Z");
    ASSERT_EQ(bob.next(), "ANS#2#1");

    GroupDataDriver* driver = GroupDataDriver::instance();
    driver->set_calls(relay_calls());

    bool reload = true;
    driver->notify_members(gid, "GROUP_PRINTER,10", &reload);
    EXPECT_FALSE(reload);
    QList<GroupRecord> groups;
    driver->groups(groups);
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0].gid(), gid);
    EXPECT_EQ(groups[0].name(), "Printers");
    ASSERT_EQ(groups[0].members().size(), 3);
    EXPECT_EQ(groups[0].members()[2].account(), "cat@x.com") << "the offline member comes last";

    // A second notice behind the first: each client's next two texts are these two, so the first came once.
    driver->notify_members(gid, "GROUP_PRINTER,20", &reload);
    for (Client* client : {&amy, &bob}) {
        EXPECT_EQ(client->next(), "DELIVER#msg#GROUP_PRINTER,10");
        EXPECT_EQ(client->next(), "DELIVER#msg#GROUP_PRINTER,20");
    }
}

// Publishing a printer to groups 5 and 7 where 5 held it with type 1 and now gets 2: one modify, one add and
// one round of notices, which reaches every online client once per group it shares with the user.
TEST_F(GroupNoticeRelay, PublishingTellsTheGroupsThatChanged)
{
    testpeers::CallServerPeer& server = call_server();
    const int five = server.state().add_group("Five", "amy@x.com", {"bob@x.com"});
    const int seven = server.state().add_group("Seven", "amy@x.com", {"cat@x.com"});
    Client amy, bob;
    amy.send("LOGIN#1#amy@x.com#@C++3381|AMYKEY01Z");
    ASSERT_EQ(amy.next(), "ANS#1#1");
    bob.send("LOGIN#2#bob@x.com#@C++3381|BOBKEY01Z");
    ASSERT_EQ(bob.next(), "ANS#2#1");
    GroupDataDriver::instance()->set_calls(relay_calls());
    ASSERT_TRUE(GroupDataDriver::instance()->load_groups());

    GroupPrinterDataDriver* printers = GroupPrinterDataDriver::instance();
    printers->set_network_manager(net.get());
    GroupPrinterRecord held;
    held.set_gid(five);
    held.set_puid("1001");
    held.set_name("HP_LaserJet");
    held.set_code("HP_LaserJet");
    held.set_mid("AMYKEY01");
    held.set_type(1);
    ASSERT_TRUE(printers->add_group_printer(held));
    ASSERT_TRUE(printers->load_group_printers());
    web.clear();

    SharePrint share;
    share.set_printer_name("HP_LaserJet");
    share.permissions() = {FilePermission(std::to_string(five), 2), FilePermission(std::to_string(seven), 1)};
    printers->publish_to_groups(share);
    std::vector<std::string> saves;
    for (const testpeers::WebRequest& request : web.received("group/save_print"))
        saves.push_back(request.form().at("flag") + " " + request.form().at("gid") + " " + request.form().at("type"));
    EXPECT_EQ(saves, (std::vector<std::string>{"2 " + std::to_string(five) + " 2", "1 " + std::to_string(seven) + " 1"}));
    EXPECT_TRUE(web.received("group/del_print").empty());

    // Amy shares both groups, bob only 5, cat is offline; a notice sent behind shows nothing else came.
    bool reload = false;
    GroupDataDriver::instance()->notify_members(five, "GROUP_PRINTER,10", &reload);
    EXPECT_EQ(amy.next(), "DELIVER#msg#GROUP_PRINTER,20");
    EXPECT_EQ(amy.next(), "DELIVER#msg#GROUP_PRINTER,20");
    EXPECT_EQ(amy.next(), "DELIVER#msg#GROUP_PRINTER,10");
    EXPECT_EQ(bob.next(), "DELIVER#msg#GROUP_PRINTER,20");
    EXPECT_EQ(bob.next(), "DELIVER#msg#GROUP_PRINTER,10");
    printers->set_network_manager(nullptr);
    printers->clear();
}

} // namespace
