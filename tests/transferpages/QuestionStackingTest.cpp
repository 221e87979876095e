// The auto-sync question on a real desktop (Xvfb with openbox): it opens over the window the user started the
// transfer from, also after an overwrite prompt, and leaves that window in front of the main window, whose
// transfer records page asks it. Boxes open over a freshly shown window, where it really is.

#include "common/SettingsFixture.h"
#include "core/WindowPlacement.h"
#include "core/network/ManageNetObj.h"
#include "messaging/chat/DK_Chitchat_From.h"
#include "sharing/browser/ShareFilebrowse.h"
#include "sharing/transfers/DK_FTPList.h"
#include "sharing/transfers/TransferStarter.h"
#include "storehouse/AutoSyncSettingFrom.h"
#include "toolkit/DK_From_A.h"
#include "../support/WaitUntil.h"
#include "../support/WindowManagerScreen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

namespace {

WindowManagerScreen* screen = nullptr;

class QuestionStacking : public DataFolderTest {
protected:
    void SetUp() override
    {
        if (screen == nullptr || !screen->available())
            GTEST_SKIP() << "needs an X server with a window manager: "
                         << (screen != nullptr ? screen->why() : std::string("not started"));
        DataFolderTest::SetUp();
    }

    // Where the window manager stacks the window, 0 at the bottom; -1 when it does not manage it.
    static int level(const QWidget* window)
    {
        const std::vector<std::uint32_t> order = screen->stacking();
        const auto found = std::find(order.begin(), order.end(), static_cast<std::uint32_t>(window->winId()));
        return found == order.end() ? -1 : static_cast<int>(found - order.begin());
    }
    static bool above(const QWidget* upper, const QWidget* lower)
    {
        const int up = level(upper);
        const int down = level(lower);
        return up >= 0 && down >= 0 && up > down;
    }
    static std::string order_text(const std::vector<std::pair<const char*, const QWidget*>>& named)
    {
        std::ostringstream out;
        out << "bottom to top:";
        for (std::uint32_t id : screen->stacking()) {
            const char* name = "other";
            for (const auto& [text, window] : named)
                if (window != nullptr && static_cast<std::uint32_t>(window->winId()) == id)
                    name = text;
            out << " " << name;
        }
        return out.str();
    }
};

// Where the window's content really is on the screen, as the X server has it.
QPoint screen_origin(const QWidget* window)
{
    int x = -1;
    int y = -1;
    screen->screen_origin(static_cast<std::uint32_t>(window->winId()), x, y);
    return QPoint(x, y);
}

// Answers the message box a step opens, as a user does: once the box has the focus, with its OK button.
// Records where the box was; a box that never takes the focus is answered after a minute all the same.
struct BoxAnswerer {
    QTimer timer;
    QElapsedTimer waited;
    QRect frame;
    bool had_focus = false;
    bool answered = false;

    // settled: what the box's frame must show before it is answered; a loaded window manager may frame it late.
    explicit BoxAnswerer(std::function<bool(const QRect&)> settled = nullptr)
    {
        QObject::connect(&timer, &QTimer::timeout, [this, settled] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible())
                return;
            had_focus = QApplication::activeWindow() == box;
            const bool ready = had_focus && (!settled || settled(box->frameGeometry()));
            if (!ready && waited.elapsed() < 60000)
                return;
            frame = box->frameGeometry();
            answered = true;
            timer.stop();
            box->button(QMessageBox::Ok)->click();
        });
        waited.start();
        timer.start(10);
    }
};

// A small box of the program's own kind.
class SmallBox : public DK_From_A {
public:
    explicit SmallBox(QWidget* parent)
        : DK_From_A(300, 160, parent)
    {
        build_content();
    }
    void build_content() override {}
};

AutoSyncSettingFrom* shown_question()
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* question = qobject_cast<AutoSyncSettingFrom*>(window); question != nullptr && question->isVisible())
            return question;
    return nullptr;
}

} // namespace

