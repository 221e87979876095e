// The printer page against the recording print service, a network manager with friends' announcements and the
// group caches: the boxes, rows, states and buttons it builds, the outdated printers it asks about once and
// removes, loads that follow each other, and what the rows' buttons and edits do.

#include "../common/SettingsFixture.h"
#include "../support/RecordingShell.h"
#include "../support/WaitUntil.h"

#include "Printing.h"
#include "WebPeer.h"
#include "core/Prompts.h"
#include "core/network/ManageNetObj.h"
#include "printing/GroupDataDriver.h"
#include "printing/GroupPrinterDataDriver.h"
#include "printing/pages/C_MyPrinterBox.h"
#include "printing/pages/C_Print_row_A.h"
#include "printing/pages/DK_PrintShareFrom.h"
#include "printing/pages/DK_PrintfFrom.h"
#include "printing/pages/PrinterVerificationRequestFrom.h"
#include "printing/pages/PrinterVerificationSettingFrom.h"
#include "qt/DK_Stting.h"
#include "qt/GbkCodec.h"
#include "toolkit/C_Icon_Button.h"
#include "toolkit/C_Name_Edit.h"
#include "toolkit/C_TextButton.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace {

// Each test prepares what a load reads (the print service, the announcements and the two group
// caches), starts a load and checks the rows it builds. The fixture connects these parts and gives
// the page a launch call that only records, so an install click starts no program. Loads finish
// asynchronously, so tests wait for the page's rebuild counter to move. A load replaces the rows,
// so a row pointer must be fetched again after it. Drivers, print service and prompt responder are
// process-wide; TearDown therefore resets them once the workers have ended.
const std::string kOwn = "me@x.cn";
// Group records name an instance by the part after the bar without the last letter: MEKEY0001
// here, as the group record test at the end uses it.
const std::string kOwnInstance = "@C++3381|MEKEY0001X";

// Keeps the manager on this machine: one loopback interface, a loopback bind address and web
// requests that go to the given base with a three second limit.
ManageNetObj::Services quiet_services(const std::string& web_base)
{
    ManageNetObj::Services services;
    NetworkInterfaceInfo lo;
    lo.name = "eth0";
    lo.up = true;
    lo.ipv4 = {{"127.0.0.1", "255.0.0.0", "127.255.255.255"}};
    lo.hardware = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    // The interface is captured by value because the lambda lives on in the services after this
    // function has returned.
    services.interfaces = [lo] { return std::vector<NetworkInterfaceInfo>{lo}; };
    // Pauses the manager takes through this service return at once, so they don't slow the tests.
    services.sleep = [](int) {};
    services.machine_key = "0123456789ABCDEF";
    services.bind_address = "127.0.0.1";
    services.web_base = QString::fromStdString(web_base);
    services.web_limits.timeout_ms = 3000;
    return services;
}

// The colour ends up as the number before the name in the install argument: Ell, made with 2,
// gives INSTALL#f%40x.cn#L#2#Ell.
UserSharePrint shared_friend_printer(const std::string& owner, const std::string& key, const std::string& shown,
                              int colour = 1)
{
    UserSharePrint printer;
    printer.set_owner_account(owner);
    printer.set_owner_instance("@C++3381|F1");
    printer.set_printer_name(key);
    printer.set_announced_display_text(shown);
    printer.set_int5(colour);
    return printer;
}

GroupPrinterRecord group_printer(int gid, const std::string& code, const std::string& name, int auth = -1,
                                 int auth_type = 0)
{
    GroupPrinterRecord record;
    record.set_gid(gid);
    record.set_puid("2002");
    record.set_code(code);
    record.set_name(name);
    record.set_mid("GKEY0001");
    record.set_color(1);
    // Stored as GBK bytes; the page decodes it and shows it grey and in brackets.
    record.set_remark(to_gbk(QStringLiteral("二楼")));
    record.set_auth(auth);
    record.set_auth_type(auth_type);
    return record;
}

// Every group made here has the same single member, whose web uid 2002 is the puid of the records
// from group_printer().
GroupRecord group(int gid, const std::string& name)
{
    GroupRecord record;
    record.set_gid(gid);
    record.set_name(name);
    UserInformation_Model member;
    member.set_account("g@x.cn");
    member.set_web_uid("2002");
    member.set_instance_id("@C++3381|GKEY0001X");
    record.set_members({member});
    return record;
}

// Joins name, state and status of each row in the order shown, so one comparison also checks the
// sorting. For example "Office|1|未共享". State 1 is not shared or not installed, 2 is installed, and
// 3 is installed but no longer announced. The status keeps its font markup, because the label's
// raw text is read.
QStringList row_texts(const C_MyPrinterBox* box)
{
    QStringList texts;
    for (const C_Print_row_A* row : box->rows())
        texts << row->display_name() + QLatin1Char('|') + QString::number(row->row_state()) + QLatin1Char('|')
                     + row->status_label()->text();
    return texts;
}

