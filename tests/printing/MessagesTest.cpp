// The network manager's messages, printer announcements and logs; the connection library is the stand-in
// that records every call.
#include "StubLibrary.h"
#include "core/network/ManageNetObj.h"
#include "qt/GbkCodec.h"
#include "qt/ProgramFolders.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace {

// The manager sees an empty list of network interfaces, and a wait that goes through
// services.sleep returns at once. The other services keep their defaults.
ManageNetObj::Services quiet()
{
    ManageNetObj::Services services;
    services.interfaces = [] { return std::vector<NetworkInterfaceInfo>(); };
    services.sleep = [](int) {};
    return services;
}

// In these tests state 1 stands for an instance that is online and 0 for one that is offline; the
// offline record also has an empty instance id.
UserInformation_Model instance(const std::string& account, const std::string& id, int state)
{
    UserInformation_Model record;
    record.set_account(account);
    record.set_instance_id(id);
    record.set_state(state);
    return record;
}

class Messages : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Calls recorded earlier are dropped before the manager is attached, because the tests
        // compare the recorded calls as exact lists.
        stub.reset();
        net.set_cont_module(&stub.module());
        net.set_my_user_info(instance("me@x.com", "@C++3381|ME", 1));
        // The own account is here twice, as this machine (ME) and as another one (ME2). One friend
        // has two instances, one is offline, and one has a single instance, which gives the
        // announcement cases below their different counts.
        net.friend_list() = {instance("me@x.com", "@C++3381|ME", 1),    instance("me@x.com", "@C++3381|ME2", 1),
                             instance("a@x.com", "@C++3381|A1", 1),     instance("a@x.com", "@C++3381|A2", 1),
                             instance("off@x.com", "", 0),              instance("b@x.com", "@C++3381|B1", 1)};
    }

    const StubLibrary& stub = StubLibrary::get("full");
    ManageNetObj net{quiet()};
};

} // namespace

TEST_F(Messages, AnnouncementMessageIsTheArchiveBetweenMarkers)
{
    SharePrint printer;
    printer.set_owner_account("me@x.com");
    printer.set_owner_instance("@C++3381|ME");
    printer.set_printer_name("HP_1020");
    printer.set_share_option(2);
    printer.set_display_text("Office");
    EXPECT_EQ(ManageNetObj::announcement_message(printer),
              "printshare,22 serialization::archive 10 6 duvrek 1002 1 8 me@x.com 11 @C++3381|ME 7 HP_1020 2 6 "
              "Office,");
}

TEST_F(Messages, AnnouncementsReachEveryOnlineInstanceOfTheGrantedAccounts)
{
    struct Case {
        const char* what;
        std::vector<std::string> accounts;
        std::vector<std::string> expected; // "'account' 'instance'"
    };
    const std::vector<Case> cases = {
        {"friend with two instances", {"a@x.com"}, {"'a@x.com' '@C++3381", "'a@x.com' '@C++3381"}},
        {"offline friend", {"off@x.com"}, {}},
        {"own account: the other machine only", {"me@x.com"}, {"'me@x.com' '@C++3381"}},
        {"account listed twice", {"b@x.com", "b@x.com"}, {"'b@x.com' '@C++3381"}},
        {"empty list", {}, {}},
        {"unknown account", {"nobody@x.com"}, {}},
    };
    for (const Case& c : cases) {
        SharePrint printer;
        printer.set_owner_account("me@x.com");
        printer.set_printer_name("HP_1020");
        for (const std::string& account : c.accounts)
            printer.permissions().emplace_back(account, 1);
        // Without this reset the messages of the earlier cases would be counted again in this one.
        stub.reset();
        net.announce_shared_printers(printer);
        std::vector<std::string> got;
        for (const std::string& call : stub.calls_of("DLL_sendmessagetoMac")) {
            // The recorded call joins its arguments with a bar, and an instance id has a bar of
            // its own. '@C++3381|A1' is therefore split in two: field 2 is '@C++3381 without a
            // closing quote, which is why the expected texts end there, and field 3 is A1'.
            const QStringList fields = QString::fromStdString(call).split('|');
            got.push_back(fields.value(1).toStdString() + " " + fields.value(2).toStdString());
        }
        EXPECT_EQ(got, c.expected) << c.what;
    }
    // The instances themselves: the machine part of each id.
    SharePrint printer;
    printer.permissions() = {FilePermission("a@x.com", 1), FilePermission("me@x.com", 2)};
    stub.reset();
    net.announce_shared_printers(printer);
    std::vector<std::string> machines;
    for (const std::string& call : stub.calls_of("DLL_sendmessagetoMac"))
        machines.push_back(QString::fromStdString(call).section('|', 3, 3).toStdString());
    // The order follows the printer's permissions, not the friend list, where the own account
    // comes first. ME is missing because it is the announcing machine itself; the closing quote
    // belongs to the recorded argument.
    EXPECT_EQ(machines, (std::vector<std::string>{"A1'", "A2'", "ME2'"}));
}