TEST_F(QuestionStacking, TheQuestionOpensOverTheChatWindowAndTheMainWindowStaysBehindIt)
{
    ManageNetObj net{ManageNetObj::Services{}};
    // The main window with the transfer records page inside it, as the program has them.
    QWidget main_window;
    main_window.setGeometry(60, 60, 900, 620);
    DK_FTPList::Hooks hooks;
    hooks.start_rerun = [] {};
    auto* page = new DK_FTPList(&net, hooks, &main_window);
    main_window.show();
    ASSERT_TRUE(wait_until([&] { return level(&main_window) >= 0; })) << order_text({{"main", &main_window}});

    // A chat window, where the user started the download: a frameless dialog owned by the hidden chat manager.
    QWidget chat_manager;
    auto* chat = new QWidget(&chat_manager, Qt::Dialog | Qt::FramelessWindowHint);
    chat->setGeometry(400, 200, 520, 420);
    chat->show();
    chat->activateWindow();
    const std::vector<std::pair<const char*, const QWidget*>> named = {{"main", &main_window}, {"chat", chat}};
    ASSERT_TRUE(wait_until([&] { return above(chat, &main_window) && QApplication::activeWindow() == chat; }))
        << order_text(named);

    std::atomic<int> result{-1};
    std::thread worker([&] { result = page->starter()->ask_auto_sync(); });
    QPointer<AutoSyncSettingFrom> question;
    const bool shown = wait_until([&] {
        question = shown_question();
        return question != nullptr && level(question) >= 0;
    });
    std::vector<std::pair<const char*, const QWidget*>> all = named;
    all.emplace_back("question", question.data());
    if (shown) {
        // The manager has stacked the question: whatever it raised with it is raised by now.
        EXPECT_TRUE(above(question, chat)) << order_text(all);
        EXPECT_TRUE(above(chat, &main_window)) << "the main window came over the chat window: " << order_text(all);
        EXPECT_LE((question->frameGeometry().center() - chat->frameGeometry().center()).manhattanLength(), 2)
            << "not over the chat window";
        question->yes_button()->click();
    }
    worker.join();
    ASSERT_TRUE(shown) << "the question was not shown: " << order_text(all);
    EXPECT_EQ(result.load(), 1) << "the answer did not reach the page's starter";
    EXPECT_TRUE(wait_until([&] { return question.isNull(); }, std::chrono::seconds(60), WaitEvents::run_and_delete));
    EXPECT_TRUE(above(chat, &main_window)) << "after the answer: " << order_text(named);
}

TEST_F(QuestionStacking, AfterAnOverwritePromptTheQuestionStillOpensOverTheShareWindow)
{
    ManageNetObj net{ManageNetObj::Services{}};
    QWidget main_window;
    main_window.setGeometry(60, 60, 900, 620);
    std::atomic<bool> handed_over{false};
    std::atomic<bool> asked{false};
    DK_FTPList::Hooks hooks;
    hooks.start_rerun = [] {};
    hooks.answer_pause = [&asked](int milliseconds) {
        asked = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    };
    hooks.start_job = [&handed_over](const VL_File_Transfer_Data&, const std::string&) {
        handed_over = true;
        return true;
    };
    auto* page = new DK_FTPList(&net, hooks, &main_window);
    main_window.show();
    ASSERT_TRUE(wait_until([&] { return level(&main_window) >= 0; })) << order_text({{"main", &main_window}});

    // The share window, whose browser lists a file of the name the user drops in: it asks before overwriting.
    DK_Chitchat_From share;
    ShareFilebrowse* browser = share.share_browser();
    DK_Files listed;
    listed.set_name("x.txt");
    listed.set_path("/srv/docs/x.txt");
    listed.set_type_text("TXT");
    browser->entries = {listed};
    browser->current_path = QStringLiteral("/srv/docs");
    ShareFilebrowse::Hooks browser_hooks = browser->hooks();
    // As in the program, where the share window's start reaches the page through the main window, the job's
    // worker puts its question before the event loop runs again: by then the prompt has gone and the share
    // window has not been given the focus back yet.
    browser_hooks.start_transfer = [page, &asked](const VL_File_Transfer_Data& job, bool) {
        page->starter()->start(job);
        EXPECT_TRUE(wait_until([&] { return asked.load(); }, std::chrono::seconds(60), WaitEvents::skip));
    };
    browser->set_hooks(browser_hooks);
    share.show();
    share.activateWindow();
    const std::vector<std::pair<const char*, const QWidget*>> named = {{"main", &main_window}, {"share", &share}};
    ASSERT_TRUE(wait_until([&] { return above(&share, &main_window) && QApplication::activeWindow() == &share; }))
        << order_text(named);

    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    QFile dropped(local.filePath(QStringLiteral("x.txt")));
    ASSERT_TRUE(dropped.open(QIODevice::WriteOnly));
    dropped.close();
    BoxAnswerer answerer;
    browser->slot_move_file(dropped.fileName());
    ASSERT_TRUE(answerer.answered) << "no overwrite prompt";
    EXPECT_TRUE(answerer.had_focus) << "the prompt never took the focus, as it does on a desktop";

    QPointer<AutoSyncSettingFrom> question;
    const bool shown = wait_until([&] {
        question = shown_question();
        return question != nullptr && level(question) >= 0;
    });
    std::vector<std::pair<const char*, const QWidget*>> all = named;
    all.emplace_back("question", question.data());
    if (shown) {
        EXPECT_TRUE(above(question, &share)) << order_text(all);
        EXPECT_TRUE(above(&share, &main_window)) << "the main window came over the share window: " << order_text(all);
        EXPECT_EQ(question->parentWidget(), &share) << "the question is not the share window's";
        question->no_button()->click();
    }
    ASSERT_TRUE(shown) << "the question was not shown: " << order_text(all);
    EXPECT_TRUE(wait_until([&] { return question.isNull() && handed_over.load(); }, std::chrono::seconds(60),
                           WaitEvents::run_and_delete));
    net.lock_transfer_list();
    const std::list<TransferRecord> records = net.transfer_list();
    net.unlock_transfer_list();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.front().auto_sync(), 0) << "the answer did not reach the page's starter";
    EXPECT_TRUE(share.isVisible());
    EXPECT_TRUE(above(&share, &main_window)) << "after the answer: " << order_text(named);
}