// Holds one page with its surroundings for a single test. SetUp builds from the web peer up to the
// page, and TearDown takes it apart from the page down, so nothing is destroyed while a later part
// still points to it.
class PrinterPage : public DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        std::string error;
        // The peer must be running before the manager is made, because its base URL goes into the
        // manager's services.
        ASSERT_TRUE(web.start(&error)) << error;
        net_owner = std::make_unique<ManageNetObj>(quiet_services(web.base_url()));
        net = net_owner.get();
        shell = std::make_unique<RecordingShell>(net);
        // The settings (the first-install help flag among them).
        net->init();
        // Stops here if init() gave no settings, since the help flag is written through this
        // pointer further down.
        ASSERT_NE(net->get_setting(), nullptr);
        // One plain queue, one from a friend, one from a group member (the % after the account)
        // and two outdated ones that start with Duvrekprinter#. The first load removes the
        // outdated ones, which leaves three.
        service = std::make_shared<RecordingPrinting>(std::vector<PrinterEntry>{
            {"HP_LaserJet", "HP LaserJet 1020", "Office", 1},
            {"VL_f", "VLprinter#f@x.cn#K", "VLDuvrek#f@x.cn#Kay", 2},
            {"VL_g", "VLprinter#g@x.cn%#C", "VLDuvrek#g@x.cn%#Cee", 1},
            {"Old1", "Duvrekprinter#1", "old one", 1},
            {"Old2", "Duvrekprinter#2", "", 1},
        });
        set_printing(service);
        set_prompt_responder([this](const Prompt& prompt) {
            // Prompts may come from a worker as well as from the page's thread, so the list is
            // guarded here and in prompt_count().
            std::lock_guard<std::mutex> lock(mutex);
            prompts << prompt.title;
            return true;
        });
        UserInformation_Model own = net->my_user_info_copy();
        own.set_account(kOwn);
        own.set_instance_id(kOwnInstance);
        own.set_state(1);
        // This uid is the puid of the group record that the user publishes in the last test.
        own.set_web_uid("1001");
        net->set_my_user_info(own);
        net->lock_share_print_list();
        // K is already installed as VL_f, so it must show up once, as installed; only L is left to
        // offer.
        net->friend_print_list() = {shared_friend_printer("f@x.cn", "K", "Kay"), shared_friend_printer("f@x.cn", "L", "Ell", 2)};
        net->unlock_share_print_list();
        GroupDataDriver::instance()->set_network_manager(net);
        GroupPrinterDataDriver::instance()->set_network_manager(net);
        // Five gets the printers below. Seven gets none, which tests the box that exists but stays
        // hidden.
        GroupDataDriver::instance()->replace_groups({group(5, "Five"), group(7, "Seven")});
        // C is installed as VL_g. D is not, and its type 1 with auth -1 means that it needs
        // verification first.
        GroupPrinterDataDriver::instance()->replace_printers(
            {group_printer(5, "C", "Cee"), group_printer(5, "D", "Dee", -1, 1)});
        // Otherwise the first install click of any test would open the help overlay; the test of
        // that overlay sets the flag again.
        net->get_setting()->set_printer_help_pending(false);

        page = std::make_unique<DK_PrintfFrom>(nullptr);
        DK_PrintfFrom::Calls calls;
        calls.program_folder = QStringLiteral("/opt/vl");
        // Records the program and its first argument in place of starting it. Returning true tells
        // the page that the start worked.
        calls.launch = [this](const std::string& program, const std::vector<std::string>& arguments) {
            launched.push_back(program + " " + (arguments.empty() ? std::string() : arguments.front()));
            return true;
        };
        page->set_calls(calls);
        page->resize(900, 700);
    }

    // The order matters: wait for the workers, drop the page, empty and detach the drivers, and
    // only then destroy the shell, the manager and the web peer they use.
    void TearDown() override
    {
        // The group records of an edit are told on workers that use the network manager.
        EXPECT_TRUE(wait_until([] { return C_MyPrinterBox::edits_running() == 0; }));
        // So are the sharing dialog's loads, saves and withdrawals.
        EXPECT_TRUE(wait_until([] { return DK_PrintShareFrom::workers_running() == 0; }, std::chrono::seconds(30)));
        page.reset();
        // The dialog hooks are static, and one test installs a lambda that refers to its own local
        // vector. They must not reach the next test.
        C_MyPrinterBox::set_verification_dialogs({});
        GroupPrinterDataDriver::instance()->clear();
        GroupDataDriver::instance()->clear();
        GroupDataDriver::instance()->set_calls({});
        // The drivers outlive the fixture, so they have to forget the manager before it is
        // destroyed below.
        GroupPrinterDataDriver::instance()->set_network_manager(nullptr);
        GroupDataDriver::instance()->set_network_manager(nullptr);
        shell.reset();
        net_owner.reset();
        web.stop();
        set_prompt_responder(nullptr);
        // Also lets go of a service that a test has put in place of the fixture's own.
        set_printing(nullptr);
        DataFolderTest::TearDown();
    }

    // One more load shown.
    bool load()
    {
        // Taken before the start. Read afterwards, the count could already include this load, and
        // the wait would run out.
        const int before = page->rebuilds();
        page->start_refresh_thread();
        return wait_until([&] { return page->rebuilds() > before; });
    }

    // Finds the first row with exactly this shown name, or nullptr. The pointer is good only until
    // the next rebuild, so tests call this again after each load.
    C_Print_row_A* row(C_MyPrinterBox* box, const QString& name)
    {
        for (C_Print_row_A* r : box->rows())
            if (r->display_name() == name)
                return r;
        return nullptr;
    }

    // Counts prompts with exactly this title since SetUp. The list is not emptied in between, so a
    // count that stays at 1 after a second load proves that nothing was asked again.
    int prompt_count(const QString& title)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(prompts.count(title));
    }

    testpeers::WebPeer web;
    std::unique_ptr<ManageNetObj> net_owner;
    std::unique_ptr<RecordingShell> shell;
    // Shortcut to the manager in net_owner, which owns it; dangling once TearDown has reset that
    // one.
    ManageNetObj* net = nullptr;
    std::shared_ptr<RecordingPrinting> service;
    std::unique_ptr<DK_PrintfFrom> page;
    std::vector<std::string> launched;
    // Guards prompts, which the responder fills.
    std::mutex mutex;
    QStringList prompts;
};

} // namespace

