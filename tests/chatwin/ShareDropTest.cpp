// The chat window's share panel: a file or folder dropped on the input box becomes a share with all rights
// for the friend, a red line in the pane and one share notice per machine of the friend; the links of a
// received notice download the item or open the friend's shares.
#include "../common/SettingsFixture.h"
#include "ChatTestSupport.h"
#include "core/PeerActions.h"
#include "core/RememberedFolder.h"
#include "core/records/ChatHtml.h"
#include "messaging/chat/C_MessageBox.h"
#include "sharing/browser/ShareFilebrowse.h"
#include "messaging/chat/Chitchat_Manage.h"
#include "messaging/chat/DK_Chitchat_From.h"
#include "sharing/shares/ShareRoomRegistry.h"
#include "core/network/ManageNetObj.h"
#include "sharing/LocalFilePage.h"
#include "sharing/shares/ShareWorker.h"
#include "sharing/lbrowse.h"
#include "toolkit/My_button.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <memory>
#include <mutex>

namespace {

// One notice the share worker handed to its send service, with the receiver's address and the text
// already parsed back into its fields.
struct Sent {
    std::string receiver;
    std::string instance_id;
    std::string ip;
    int kind;
    FileShareMsgDataModel notice;
};

// Takes the calls made through PeerActions. Only transfers are recorded; the lookups answer with
// an empty record or null, and the window calls do nothing.
class RecordingHost : public PeerActionsHost {
public:
    UserInformation_Model own_record() override { return own; }
    UserInformation_Model friend_by_machine(const std::string&) override { return {}; }
    void start_transfer(const VL_File_Transfer_Data& job, int, int) override { jobs.push_back(job); }
    QWidget* find_chat_window(const std::string&) override { return nullptr; }
    void open_chat_window(const UserInformation_Model&, const UserInformation_Model&, bool) override {}
    void switch_chat_window(QWidget*, int, const std::string&) override {}
    void open_user_information(int) override {}

    UserInformation_Model own;
    std::vector<VL_File_Transfer_Data> jobs;
};

class ShareDrop : public DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        ASSERT_TRUE(temp_.isValid());
        root_ = temp_.path();
        old_home_ = qgetenv("HOME");
        // The variable holds for the whole process, so the old value is kept and TearDown puts it
        // back; in between, paths built from HOME land in the temporary folder.
        qputenv("HOME", (root_ + "/home").toUtf8());
        ASSERT_TRUE(QDir().mkpath(root_ + "/home/Desktop"));
        ASSERT_TRUE(QDir().mkpath(root_ + "/work/album/inner"));
        write_file(root_ + "/work/album/inner/a.jpg", 2000);
        // One byte above 1024, so the size text of this file is "1K" and not a number of bytes.
        write_file(root_ + "/work/note.txt", 1025);

        net_.my_user_info() = own;
        net_.my_user_info().set_state(1);

        ShareRoomRegistry::Services rooms;
        rooms.identity = [](std::string& account, std::string& instance_id) {
            account = "me@x.cn";
            instance_id = "INST-ME";
            return true;
        };
        // Together with upload this is a tiny server: it lists exactly the ids that upload has
        // stored, and the entries carry nothing but the id. The mutex is needed because the worker
        // runs beside the test.
        rooms.server_shares = [this](const std::string&, const std::string&) {
            std::lock_guard<std::mutex> lock(mutex_);
            std::list<NetShareFile> out;
            for (const auto& id : server_) {
                NetShareFile entry;
                entry.set_share_id(id);
                out.push_back(entry);
            }
            return out;
        };
        // Local shares come from net_, the same store the worker is given below, so the registry
        // and the worker see one list.
        rooms.local_shares = [this](const std::string& account) { return net_.find_share_files(account); };
        rooms.upload = [this](const ShareFile& share, const std::string&) {
            std::lock_guard<std::mutex> lock(mutex_);
            server_.push_back(share.share_id());
            return true;
        };
        rooms.add_followers = [](ShareFile, ShareFile) { return true; };
        rooms.delete_on_server = [](const ShareFile&) { return true; };
        registry_ = std::make_unique<ShareRoomRegistry>(rooms);

