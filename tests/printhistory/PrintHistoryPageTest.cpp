// The print history page against the web API test peer: what the two tables show, the badge, deleting by
// direction, printing a held job once and refusing one that is not this machine's, the half-hourly read with
// the 3-second rule, and the sender's delivery details.

#include "HistoryFixture.h"

#include <QTimer>

#include <condition_variable>
#include <mutex>

using namespace historytest;

namespace {

using HistoryPage = HistoryTest;

// Follows records from the peer into both tables, then checks what a repeated read, an idle tick
// and a sign-out do to the rows.
TEST_F(HistoryPage, TablesShowTheRecordsWithTheirTexts)
{
    const QString held = make_held_folder("20260101120000");
    web.state().add_spool(record("got", kSender, kOwn, 1, held));
    web.state().add_spool(record("mine", kOwn, kSender, 1));
    // Status 7 stands for one without a text of its own, which is shown as unknown. The rows keep
    // the order in which the records are added, so the loop below can compare by index.
    const std::vector<std::pair<int, const char*>> finished = {
        {2, "打印成功"}, {3, "打印失败"}, {4, "任务删除"}, {5, "任务取消"}, {7, "未知"}};
    for (const auto& f : finished)
        web.state().add_spool(record("f" + std::to_string(f.first), kSender, kOwn, f.first));
    // Added after the five above, so it is row 5 of the finished table, and its sender is neither
    // a friend nor a group member.
    web.state().add_spool(record("stranger", "nobody@x.com", kOwn, 2));
    read_and_tick();

    C_DKTable* waiting = page->table(0);
    ASSERT_EQ(waiting->rows().size(), 2);
    // "origin" records come first: the user's own job, then the one sent to him.
    EXPECT_EQ(cells(waiting->rows()[0]), (QStringList{"mine.doc", "3", "", "2026-12-01 09:00:00", ""}));
    EXPECT_EQ(cells(waiting->rows()[1]), (QStringList{"got.doc", "3", "小波", "2026-12-01 09:00:00", ""}));
    auto* name = qobject_cast<C_IconText*>(waiting->rows()[1]->cells()[0]->widget());
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->size_text(), QStringLiteral("张数:3"));
    // Printing is offered for a job sent to the user; his own job, which waits at someone else's
    // machine, can just be deleted.
    EXPECT_EQ(buttons(waiting->rows()[0]), QStringList{"删除任务"});
    EXPECT_EQ(buttons(waiting->rows()[1]), (QStringList{"进行打印", "删除任务"}));
    EXPECT_EQ(waiting->head()->titles(), (QStringList{"资料名", "张数", "打印人", "时间"}));

    C_DKTable* done = page->table(1);
    ASSERT_EQ(done->rows().size(), 6);
    EXPECT_EQ(done->head()->titles(), (QStringList{"资料名", "结果状态", "完成时间", "打印来源"}));
    for (std::size_t i = 0; i < finished.size(); ++i)
        EXPECT_EQ(cells(done->rows()[static_cast<int>(i)]).at(1), QString::fromUtf8(finished[i].second));
    EXPECT_EQ(cells(done->rows()[0]).at(3), QStringLiteral("小波"));
    // The address was stored as GBK bytes in bob's department, so this also covers the decoding.
    EXPECT_EQ(done->rows()[0]->print_job().deliver_address, QStringLiteral("北京市海淀区一号"));
    EXPECT_EQ(cells(done->rows()[5]).at(3), QString()) << "a sender found nowhere has no name";
    EXPECT_TRUE(has_delivery_picture(done->rows()[0]));
    EXPECT_FALSE(has_delivery_picture(done->rows()[5]));

    // Another read with the same records: the columns stay, only the rows are new.
    const int header_cells = waiting->head()->cells().size();
    read_and_tick();
    // Building the head again on each read would add its columns a second time.
    EXPECT_EQ(waiting->head()->cells().size(), header_cells);
    EXPECT_EQ(waiting->rows().size(), 2);