TEST_F(PrinterPage, ShowsTheBoxesRowsAndStatesAndRemovesOutdatedPrintersAfterOneQuestion)
{
    ASSERT_TRUE(load());
    EXPECT_EQ(prompt_count(QStringLiteral("打印机删除")), 1);
    // The load can be shown before the removal is through, so this waits for the five queues to
    // become three.
    ASSERT_TRUE(wait_until([&] { return service->list_printers().size() == 3u; }));
    EXPECT_EQ(service->list_printers(), (std::vector<std::string>{"HP_LaserJet", "VL_f", "VL_g"}));

    // The row shows the queue's description, not its name HP_LaserJet.
    EXPECT_EQ(row_texts(page->my_box()), QStringList{QStringLiteral("Office|1|未共享")});
    const C_Print_row_A* office = page->my_box()->rows().front();
    EXPECT_FALSE(office->first_button()->isHidden());
    EXPECT_EQ(office->first_button()->text(), QStringLiteral("共享"));
    EXPECT_TRUE(office->second_button()->isHidden());
    EXPECT_TRUE(office->change_button()->isHidden());
    // The key comes from the model text "HP LaserJet 1020", with underscores for the spaces.
    // Sharing records and group records refer to the printer by this key.
    EXPECT_EQ(office->printer_key(), "HP_LaserJet_1020");
    EXPECT_EQ(office->owner_account(), kOwn);
    EXPECT_EQ(office->remark_edit()->name(), QStringLiteral("备注"));

    // Not installed first, then installed; the installed friend's printer once.
    EXPECT_EQ(row_texts(page->friend_box()),
              (QStringList{QStringLiteral("Varbolinte#f@x.cn#Ell|1|<font color='#abafaf'>未安装</font>"),
                           QStringLiteral("VLDuvrek#f@x.cn#Kay|2|已安装")}));
    const C_Print_row_A* ell = page->friend_box()->rows().front();
    EXPECT_EQ(ell->first_button()->text(), QStringLiteral("安装"));
    EXPECT_FALSE(ell->first_button()->isHidden());
    EXPECT_TRUE(ell->second_button()->isHidden());
    EXPECT_TRUE(ell->change_button()->isHidden());
    // Key and owner account are kept apart from the shown name, because the install argument is
    // put together from them.
    EXPECT_EQ(ell->printer_key(), "L");
    EXPECT_EQ(ell->owner_account(), "f@x.cn");
    const C_Print_row_A* kay = page->friend_box()->rows().back();
    EXPECT_TRUE(kay->first_button()->isHidden());
    EXPECT_EQ(kay->second_button()->text(), QStringLiteral("卸载"));

    ASSERT_EQ(page->group_box_ids(), (QList<int>{5, 7}));
    C_MyPrinterBox* five = page->group_box(5);
    // The page adds the (群) suffix; the group itself is only called "Five".
    EXPECT_EQ(five->title_label()->text(), QStringLiteral("Five(群)"));
    EXPECT_FALSE(five->isHidden());
    // D comes first although C precedes it in the cache: printers still to be installed stand
    // above the installed ones, as in the friends' box.
    EXPECT_EQ(row_texts(five),
              (QStringList{QStringLiteral("Varbolinte#g@x.cn%#Dee|1|<font color='#abafaf'>需要验证</font>"),
                           QStringLiteral("VLDuvrek#g@x.cn%#Cee|2|已安装")}));
    EXPECT_EQ(five->rows().back()->remark_edit()->name(), QStringLiteral("<font color='#abafaf'>(二楼)</font>"));
    EXPECT_TRUE(page->group_box(7)->isHidden()) << "a group without printers keeps its box, hidden";
    EXPECT_TRUE(page->no_printer_picture()->isHidden());
    EXPECT_FALSE(page->address_bar()->isHidden());

    // The next load finds no outdated printer and asks nothing; rows are rebuilt, not added to.
    ASSERT_TRUE(load());
    EXPECT_EQ(prompt_count(QStringLiteral("打印机删除")), 1);
    EXPECT_EQ(page->friend_box()->rows().size(), 2);
    EXPECT_EQ(page->my_box()->row_layout()->count(), 2) << "one row and one stretch";
}

