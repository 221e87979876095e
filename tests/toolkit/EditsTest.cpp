#include "MouseEvents.h"
#include "qt/GbkCodec.h"
#include "toolkit/BrowserHook.h"
#include "toolkit/C_DKTextEdit.h"
#include "toolkit/C_FielBox.h"
#include "toolkit/C_Name_Edit.h"
#include "toolkit/C_QMenu.h"
#include "toolkit/C_QWidget.h"
#include "toolkit/My_button.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTimerEvent>
#include <gtest/gtest.h>

TEST(CNameEdit, SaveRefusesEmptyTooLongAndUnchangedNames)
{
    struct Case {
        QString typed;
        bool accepted;
    } cases[] = {
        {"", false},
        {QString(201, QChar(0x6253)), false},
        {"打印机A", false}, // the current name
        {QString(200, QChar(0x6253)), true},
        {"办公室打印机", true},
    };
    for (const Case& c : cases) {
        QWidget parent;
        C_Name_Edit editor(&parent);
        editor.set_name("打印机A");
        QSignalSpy renamed(&editor, &C_Name_Edit::signal_edit_name);
        editor.edit_button()->click();
        ASSERT_TRUE(editor.is_editing());
        EXPECT_EQ(editor.line_edit()->text(), "打印机A");
        EXPECT_FALSE(editor.save_button()->isHidden());
        editor.line_edit()->setText(c.typed);
        editor.save_button()->click();
        EXPECT_FALSE(editor.is_editing()) << c.typed.size();
        EXPECT_TRUE(editor.save_button()->isHidden());
        if (c.accepted) {
            ASSERT_EQ(renamed.count(), 1) << c.typed.size();
            EXPECT_EQ(renamed.at(0).at(0).toString(), "打印机A");
            EXPECT_EQ(renamed.at(0).at(1).toString(), c.typed);
            EXPECT_EQ(editor.name(), c.typed);
            EXPECT_FALSE(editor.spinner()->isHidden());
            EXPECT_EQ(editor.spinner()->current_frame(), 5);
        } else {
            EXPECT_EQ(renamed.count(), 0) << c.typed.size();
            EXPECT_EQ(editor.name(), "打印机A");
            EXPECT_TRUE(editor.spinner()->isHidden());
        }
    }
}

TEST(CNameEdit, CancelKeepsTheNameAndTheSpinnerTurnsOneToFive)
{
    QWidget parent;
    C_Name_Edit editor(&parent);
    editor.set_name("A");
    editor.slot_start_edit();
    editor.line_edit()->setText("B");
    editor.cancel_button()->click();
    EXPECT_FALSE(editor.is_editing());
    EXPECT_EQ(editor.name(), "A");
    EXPECT_EQ(editor.spinner_timer_id(), 0);

    editor.slot_start_edit();
    editor.line_edit()->setText("B");
    editor.slot_edit_printername();
    const int timer = editor.spinner_timer_id();
    ASSERT_NE(timer, 0);
    std::vector<int> frames;
    for (int i = 0; i < 7; ++i) {
        QTimerEvent tick(timer);
        QCoreApplication::sendEvent(&editor, &tick);
        frames.push_back(editor.spinner()->current_frame());
    }
    EXPECT_EQ(frames, (std::vector<int>{1, 2, 3, 4, 5, 1, 2}));
    editor.slot_start_edit();
    editor.line_edit()->setText("C");
    editor.slot_edit_printername();
    EXPECT_EQ(editor.spinner_timer_id(), timer) << "a second save does not add a second timer";
}

