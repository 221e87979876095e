// The group printers' verification dialogs: the owner's setting, the member's answer, and the owner's request list
// on the notice page, each through the verification data driver to the web API test peer (see the group printer
// fixture: amy 1001 owns the printers, bob 2002 is a member of her group 5).

#include "GroupPrinterFixture.h"

#include "sharing/pages/PrinterVerificationFrom_TableView.h"
#include "printing/pages/DialogWorkers.h"
#include "printing/pages/PrinterVerificationRequestFrom.h"
#include "printing/pages/PrinterVerificationSettingFrom.h"
#include "sharing/pages/VL_Notice_Centre.h"
#include "toolkit/My_button.h"
#include "toolkit/My_button_Style_A.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace {

// Dialogs here save on worker threads and delete themselves on closing. Tests therefore hold them
// through QPointer and wait for the workers before reading what was sent.
class VerificationDialogs : public GroupPrinterTest {
protected:
    void TearDown() override
    {
        // The dialogs' workers, the decisions and the table fills must all have ended before the
        // page is deleted and the base fixture takes the web API peer away, since they use both.
        EXPECT_TRUE(wait_until([] { return printer_dialogs::workers_running() == 0; }));
        if (notice_page)
            wait_until([&] { return notice_page->decisions_running() == 0 && notice_page->table()->fills_running() == 0; });
        notice_page.reset();
        GroupPrinterTest::TearDown();
    }

    // Waits until the dialog has deleted itself (it does when it closes).
    template <class Dialog>
    bool gone(QPointer<Dialog>& dialog)
    {
        // A dialog closed with WA_DeleteOnClose is deleted by a deferred event, which ordinary
        // event processing from a test may leave waiting. The wait therefore runs those deletions
        // too. The QPointer turns null when the dialog is destroyed.
        return wait_until([&] { return dialog.isNull(); }, std::chrono::seconds(60), WaitEvents::run_and_delete);
    }

    // Stays null in the tests that need no notice page; TearDown checks for that.
    std::unique_ptr<VL_Notice_Centre> notice_page;
};

// Takes the question as Qt text and stores it as GBK, the form the model holds. An auth of 1 asks
// for an answer, 0 does not, and -1 is a setting that was not read yet.
PrinterIssueModel issue(int auth, const QString& question)
{
    PrinterIssueModel made;
    made.set_auth(auth);
    made.set_issue(to_gbk(question));
    return made;
}

TEST_F(VerificationDialogs, SwitchingTheModeKeepsTheQuestion)
{
    std::vector<PrinterIssueModel> sent;
    // Runs on the dialog's worker. The vector has no lock, so it is read after workers_running()
    // has gone down to 0.
    auto save = [&sent](PrinterIssueModel m) {
        sent.push_back(m);
        return true;
    };
    PrinterVerificationSettingFrom dialog(0, 330, 315, nullptr, save);
    // The dialog is a local variable. If closing it also deleted it, it would be destroyed twice.
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    dialog.set_issue(issue(1, QStringLiteral("你是谁？")));
    EXPECT_TRUE(dialog.need_verify());
    // State 2 marks the chosen button and 1 the other one.
    EXPECT_EQ(dialog.no_verify_button()->state(), 1);
    EXPECT_EQ(dialog.need_verify_button()->state(), 2);
    EXPECT_TRUE(dialog.question_editor()->isEnabled());
    EXPECT_EQ(dialog.question_editor()->text(), QStringLiteral("你是谁？"));

    // The editor is emptied and disabled, but the dialog keeps the question aside and puts it back
    // when verification is chosen again.
    dialog.no_verify_button()->click();
    EXPECT_FALSE(dialog.need_verify());
    EXPECT_EQ(dialog.no_verify_button()->state(), 2);
    EXPECT_FALSE(dialog.question_editor()->isEnabled());
    EXPECT_TRUE(dialog.question_editor()->text().isEmpty());
    EXPECT_EQ(dialog.issue().auth(), 0);

    dialog.need_verify_button()->click();
    EXPECT_EQ(dialog.question_editor()->text(), QStringLiteral("你是谁？"));
    EXPECT_EQ(dialog.issue().auth(), 1);
    // An edit survives a trip to "无需验证" too.
    dialog.question_editor()->setText(QStringLiteral("暗号？"));
    dialog.Slot_set_no_verify();
    dialog.Slot_set_need_verify();
    EXPECT_EQ(dialog.question_editor()->text(), QStringLiteral("暗号？"));

    // Saved without verification: auth 0 and no question.
    dialog.Slot_set_no_verify();
    dialog.save_button()->click();
    ASSERT_TRUE(wait_until([] { return printer_dialogs::workers_running() == 0; }));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].auth(), 0);
    // The question kept aside must not be sent along when no verification is wanted.
    EXPECT_EQ(sent[0].issue(), "");
    EXPECT_FALSE(dialog.isVisible());
}

