/*
 * Builds spool records, reads back what a table row shows, and runs a history page against the web
 * test peer. A record added to the peer reaches the page in two steps: the queue driver reads the
 * spool, then a page tick rebuilds the rows from the driver. What the page does in return is
 * collected in the badges, printed and prompts vectors and in the requests the peer received. Row
 * pointers are good until the next rebuild, so tests fetch rows again after a tick that follows a
 * change.
 */
#pragma once
// The print history page signed in as amy on machine "AMYKEY01", with the web API test peer holding the spool
// records, bob as a friend with his delivery details, a held-job folder of its own, and hooks that record the
// badge and the jobs handed to the print thread. The page's own timer is stopped: tests tick it.

#include "../webdata/WebDataFixture.h"
#include "../toolkit/MouseEvents.h"
#include "support/RecordingShell.h"

#include "core/Prompts.h"
#include "printing/GroupDataDriver.h"
#include "printing/pages/PrintHistoryList.h"
#include "printing/pages/PrinterDeliverInfoFrom.h"
#include "qt/GbkCodec.h"
#include "toolkit/C_DKTable.h"
#include "toolkit/C_IconText.h"
#include "toolkit/C_TBar.h"
#include "toolkit/C_Table_Button.h"
#include "toolkit/C_Table_Row.h"
#include "toolkit/C_TextButton.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>

#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