    // A tick without a new read changes nothing.
    C_Table_Row* before = waiting->rows()[0];
    page->tick();
    // The same row pointer shows that the rows were left alone and not rebuilt with equal content.
    EXPECT_EQ(waiting->rows()[0], before);

    // Sign-out empties both tables.
    page->clear_tables();
    EXPECT_TRUE(waiting->rows().isEmpty());
    EXPECT_TRUE(done->rows().isEmpty());
}

TEST_F(HistoryPage, SenderFoundAmongGroupMembersShowsTheirDetails)
{
    UserInformation_Model member;
    member.set_account("member@x.com");
    member.set_nickname(to_gbk(QStringLiteral("组员甲")));
    member.set_mobile("13900000000");
    GroupRecord group;
    group.set_gid(7);
    group.set_members({member});
    // The member is not in the friend list, so the name and phone can come from this group alone.
    GroupDataDriver::instance()->replace_groups({group});
    web.state().add_spool(record("g", "member@x.com", kOwn, 2));
    read_and_tick();
    ASSERT_EQ(page->table(1)->rows().size(), 1);
    C_Table_Row* row = page->table(1)->rows()[0];
    EXPECT_EQ(cells(row).at(3), QStringLiteral("组员甲"));
    EXPECT_EQ(row->print_job().deliver_phone, QStringLiteral("13900000000"));
    // No address: no delivery picture, and a click opens nothing.
    EXPECT_FALSE(has_delivery_picture(row));
    send_release(sender_cell(row)->name_label());
    EXPECT_TRUE(dialogs().isEmpty());
}