TEST_F(PrinterPage, FollowsSharesWithdrawalsAndGroupsThatGo)
{
    ASSERT_TRUE(load());
    // The friend stops sharing K and announces M; the group Seven is left, Five loses its printers.
    net->lock_share_print_list();
    net->friend_print_list() = {shared_friend_printer("f@x.cn", "L", "Ell"), shared_friend_printer("f@x.cn", "M", "Em")};
    net->unlock_share_print_list();
    GroupDataDriver::instance()->replace_groups({group(5, "Five")});
    GroupPrinterDataDriver::instance()->replace_printers({});
    // A QPointer turns null when its object is deleted, which lets the test see below that the box
    // is destroyed and not just hidden.
    QPointer<C_MyPrinterBox> seven = page->group_box(7);
    ASSERT_TRUE(load());
    // K is still installed but no longer announced, so its row stays, moves to the end with state
    // 3 and has its name in grey.
    EXPECT_EQ(row_texts(page->friend_box()),
              (QStringList{QStringLiteral("Varbolinte#f@x.cn#Ell|1|<font color='#abafaf'>未安装</font>"),
                           QStringLiteral("Varbolinte#f@x.cn#Em|1|<font color='#abafaf'>未安装</font>"),
                           QStringLiteral("VLDuvrek#f@x.cn#Kay|3|<font color='#abafaf'>已安装但无法连接</font>")}));
    EXPECT_EQ(page->friend_box()->rows().back()->name_edit()->name(),
              QStringLiteral("<font color='#abafaf'>VLDuvrek#f@x.cn#Kay</font>"));
    // Seven is no longer a group and loses its box. Five still is one, so its box stays and is
    // only hidden for lack of printers.
    EXPECT_EQ(page->group_box_ids(), QList<int>{5});
    EXPECT_TRUE(seven.isNull());
    EXPECT_TRUE(page->group_box(5)->isHidden());
}

TEST_F(PrinterPage, WithNothingToShowOnlyThePictureShows)
{
    // The page asks for the current print service on each load, so replacing it after the page was
    // built is enough.
    set_printing(std::make_shared<RecordingPrinting>(std::vector<PrinterEntry>{}));
    net->lock_share_print_list();
    net->friend_print_list().clear();
    net->unlock_share_print_list();
    ASSERT_TRUE(load());
    EXPECT_FALSE(page->no_printer_picture()->isHidden());
    EXPECT_TRUE(page->my_box()->isHidden());
    EXPECT_TRUE(page->friend_box()->isHidden());
    // Group boxes do not count: the picture stays.
    EXPECT_FALSE(page->group_box(5)->isHidden());
}

TEST_F(PrinterPage, LoadsInARowWaitForThePageAndNeverMixTheirRows)
{
    const int before = page->rebuilds();
    // Starts four loads without waiting for any of them. The counter has to rise by exactly four,
    // so none is dropped or merged with another.
    for (int i = 0; i < 4; ++i)
        page->start_refresh_thread();
    ASSERT_TRUE(wait_until([&] { return page->rebuilds() == before + 4; }));
    // The same row counts as after a single load; rows mixed from two loads would give more.
    EXPECT_EQ(page->my_box()->rows().size(), 1);
    EXPECT_EQ(page->friend_box()->rows().size(), 2);
    EXPECT_EQ(page->group_box(5)->rows().size(), 2);
}

