// The printer sharing rights dialog on the network manager's printer list, the web API test peer (groups 5, 7
// and 8, see the group printer fixture) and the stand-in VL_cont, which records every printer announcement.
// The user amy shares HP_LaserJet with x (print at once) and y (queue), and with group 5 (print at once).

#include "GroupPrinterFixture.h"
#include "StubLibrary.h"

#include "StringArchive.h"
#include "printing/pages/DK_PrintfFrom.h"
#include "printing/pages/PrintHistoryList.h"
#include "sharing/transfers/DK_FTPList.h"
#include "storehouse/Auto_Backup_Page.h"
#include "printing/pages/DK_PrintShareFrom.h"
#include "sharing/ShareDialog.h"
#include "contacts/DK_table_A.h"
#include "toolkit/MY_QListView.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// The printer under test. The dialog is opened with this name, the stored record is looked up by
// it, and an announcement with another name fails while it is parsed. It passes through
// fromLatin1, so it has to stay plain ASCII.
const char* const kPrinter = "HP_LaserJet";

UserInformation_Model person(const std::string& account, const std::string& machine, int state)
{
    UserInformation_Model user;
    user.set_account(account);
    user.set_nickname(account.substr(0, 1));
    user.set_instance_id(machine.empty() ? std::string() : "@C++3381|" + machine);
    user.set_state(state);
    return user;
}

// Keeps the order of the list, so the comparisons below also pin the order in which entries joined
// a box.
std::vector<std::string> accounts_of(const std::list<UserInformation_Model>& users)
{
    std::vector<std::string> out;
    for (const UserInformation_Model& user : users)
        out.push_back(user.account());
    return out;
}

std::string rights_text(const std::vector<FilePermission>& rights)
{
    std::string out;
    for (const FilePermission& right : rights)
        out += (out.empty() ? "" : " ") + right.account() + ":" + std::to_string(right.right());
    return out;
}

// What the tests compare of one recorded announcement. The remaining parts of the message are
// checked or skipped while it is parsed.
struct Announcement {
    std::string account;
    // 1 goes to a friend who newly gets the printer, 2 to one who loses it.
    int kind = 0;
    std::string display_name;
    std::string instance;
};

// The dialog loads and saves on worker threads, so the helpers here start a step and then wait on
// the dialog's state and on workers_running() before a test looks at results. An ASSERT inside a
// helper leaves just that helper; the test that called it runs on.
class PrintShareTest : public GroupPrinterTest {
protected:
    void SetUp() override
    {
        GroupPrinterTest::SetUp();
        stub.reset();
        // Sends the network manager's announcements to the recorder. TearDown takes the module
        // away again before the base fixture is torn down.
        net->set_cont_module(&stub.module());
        // Four friends, w without a machine and with state 0. Together with groups 5 and 7 they
        // are the six entries the first test expects on the left.
        net->friend_list() = {person("x@x.com", "XKEY", 1), person("y@x.com", "YKEY", 1),
                              person("z@x.com", "ZKEY", 1), person("w@x.com", "", 0)};
        // Remark, display name, colour mode and instance are filled in so that a save which loses
        // one of them on the way is noticed.
        SharePrint stored;
        stored.set_owner_account("amy@x.com");
        stored.set_printer_name(kPrinter);
        stored.set_colour_mode(2);
        stored.set_remark("2F");
        stored.set_display_name("OfficeHP");
        stored.set_owner_instance("@C++3381|AMYKEY01Z");
        // Group 5 is left out here on purpose: group rights live with the group printers, not in
        // this list, and reset_share() adds that one.
        stored.permissions() = {FilePermission("x@x.com", 1), FilePermission("y@x.com", 2)};
        original = stored;
        reset_share();
    }