TEST(CDKTextEdit, CtrlReturnSendsAndReturnStartsANewLine)
{
    C_DKTextEdit edit;
    QSignalSpy sends(&edit, &C_DKTextEdit::triggerSignal);
    edit.setPlainText("你好");
    edit.moveCursor(QTextCursor::End);
    QTest::keyClick(&edit, Qt::Key_Return);
    EXPECT_EQ(edit.text(), "你好\n");
    EXPECT_EQ(sends.count(), 0);
    QTest::keyClick(&edit, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(&edit, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_EQ(sends.count(), 2);
    EXPECT_EQ(edit.text(), "你好\n");
    QTest::keyClick(&edit, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(edit.text(), "你好\n\n");
    EXPECT_EQ(sends.count(), 2);
}

TEST(CQAction, TriggerSendsItsValue)
{
    QObject owner;
    C_QAction action("文档", to_gbk("/home/u/文档"), &owner);
    std::vector<std::string> values;
    QObject::connect(&action, &C_QAction::triggered_signals, [&](std::string value) { values.push_back(value); });
    action.trigger();
    EXPECT_EQ(values, std::vector<std::string>{to_gbk("/home/u/文档")});
}

namespace {

struct BrowserSpy {
    std::vector<std::string> opened;
    BrowserSpy()
    {
        set_browser_opener([this](const std::string& path) { opened.push_back(path); });
    }
    ~BrowserSpy() { set_browser_opener(nullptr); }
};

// QMenu::exec runs its own loop: close the menu as soon as it shows, keeping what it listed.
QStringList click_drop_down(C_FielBox& segment)
{
    QStringList listed;
    // A timer of this call only: when no menu shows, it must not close the next test's menu.
    QTimer closer;
    closer.setSingleShot(true);
    QObject::connect(&closer, &QTimer::timeout, [&listed] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            for (QAction* action : static_cast<QMenu*>(popup)->actions())
                listed << action->text();
            popup->close();
        }
    });
    closer.start(0);
    send_press(segment.drop_down_part());
    return listed;
}

} // namespace

TEST(CFielBox, RootSegmentOpensNoMenuAndKeepsThePressedLookUntilLeft)
{
    C_FielBox segment(nullptr, to_gbk("我的电脑"));
    segment.set_path(to_gbk("我的电脑"));
    EXPECT_EQ(segment.name_label()->text(), "我的电脑");
    EXPECT_EQ(segment.maximumWidth(), 120);
    send_enter(segment.drop_down_part());
    EXPECT_EQ(segment.state(), 4);
    EXPECT_TRUE(click_drop_down(segment).isEmpty());
    EXPECT_EQ(segment.menu(), nullptr);
    EXPECT_FALSE(segment.menu_open());
    EXPECT_EQ(segment.state(), 5);
    send_leave(segment.drop_down_part());
    EXPECT_EQ(segment.state(), 1);

    segment.set_index(3);
    segment.set_index(5);
    EXPECT_EQ(segment.index(), 3);
}

TEST(CFielBox, MenuListsSubFoldersOnceAndOpensThem)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(QDir(root.path()).mkdir("文档"));
    ASSERT_TRUE(QDir(root.path()).mkdir("b"));
    QFile file(root.path() + "/c.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    BrowserSpy browser;
    C_FielBox segment(nullptr, to_gbk(QDir(root.path()).dirName()));
    segment.set_path(to_gbk(root.path()));
    EXPECT_EQ(click_drop_down(segment), QStringList({"b", "文档"}));
    ASSERT_NE(segment.menu(), nullptr);
    EXPECT_FALSE(segment.menu_open()) << "hiding the menu ends the open state";
    EXPECT_EQ(segment.state(), 1);

    C_QMenu* first_menu = segment.menu();
    ASSERT_TRUE(QDir(root.path()).mkdir("later"));
    EXPECT_EQ(click_drop_down(segment), QStringList({"b", "文档"})) << "the menu of the first click is reused";
    EXPECT_EQ(segment.menu(), first_menu);

    segment.menu()->actions().at(1)->trigger();
    send_press(segment.middle_part());
    ASSERT_EQ(browser.opened.size(), 2u);
    EXPECT_EQ(browser.opened[0], to_gbk(root.path() + "/文档"));
    EXPECT_EQ(browser.opened[1], to_gbk(root.path()));
}

TEST(CFielBox, EmptyFolderGivesAnEmptyMenu)
{
    QTemporaryDir root;
    C_FielBox segment(nullptr, "x");
    segment.set_path(to_gbk(root.path()));
    EXPECT_TRUE(click_drop_down(segment).isEmpty());
    ASSERT_NE(segment.menu(), nullptr);
    EXPECT_TRUE(segment.menu()->actions().isEmpty());
}