namespace historytest {

constexpr const char* kOwn = "amy@x.com";
constexpr const char* kOwnMachine = "AMYKEY01";
constexpr const char* kSender = "bob@x.com";

// A spool record as the web API keeps it; a job for amy names her machine.
inline Json::Value record(const std::string& uuid, const std::string& from, const std::string& to, int status,
                          const QString& held_path = QString())
{
    Json::Value r(Json::objectValue);
    r["uuid"] = uuid;
    r["origin_email"] = from;
    r["accept_email"] = to;
    r["origin_uuid"] = from == kOwn ? std::string(kOwnMachine) : "K-" + from;
    r["accept_uuid"] = to == kOwn ? std::string(kOwnMachine) : "K-" + to;
    r["printer_name"] = "HP_LaserJet_1020";
    r["printer_uuid"] = "HP_LaserJet_1020";
    r["file_name"] = uuid + ".doc";
    r["file_path"] = held_path.toStdString();
    r["page_num"] = 3;
    r["print_time"] = "2026-12-01 09:00:00";
    r["create_at"] = "2026-12-01 08:00:00";
    r["status"] = status;
    r["status_time"] = "2026-12-01 10:00:00";
    r["file_client_path"] = "pages/" + uuid + ".doc";
    return r;
}

inline void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A fatal assertion needs a function returning void, and it leaves just this helper: the
    // calling test goes on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

inline QByteArray read(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so compare with known content to prove that a
    // file is still there.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the row's cells show: a label's text, an icon cell's name.
inline QStringList cells(C_Table_Row* row)
{
    QStringList out;
    // Each cell adds exactly one entry, with "?" for a cell that is neither kind, so positions in
    // the list match the columns.
    for (C_Table_Item* cell : row->cells()) {
        if (auto* icon = qobject_cast<C_IconText*>(cell->widget()))
            out << icon->name();
        else if (qobject_cast<QLabel*>(cell->widget()) != nullptr)
            out << cell->full_text();
        else
            out << QStringLiteral("?");
    }
    return out;
}

inline QStringList buttons(C_Table_Row* row)
{
    QStringList out;
    for (QWidget* action : row->actions()) {
        if (auto* button = qobject_cast<C_Table_Button*>(action))
            out << button->text();
    }
    return out;
}

// Gives null when the row has no action with exactly this text; click() turns that into a test
// failure.
inline C_Table_Button* button(C_Table_Row* row, const char* text)
{
    for (QWidget* action : row->actions()) {
        auto* found = qobject_cast<C_Table_Button*>(action);
        if (found != nullptr && found->text() == QString::fromUtf8(text))
            return found;
    }
    return nullptr;
}

inline C_IconText* sender_cell(C_Table_Row* row)
{
    // Index 3 is the source column of the finished table, table 1. In the waiting table the sender
    // stands at index 2 and the time at 3, so pass rows of table 1.
    return row->cells().size() > 3 ? qobject_cast<C_IconText*>(row->cells()[3]->widget()) : nullptr;
}

inline bool has_delivery_picture(C_Table_Row* row)
{
    C_IconText* cell = sender_cell(row);
    // The picture is recognised by its label being fixed at 32 by 32, with minimum and maximum
    // size both set.
    return cell != nullptr && cell->note_label()->minimumSize() == QSize(32, 32)
           && cell->note_label()->maximumSize() == QSize(32, 32);
}

inline void click(QWidget* widget)
{
    ASSERT_NE(widget, nullptr);
    send_click(widget);
}

class HistoryTest : public WebDataTest {
protected:
    // The base set-up comes first because the shell needs its net. The page comes last, so the
    // friend, the prompt responder and the shell are in place when it is built.
    void SetUp() override
    {
        WebDataTest::SetUp();
        ASSERT_TRUE(held_root.isValid());
        shell = std::make_unique<RecordingShell>(net.get());
        UserInformation_Model bob;
        bob.set_account(kSender);
        bob.set_nickname(to_gbk(QStringLiteral("小波")));
        bob.set_mobile("13800000000");
        // The page shows the department as the delivery address, so this field is what gives bob's
        // finished jobs their delivery picture.
        bob.set_department(to_gbk(QStringLiteral("北京市海淀区一号")));
        bob.set_state(1);
        net->lock_friend_list();
        net->friend_list().push_back(bob);
        net->unlock_friend_list();
        // Answers each prompt with true at once, so no test waits for a person, and keeps the
        // prompt for checking.
        set_prompt_responder([this](const Prompt& prompt) {
            prompts.push_back(prompt);
            return true;
        });
        page = std::make_unique<PrintHistoryList>(hooks(), nullptr);
        page->stop_timer();
    }
    void TearDown() override
    {
        // The page goes before the shell and net it was built on. Objects it left to deleteLater
        // are destroyed here, while those two still exist, and not at some later event loop.
        page.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        set_prompt_responder({});
        shell.reset();
        // The driver is shared by all tests, and a test's clock may refer to a local variable of
        // that test, so it must not stay set.
        PrintQueueDataDriver::instance().set_clock(nullptr);
        WebDataTest::TearDown();
    }

    // Called from SetUp and not from a constructor, so an override in a derived fixture takes
    // effect.
    virtual PrintHistoryList::Hooks hooks()
    {
        PrintHistoryList::Hooks made;
        made.set_badge = [this](int count) { badges.push_back(count); };
        made.print_held_job = [this](const PrintQueueModel& job) {
            printed.push_back(job);
            return true;
        };
        made.held_job_folder = [this] { return held_root.path(); };
        return made;
    }

    // A job folder below the held-job folder with its page archive.
    QString make_held_folder(const QString& name)
    {
        // Tests pass a name of 14 digits, such as 20260101120000; a folder called "notajob" is
        // refused by the page.
        const QString folder = held_root.path() + "/" + name;
        QDir().mkpath(folder);
        write(folder + "/printeimg.zip", "zip");
        return folder;
    }

    void read_and_tick()
    {
        // The read alone leaves the tables as they are, and a tick without new records does too,
        // so both are needed. If the read fails the tick is skipped.
        ASSERT_TRUE(PrintQueueDataDriver::instance().spool_select());
        page->tick();
    }

    std::vector<std::string> update_bodies()
    {
        std::vector<std::string> out;
        // Bodies come in the order the peer received them, for example "uuid=got&status=4", so
        // tests can check the order of calls too.
        for (const testpeers::WebRequest& request : web.received("spool/update/"))
            out.push_back(request.body);
        return out;
    }

    QList<PrinterDeliverInfoFrom*> dialogs() const
    {
        QList<PrinterDeliverInfoFrom*> open;
        // Finds dialogs parented below the page; one that is closed but not yet deleted is hidden
        // and left out.
        for (PrinterDeliverInfoFrom* dialog : page->findChildren<PrinterDeliverInfoFrom*>()) {
            if (dialog->isVisible())
                open << dialog;
        }
        return open;
    }

    QTemporaryDir held_root;
    std::unique_ptr<RecordingShell> shell;
    std::unique_ptr<PrintHistoryList> page;
    std::vector<int> badges;
    std::vector<PrintQueueModel> printed;
    std::vector<Prompt> prompts;
};

} // namespace historytest