    // The stored rights of the fixture again: x, y and group 5.
    void reset_share()
    {
        // Memory first, then the file, so both hold the same record when a test starts.
        net->share_print_list() = {original};
        ASSERT_TRUE(net->save_print_list());
        QList<UserInformation_Model> direct, queue;
        // Asks first whether a group still prints at once, because the group record outlives a
        // case that leaves it alone. It is added again just after a case that took it away, such
        // as the one emptying both boxes.
        printers->split_groups_by_type(kPrinter, direct, queue);
        if (direct.isEmpty()) {
            // Group 5 holds the printer for printing at once.
            ASSERT_TRUE(printers->add_group_printer(record(5, "1001", kPrinter, "AMYKEY01", 1)));
            ASSERT_TRUE(printers->load_group_printers());
        }
        // Cleared last, so that the requests made by the setup above are not counted as the
        // dialog's.
        web.clear();
        notices.clear();
        stub.reset();
    }
    void TearDown() override
    {
        // The dialog goes first, then its workers are waited for: the service callbacks hold a
        // pointer to this fixture, so no worker may outlast it. Events still queued are delivered
        // while the network manager exists.
        dialog.reset();
        EXPECT_TRUE(wait_until([] { return DK_PrintShareFrom::workers_running() == 0; }));
        QCoreApplication::processEvents();
        net->set_cont_module(nullptr);
        GroupPrinterTest::TearDown();
    }

    DK_PrintShareFrom::Services services()
    {
        // Messages and page reloads are recorded instead of carried out, so no message box stops
        // the test and both can be counted. The user lookup finds nobody.
        DK_PrintShareFrom::Services s;
        s.network = [this] { return net.get(); };
        s.find_user = [](const std::string&, UserInformation_Model&) { return false; };
        s.inform = [this](const QString& text) { informed.push_back(text); };
        s.reload_page = [this](DK_PrintfFrom* p) { reloads.push_back(p); };
        return s;
    }

    // Opened as the printer page opens it; waits until the boxes are filled (or, withdrawing, until it ends).
    void open(bool withdraw = false)
    {
        // Assigning the new dialog deletes the one of an earlier round.
        dialog = std::make_unique<DK_PrintShareFrom>(480, 500, page.get(), 0, services());
        dialog->set_printer(QString::fromLatin1(kPrinter), QStringLiteral("amy@x.com"), 2);
        dialog->set_change_mode(true);
        if (withdraw)
            dialog->set_withdraw_mode();
        dialog->set_title(QStringLiteral("打印机共享设置"));
        dialog->set_title_icon(QStringLiteral(":/images/sys_SharingUsers_LogonUser_title.png"));
        dialog->start_load();
        if (withdraw) {
            // A withdrawal needs no user: the load runs on to Finished by itself, also when the
            // list file could not be written. There is no Editing state to wait for, and the
            // dialog is not shown here.
            ASSERT_TRUE(wait_until([&] { return dialog->state() == DK_PrintShareFrom::State::Finished; }));
            return;
        }
        EXPECT_FALSE(dialog->ok_button()->isEnabled()) << "nothing to confirm before the rights are loaded";
        dialog->show();
        ASSERT_TRUE(wait_until([&] { return dialog->state() == DK_PrintShareFrom::State::Editing; }));
        EXPECT_TRUE(dialog->ok_button()->isEnabled());
    }

    // OK, then waits until the save worker has reported.
    void save()
    {
        // The click hides the dialog before it returns, which is why visibility can be checked
        // without waiting.
        dialog->ok_button()->click();
        EXPECT_FALSE(dialog->isVisible()) << "hidden while it saves";
        // Both conditions are needed: the count says that the thread has ended, the state that the
        // dialog has taken its result. The wait is for leaving Saving, not for one particular
        // state, since a good save ends in Finished and a failed one goes back to Editing.
        ASSERT_TRUE(wait_until([&] {
            return DK_PrintShareFrom::workers_running() == 0 && dialog->state() != DK_PrintShareFrom::State::Saving;
        }));
    }