TEST_F(PrinterPage, GroupRowsFollowTheVerificationOfTheirPrinter)
{
    // One verification state with what its row must show. A disabled button expects neither an
    // install nor a dialog, whatever installs says.
    struct Case {
        int auth;
        int auth_type;
        QString status;
        QString button;
        bool enabled;
        bool installs; // else the request dialog opens
    };
    // With type 1 the auth value decides: -1 not asked yet, 0 waiting, 1 approved, 2 refused. A
    // refused printer opens the request dialog again. With type 0 no approval is needed, so -1
    // installs directly.
    const Case cases[] = {
        {-1, 1, QStringLiteral("<font color='#abafaf'>需要验证</font>"), QStringLiteral("安装"), true, false},
        {0, 1, QStringLiteral("<font color='#abafaf'>审核中</font>"), QStringLiteral("审核中……"), false, false},
        {1, 1, QStringLiteral("<font color='#abafaf'>审核通过</font>"), QStringLiteral("安装"), true, true},
        {2, 1, QStringLiteral("<font color='#FF0000'>审核拒绝</font>"), QStringLiteral("安装"), true, false},
        {-1, 0, QStringLiteral("<font color='#abafaf'>未安装</font>"), QStringLiteral("安装"), true, true},
    };
    std::vector<std::string> requested;
    C_MyPrinterBox::VerificationDialogs dialogs;
    // Takes the place of the real request dialog and notes only which printer it was asked for.
    dialogs.open_request = [&](C_MyPrinterBox*, const PrinterRowData& record) { requested.push_back(record.driver_key); };
    C_MyPrinterBox::set_verification_dialogs(dialogs);
    for (const Case& c : cases) {
        GroupPrinterDataDriver::instance()->replace_printers({group_printer(5, "D", "Dee", c.auth, c.auth_type)});
        ASSERT_TRUE(load());
        // Only D has a row. C is still installed as VL_g, but without a group record it gets none,
        // unlike a friend's printer that is no longer announced.
        ASSERT_EQ(page->group_box(5)->rows().size(), 1);
        C_Print_row_A* dee = page->group_box(5)->rows().front();
        EXPECT_EQ(dee->status_label()->text(), c.status) << c.auth;
        EXPECT_EQ(dee->first_button()->text(), c.button) << c.auth;
        EXPECT_EQ(dee->first_button()->isEnabled(), c.enabled) << c.auth;
        // Both lists are emptied for each case, so the sizes below count this one click.
        requested.clear();
        launched.clear();
        if (c.enabled)
            QTest::mouseClick(dee->first_button(), Qt::LeftButton);
        EXPECT_EQ(launched.size(), c.enabled && c.installs ? 1u : 0u) << c.auth;
        EXPECT_EQ(requested.size(), c.enabled && !c.installs ? 1u : 0u) << c.auth;
    }
    EXPECT_EQ(launched, std::vector<std::string>{"/opt/vl/DKprinter INSTALL#g%40x.cn%25#D#1#Dee:/opt/vl/"});
}

// No hooks are set here, so the page's own dialogs open. They are looked up as children of the box
// whose button was clicked.
TEST_F(PrinterPage, TheProgramsVerificationDialogsOpenOverTheirBox)
{
    GroupPrinterDataDriver::instance()->replace_printers({group_printer(5, "D", "Dee", -1, 1)});
    ASSERT_TRUE(load());
    // A child widget counts as visible only when its parents are shown, so the page has to be
    // shown before isVisible() can tell anything.
    page->show();
    QTest::mouseClick(page->my_box()->verification_button(), Qt::LeftButton);
    const auto settings = page->my_box()->findChildren<PrinterVerificationSettingFrom*>();
    ASSERT_EQ(settings.size(), 1);
    EXPECT_TRUE(settings.front()->isVisible());
    EXPECT_EQ(settings.front()->size(), QSize(330, 315));
    EXPECT_EQ(settings.front()->issue().issue(), PrinterVerificationDataDriver::instance()->my_issue().issue());
    settings.front()->close();

    C_MyPrinterBox* group = page->group_box(5);
    ASSERT_EQ(group->rows().size(), 1);
    // D needs verification and has not been asked for, so its install button leads to the request
    // dialog, which receives the record's puid.
    QTest::mouseClick(group->rows().front()->first_button(), Qt::LeftButton);
    const auto requests = group->findChildren<PrinterVerificationRequestFrom*>();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_TRUE(requests.front()->isVisible());
    EXPECT_EQ(requests.front()->size(), QSize(330, 260));
    EXPECT_EQ(requests.front()->puid(), "2002");
    requests.front()->close();
}