// The owner's setting dialog has air: nothing touches the content's edges, each choice button sits right beside its
// text, and the save and cancel buttons stand apart.
TEST_F(VerificationDialogs, TheSettingDialogKeepsItsControlsApart)
{
    PrinterVerificationSettingFrom dialog(0, 330, 315, nullptr, [](PrinterIssueModel) { return true; });
    dialog.set_issue(issue(1, QStringLiteral("我们部门的暗号是什么？")));
    dialog.show();
    // Lets the layout settle; positions read straight after show() might not be final.
    QCoreApplication::processEvents();
    QWidget* content = dialog.content;
    // Controls can sit in nested widgets, so their positions are converted to those of the content
    // before they are compared.
    const auto in_content = [content](const QWidget* w) {
        return QRect(w->mapTo(content, QPoint(0, 0)), w->size());
    };
    // Eight pixels are kept free on the left, the right and the bottom, none at the top. A content
    // of 300 by 200 leaves x from 8 to 291 and y from 0 to 191.
    const QRect inside = content->rect().adjusted(8, 0, -8, -8);
    QList<QWidget*> controls;
    // Hidden labels are left out, as their geometry need not mean anything.
    for (QLabel* label : content->findChildren<QLabel*>())
        if (label->isVisible())
            controls << label;
    controls << dialog.question_editor();
    for (QWidget* control : controls) {
        // A label's text, not its whole cell, must keep off the edges.
        QRect used = in_content(control);
        // A text label in a cell 300 wide whose text needs 120 is measured as 120, counted from
        // the left. The minimum keeps a narrower cell as it is, and a label with a picture counts
        // with its full cell.
        if (auto* label = qobject_cast<QLabel*>(control); label != nullptr && label->pixmap(Qt::ReturnByValue).isNull()
            && !label->text().isEmpty())
            used.setWidth(std::min(used.width(), label->sizeHint().width()));
        EXPECT_TRUE(inside.contains(used)) << control->metaObject()->className() << " at " << used.x() << ","
                                           << used.y() << " " << used.width() << "x" << used.height();
    }
    const struct {
        QWidget* button;
        const char* text;
    } choices[] = {{dialog.no_verify_button(), "无需验证"}, {dialog.need_verify_button(), "需要回答问题并由我审核"}};
    for (const auto& choice : choices) {
        QLabel* text = nullptr;
        // The label is found by its exact text, so a change of wording in the dialog has to be
        // made in the table above as well.
        for (QLabel* label : content->findChildren<QLabel*>())
            if (label->text() == QString::fromUtf8(choice.text))
                text = label;
        ASSERT_NE(text, nullptr) << choice.text;
        const QRect button = in_content(choice.button);
        const QRect label = in_content(text);
        // right() is the last pixel inside the rectangle, so the difference is one more than the
        // free space. A button ending at 27 and a text starting at 32 give 5, with 4 pixels
        // between them.
        EXPECT_GE(label.left() - button.right(), 4) << choice.text;
        EXPECT_LE(label.left() - button.right(), 12) << choice.text;
        EXPECT_LE(std::abs(label.center().y() - button.center().y()), 2) << choice.text;
    }
    const QRect save = in_content(dialog.save_button());
    const QRect cancel = in_content(dialog.cancel_button());
    EXPECT_GE(cancel.left() - save.right(), 8) << "save ends at " << save.right() << ", cancel starts at "
                                                << cancel.left();
    EXPECT_TRUE(inside.contains(save) && inside.contains(cancel));
}