// The hook is called for a change of the count and not for each read: two reads with one job give
// 1, two with both jobs give a single 2, and two ticks after both are gone give a single 0.
TEST_F(HistoryPage, BadgeChangesOnlyWhenTheCountChanges)
{
    web.state().add_spool(record("a", kSender, kOwn, 1));
    read_and_tick();
    read_and_tick();
    web.state().add_spool(record("b", kSender, kOwn, 1));
    read_and_tick();
    read_and_tick();
    EXPECT_EQ(badges, (std::vector<int>{1, 2}));
    // Both go: back to 0, once.
    PrintQueueModel change;
    for (const char* uuid : {"a", "b"}) {
        change.uuid = uuid;
        change.status = 4;
        // The update changes the driver's own records as well, so the next tick shows it without
        // another read.
        ASSERT_TRUE(PrintQueueDataDriver::instance().spool_update_status(change));
    }
    page->tick();
    page->tick();
    EXPECT_EQ(badges, (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(page->last_pending_count(), 0);
}

// The new status tells who gave the job up: 4 when the receiver deletes it, 5 when its sender
// cancels it. Both calls go out from the page without blocking the GUI, one after the other.
TEST_F(HistoryPage, DeleteSendsFourForAJobSentToTheUserAndFiveForHisOwn)
{
    web.state().add_spool(record("mine", kOwn, kSender, 1));
    web.state().add_spool(record("got", kSender, kOwn, 1));
    read_and_tick();
    ASSERT_EQ(page->table(0)->rows().size(), 2);
    // The web API holds its first answer: the GUI thread goes on, and a second click waits for the first call
    // instead of running inside it.
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    // Blocking in the observer holds back the peer's answer. Once open is true the predicate lets
    // later updates straight through, so the second call is not held.
    web.set_observer([&](const testpeers::WebRequest& request) {
        if (request.path != "spool/update")
            return;
        std::unique_lock<std::mutex> lock(mutex);
        opened.wait(lock, [&] { return open; });
    });
    // Row 1 is "got", because the user's own job stands first. It is deleted first, so its update
    // must also arrive first.
    click(button(page->table(0)->rows()[1], "删除任务"));
    // Waits until the call is really under way; otherwise the check below could pass before
    // anything was blocked.
    ASSERT_TRUE(web.wait_for_requests(1, "spool/update/"));
    bool fired = false;
    // A timer of 0 ms fires when the event loop turns, so it shows that the GUI thread is not
    // stuck in the call.
    QTimer::singleShot(0, [&] { fired = true; });
    EXPECT_TRUE(wait_until([&] { return fired; }, std::chrono::seconds(2)));
    // Both rows are still there, as the table changes with the answer and not with the click.
    ASSERT_EQ(page->table(0)->rows().size(), 2);
    click(button(page->table(0)->rows()[0], "删除任务"));
    EXPECT_EQ(update_bodies().size(), 1u) << "the second call waits for the first";
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
    }
    opened.notify_all();
    ASSERT_TRUE(page->wait_calls(std::chrono::seconds(30)));
    // The observer refers to the mutex, the condition and the flag of this test, so it is removed
    // once both calls have ended.
    web.set_observer(nullptr);
    EXPECT_EQ(update_bodies(), (std::vector<std::string>{"uuid=got&status=4", "uuid=mine&status=5"}));
    ASSERT_TRUE(wait_until([&] { return page->table(0)->rows().isEmpty(); })) << "the tables follow the answer";
    ASSERT_EQ(page->table(1)->rows().size(), 2);
    // The own job comes first here too: "mine" went from 1 to 5 and reads as cancelled, "got" went
    // from 1 to 4 and reads as deleted.
    EXPECT_EQ(cells(page->table(1)->rows()[0]).at(1), QStringLiteral("任务取消"));
    EXPECT_EQ(cells(page->table(1)->rows()[1]).at(1), QStringLiteral("任务删除"));
    // Without a selected row nothing is sent.
    page->deletes_R();
    ASSERT_TRUE(page->wait_calls(std::chrono::seconds(30)));
    EXPECT_EQ(update_bodies().size(), 2u);
}

// The page remembers the uuid of a job it has handed over and does not offer it again until its
// status changes, whatever the reads in between bring.
TEST_F(HistoryPage, PrintHandsTheJobToThePrintThreadOnceUntilItsStatusChanges)
{
    const QString held = make_held_folder("20260101120000");
    web.state().add_spool(record("got", kSender, kOwn, 1, held));
    read_and_tick();
    C_Table_Button* print = button(page->table(0)->rows()[0], "进行打印");
    ASSERT_NE(print, nullptr);
    // A double click: press, release, double click, release.
    send_press(print);
    // A double click brings two releases, and a button acting on each release would print the job
    // twice.
    send_release(print);
    send_mouse(print, QEvent::MouseButtonDblClick);
    send_release(print);
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].uuid, QStringLiteral("got"));
    EXPECT_EQ(printed[0].file_path, held);
    EXPECT_TRUE(prompts.empty());

    // The rebuilt row no longer offers the job, even after another read that left it waiting.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The peer still holds status 1, so without the page's own list of printing jobs this read
    // would offer the job again.
    read_and_tick();
    C_Table_Button* again = button(page->table(0)->rows()[0], "正在打印");
    ASSERT_NE(again, nullptr);
    click(again);
    // Selecting the row and calling open_R is a second way to print, and it must keep to the same
    // rule as the button.
    page->table(0)->slot_clickIDrow(0);
    page->open_R();
    EXPECT_EQ(printed.size(), 1u);

    // Its status changes (printing failed); sent again it is offered again.
    PrintQueueModel change;
    change.uuid = "got";
    change.status = 3;
    ASSERT_TRUE(PrintQueueDataDriver::instance().spool_update_status(change));
    page->tick();
    // Status 3 ends the wait and takes the job off the list, which is why going back to 1 below
    // makes it printable once more.
    EXPECT_TRUE(page->jobs_printing().isEmpty());
    change.status = 1;
    ASSERT_TRUE(PrintQueueDataDriver::instance().spool_update_status(change));
    page->tick();
    click(button(page->table(0)->rows()[0], "进行打印"));
    EXPECT_EQ(printed.size(), 2u);
}