        // Starts from the program's own services and replaces those that would need a server, a
        // friend or the network; adding a share to net_ stays the real code.
        ShareWorker::Services services = ShareWorker::Services::program(&net_);
        // This is the only link from the worker to the registry, and so to upload. Without it
        // server_ would stay empty and the check in send would fail.
        services.align = [this] { registry_->reload_shares(); };
        // wang is signed in on two machines.
        services.machines = [](const std::string& account) {
            return "1#" + account + "-inst-1,127.0.0.31#" + account + "-inst-2,127.0.0.32#";
        };
        services.fill_user = [](UserInformation_Model&) {};
        services.send = [this](const UserInformation_Model&, const UserInformation_Model& receiver,
                               const std::string& text, int kind) {
            FileShareMsgDataModel notice;
            notice.from_archive_text(text);
            std::lock_guard<std::mutex> lock(mutex_);
            // The server must hold the share before a friend hears of it.
            EXPECT_FALSE(server_.empty());
            sent_.push_back({receiver.account(), receiver.instance_id(), receiver.ip(), kind, notice});
        };
        services.followers = {};
        worker_ = std::make_shared<ShareWorker>(services);
        page_ = std::make_unique<LocalFilePage>(nullptr, nullptr, &net_);
        // The chat window shares through this page's lbrowse, so the worker set here is the one a
        // drop ends up in.
        page_->get_lbrowse()->set_share_worker(worker_);

        Chitchat_Manage::Options options;
        options.run_timer = false;
        options.send = [](const dk_Chitchat_MSG&) {};
        options.play_message_sound = [] {};
        options.desktop = QRect(0, 0, 1280, 800);
        manager_ = std::make_unique<Chitchat_Manage>(options);
        manager_->slot_addfromtomain(own, wang, false, false);
        window_ = manager_->chat_windows_copy().back();
        // The target is the program's own apart from its two dialogs, which are replaced below
        // because they would wait for a person.
        DK_Chitchat_From::ShareTarget target = DK_Chitchat_From::share_target_of(page_->get_lbrowse(), &net_);
        target.notice_box = [this](const QString& text) { boxes_ << text; };
        // Records where the picker would start and returns picked_. An empty picked_ stands for a
        // cancelled dialog, as with Qt's own folder picker.
        target.pick_folder = [this](QWidget*, const QString& start) {
            picker_starts_ << start;
            return picked_;
        };
        window_->set_share_target(target);

        host_ = std::make_shared<RecordingHost>();
        host_->own = own;
        // PeerActions is one instance for the whole process, so TearDown must take the host out
        // again before the next test.
        PeerActions::instance().set_host(host_);
    }

    void TearDown() override
    {
        PeerActions::instance().set_host(nullptr);
        // The windows go before the page, because their share target uses its lbrowse, and the
        // page goes before the test lets go of the worker. net_ and registry_, which the worker's
        // services use, stay until the fixture itself is destroyed.
        manager_.reset();
        page_.reset();
        worker_.reset();
        qputenv("HOME", old_home_);
        DataFolderTest::TearDown();
    }

    // Returns void because ASSERT_TRUE needs that. A failure ends just this function, not the test
    // that called it.
    static void write_file(const QString& path, int size)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
    }

    // Waits until the worker has finished, then copies the list under its lock, so the caller can
    // go through the result without holding anything.
    std::vector<ShareFile> stored_shares()
    {
        EXPECT_TRUE(worker_->wait_idle(std::chrono::seconds(30)));
        net_.lock_share_file_list();
        std::vector<ShareFile> out(net_.share_file_list().begin(), net_.share_file_list().end());
        net_.unlock_share_file_list();
        return out;
    }

    std::vector<Sent> sent()
    {
        // The wait must come before the lock: the worker's send service takes the same mutex, so
        // waiting while holding it would block both sides.
        EXPECT_TRUE(worker_->wait_idle(std::chrono::seconds(30)));
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }

    UserInformation_Model own = chat_user(QStringLiteral("me@x.cn"), QStringLiteral("我自己"), "INST-ME", "127.0.0.2");
    UserInformation_Model wang = chat_user(QStringLiteral("wang@x.cn"), QStringLiteral("老王"), "INST-W", "127.0.0.3");
    QTemporaryDir temp_;
    QString root_;
    QByteArray old_home_;
    ManageNetObj net_;
    // Guards server_ and sent_, which the worker's services fill while a test may be reading them.
    std::mutex mutex_;
    std::vector<std::string> server_;
    std::vector<Sent> sent_;
    std::unique_ptr<ShareRoomRegistry> registry_;
    std::shared_ptr<ShareWorker> worker_;
    std::unique_ptr<LocalFilePage> page_;
    std::unique_ptr<Chitchat_Manage> manager_;
    DK_Chitchat_From* window_ = nullptr;
    std::shared_ptr<RecordingHost> host_;
    QStringList boxes_;
    QStringList picker_starts_;
    QString picked_;
};

} // namespace

