// A held job of the print road, released from the print history page through the peer engine's own print
// thread onto a private cupsd's queue: the job reaches the queue once and its spool record turns 2. Needs root
// and cupsd (skips otherwise; the page's own tests cover the road up to the print thread).

#include "../toolkit/MouseEvents.h"
#include "PrintFixture.h"
#include "../support/PrivateCupsd.h"
#include "support/RecordingShell.h"

#include "printing/pages/PrintHistoryList.h"
#include "toolkit/C_DKTable.h"
#include "toolkit/C_Table_Button.h"
#include "toolkit/C_Table_Row.h"

#include <QRegularExpression>

using namespace printfixture;

namespace {

const char* const kQueueKey = "Local_Raw_Printer";

class HeldJobOnCups : public PrintRoad {
protected:
    void SetUp() override
    {
        if (!cupstest::PrivateCupsd::possible())
            GTEST_SKIP() << cupstest::PrivateCupsd::why_not();
        PrintRoad::SetUp();
        std::string error;
        ASSERT_TRUE(cups.start(error)) << error;
        set_printing(std::make_shared<CupsPrinting>(cups.socket, 5000));
        net->share_print_list().front().set_printer_name(kQueueKey);
    }

    // As the main window wires the page to its engine.
    PrintHistoryList::Hooks engine_hooks()
    {
        PrintHistoryList::Hooks hooks;
        hooks.print_held_job = [this](const PrintQueueModel& job) {
            engine->start_print_job_thread(job);
            return true;
        };
        hooks.held_job_folder = [this] { return engine->job_root(); };
        return hooks;
    }

    int spool_status(const std::string& uuid)
    {
        for (const Json::Value& record : web.state().spool()) {
            if (record["uuid"].asString() == uuid)
                return record["status"].asInt();
        }
        return -1;
    }

    cupstest::PrivateCupsd cups;
};

C_Table_Button* print_button(C_Table_Row* row)
{
    for (QWidget* action : row->actions()) {
        auto* button = qobject_cast<C_Table_Button*>(action);
        if (button != nullptr && button->text() == QStringLiteral("进行打印"))
            return button;
    }
    return nullptr;
}

} // namespace

TEST_F(HeldJobOnCups, HeldJobPrintedFromThePageReachesTheQueueAndTurnsTwo)
{
    Job job;
    job.sender = "browse@x.com";
    job.printer = kQueueKey;
    job.spool_id = "fedcba9876543210fedcba9876543210";
    // The sender's record of the job names the queue's printer.
    PrintQueueModel sent;
    sent.from_std_fields(job.spool_id, job.sender, "owner@x.com", "2222", "ABCDEF012345678", kQueueKey, kQueueKey,
                         "report.doc", job.name, job.pages);
    ASSERT_TRUE(PrintQueueDataDriver::instance().spool_add(sent));
    const std::string zip = page_zip("pages", {bmp(60, 80, Qt::gray), bmp(60, 80, Qt::black)});
    auto log = send_job(job, archive_blocks(zip));
    ASSERT_EQ(log->sent, (std::vector<std::string>{"duvrekok", "0*", "over"}));
    EXPECT_EQ(spool_status(job.spool_id), 1) << "held, not printed";

    RecordingShell shell(net.get());
    PrintHistoryList page(engine_hooks(), nullptr);
    page.stop_timer();
    ASSERT_TRUE(PrintQueueDataDriver::instance().spool_select());
    page.tick();
    // The fixture's own record waits too, without a folder.
    C_Table_Row* held = nullptr;
    for (C_Table_Row* row : page.table(0)->rows()) {
        if (row->print_job().uuid == QString::fromStdString(job.spool_id))
            held = row;
    }
    ASSERT_NE(held, nullptr);
    const QString folder = held->print_job().file_path;
    ASSERT_TRUE(QFileInfo(folder).isDir());
    C_Table_Button* print = print_button(held);
    ASSERT_NE(print, nullptr);
    send_press(print);
    send_release(print);
    send_mouse(print, QEvent::MouseButtonDblClick);
    send_release(print);
    ASSERT_TRUE(wait_engine_idle());

    std::string args;
    std::string document;
    ASSERT_TRUE(cups.wait_for_document(args, document))
        << cupstest::read_all(cups.root + "/log/error_log") << "\nstatus " << spool_status(job.spool_id);
    const QString info = QString::fromStdString(cupstest::run("pdfinfo " + document));
    const QRegularExpressionMatch pages = QRegularExpression("Pages:\\s+(\\d+)").match(info);
    ASSERT_TRUE(pages.hasMatch()) << info.toStdString();
    EXPECT_EQ(pages.captured(1).toInt(), 2);
    EXPECT_EQ(cupstest::run("ls " + cups.root + "/out/ | grep -c '\\.done$'"), "1\n") << "printed once";
    EXPECT_EQ(spool_status(job.spool_id), 2);
    EXPECT_FALSE(QFileInfo::exists(folder));

    page.tick();
    ASSERT_EQ(page.table(0)->rows().size(), 1);
    EXPECT_NE(page.table(0)->rows()[0]->print_job().uuid, QString::fromStdString(job.spool_id));
    ASSERT_EQ(page.table(1)->rows().size(), 1);
    EXPECT_EQ(page.table(1)->rows()[0]->print_job().status, 2);
}