// A window of the program opened afresh knows where it is, so a box opened over it comes over it, not over the
// screen's corner. Whether the window manager leaves Qt with the wrong place depends on how their steps
// interleave: each kind of window opens a few times.
TEST_F(QuestionStacking, BoxesOpenCentredOverAFreshlyShownWindow)
{
    QWidget main_window;
    main_window.setGeometry(60, 60, 900, 620);
    main_window.show();
    ASSERT_TRUE(wait_until([&] { return level(&main_window) >= 0; }));
    DK_Chitchat_From share;
    struct Case {
        const char* name;
        QWidget* owner;
        std::function<std::unique_ptr<QWidget>()> make;
    };
    const Case cases[] = {
        {"share window", &main_window, [] { return std::make_unique<DK_Chitchat_From>(); }},
        {"small box over the share window", &share, [&share] { return std::make_unique<SmallBox>(&share); }},
    };
    constexpr int kOpenings = 4;
    for (const Case& c : cases) {
        if (c.owner == &share) {
            share.show();
            ASSERT_TRUE(wait_until([&] { return share.isActiveWindow(); }));
        }
        for (int opening = 0; opening < kOpenings; ++opening) {
            SCOPED_TRACE(std::string(c.name) + ", opening " + std::to_string(opening + 1));
            std::unique_ptr<QWidget> window = c.make();
            window->show();
            // Only Qt's side is watched until then: asking the X server meanwhile changes the interleaving.
            ASSERT_TRUE(wait_until([&] { return window->isActiveWindow(); }));
            // Within a frame's size: a framed window's frame comes after its placement. A loaded window manager
            // may settle it after the first look, so each look waits for it; the fault never settles, since Qt
            // keeps the window at the screen's corner while it is elsewhere, and its boxes open off by hundreds
            // of pixels.
            constexpr int kNear = 30;
            QPoint origin;
            QPoint centre;
            const auto near = [&](const QPoint& a, const QPoint& b) { return (a - b).manhattanLength() <= kNear; };
            wait_until([&] {
                origin = screen_origin(window.get());
                centre = origin + QPoint(window->width() / 2, window->height() / 2);
                return window->mapToGlobal(QPoint(0, 0)) == origin && near(centre, c.owner->frameGeometry().center());
            });
            ASSERT_EQ(window->mapToGlobal(QPoint(0, 0)), origin) << "Qt has the window elsewhere";
            ASSERT_TRUE(near(centre, c.owner->frameGeometry().center())) << "not opened over its owner";

            BoxAnswerer answerer([&](const QRect& frame) { return near(frame.center(), centre); });
            show_message_box(window.get(), MessageKind::Information, QStringLiteral("提示"), QStringLiteral("好"));
            ASSERT_TRUE(answerer.answered);
            EXPECT_TRUE(near(answerer.frame.center(), centre))
                << "the box's centre " << answerer.frame.center().x() << "," << answerer.frame.center().y()
                << " is not over the window's " << centre.x() << "," << centre.y();
        }
    }
}

// Our windows draw without GL. A GL driver in the process (Mesa's, unloaded at its end) would leave blocks that
// only the driver held, which LeakSanitizer then reports from a module no suppression can name.
TEST_F(QuestionStacking, TheWindowsShowWithoutAGlDriverInTheProcess)
{
    QWidget main_window;
    main_window.setGeometry(60, 60, 900, 620);
    main_window.show();
    DK_Chitchat_From share;
    share.show();
    ASSERT_TRUE(wait_until([&] { return level(&main_window) >= 0 && level(&share) >= 0; }))
        << order_text({{"main", &main_window}, {"share", &share}});
    std::string drivers;
    for (const std::string& path : WindowManagerScreen::gl_drivers_mapped())
        drivers += "\n  " + path;
    EXPECT_TRUE(drivers.empty()) << "the process maps GL drivers:" << drivers;
}

int main(int argc, char** argv)
{
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    // Listing the cases needs no screen.
    std::unique_ptr<WindowManagerScreen> made;
    if (!listing) {
        made = std::make_unique<WindowManagerScreen>();
        screen = made.get();
    }
    if (screen != nullptr && screen->available()) {
        screen->use_for_qt();
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