TEST_F(VerificationDialogs, TheSettingReachesTheWebApiAndTheDialogGoesAway)
{
    struct Case {
        PrinterIssueModel given;
        bool choose_question;
        const char* auth;
        QString question;
    };
    // A setting never read (-1) shows and saves as "无需验证".
    for (const Case& c : std::vector<Case>{{issue(-1, QString()), false, "0", QString()},
                                           {issue(0, QStringLiteral("a & b = c")), true, "1", QStringLiteral("a & b = c")}}) {
        SCOPED_TRACE(c.auth);
        web.clear();
        // No save function is passed this time, so the dialog's own way to the web API is used.
        QPointer<PrinterVerificationSettingFrom> dialog = new PrinterVerificationSettingFrom(0, 330, 315);
        dialog->set_title(QStringLiteral("验证设置："));
        dialog->set_issue(c.given);
        dialog->show();
        // Both cases start without verification, also the second, whose question is already filled
        // in. It shows up when the button is clicked and is then saved with auth 1. Its & and =
        // are separators in a form, so they must arrive escaped and come out unchanged.
        EXPECT_FALSE(dialog->need_verify());
        if (c.choose_question)
            dialog->need_verify_button()->click();
        dialog->save_button()->click();
        ASSERT_TRUE(gone(dialog)) << "closed and deleted whatever the web API answers";
        ASSERT_TRUE(wait_until([] { return printer_dialogs::workers_running() == 0; }));
        const auto saved = forms("account/my_issue");
        // More than one request is accepted; the first is the one compared.
        ASSERT_GE(saved.size(), 1u);
        EXPECT_EQ(saved[0].at("flag"), "2");
        EXPECT_EQ(saved[0].at("uid"), "1001");
        EXPECT_EQ(saved[0].at("auth"), c.auth);
        EXPECT_EQ(QString::fromStdString(saved[0].at("issue")), c.question);
    }
}

TEST_F(VerificationDialogs, TheAnswerDialogShowsTheQuestionAndSendsADefaultAnswer)
{
    // Each answer goes out on a worker of its own: they may arrive in either order.
    std::mutex sent_lock;
    std::multiset<std::pair<std::string, std::string>> sent;
    // Called from the workers, hence the lock. Returning false plays a refused answer, and the
    // dialog must close all the same.
    auto go = [&](const std::string& puid, const std::string& answer) {
        std::lock_guard<std::mutex> hold(sent_lock);
        sent.emplace(puid, answer);
        return false;
    };
    PrinterRowData printer;
    printer.kind = 4;
    printer.publisher_id = "1001";
    // Without a question the label is hidden. The second one contains tags to show that a question
    // written by somebody else appears letter for letter and is not taken as rich text.
    for (const QString& question : {QString(), QStringLiteral("<b>暗号？</b>")}) {
        printer.question = to_gbk(question);
        QPointer<PrinterVerificationRequestFrom> dialog = new PrinterVerificationRequestFrom(0, 330, 260, nullptr, go);
        dialog->set_printer(printer);
        dialog->show();
        EXPECT_EQ(dialog->question_label()->isVisible(), !question.isEmpty());
        EXPECT_EQ(dialog->question_label()->text(), question);
        EXPECT_EQ(dialog->question_label()->textFormat(), Qt::PlainText);
        if (!question.isEmpty())
            dialog->answer_editor()->setText(QStringLiteral("芝麻开门"));
        // In the first round the answer was left empty, so the default sentence goes out.
        dialog->save_button()->click();
        ASSERT_TRUE(gone(dialog)) << "closed even though the answer was refused";
    }
    // The workers write into local variables of this test, so they must be done before the set is
    // read and before the test returns.
    ASSERT_TRUE(wait_until([] { return printer_dialogs::workers_running() == 0; }));
    const std::multiset<std::pair<std::string, std::string>> expected{
        {"1001", to_gbk(QStringLiteral("你好，请通过我的验证请求，谢谢!"))}, {"1001", to_gbk(QStringLiteral("芝麻开门"))}};
    EXPECT_EQ(sent, expected);
}