// A record comes from the web API and cannot decide alone what is printed. The page checks that
// the receiver and machine are its own and that the path is a job folder directly below the
// held-job folder; each case breaks one of these.
TEST_F(HistoryPage, JobsThatAreNotThisMachinesAreRefusedAndLeftAlone)
{
    const QString held = make_held_folder("20260101120000");
    QTemporaryDir outside;
    // It has a proper job name and an archive, so its place outside the held-job folder is all
    // that is wrong with it.
    const QString foreign = outside.path() + "/20260101120000";
    QDir().mkpath(foreign);
    write(foreign + "/printeimg.zip", "keep");
    QDir(held_root.path()).mkpath("notajob");
    // Both levels have proper job names, so this case fails on depth alone.
    QDir(held_root.path()).mkpath("20260101120001/20260101120002");
    // Name and place are right here, but the link leads outside; comparing the path's text would
    // not show it.
    QFile::link(foreign, held_root.path() + "/20260101120003");

    struct Case {
        const char* uuid;
        const char* accept_email;
        const char* accept_uuid;
        QString path;
    };
    // In "dotdot" the path begins with the good folder: the first ".." gives the held-job root,
    // the second the folder above it, and from there it goes down into the foreign job. The last
    // two cases use a good folder, so they must fail on the machine key or the receiver.
    const std::vector<Case> cases = {
        {"outside", kOwn, kOwnMachine, foreign},
        {"dotdot", kOwn, kOwnMachine, held + "/../../" + QFileInfo(outside.path()).fileName() + "/20260101120000"},
        {"link", kOwn, kOwnMachine, held_root.path() + "/20260101120003"},
        {"notajob", kOwn, kOwnMachine, held_root.path() + "/notajob"},
        {"deeper", kOwn, kOwnMachine, held_root.path() + "/20260101120001/20260101120002"},
        {"root", kOwn, kOwnMachine, held_root.path()},
        {"empty", kOwn, kOwnMachine, QString()},
        {"other machine", kOwn, "OTHERKEY", held},
        {"other user", "eve@x.com", kOwnMachine, held},
    };
    for (const Case& c : cases) {
        Json::Value r = record(c.uuid, kSender, c.accept_email, 1, c.path);
        r["accept_uuid"] = c.accept_uuid;
        // A wrong or hostile reply lists it among the jobs sent to amy.
        Json::Value reply(Json::objectValue);
        reply["status"] = 0;
        reply["accept"].append(r);
        web.script("spool/select/", testpeers::WebScript::reply(200, Json::writeString(Json::StreamWriterBuilder(), reply)));
        SCOPED_TRACE(c.uuid);
        prompts.clear();
        read_and_tick();
        ASSERT_EQ(page->table(0)->rows().size(), 1);
        // The button is offered even for these records; the refusal comes with the click, as one
        // prompt.
        click(button(page->table(0)->rows()[0], "进行打印"));
        ASSERT_EQ(prompts.size(), 1u);
        EXPECT_FALSE(prompts[0].text.isEmpty());
    }
    EXPECT_TRUE(printed.empty());
    // A refused job keeps its status on the server, and the archives checked below are neither
    // printed nor removed.
    EXPECT_TRUE(web.received("spool/update/").empty());
    EXPECT_EQ(read(foreign + "/printeimg.zip"), "keep");
    EXPECT_TRUE(QFileInfo::exists(held + "/printeimg.zip"));
}