TEST_F(PrinterPage, TheFirstInstallShowsTheHelpOnceAndInstallsInTheSameClick)
{
    net->get_setting()->set_printer_help_pending(true);
    ASSERT_TRUE(load());
    page->show();
    C_Print_row_A* ell = row(page->friend_box(), QStringLiteral("Varbolinte#f@x.cn#Ell"));
    ASSERT_NE(ell, nullptr);
    QTest::mouseClick(ell->first_button(), Qt::LeftButton);
    // The help does not swallow the click: the install is launched in the same step.
    EXPECT_EQ(launched, std::vector<std::string>{"/opt/vl/DKprinter INSTALL#f%40x.cn#L#2#Ell:/opt/vl/"});
    EXPECT_TRUE(page->help_overlay()->isVisible());
    EXPECT_EQ(page->help_overlay()->size(), page->size());
    // The click itself clears the flag in the settings, so a later page shows no help either.
    EXPECT_FALSE(net->get_setting()->printer_help_pending());
    EXPECT_EQ(ell->first_button()->text(), QStringLiteral("安装中……"));
    EXPECT_FALSE(ell->first_button()->isEnabled());
    // Closed by hand, because an overlay left open would make the last check of this test fail.
    page->help_overlay()->slot_unshow();

    // The next install shows no help.
    ASSERT_TRUE(load());
    ell = row(page->friend_box(), QStringLiteral("Varbolinte#f@x.cn#Ell"));
    ASSERT_NE(ell, nullptr);
    QTest::mouseClick(ell->first_button(), Qt::LeftButton);
    EXPECT_EQ(launched.size(), 2u);
    EXPECT_FALSE(page->help_overlay()->isVisible());
}

TEST_F(PrinterPage, AnInstallThatCannotStartSaysSoAndKeepsTheButton)
{
    // Starts from the fixture's calls so that the program folder is kept and only the launch
    // changes.
    DK_PrintfFrom::Calls calls = page->calls();
    calls.launch = [](const std::string&, const std::vector<std::string>&) { return false; };
    page->set_calls(calls);
    ASSERT_TRUE(load());
    C_Print_row_A* ell = row(page->friend_box(), QStringLiteral("Varbolinte#f@x.cn#Ell"));
    ASSERT_NE(ell, nullptr);
    QTest::mouseClick(ell->first_button(), Qt::LeftButton);
    EXPECT_EQ(prompt_count(QStringLiteral("打印机安装")), 1);
    // The button must not stay at "installing" when nothing was started, or the user could not try
    // again.
    EXPECT_EQ(ell->first_button()->text(), QStringLiteral("安装"));
    EXPECT_TRUE(ell->first_button()->isEnabled());
}

// DKprinter reports only "installed": the page names the new queue once the load finds it, and in a balloon.
TEST_F(PrinterPage, AnInstalledPrinterIsNamedOnThePageWithItsQueueOnce)
{
    ASSERT_TRUE(load());
    EXPECT_TRUE(page->note()->isHidden());
    C_Print_row_A* ell = row(page->friend_box(), QStringLiteral("Varbolinte#f@x.cn#Ell"));
    ASSERT_NE(ell, nullptr);
    QTest::mouseClick(ell->first_button(), Qt::LeftButton);
    ASSERT_EQ(launched.size(), 1u);
    // A load before DKprinter has made the queue says nothing yet.
    ASSERT_TRUE(load());
    EXPECT_TRUE(page->note()->isHidden());
    EXPECT_TRUE(shell->notices.empty());

    std::vector<PrinterEntry> queues = service->list_printer_entries();
    // The queue DKprinter would have made. Owner and key in its second field tie it to the click
    // above.
    queues.push_back({"VLDuvrek_0123456789abcdef", "VLprinter#f@x.cn#L", "VLDuvrek#f@x.cn#Ell", 2});
    set_printing(std::make_shared<RecordingPrinting>(queues));
    ASSERT_TRUE(load());
    EXPECT_FALSE(page->note()->isHidden());
    const QString text = page->note()->text();
    EXPECT_TRUE(text.contains(QStringLiteral("“VLDuvrek#f@x.cn#Ell”"))) << text.toStdString();
    // The note gives the queue's name and not the shown one, since lp -d expects the name.
    EXPECT_TRUE(text.contains(QStringLiteral("lp -d VLDuvrek_0123456789abcdef"))) << text.toStdString();
    ASSERT_EQ(shell->notices.size(), 1u);
    EXPECT_EQ(shell->notices.front(), std::make_pair(QStringLiteral("打印机已安装"), text));

    // Said once; gone with the queue.
    ASSERT_TRUE(load());
    // The note stays on the page while the queue exists, but the balloon is not repeated.
    EXPECT_EQ(page->note()->text(), text);
    EXPECT_EQ(shell->notices.size(), 1u);
    // Takes out the queue added last, the one the note is about.
    queues.pop_back();
    set_printing(std::make_shared<RecordingPrinting>(queues));
    ASSERT_TRUE(load());
    EXPECT_TRUE(page->note()->isHidden());
}