TEST_F(ShareDrop, ADroppedFolderBecomesAShareForTheFriendAndEachOfHisMachinesIsTold)
{
    const QString album = root_ + "/work/album";
    // The signal is emitted directly instead of building a drop event, so the test covers
    // everything from the signal onwards.
    emit window_->input_box()->signal_share_filepath(album);

    const std::vector<ShareFile> shares = stored_shares();
    ASSERT_EQ(shares.size(), 1u);
    const ShareFile& share = shares[0];
    EXPECT_EQ(share.owner_email(), "me@x.cn");
    EXPECT_EQ(from_gbk(share.file().get_path()), album);
    EXPECT_EQ(from_gbk(share.file().get_name()), QStringLiteral("album"));
    EXPECT_EQ(from_gbk(share.file().get_type_text()), QStringLiteral("文件夹"));
    // A folder has no size text; the file at the end of this test has one.
    EXPECT_EQ(share.file().get_size_text(), "");
    ASSERT_EQ(share.permissions().size(), 1u);
    // The value 1 gives all rights, the wording the notice and the red line repeat.
    EXPECT_EQ(share.permissions()[0], FilePermission("wang@x.cn", 1));

    const std::vector<Sent> told = sent();
    ASSERT_EQ(told.size(), 2u);
    for (std::size_t i = 0; i < told.size(); ++i) {
        EXPECT_EQ(told[i].receiver, "wang@x.cn");
        EXPECT_EQ(told[i].instance_id, "wang@x.cn-inst-" + std::to_string(i + 1));
        EXPECT_EQ(told[i].ip, "127.0.0.3" + std::to_string(i + 1));
        EXPECT_EQ(told[i].kind, 8);
        EXPECT_EQ(told[i].notice.kind(), 1);
        EXPECT_EQ(from_gbk(told[i].notice.notice()), QStringLiteral("  共享了文件《album》(所有权限)"));
        EXPECT_EQ(from_gbk(told[i].notice.text1()), album);
        // "1" marks a folder. For the file at the end of this test the same field is "0".
        EXPECT_EQ(told[i].notice.text5(), "1");
    }
    const QString html = window_->message_view()->toHtml();
    EXPECT_TRUE(window_->message_view()->toPlainText().contains(QStringLiteral("共享了文件《album》(所有权限)")));
    EXPECT_TRUE(html.contains("#ff0000"));

    // The same folder again: a red notice, nothing added or sent.
    emit window_->input_box()->signal_share_filepath(album);
    EXPECT_TRUE(window_->message_view()->toPlainText().contains(QStringLiteral("该文件已经共享给你的好友了")));
    // stored_shares() waits for the worker first, so a second share that was added late would
    // still be seen.
    EXPECT_EQ(stored_shares().size(), 1u);
    EXPECT_EQ(sent().size(), 2u);

    // A path that is gone: the message box, nothing else.
    emit window_->input_box()->signal_share_filepath(root_ + "/work/gone.txt");
    // Exactly one text in the list also shows that the earlier steps, the repeated share included,
    // opened no box.
    EXPECT_EQ(boxes_, QStringList{QStringLiteral("文件不存在")});
    EXPECT_EQ(stored_shares().size(), 1u);

    // A file carries its size and the file flag.
    emit window_->input_box()->signal_share_filepath(root_ + "/work/note.txt");
    const std::vector<ShareFile> after = stored_shares();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(from_gbk(after[1].file().get_type_text()), QStringLiteral("共享文件"));
    EXPECT_EQ(after[1].file().get_size_text(), "1K");
    EXPECT_EQ(sent().back().notice.text5(), "0");
}