TEST_F(HistoryPage, RecordsAreReadAgainEveryHalfHourAndWhenShownButNotWithinThreeSeconds)
{
    QDateTime now = QDateTime::currentDateTime();
    // The clock reads the local variable by reference, so time moves when the test assigns to now,
    // without real waiting.
    PrintQueueDataDriver::instance().set_clock([&now] { return now; });
    now = now.addSecs(60);
    // Exactly kTicksBetweenReads ticks pass without a read; the next one reads and sets the count
    // back to 0.
    for (int i = 0; i < PrintHistoryList::kTicksBetweenReads; ++i)
        page->tick();
    ASSERT_TRUE(page->wait_calls(std::chrono::seconds(30)));
    EXPECT_TRUE(web.received("spool/select/").empty());
    page->tick();
    EXPECT_EQ(page->tick_count(), 0);
    ASSERT_TRUE(page->wait_calls(std::chrono::seconds(30)));
    EXPECT_EQ(web.received("spool/select/").size(), 1u);

    // Shown again at once: the last read is not 3 seconds old.
    page->set_count_enough_to_refresh();
    // At exactly 3 seconds the last read still counts as fresh. The extra millisecond below makes
    // it 3.001 seconds old, and the read goes out.
    now = now.addSecs(3);
    page->tick();
    ASSERT_TRUE(page->wait_calls(std::chrono::seconds(30)));
    EXPECT_EQ(web.received("spool/select/").size(), 1u);
    page->set_count_enough_to_refresh();
    now = now.addMSecs(1);
    page->tick();
    ASSERT_TRUE(page->wait_calls(std::chrono::seconds(30)));
    EXPECT_EQ(web.received("spool/select/").size(), 2u);

    // The refresh button follows the same rule; a failed read counts as a read. The second click is worked
    // after the first read has ended, so it finds that read fresh.
    web.script("spool/select/", testpeers::WebScript::reply(200, R"({"status":1})"));
    // Ten seconds make the last read old enough, so the first click reads. The clock then stands
    // still, so the second finds a read 0 seconds old and sends nothing: 2 requests become 3.
    now = now.addSecs(10);
    click(page->refresh_button());
    click(page->refresh_button());
    ASSERT_TRUE(page->wait_calls(std::chrono::seconds(30)));
    EXPECT_EQ(web.received("spool/select/").size(), 3u);
}

TEST_F(HistoryPage, DeliveryPictureOpensTheSendersDetailsEachTime)
{
    web.state().add_spool(record("f2", kSender, kOwn, 2));
    read_and_tick();
    C_IconText* source = sender_cell(page->table(1)->rows()[0]);
    ASSERT_TRUE(has_delivery_picture(page->table(1)->rows()[0]));
    // The picture and the name beside it both open the details, and each release makes a new
    // dialog, so two are open.
    send_release(source->note_label());
    send_release(source->name_label());
    const QList<PrinterDeliverInfoFrom*> opened = dialogs();
    ASSERT_EQ(opened.size(), 2);
    PrinterDeliverInfoFrom* dialog = opened[0];
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->name_label()->text(), QStringLiteral("小波(bob@x.com)"));
    EXPECT_EQ(dialog->address_label()->text(), QStringLiteral("地址：北京市海淀区一号"));
    EXPECT_EQ(dialog->phone_label()->text(), QStringLiteral("电话：13800000000"));
    EXPECT_EQ(dialog->size(), QSize(380, 180));
    QPointer<PrinterDeliverInfoFrom> closing(dialog);
    dialog->ok_button()->click();
    // The closed dialog is destroyed through a deferred delete, which needs this call to run at
    // once; the QPointer then turns null while the other dialog stays open.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closing.isNull());
    EXPECT_EQ(dialogs().size(), 1);
}

TEST_F(HistoryPage, TabsSwitchTheTables)
{
    struct Case {
        int id;
        int shown;
        int selected_tab;
    };
    // The order of the cases counts. Id 2 selects the third tab with table 0 showing, and id 9,
    // which has no tab, leaves that as it was: table 0 and tab 2.
    for (const Case& c : {Case{1, 1, 1}, Case{0, 0, 0}, Case{2, 0, 2}, Case{9, 0, 2}}) {
        page->slot_selectpage(c.id);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(!page->table(i)->isHidden(), i == c.shown) << c.id << " table " << i;
            // A tab's state is 2 when selected and 0 otherwise, so each case also proves that the
            // tab chosen before was released.
            EXPECT_EQ(page->tab(i)->state(), i == c.selected_tab ? 2 : 0) << c.id << " tab " << i;
        }
    }
    EXPECT_TRUE(page->tab(2)->isHidden());
    // The loop ended with table 0 showing, so table 1 can be visible only through this click.
    click(page->tab(1));
    EXPECT_FALSE(page->table(1)->isHidden());
}

} // namespace