TEST_F(VerificationDialogs, AMembersAnswerReachesTheOwnersListAndHisDecisionComesBack)
{
    // The owner's question has to exist first. After that the standing of bob with amy is followed
    // through: 0 once he has answered, 1 once she has agreed.
    web.state().set_issue("1001", 1, to_gbk(QStringLiteral("暗号？")));
    // Bob answers amy's question with the default text.
    sign_in_as("bob@x.com", "BOBKEY01", "2002");
    PrinterRowData printer;
    printer.publisher_id = "1001";
    printer.question = to_gbk(QStringLiteral("暗号？"));
    // Without an answer function the dialog sends through the verification driver, so the request
    // really reaches the peer.
    QPointer<PrinterVerificationRequestFrom> answer = new PrinterVerificationRequestFrom(0, 330, 260);
    answer->set_printer(printer);
    answer->save_button()->click();
    ASSERT_TRUE(gone(answer));
    ASSERT_TRUE(wait_until([] { return printer_dialogs::workers_running() == 0; }));
    ASSERT_EQ(forms("group/go_auth").size(), 1u);
    EXPECT_EQ(QString::fromStdString(forms("group/go_auth")[0].at("answer")),
              QStringLiteral("你好，请通过我的验证请求，谢谢!"));
    EXPECT_EQ(web.state().standing("1001", "2002"), 0);

    // Amy's notice page lists the request; the footer learns the count.
    sign_in_as("amy@x.com", "AMYKEY01", "1001");
    // The driver must hold the current list before the page is asked to show it.
    ASSERT_TRUE(verification->fetch_auth_list());
    notice_page = std::make_unique<VL_Notice_Centre>(nullptr);
    // Attached before the first fill, so that its count is caught.
    QSignalSpy counts(notice_page->table(), &PrinterVerificationFrom_TableView::signal_request_count);
    // Reading rows takes three steps: wait until the fill worker has ended, hand its posted result
    // to the table, then wait until the table has taken it in. Left out, the rows of the fill
    // before could be returned.
    auto rows = [&] {
        PrinterVerificationFrom_TableView* table = notice_page->table();
        wait_until([&] { return table->fills_running() == 0; });
        QCoreApplication::sendPostedEvents(table);
        wait_until([&] { return !table->fill_pending(); });
        return table->request_rows();
    };
    notice_page->reload_notices();
    auto shown = rows();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0]->name_label()->text(), QStringLiteral("Bob(bob@x.com)"));
    EXPECT_EQ(shown[0]->answer_label()->text(), QStringLiteral("你好，请通过我的验证请求，谢谢!"));
    ASSERT_FALSE(counts.isEmpty());
    EXPECT_EQ(counts.last().at(0).toInt(), 1);

    // "同意": saving, then saved, and the list read again (now empty, so the footer's button hides).
    shown[0]->agree_button()->click();
    // The text is set by the click itself, before any reply, so it can be checked without waiting.
    EXPECT_EQ(notice_page->status_label()->text(), QStringLiteral("保存中..."));
    ASSERT_TRUE(wait_until([&] { return notice_page->status_label()->text() == QStringLiteral("保存成功."); }));
    EXPECT_EQ(web.state().standing("1001", "2002"), 1);
    const auto decisions = forms("group/deal_auth");
    ASSERT_EQ(decisions.size(), 1u);
    EXPECT_EQ(decisions[0].at("verify"), "1");
    // The decision starts a new fill, and rows() waits for it. An empty list also has to report a
    // count of 0.
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_EQ(counts.last().at(0).toInt(), 0);
    // Bob's client hears of the decision.
    EXPECT_NE(std::find(notices.begin(), notices.end(), Notice{"bob@x.com", "GROUP_PRINTER,20"}), notices.end());
}

TEST_F(VerificationDialogs, ARefusedDecisionIsShownAndTheListStays)
{
    web.state().set_issue("1001", 1, "q");
    sign_in_as("bob@x.com", "BOBKEY01", "2002");
    // Goes straight to the driver, as the answer dialog has its own test above.
    ASSERT_TRUE(verification->go_auth("1001", "hi"));
    sign_in_as("amy@x.com", "AMYKEY01", "1001");
    ASSERT_TRUE(verification->fetch_auth_list());
    notice_page = std::make_unique<VL_Notice_Centre>(nullptr);
    // The request itself succeeds with 200 and the refusal is in the body, so the page must judge
    // by the status there and not by the HTTP code alone.
    web.script("group/deal_auth", testpeers::WebScript::reply(200, R"({"status":0})"));
    notice_page->slot_save("2002", 2);
    EXPECT_EQ(notice_page->status_label()->text(), QStringLiteral("保存中..."));
    ASSERT_TRUE(wait_until([&] { return notice_page->status_label()->text() == QStringLiteral("保存失败."); }));
    // The table is filled again all the same, with the request still there.
    PrinterVerificationFrom_TableView* table = notice_page->table();
    // The new fill may end later than the status text changes, so the table is polled until no
    // fill is running or pending and the one request is back.
    ASSERT_TRUE(wait_until([&] {
        QCoreApplication::sendPostedEvents(table);
        return table->fills_running() == 0 && !table->fill_pending() && table->request_rows().size() == 1;
    }));
}

} // namespace
