/*
 * Gives each test a signed-in user and three groups built from fixed text, while the group printer
 * requests go to the test peer held in web. SetUp puts callbacks into the shared driver instances,
 * so whatever the tested code launches or sends ends up in launches and notices, and local queues
 * are read from queues at the moment of the call. Groups are loaded there too, because the printer
 * list is requested once per cached group. TearDown takes the printer callbacks and the network
 * manager out again, since the driver instances outlive the test.
 */
#pragma once
// Group printers against the web API test peer: the groups 5 ("Five", role 1: amy and bob), 7 ("Seven", role 1:
// amy and cat) and 8 ("Eight", role 0: dan, offline) as the call server lists them (online members
// first, the later ones of the reply in front), a recording launcher and
// notice relay, and the local print queues of the test. The user is amy (web user id 1001, machine AMYKEY01)
// unless a test signs in as bob (2002, BOBKEY01).

#include "WebDataFixture.h"

#include "printing/GroupPrinterDataDriver.h"
#include "printing/PrinterVerificationDataDriver.h"
#include "qt/GbkCodec.h"

#include <map>
#include <ostream>
#include <string>
#include <vector>

class GroupPrinterTest : public WebDataTest {
protected:
    struct Notice {
        std::string account, text;
        bool operator==(const Notice& other) const { return account == other.account && text == other.text; }
        friend std::ostream& operator<<(std::ostream& out, const Notice& n) { return out << n.account << ":" << n.text; }
    };
    struct Launch {
        std::string program;
        std::vector<std::string> arguments;
    };

    void SetUp() override
    {
        WebDataTest::SetUp();
        GroupDataDriver::Calls calls;
        calls.user_groups = [](const std::string&) {
            return std::string("1#5,Five,f,0,0,0,,,1#7,Seven,f,0,0,0,,,1#8,Eight,f,0,0,0,,,0#");
        };
        // The second field is the client instance, the machine key between "@C++3381|" and "Z".
        // Dan's is empty, which is what marks a member without a running client. An unknown group
        // id gets the failure reply "-1#".
        calls.group_members = [](int gid) -> std::string {
            const std::string amy = "amy@x.com,@C++3381|AMYKEY01Z,Amy,,,,127.0.0.1,,,1001#";
            switch (gid) {
            case 5:
                return "1#" + amy + "bob@x.com,@C++3381|BOBKEY01Z,Bob,,,,127.0.0.2,,,2002#";
            case 7:
                return "1#" + amy + "cat@x.com,@C++3381|CATKEY01Z,Cat,,,,127.0.0.3,,,2003#";
            case 8:
                return "1#dan@x.com,,Dan,,,,,,,2004#";
            default:
                return "-1#";
            }
        };
        // Only the account and the text are kept; the middle argument is dropped, so no test can
        // check it.
        calls.send = [this](const std::string& account, const std::string&, const std::string& text) {
            notices.push_back({account, text});
        };
        groups->set_calls(calls);
        ASSERT_TRUE(groups->load_groups());

        GroupPrinterDataDriver::Calls local;
        local.launch = [this](const std::string& program, const std::vector<std::string>& arguments) {
            launches.push_back({program, arguments});
            return true;
        };
        local.local_queues = [this] { return queues; };
        local.program_folder = QStringLiteral("/opt/vl");
        printers->set_calls(local);
        printers->set_network_manager(net.get());
        printers->clear();
        verification->set_network_manager(net.get());
        verification->clear();
        web.state().add_group(5, {"1001", "2002"});
        web.state().add_group(7, {"1001", "2003"});
        web.state().add_account("amy@x.com", "1001", "Amy");
        web.state().add_account("bob@x.com", "2002", "Bob");
        web.state().add_account("cat@x.com", "2003", "Cat");
    }
    void TearDown() override
    {
        // The callbacks capture this fixture, so they must be gone before it is destroyed.
        printers->set_calls({});
        printers->set_network_manager(nullptr);
        printers->clear();
        verification->set_network_manager(nullptr);
        verification->clear();
        WebDataTest::TearDown();
    }

    // Changes only the user held by the network manager. Groups, caches and the peer's state stay
    // as they were, so a test can switch users halfway through.
    void sign_in_as(const std::string& account, const std::string& machine, const std::string& uid)
    {
        UserInformation_Model own;
        own.set_account(account);
        own.set_instance_id("@C++3381|" + machine + "Z");
        own.set_web_uid(uid);
        own.set_state(1);
        net->set_my_user_info(own);
    }

    std::vector<std::map<std::string, std::string>> forms(const std::string& path)
    {
        std::vector<std::map<std::string, std::string>> out;
        for (const testpeers::WebRequest& request : web.received(path))
            out.push_back(request.form());
        return out;
    }

    QList<GroupPrinterRecord> cached()
    {
        QList<GroupPrinterRecord> list;
        printers->printers(list);
        return list;
    }

    // The code doubles as the name, and members not set here, such as auth and issue, keep the
    // record's defaults. A test that needs the permission fields has to script a list reply
    // instead.
    static GroupPrinterRecord record(int gid, const std::string& puid, const std::string& code, const std::string& mid,
                                     int type = 1)
    {
        GroupPrinterRecord made;
        made.set_gid(gid);
        made.set_puid(puid);
        made.set_name(code);
        made.set_code(code);
        made.set_mid(mid);
        made.set_type(type);
        made.set_color(2);
        return made;
    }

    GroupDataDriver* groups = GroupDataDriver::instance();
    GroupPrinterDataDriver* printers = GroupPrinterDataDriver::instance();
    PrinterVerificationDataDriver* verification = PrinterVerificationDataDriver::instance();
    std::vector<Notice> notices;
    std::vector<Launch> launches;
    std::vector<PrinterEntry> queues;
};
