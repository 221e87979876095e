// The main window's side of VL_cont's reports: callbacks called on library threads reach the transfer list at
// once and the tray on the GUI thread; the window's peer engine hands transfer requests on instead of refusing.

#include "../mainwindow/MainWindowFixture.h"
#include "FakeConnection.h"

#include "archive/ArchiveOut.h"
#include "core/network/ManageNetObj.h"
#include "peer/ClientAction.h"
#include "qt/GbkCodec.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace {

const char* const kWindowKey = "0123456789abcdef0123456789abcdef";

std::vector<TransferRecord> entries_of(ManageNetObj& net)
{
    net.lock_transfer_list();
    std::vector<TransferRecord> copy(net.transfer_list().begin(), net.transfer_list().end());
    net.unlock_transfer_list();
    return copy;
}

// A running download of a friend's file under the window's key.
void add_download(ManageNetObj& net)
{
    TransferRecord entry(true);
    entry.set_key(kWindowKey);
    VL_File_Transfer_Data job;
    job.set_type(200);
    entry.set_transfer_data(job);
    net.lock_transfer_list();
    net.transfer_list().push_back(entry);
    net.unlock_transfer_list();
}

} // namespace

TEST_F(MainWindowTest, ReportsFromLibraryThreadsMoveTheListAndReachTheTray)
{
    MainWidget& w = build();
    ManageNetObj& net = *w.get_manage_net_obj();
    add_download(net);

    // The library's texts are its own buffers, valid for the call only; a name may fill a whole block.
    std::thread library([] {
        std::string name = "a.txt";
        MainWidget::on_transfer_progress(kWindowKey, 2048, "2K/s", 50);
        MainWidget::on_transfer_result(1, 100, "me", "bob", "quiet.txt", "no-such-key", 1);
        MainWidget::on_transfer_result(0, 200, "me", "bob", name.c_str(), kWindowKey, 0);
        name.assign(name.size(), '\0');
        MainWidget::on_link_state(kWindowKey, 2);
        std::vector<char> unterminated(1025, 'x');
        MainWidget::on_transfer_result(1, 100, "me", "bob", unterminated.data(), "no-such-key", 0);
    });
    library.join();

    ASSERT_TRUE(wait_until([&] { return tray->balloons.size() == 3; }));
    EXPECT_EQ(tray->balloons[0].title, QStringLiteral("文件操作"));
    EXPECT_EQ(tray->balloons[0].text, QStringLiteral("文件《a.txt》下载失败"));
    EXPECT_EQ(tray->balloons[0].milliseconds, 5000);
    EXPECT_EQ(tray->balloons[1].text, QStringLiteral("连接断开"));
    EXPECT_TRUE(tray->balloons[2].text.startsWith(QStringLiteral("文件《xxxx")));
    EXPECT_LE(tray->balloons[2].text.size(), 1024) << "cut to the balloon's bound";

    const std::vector<TransferRecord> now = entries_of(net);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].state(), TransferRecord::Interrupted);
    EXPECT_EQ(now[0].speed_text(), "0K/s");
    EXPECT_EQ(now[0].percent(), 50);
    EXPECT_EQ(now[0].bytes_done(), 2048);
}

// Reports that come while no window stands are kept by nobody: the next window shows none of them and its list
// does not move, while its own reports reach it.
TEST_F(MainWindowTest, ReportsAfterTheWindowHasGoneAreDropped)
{
    build();
    window.reset();
    MainWidget::on_transfer_result(0, 200, "me", "bob", "a.txt", kWindowKey, 0);
    MainWidget::on_link_state(kWindowKey, 2);
    MainWidget::on_transfer_progress(kWindowKey, 1, "1K/s", 1);
    MainWidget::on_file_received(kWindowKey);

    MainWidget& w = build();
    ManageNetObj& net = *w.get_manage_net_obj();
    add_download(net);
    QCoreApplication::processEvents();
    EXPECT_TRUE(tray->balloons.empty());
    std::vector<TransferRecord> now = entries_of(net);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].percent(), 0);
    EXPECT_NE(now[0].state(), TransferRecord::Interrupted);

    MainWidget::on_link_state(kWindowKey, 2);
    ASSERT_TRUE(wait_until([&] { return tray->balloons.size() == 1; }));
    EXPECT_EQ(tray->balloons[0].text, QStringLiteral("连接断开"));
    EXPECT_EQ(entries_of(net)[0].state(), TransferRecord::Interrupted);
}

TEST_F(MainWindowTest, TheWindowsPeerEngineTakesTransferRequestsInsideAGrantedShare)
{
    MainWidget& w = build();
    ManageNetObj& net = *w.get_manage_net_obj();
    const QString share = home() + QStringLiteral("/share");
    ASSERT_TRUE(QDir().mkpath(share));
    QFile file(share + QStringLiteral("/big.bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("data");
    file.close();

    UserInformation_Model own = net.my_user_info_copy();
    own.set_account("me@example.com");
    own.set_state(1);
    net.set_my_user_info(own);
    net.set_signed_in(true);
    ShareFile granted;
    granted.set_owner_email("me@example.com");
    DK_Files folder;
    folder.set_name("share");
    folder.set_path(to_gbk(share));
    folder.set_type_text(to_gbk(QStringLiteral("文件夹")));
    folder.set_kind(3);
    granted.set_file(folder);
    granted.set_permissions({FilePermission("bob@example.com", 2)});
    list_friend(net, "bob@example.com");
    net.lock_share_file_list();
    net.share_file_list() = {granted};
    net.unlock_share_file_list();

    // The job as the asking side's library writes it.
    VL_File_Transfer_Data job;
    job.set_local_ip("10.0.0.2");
    job.set_local_instance("@C++3381|BBBB");
    job.set_peer_ip("10.0.0.1");
    job.set_peer_instance("@C++3381|AAAA");
    job.set_text3("/home/bob/Downloads");
    job.set_text4(to_gbk(share + QStringLiteral("/big.bin")));
    job.set_text5("bob@example.com");
    job.set_text6("me@example.com");
    job.set_type(200);
    std::ostringstream stream;
    ArchiveOut archive(stream);
    const std::string tag = "duvrek";
    const std::string key = "job-1";
    archive << tag << job << key;
    auto connection = std::make_unique<FakeConnection>();
    connection->push_text(stream.str());
    program->peer_engine()->serve_file_transfer(std::move(connection));

    // Without a library here the job does not start; the request was still recorded, not refused.
    const std::vector<TransferRecord> now = entries_of(net);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].key(), "job-1");
    EXPECT_EQ(now[0].get_transfer_data().type(), 1200);
}