    // Clicks the left list's row of that account, as the user does.
    void pick(const std::string& account)
    {
        // The account lands in whichever box is current, so a test chooses the box first, with
        // but_A_A_clicked() for printing at once or but_B_B_clicked() for the queue.
        DK_table_A* list = dialog->left_list()->lists().front();
        QStandardItemModel* model = list->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            if (to_gbk(index.data(DK_table_A::kAccountRole).toString()) == account) {
                // The row is made current before the click is reported; a click with no row picked
                // adds nobody and just informs the user.
                list->view()->setCurrentIndex(index);
                list->itemClicked(index);
                return;
            }
        }
        ADD_FAILURE() << account << " is not in the left list";
    }

    // Looks at a copy of the list in memory; file_records() is the counterpart for the disk.
    // Without a record it notes a failure and returns an empty one, so the caller's comparisons
    // still run.
    SharePrint stored_record()
    {
        std::list<SharePrint> list;
        net->copy_share_print_list(list);
        for (const SharePrint& p : list)
            if (p.printer_name() == kPrinter)
                return p;
        ADD_FAILURE() << "no record of the printer";
        return SharePrint();
    }

    // The printer list as printlist.dk holds it.
    std::list<SharePrint> file_records()
    {
        // A second manager reads the file afresh, so the answer cannot come from the memory of the
        // one under test.
        ManageNetObj reader(ManageNetObj::Services{});
        EXPECT_TRUE(reader.load_print_list());
        return reader.share_print_list();
    }

    // Takes the recorded calls apart again. A call that does not have the expected shape is
    // reported as a failure and skipped, and the rest are still read.
    std::vector<Announcement> announcements()
    {
        std::vector<Announcement> out;
        for (const std::string& call : stub.calls_of("DLL_sendmessagetoMac")) {
            // DLL_sendmessagetoMac|'account'|'instance'|'message'
            const std::size_t a = call.find("|'") + 2;
            const std::size_t a_end = call.find("'|'", a);
            const std::size_t m = call.find("'|'printshare,", a_end + 3);
            if (a_end == std::string::npos || m == std::string::npos) {
                ADD_FAILURE() << call;
                continue;
            }
            std::string text = call.substr(m + std::strlen("'|'printshare,"));
            // Cuts at the last comma and quote, so the same pair inside the message would not
            // shorten it.
            text = text.substr(0, text.rfind(",'"));
            // The archive is read strictly in sequence, each read moving on to the next value. The
            // two reads whose result is dropped have to stay, or the instance and the display name
            // would be taken from the wrong place.
            StringArchive archive(text);
            Announcement made;
            made.account = call.substr(a, a_end - a);
            EXPECT_EQ(archive.read_string(), "duvrek");
            EXPECT_EQ(archive.read_int(), 1002);
            made.kind = archive.read_int();
            archive.read_string();
            made.instance = archive.read_string();
            EXPECT_EQ(archive.read_string(), kPrinter);
            archive.read_int();
            made.display_name = archive.read_string();
            out.push_back(made);
        }
        return out;
    }
    // "account:kind" of each announcement, in the order sent.
    std::vector<std::string> told()
    {
        std::vector<std::string> out;
        for (const Announcement& a : announcements())
            out.push_back(a.account + ":" + std::to_string(a.kind));
        return out;
    }
    // One line for each save request: flag, group, type. Putting group 7 into the queue box gives
    // "1 7 2". A form without one of these fields makes at() throw, which fails the test.
    std::vector<std::string> group_saves()
    {
        std::vector<std::string> out;
        for (const auto& form : forms("group/save_print"))
            out.push_back(form.at("flag") + " " + form.at("gid") + " " + form.at("type"));
        return out;
    }
    std::vector<std::string> group_deletes()
    {
        std::vector<std::string> out;
        for (const auto& form : forms("group/del_print"))
            out.push_back(form.at("gid"));
        return out;
    }

    // Referred to, not owned, so calls recorded earlier may still be in it. It is reset in the
    // setup and again just before a step whose calls are counted.
    const StubLibrary& stub = StubLibrary::get("full");
    // Declared before the dialog, so it is destroyed after it; the dialog is given this page as
    // its parent page.
    std::unique_ptr<DK_PrintfFrom> page = std::make_unique<DK_PrintfFrom>(nullptr);
    std::unique_ptr<DK_PrintShareFrom> dialog;
    std::vector<QString> informed;
    // The pointers are compared and not followed, so an entry could be checked even after its page
    // is gone.
    std::vector<DK_PrintfFrom*> reloads;
    // The record as first stored, from which reset_share() starts again.
    SharePrint original;
};