TEST(ShareDropSizes, SizeTextsSwitchUnitsAtTheirBoundsInclusive)
{
    struct Case {
        qint64 size;
        QString text;
    };
    // A unit is kept up to and including 1024 of it: 1024 bytes stay bytes, while 1025 become 1K,
    // with the remainder dropped. G is the largest unit, so 5 << 40 bytes give 5 * 1024 = 5120G.
    for (const Case& c : {Case{0, QStringLiteral("0字节")}, Case{1024, QStringLiteral("1024字节")},
                          Case{1025, "1K"}, Case{1048576, "1024K"}, Case{1048577, "1M"},
                          Case{1073741824, "1024M"}, Case{1073741825, "1G"}, Case{5LL << 40, "5120G"}})
        EXPECT_EQ(from_gbk(DK_Chitchat_From::size_text(c.size)), c.text) << c.size;
}

namespace {

// Builds the message wang's side would send: kind 8 outside, with the notice packed into the text.
// An empty path, used for withdrawals, also sets the folder field to "0".
dk_Chitchat_MSG share_notice_from_wang(const QString& text, int kind, const QString& path)
{
    FileShareMsgDataModel notice = FileShareMsgDataModel::make("me@x.cn", to_gbk(text), kind);
    notice.set_text1(to_gbk(path));
    notice.set_text5(path.isEmpty() ? "0" : "1");
    dk_Chitchat_MSG message;
    message.set_kind(8);
    message.set_text(notice.to_archive_text());
    message.set_sender_nickname(to_gbk(QStringLiteral("老王")));
    message.set_time_text("10:00:00");
    message.set_sender_key("wang@x.cnINST-W");
    message.set_receiver_instance_id("INST-ME");
    message.set_receiver_ip("127.0.0.2");
    return message;
}

// Collects the link addresses in document order, one for each piece of text that has a link. The
// tests depend on that order to tell one notice's links from another's.
QStringList shown_links(QTextBrowser* view)
{
    QStringList links;
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next())
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it)
            if (!it.fragment().charFormat().anchorHref().isEmpty())
                links << it.fragment().charFormat().anchorHref();
    return links;
}

} // namespace

TEST_F(ShareDrop, TheLinksOfAReceivedNoticeDownloadOrOpenTheShares)
{
    // A notice as a's client sends it, for a folder whose name holds "#", "'", "%23" and a space.
    const dk_Chitchat_MSG message =
        share_notice_from_wang(QStringLiteral("  共享了文件《相册 a#b'c%23》(所有权限)"), FileShareMsgDataModel::Created,
                               QStringLiteral("/home/wang/相册 a#b'c%23"));
    // The HTML is taken from a copy of the message and not from the view, so the addresses are
    // seen as they were written, before Qt has parsed them.
    const QString shown = dk_Chitchat_MSG(message).to_html(false);
    window_->show_received(message);
    EXPECT_TRUE(window_->message_view()->toPlainText().contains(QStringLiteral("下载")));
    EXPECT_TRUE(window_->message_view()->toPlainText().contains(QStringLiteral("打开共享")));

    // An address ends at the next single quote. A plain "'" from the folder name would cut it
    // short, so this name also checks that the quote is encoded.
    const QRegularExpression anchor(QStringLiteral("href='([^']*)'"));
    QStringList links;
    for (auto it = anchor.globalMatch(shown); it.hasNext();)
        links << it.next().captured(1);
    ASSERT_EQ(links.size(), 2);

    // "下载": the folder is fetched from the path the friend named, into the download folder.
    window_->slot_link_clicked(QUrl(links[0]));
    ASSERT_EQ(host_->jobs.size(), 1u);
    const VL_File_Transfer_Data& job = host_->jobs[0];
    // The path must come back unchanged: "#" must not split it into more fields, and the "%23" in
    // the name must stay those three characters instead of being decoded to "#".
    EXPECT_EQ(from_gbk(job.text4()), QStringLiteral("/home/wang/相册 a#b'c%23"));
    EXPECT_EQ(job.type(), 200);
    // The flag comes from the notice, whose folder field is "1" because a path was given.
    EXPECT_TRUE(job.flag1()) << "a folder";
    EXPECT_EQ(job.peer_instance(), "INST-W");

    // Addresses with the wrong number of fields do nothing.
    for (const char* bad : {"dowm#a#b#c#d", "dowm#a#b#c#d#e#f", "dowm", "other#x"})
        window_->slot_link_clicked(QUrl(QString::fromLatin1(bad)));
    // Four fields and six fields after "dowm" are both refused, as are the bare word and an
    // unknown one, so the count stays at 1.
    EXPECT_EQ(host_->jobs.size(), 1u);

    // "打开共享": the share panel.
    EXPECT_FALSE(window_->share_panel_shown());
    window_->slot_link_clicked(QUrl(links[1]));
    EXPECT_TRUE(window_->share_panel_shown());
    // Going back to the chat hides the panel again.
    window_->slot_lt_from();
    EXPECT_FALSE(window_->share_panel_shown());
}