TEST_F(Messages, LanMessageOpensAConnectionAndSendsOneBlock)
{
    EXPECT_TRUE(net.send_lan_message("127.0.0.2", "hello"));
    const std::vector<std::string> calls = stub.calls();
    // One connect and one send, in that order, and no close after a send that worked.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "DLL_Cont_connect|'127.0.0.2'|'127.0.0.2'|'22 serialization::archive 10 6 duvrek 1000'");
    EXPECT_EQ(calls[1].rfind("DLL_Cont_send|", 0), 0u);
    // The text has five characters but the recorded length is 1025: a short message still travels
    // as a whole block.
    EXPECT_NE(calls[1].find("'hello'|1025"), std::string::npos) << calls[1];

    // A failed send closes the connection; no connection is a failure.
    stub.reset();
    // A scripted result of 0 counts as failure, for the send here and for the connect further
    // down.
    stub.script("DLL_Cont_send", 0);
    EXPECT_FALSE(net.send_lan_message("127.0.0.2", "hello"));
    EXPECT_EQ(stub.calls_of("DLL_Cont_close").size(), 1u);
    stub.reset();
    stub.script("DLL_Cont_connect", 0);
    EXPECT_FALSE(net.send_lan_message("127.0.0.2", "hello"));
    EXPECT_TRUE(stub.calls_of("DLL_Cont_send").empty());
}

TEST(Logs, LinesHaveTheirStampAndTwoWritersGiveTwoWholeLines)
{
    QTemporaryDir work;
    // File names are appended straight to data_folder, so it has to end with a slash.
    data_folder = work.path() + "/";
    ManageNetObj net(quiet());
    // A line this long makes it visible if the second writer gets in between: its text or stamp
    // would cut the run of x and the parts below would no longer match.
    const std::string long_text(100000, 'x');
    const std::string gbk = to_gbk(QStringLiteral("收到好友的打印请求"));
    std::thread first([&] { net.write_print_log(long_text); });
    std::thread second([&] { net.write_print_log(gbk); });
    // Both threads use net and the texts by reference, so they must be joined before the file is
    // read and before those locals go.
    first.join();
    second.join();
    // This line goes to a file of its own, pipelinelist.dk, and so does not add to the parts
    // counted in the print log.
    net.write_pipe_log("spool/select/email=a");

    QFile file(data_folder + "LOG_TEXT/printerlist.dk");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const QRegularExpression line(QStringLiteral("^\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3}\r\n"));
    const QList<QByteArray> parts = bytes.split('\n');
    ASSERT_EQ(parts.size(), 5); // stamp, text, stamp, text, and the empty rest
    // The split took the newline away while the pattern asks for the full \r\n, so the newline is
    // put back before matching.
    EXPECT_TRUE(line.match(QString::fromLatin1(parts[0] + "\n")).hasMatch()) << parts[0].toStdString();
    EXPECT_TRUE(line.match(QString::fromLatin1(parts[2] + "\n")).hasMatch()) << parts[2].toStdString();
    std::vector<std::string> texts = {parts[1].toStdString(), parts[3].toStdString()};
    // Either thread may write first, so both lists are sorted before they are compared. The texts
    // keep their \r because the split is made at \n alone.
    std::sort(texts.begin(), texts.end());
    std::vector<std::string> expected = {long_text + "\r", gbk + "\r"};
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(texts == expected);
    EXPECT_TRUE(parts[4].isEmpty());
    // Neither the group nor others may read the log.
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);

    QFile pipe(data_folder + "LOG_TEXT/pipelinelist.dk");
    ASSERT_TRUE(pipe.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pipe.readAll().endsWith("\r\nspool/select/email=a\r\n"));

    // The folder went while the program runs: the next line makes it again.
    ASSERT_TRUE(QDir(data_folder + "LOG_TEXT").removeRecursively());
    net.write_print_log("again");
    EXPECT_TRUE(QFile::exists(data_folder + "LOG_TEXT/printerlist.dk"));
}