// Follows one edit through every place it must reach: the record in memory, the list file, the
// friends concerned and the web API for groups. One friend is kept, one removed and one added, and
// one group is kept and one added, so the save has to tell a change from what was there before.
TEST_F(PrintShareTest, ChangingTheRightsStoresTellsTheFriendsAndPublishesTheGroups)
{
    open();
    EXPECT_EQ(accounts_of(dialog->direct_box()->users()), (std::vector<std::string>{"x@x.com", "5"}));
    EXPECT_EQ(accounts_of(dialog->queue_box()->users()), std::vector<std::string>{"y@x.com"});
    EXPECT_EQ(dialog->direct_box()->caption_label()->text(), QStringLiteral("直接打印："));
    EXPECT_EQ(dialog->queue_box()->caption_label()->text(), QStringLiteral("放入队列："));
    // Every friend record and every group of role 1 on the left; the group under its name.
    EXPECT_EQ(accounts_of(dialog->left_list()->lists().front()->held()).size(), 6u);
    // Friends come first, direct box before queue box, and the groups follow them.
    EXPECT_EQ(rights_text(dialog->granted_rights()), "x@x.com:1 y@x.com:2 5:1");

    // A click without a row picked only tells the user.
    dialog->itemClicked();
    ASSERT_EQ(informed.size(), 1u);
    EXPECT_EQ(informed[0], QStringLiteral("您还没选中您要添加权限的好友，请先在左边选中。"));

    // Y leaves the queue by a click on its entry; Z joins the direct box and group 7 the queue box.
    Share_Box* queue = dialog->queue_box();
    queue->view()->setCurrentIndex(queue->model()->index(0, 0));
    queue->itemClicked(queue->model()->index(0, 0));
    EXPECT_TRUE(queue->users().empty());
    EXPECT_EQ(dialog->current_box(), queue) << "a click in a box makes it the current one";
    // The click above made the queue box current, so the direct box must be chosen again, or z
    // would join the queue.
    dialog->but_A_A_clicked();
    pick("z@x.com");
    dialog->but_B_B_clicked();
    pick("7");
    EXPECT_EQ(accounts_of(dialog->direct_box()->users()), (std::vector<std::string>{"x@x.com", "5", "z@x.com"}));
    EXPECT_EQ(accounts_of(queue->users()), std::vector<std::string>{"7"});
    // From here on just the calls of the save are recorded.
    stub.reset();

    save();
    EXPECT_EQ(dialog->state(), DK_PrintShareFrom::State::Finished);
    const SharePrint stored = stored_record();
    EXPECT_EQ(rights_text(stored.permissions()), "x@x.com:1 z@x.com:1") << "groups never go into the list";
    EXPECT_EQ(stored.remark(), "2F");
    EXPECT_EQ(stored.display_name(), "OfficeHP");
    EXPECT_EQ(stored.colour_mode(), 2);
    const std::list<SharePrint> file = file_records();
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(rights_text(file.front().permissions()), "x@x.com:1 z@x.com:1");
    EXPECT_EQ(file.front().remark(), "2F");

    const std::vector<Announcement> sent = announcements();
    // x keeps its right and hears nothing. z is new and gets kind 1, y lost the printer and gets
    // kind 2, with the new friend told first. Groups get no such message; their change goes to the
    // web API.
    EXPECT_EQ(told(), (std::vector<std::string>{"z@x.com:1", "y@x.com:2"}));
    for (const Announcement& a : sent) {
        EXPECT_EQ(a.display_name, "OfficeHP");
        EXPECT_EQ(a.instance, "@C++3381|AMYKEY01Z");
    }
    EXPECT_EQ(group_saves(), std::vector<std::string>{"1 7 2"}) << "group 5 keeps its type";
    EXPECT_TRUE(group_deletes().empty());
    EXPECT_EQ(reloads, std::vector<DK_PrintfFrom*>{page.get()});
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(PrintShareTest, OffersConfirmedFriendsOnlyNamesThePrinterAndKeepsEachFriendInOneBox)
{
    sign_in_as("amy@x.com", "AMYKEY01", "1001");
    // Friend kind 0 stands for a contact who is not confirmed; such a record must not be offered.
    UserInformation_Model asked = person("asked@x.com", "", 0);
    asked.set_friend_kind(0);
    // The signed-in account on another machine. It is in the friend list but must not be offered
    // either, since sharing with oneself makes no sense.
    net->friend_list().push_back(person("amy@x.com", "AMYKEY02", 1));
    net->friend_list().push_back(asked);
    open();
    const std::vector<std::string> offered = accounts_of(dialog->left_list()->lists().front()->held());
    for (const char* account : {"amy@x.com", "asked@x.com"})
        EXPECT_EQ(std::count(offered.begin(), offered.end(), account), 0) << account << " is offered";
    EXPECT_EQ(std::count(offered.begin(), offered.end(), "x@x.com"), 1);
    EXPECT_TRUE(dialog->windowTitle().contains(QString::fromLatin1(kPrinter))) << dialog->windowTitle().toStdString();

    // X prints at once; put into the queue, it leaves the direct box, and back again.
    dialog->but_B_B_clicked();
    pick("x@x.com");
    EXPECT_EQ(accounts_of(dialog->direct_box()->users()), std::vector<std::string>{"5"});
    EXPECT_EQ(accounts_of(dialog->queue_box()->users()), (std::vector<std::string>{"y@x.com", "x@x.com"}));
    dialog->but_A_A_clicked();
    pick("y@x.com");
    EXPECT_EQ(accounts_of(dialog->direct_box()->users()), (std::vector<std::string>{"5", "y@x.com"}));
    EXPECT_EQ(accounts_of(dialog->queue_box()->users()), std::vector<std::string>{"x@x.com"});
    save();
    EXPECT_EQ(rights_text(stored_record().permissions()), "y@x.com:1 x@x.com:2");
}

TEST_F(PrintShareTest, WhoIsToldFollowsWhatChanged)
{
    // The edit works on the boxes directly and so goes round the dialog's rule of one box for each
    // friend. That is how a case can put x into both.
    struct Case {
        const char* what;
        std::function<void(DK_PrintShareFrom&)> edit;
        const char* stored;
        std::vector<std::string> told;
        std::vector<std::string> deleted_groups;
    };
    // Moving x from 1 to 2 changes the stored right but sends nothing, because x had the printer
    // before and still has it. A friend in both boxes is stored once, with 1. Emptying both boxes
    // tells x and y with kind 2 and deletes group 5, yet the record itself stays with no rights.
    const std::vector<Case> cases = {
        {"x moved to the queue box",
         [](DK_PrintShareFrom& d) {
             // Copied before the removal, as the record is needed afterwards for the other box.
             const UserInformation_Model x = d.direct_box()->users().front();
             d.direct_box()->remove_user("x@x.com");
             d.queue_box()->add_user(x);
         },
         "y@x.com:2 x@x.com:2", {}, {}},
        {"x in both boxes keeps printing at once",
         [](DK_PrintShareFrom& d) { d.queue_box()->add_user(d.direct_box()->users().front()); },
         "x@x.com:1 y@x.com:2", {}, {}},
        {"both boxes emptied",
         [](DK_PrintShareFrom& d) {
             d.direct_box()->set_users({});
             d.queue_box()->set_users({});
         },
         "", {"x@x.com:2", "y@x.com:2"}, {"5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case before has changed the record, and perhaps the group, so the starting rights
        // are put back.
        reset_share();
        open();
        c.edit(*dialog);
        stub.reset();
        web.clear();
        save();
        EXPECT_EQ(rights_text(stored_record().permissions()), c.stored) << "the record stays, with these rights";
        EXPECT_EQ(told(), c.told);
        EXPECT_EQ(group_deletes(), c.deleted_groups);
        // The dialog and its workers must be gone before the next round clears the recorders, or a
        // late call would be counted there.
        dialog.reset();
        ASSERT_TRUE(wait_until([] { return DK_PrintShareFrom::workers_running() == 0; }));
    }
}

TEST_F(PrintShareTest, WithdrawingNeverShowsTheDialog)
{
    open(true);
    EXPECT_FALSE(dialog->isVisible());
    // Unlike a save with both boxes empty, which keeps a record without rights, a withdrawal
    // removes the record from the file and from memory.
    EXPECT_TRUE(file_records().empty());
    std::list<SharePrint> list;
    net->copy_share_print_list(list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(told(), (std::vector<std::string>{"x@x.com:2", "y@x.com:2"}));
    for (const Announcement& a : announcements())
        EXPECT_EQ(a.display_name, "OfficeHP");
    EXPECT_EQ(group_deletes(), std::vector<std::string>{"5"});
    EXPECT_EQ(reloads, std::vector<DK_PrintfFrom*>{page.get()});
    EXPECT_TRUE(informed.empty());
}

TEST_F(PrintShareTest, AListFileThatCannotBeWrittenIsShownAndChangesNothing)
{
    // A folder in the file's place: the replace by rename fails.
    const QString path = data_folder + QStringLiteral("printlist.dk");
    // The setup has already written the file, and a folder cannot be made while a file has its
    // name. The inner folder keeps the outer one from being empty, so it cannot simply be removed
    // either. reset_share() is no use from here on, since its save would fail; the recorders are
    // cleared by hand instead.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));

    for (bool withdraw : {false, true}) {
        SCOPED_TRACE(withdraw ? "withdraw" : "save");
        informed.clear();
        stub.reset();
        web.clear();
        // When withdrawing, this call already does the whole attempt, and the checks after the if
        // look at its result.
        open(withdraw);
        if (!withdraw) {
            dialog->direct_box()->set_users({});
            save();
            EXPECT_EQ(dialog->state(), DK_PrintShareFrom::State::Editing);
            EXPECT_TRUE(dialog->isVisible()) << "back, as the user left it, to try again";
            EXPECT_TRUE(dialog->direct_box()->users().empty());
        }
        ASSERT_EQ(informed.size(), 1u);
        EXPECT_NE(informed[0].indexOf(QStringLiteral("未能保存")), -1);
        // The record in memory is the old one again after both attempts. That also lets the second
        // round start from the same rights as the first.
        EXPECT_EQ(rights_text(stored_record().permissions()), "x@x.com:1 y@x.com:2");
        EXPECT_EQ(stored_record().remark(), "2F");
        // Neither friends nor the web API may hear of a change that could not be stored.
        EXPECT_TRUE(told().empty());
        EXPECT_TRUE(group_saves().empty());
        EXPECT_TRUE(group_deletes().empty());
        EXPECT_TRUE(reloads.empty());
    }
}

TEST_F(PrintShareTest, ANewShareCarriesThePrintersLocalName)
{
    // With no stored record there is no display name to carry over.
    net->share_print_list().clear();
    PrinterEntry local;
    local.name = "hp1";
    local.description = "Front desk";
    // The local queue is matched by make and model, not by its name "hp1". Its description, "Front
    // desk", is what the friend gets to see.
    local.make_and_model = kPrinter;
    queues = {local};
    open();
    EXPECT_FALSE(dialog->direct_box()->users().empty()) << "group 5 still holds it";
    EXPECT_TRUE(dialog->queue_box()->users().empty());
    dialog->direct_box()->add_user(person("x@x.com", "XKEY", 1));
    stub.reset();
    save();
    const std::vector<Announcement> sent = announcements();
    // Just x is told. Group 5 held the printer before and still does.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, 1);
    EXPECT_EQ(sent[0].display_name, "Front desk");
    EXPECT_EQ(sent[0].instance, "@C++3381|AMYKEY01Z");
}

// The web API holds its reply while the printer page deletes the dialog; the worker ends cleanly afterwards and
// the page still reloads.
class HeldReplies {
public:
    void hold(testpeers::WebPeer& web, const std::string& route)
    {
        // The observer blocks the peer's reply until release(). It keeps a pointer to this object,
        // so it must be taken off the peer before the object ends.
        web.set_observer([this, route](const testpeers::WebRequest& request) {
            // Searching backwards from position 0 can match just at the start, so this asks
            // whether the path begins with the route. Other requests pass without waiting.
            if (request.path.rfind(route, 0) != 0)
                return;
            std::unique_lock<std::mutex> lock(mutex_);
            ++waiting_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
        });
    }
    bool wait_held()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The condition is tested before sleeping, so a request that came in earlier is not
        // overlooked. After 60 seconds it returns false and the test fails instead of hanging.
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return waiting_ > 0; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stays set, so a later request on the same route is let through at once.
        released_ = true;
        changed_.notify_all();
    }

private:
    // Guards the counter and the flag, which the peer's side and the test both use.
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool released_ = false;
};

TEST_F(PrintShareTest, DeletingTheDialogWhileAWorkerWaitsIsSafe)
{
    // Withdrawing comes first and leaves neither a record nor group 5 behind. The second round
    // then puts group 7 into the queue box, so that its save has a group request to be held.
    for (bool withdraw : {true, false}) {
        SCOPED_TRACE(withdraw ? "loader withdrawing" : "save");
        HeldReplies held;
        held.hold(web, withdraw ? "group/del_print" : "group/save_print");
        reloads.clear();
        // Built by hand because open() waits for a withdrawal to finish, which cannot happen while
        // the reply is held.
        dialog = std::make_unique<DK_PrintShareFrom>(480, 500, page.get(), 0, services());
        dialog->set_printer(QString::fromLatin1(kPrinter), QStringLiteral("amy@x.com"), 2);
        if (withdraw) {
            dialog->set_withdraw_mode();
            dialog->start_load();
        } else {
            dialog->start_load();
            ASSERT_TRUE(wait_until([&] { return dialog->state() == DK_PrintShareFrom::State::Editing; }));
            UserInformation_Model seven;
            seven.set_account("7");
            dialog->queue_box()->add_user(seven);
            dialog->ok_button()->click();
        }
        // Proves that the worker is inside its request before the dialog is deleted. The reply is
        // released after that, so a destructor that waited for the worker would hang here.
        ASSERT_TRUE(held.wait_held());
        dialog.reset();
        held.release();
        ASSERT_TRUE(wait_until([] { return DK_PrintShareFrom::workers_running() == 0; }));
        // A separate wait, as the reload may reach the main thread after the worker has been
        // counted out.
        ASSERT_TRUE(wait_until([&] { return !reloads.empty(); }));
        EXPECT_EQ(reloads, std::vector<DK_PrintfFrom*>{page.get()});
        // The observer points to this round's held object, which ends with the round.
        web.set_observer(nullptr);
    }
    // With the page gone too, nothing is reloaded and nothing touches it.
    HeldReplies held;
    held.hold(web, "group/del_print");
    reloads.clear();
    // The printer is shared with x and (since the save above) with group 7.
    SharePrint shared = original;
    shared.permissions() = {FilePermission("x@x.com", 1)};
    net->share_print_list() = {shared};
    dialog = std::make_unique<DK_PrintShareFrom>(480, 500, page.get(), 0, services());
    dialog->set_printer(QString::fromLatin1(kPrinter), QStringLiteral("amy@x.com"), 2);
    dialog->set_withdraw_mode();
    dialog->start_load();
    ASSERT_TRUE(held.wait_held());
    dialog.reset();
    // The page goes while the worker still waits, so the worker must find out for itself that
    // there is nothing left to reload.
    page.reset();
    held.release();
    ASSERT_TRUE(wait_until([] { return DK_PrintShareFrom::workers_running() == 0; }));
    // Delivers whatever the worker has queued; without it a wrong reload could go unnoticed by the
    // check that follows.
    QCoreApplication::processEvents();
    EXPECT_TRUE(reloads.empty());
    web.set_observer(nullptr);
}

} // namespace