TEST_F(PrinterPage, WithoutThePrintServiceThePageSaysSoInsteadOfNothing)
{
    auto away = std::make_shared<RecordingPrinting>(std::vector<PrinterEntry>{});
    // The service has no printers and does not run. Only the second fact separates this from the
    // empty page tested above.
    away->set_service_running(false);
    set_printing(away);
    net->lock_share_print_list();
    net->friend_print_list().clear();
    net->unlock_share_print_list();
    ASSERT_TRUE(load());
    EXPECT_FALSE(page->note()->isHidden());
    EXPECT_TRUE(page->note()->text().contains(QStringLiteral("打印服务（CUPS）没有运行"))) << page->note()->text().toStdString();
    // The picture would claim that there are no printers, which can't be known while the service
    // is down.
    EXPECT_TRUE(page->no_printer_picture()->isHidden());

    // Once it runs, an empty service is just no printers.
    away->set_service_running(true);
    ASSERT_TRUE(load());
    EXPECT_TRUE(page->note()->isHidden());
    EXPECT_FALSE(page->no_printer_picture()->isHidden());
}

TEST_F(PrinterPage, UninstallRemovesTheQueueOfThatNameAndAFailureIsShown)
{
    ASSERT_TRUE(load());
    // Waits until the outdated queues are gone, so that the exact list after the uninstall does
    // not depend on their removal.
    ASSERT_TRUE(wait_until([&] { return service->list_printers().size() == 3u; }));
    C_Print_row_A* kay = row(page->friend_box(), QStringLiteral("VLDuvrek#f@x.cn#Kay"));
    ASSERT_NE(kay, nullptr);
    const int before = page->rebuilds();
    QTest::mouseClick(kay->second_button(), Qt::LeftButton);
    // Uninstalling brings its own reload; the test starts none.
    ASSERT_TRUE(wait_until([&] { return page->rebuilds() > before; }));
    EXPECT_EQ(service->list_printers(), (std::vector<std::string>{"HP_LaserJet", "VL_g"}));
    // The friend still shares it: it is offered again.
    EXPECT_NE(row(page->friend_box(), QStringLiteral("Varbolinte#f@x.cn#Kay")), nullptr);
    EXPECT_EQ(prompt_count(QStringLiteral("打印机卸载")), 0);

    C_Print_row_A* cee = row(page->group_box(5), QStringLiteral("VLDuvrek#g@x.cn%#Cee"));
    ASSERT_NE(cee, nullptr);
    // From here on the print service refuses changes. The page still reloads, asks one prompt
    // about the failure and keeps the row, because the queue is still there.
    service->set_failing(true);
    const int again = page->rebuilds();
    QTest::mouseClick(cee->second_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return page->rebuilds() > again; }));
    EXPECT_EQ(prompt_count(QStringLiteral("打印机卸载")), 1);
    EXPECT_NE(row(page->group_box(5), QStringLiteral("VLDuvrek#g@x.cn%#Cee")), nullptr);
}

TEST_F(PrinterPage, RenameChangesTheDescriptionAndTheSharedNameAndARemarkIsKeptWithoutAReload)
{
    SharePrint record;
    // Account and key together make this record belong to the HP queue, which turns its row into a
    // shared one.
    record.set_owner_account(kOwn);
    record.set_printer_name("HP_LaserJet_1020");
    net->lock_share_print_list();
    net->share_print_list() = {record};
    net->unlock_share_print_list();
    ASSERT_TRUE(load());
    C_Print_row_A* office = page->my_box()->rows().front();
    EXPECT_EQ(office->status_label()->text(), QStringLiteral("已共享"));
    EXPECT_FALSE(office->second_button()->isHidden());
    EXPECT_FALSE(office->change_button()->isHidden());

    const int before = page->rebuilds();
    // Calls the slot with the old and the new name, as the row's edit field would deliver them.
    office->slot_edit_printername(QStringLiteral("Office"), QStringLiteral("前台 A"));
    ASSERT_TRUE(wait_until([&] { return page->rebuilds() > before; }));
    const std::vector<PrinterEntry> entries = service->list_printer_entries();
    // Only the description changes. The queue keeps its name, so whatever prints to HP_LaserJet
    // goes on working.
    EXPECT_EQ(entries.front().name, "HP_LaserJet");
    EXPECT_EQ(entries.front().description, "前台 A");
    EXPECT_EQ(page->my_box()->rows().front()->display_name(), QStringLiteral("前台 A"));
    net->lock_share_print_list();
    // The shared record keeps its name in GBK, so it is decoded before the comparison.
    EXPECT_EQ(from_gbk(net->share_print_list().front().display_name()), QStringLiteral("前台 A"));
    net->unlock_share_print_list();

    const int shown = page->rebuilds();
    page->my_box()->rows().front()->slot_edit_printerremark(QStringLiteral("备注"), QStringLiteral("二楼左"));
    // Waits for the remark and also for the end of the edit worker, so that a reload it might
    // start would not be missed by the count below.
    ASSERT_TRUE(wait_until([&] {
        net->lock_share_print_list();
        const bool kept = from_gbk(net->share_print_list().front().remark()) == QStringLiteral("二楼左");
        net->unlock_share_print_list();
        return kept && C_MyPrinterBox::edits_running() == 0;
    }));
    EXPECT_EQ(page->rebuilds(), shown);
}