TEST_F(ShareDrop, AWithdrawnSharesLinksSayItIsWithdrawnAndStartNothing)
{
    const QString shared = QStringLiteral("/home/wang/相册");
    window_->show_received(share_notice_from_wang(QStringLiteral("  共享了文件《相册》(所有权限)"),
                                                  FileShareMsgDataModel::Created, shared));
    window_->show_received(share_notice_from_wang(QStringLiteral("  共享了文件《文档》(浏览权限)"),
                                                  FileShareMsgDataModel::Created, QStringLiteral("/home/wang/文档")));
    const QStringList before = shown_links(window_->message_view());
    // Two links for each notice: 0 and 1 belong to 相册, 2 and 3 to 文档.
    ASSERT_EQ(before.size(), 4);

    // The withdrawal carries no path, only the name: the links of that share go, the other share's stay.
    window_->show_received(share_notice_from_wang(QStringLiteral("  取消了共享文件《相册》"),
                                                  FileShareMsgDataModel::Cancelled, QString()));
    // The share is looked up by the name between 《 and 》, the only thing that ties a withdrawal to
    // the earlier notice.
    EXPECT_TRUE(window_->share_withdrawn(QStringLiteral("相册")));
    const QStringList after = shown_links(window_->message_view());
    EXPECT_EQ(after, before.mid(2));
    EXPECT_TRUE(window_->message_view()->toPlainText().contains(QStringLiteral("对方已取消该共享")));

    // The old address, clicked all the same, starts no transfer and says why.
    window_->slot_link_clicked(QUrl(before[0]));
    // The address was saved before the withdrawal, so this shows that the click itself is checked
    // and that removing the link from the view is not relied on.
    EXPECT_TRUE(host_->jobs.empty());
    EXPECT_TRUE(window_->message_view()->toPlainText().contains(QStringLiteral("对方已取消共享文件《相册》，无法下载")));
    window_->slot_link_clicked(QUrl(after[0]));
    EXPECT_EQ(host_->jobs.size(), 1u) << "the other share still downloads";

    // Shared again: the new notice's links work.
    window_->show_received(share_notice_from_wang(QStringLiteral("  共享了文件《相册》(所有权限)"),
                                                  FileShareMsgDataModel::Created, shared));
    EXPECT_FALSE(window_->share_withdrawn(QStringLiteral("相册")));
    // The order is now 文档's two links, then the new notice's two, so index 2 is the new download
    // link. If the withdrawn notice got its links back, index 2 would belong to 文档 and the path
    // check below would fail.
    window_->slot_link_clicked(QUrl(shown_links(window_->message_view()).value(2)));
    ASSERT_EQ(host_->jobs.size(), 2u);
    EXPECT_EQ(from_gbk(host_->jobs[1].text4()), shared);
}

TEST_F(ShareDrop, TheDownloadFolderPickerStartsBesideTheFolderAndRemembersTheChoice)
{
    // The remembered folder outlives a single window, so it is cleared here and again at the end
    // to keep other tests independent of this one.
    set_remembered_folder(QString());
    window_->apply_download_dir(root_ + "/downloads");
    // The first call acts as a cancelled dialog; only the folder it starts in matters. With
    // nothing remembered, that is the parent of the download folder.
    picked_.clear();
    window_->slot_selectnewpath();
    ASSERT_EQ(picker_starts_.size(), 1);
    EXPECT_EQ(picker_starts_[0], root_) << "the folder that holds the download folder";

    picked_ = root_ + "/work/album";
    window_->slot_selectnewpath();
    // The parent of the choice is remembered, not the choice itself: picking work/album remembers
    // work, while the link shows the full path of the album.
    EXPECT_EQ(remembered_folder(), root_ + "/work");
    EXPECT_EQ(window_->download_link_text_full(), root_ + "/work/album");
    window_->slot_selectnewpath();
    // The remembered folder and the parent of the current download folder are both work at this
    // point, so the picker opens there.
    EXPECT_EQ(picker_starts_.back(), root_ + "/work");
    set_remembered_folder(QString());
}