TEST_F(PrinterPage, OwnRowsOpenOneSharingDialogAtATimeAndTheRefreshAsksForGroupPrinters)
{
    ASSERT_TRUE(load());
    C_Print_row_A* office = page->my_box()->rows().front();
    QTest::mouseClick(office->first_button(), Qt::LeftButton);
    QPointer<DK_PrintShareFrom> first = page->share_dialog();
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(first->isVisible());
    // The printer is not shared yet, so the dialog opens for a new share and not for a change.
    EXPECT_FALSE(first->change_mode());
    // It names the printer as its row does, not by the print service's key of it.
    EXPECT_EQ(first->windowTitle(), QStringLiteral("打印机共享设置：Office"));

    // A second dialog replaces the first, which is deleted within this call; the QPointer is null
    // without any event being processed.
    page->change_printer_share(QStringLiteral("HP_LaserJet_1020"), QString::fromStdString(kOwn), 1);
    EXPECT_TRUE(first.isNull());
    QPointer<DK_PrintShareFrom> change = page->share_dialog();
    EXPECT_TRUE(change->isVisible());
    EXPECT_TRUE(change->change_mode());

    // Withdrawing uses the same dialog class in change mode but never shows it.
    page->unshare_printer(QStringLiteral("HP_LaserJet_1020"), QString::fromStdString(kOwn), 1);
    EXPECT_TRUE(change.isNull());
    EXPECT_FALSE(page->share_dialog()->isVisible()) << "a withdrawal works unseen";
    EXPECT_TRUE(page->share_dialog()->change_mode());

    QTest::mouseClick(page->refresh_button(), Qt::LeftButton);
    EXPECT_EQ(shell->refreshes, std::vector<int>{20});
}

// The own printer is also published to group 5: a rename and a remark reach the web API's record of it.
TEST_F(PrinterPage, RenameAndRemarkReachTheGroupRecordsOfThePrinter)
{
    // The group's notices go nowhere here.
    GroupDataDriver::Calls calls;
    calls.send = [](const std::string&, const std::string&, const std::string&) {};
    GroupDataDriver::instance()->set_calls(calls);
    // Puid, mid and code all point to the user's own HP queue, which makes this the group's record
    // of that printer.
    GroupPrinterRecord own = group_printer(5, "HP_LaserJet_1020", "Office");
    own.set_puid("1001");
    own.set_mid("MEKEY0001");
    GroupPrinterDataDriver::instance()->replace_printers({own});
    ASSERT_TRUE(load());
    C_Print_row_A* office = page->my_box()->rows().front();
    office->slot_edit_printername(QStringLiteral("Office"), QStringLiteral("前台 A"));
    // Waits for the request and for the worker's end, since the worker may still be busy after the
    // peer has received the form.
    ASSERT_TRUE(wait_until(
        [&] { return !web.received("group/save_print").empty() && C_MyPrinterBox::edits_running() == 0; }));
    std::map<std::string, std::string> form = web.received("group/save_print").front().form();
    EXPECT_EQ(form.at("code"), "HP_LaserJet_1020");
    // The form carries UTF-8, so the name is compared without the GBK decoding that the local
    // records need.
    EXPECT_EQ(QString::fromStdString(form.at("name")), QStringLiteral("前台 A"));
    EXPECT_EQ(service->list_printer_entries().front().description, "前台 A");

    // Puts the first record back, so the remark edit starts from a known cache whatever the rename
    // left there.
    GroupPrinterDataDriver::instance()->replace_printers({own});
    page->my_box()->rows().front()->slot_edit_printerremark(QStringLiteral("备注"), QStringLiteral("二楼左"));
    // The peer keeps all requests it got: the rename's comes first and the remark's is the second.
    ASSERT_TRUE(wait_until(
        [&] { return web.received("group/save_print").size() == 2u && C_MyPrinterBox::edits_running() == 0; }));
    form = web.received("group/save_print").back().form();
    EXPECT_EQ(QString::fromStdString(form.at("remark")), QStringLiteral("二楼左"));
}
