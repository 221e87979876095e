// Every window a user can open without a friend's machine, rendered at the program's font with its style
// sheet: no label's or button's text is wider (or, wrapped, higher) than its widget.

#include "TextFit.h"

#include "../mainwindow/MainWindowFixture.h"

#include "contacts/UserInformation.h"
#include "core/StartupSteps.h"
#include "mainwindow/ChangeHeadFrom.h"
#include "mainwindow/DK_About.h"
#include "mainwindow/HelpWindows.h"
#include "mainwindow/LogoFrom.h"
#include "mainwindow/MainMiddle.h"
#include "mainwindow/MainPanels.h"
#include "mainwindow/RegisterWindows.h"
#include "messaging/chat/Chitchat_Manage.h"
#include "messaging/chat/DK_Chitchat_From.h"
#include "messaging/transfer_tip/DK_Mytip.h"
#include "core/network/ManageNetObj.h"
#include "qt/GbkCodec.h"
#include "sharing/browser/ShareFilebrowse.h"
#include "sharing/lbrowse.h"
#include "toolkit/C_IconText.h"
#include "toolkit/C_Table_Row.h"
#include "toolkit/C_DKTable.h"
#include "toolkit/C_myDelegate.h"
#include "toolkit/MY_QListView.h"
#include "sharing/DK_MessageFrom.h"
#include "sharing/ShareDialog.h"
#include "sharing/SharingPrompt.h"
#include "storehouse/AutoSyncSettingFrom.h"
#include "toolkit/C_Button_Text.h"
#include "toolkit/C_showMessage.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QStandardItemModel>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class WindowTextFitTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // As the program starts: its style sheet and its font.
        static const bool styled = [] {
            load_style_sheet(*qApp);
            use_style_pictures(*qApp);
            apply_message_font(*qApp);
            return true;
        }();
        (void)styled;
    }

    // Shows the window, lets it lay itself out and lists its clipped texts.
    void expect_fits(QWidget* window, const char* name)
    {
        SCOPED_TRACE(name);
        window->show();
        QCoreApplication::processEvents();
        const QStringList clipped = clipped_texts(window);
        EXPECT_TRUE(clipped.isEmpty()) << name << ":\n  " << clipped.join(QStringLiteral("\n  ")).toStdString();
    }

    // The names of an icon view, looked for in its picture: a name that fits its cell is shown whole, a longer
    // one is cut to the cell; each sits centred under its icon and keeps off its cell's edges.
    void expect_icon_names_fit(MY_QListView* view)
    {
        QCoreApplication::processEvents();
        QAbstractItemModel* model = view->model();
        ASSERT_GT(model->rowCount(), 0);
        const QImage shot = view->viewport()->grab().toImage();
        const QFontMetrics metrics(view->font());
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            const QString name = index.data(Qt::DisplayRole).toString();
            SCOPED_TRACE(name.toStdString());
            const QRect cell = view->visualRect(index);
            EXPECT_GE(cell.width(), view->gridSize().width() - 1) << "every name has its whole cell";
            // The name's ink: the dark pixels below the icon. A name running out of its cell would reach its edge.
            const int icon_height =
                index.data(Qt::DecorationRole).value<QIcon>().actualSize(view->iconSize()).height();
            ASSERT_GT(icon_height, 0);
            QRect ink;
            for (int y = cell.top() + icon_height + 1; y <= cell.bottom() && y < shot.height(); ++y)
                for (int x = cell.left(); x <= cell.right() && x < shot.width(); ++x)
                    if (qGray(shot.pixel(x, y)) < 128)
                        ink |= QRect(x, y, 1, 1);
            ASSERT_FALSE(ink.isEmpty());
            // Inside its cell, apart from the next name, and centred under the icon.
            EXPECT_GE(ink.left(), cell.left() + 2);
            EXPECT_LE(ink.right(), cell.right() - 2);
            EXPECT_LE(std::abs(ink.center().x() - cell.center().x()), 3);
            // A name that fits is whole; a longer one uses the room it has instead of a stump.
            const int advance = metrics.horizontalAdvance(name);
            if (advance <= view->gridSize().width() - 20)
                EXPECT_GE(ink.width(), advance - 4);
            else
                EXPECT_GE(ink.width(), cell.width() * 2 / 3);
        }
    }
};

} // namespace

TEST_F(WindowTextFitTest, LoginAndSignUpWindows)
{
    MainWidget& w = build();
    expect_fits(w.login_window(), "login window");
    w.login_window()->hide();
    DK_Register_EML_From address(&w, RegisterServices{});
    expect_fits(&address, "sign-up: e-mail address");
    address.hide();
    DK_Register_From form(&w, RegisterServices{});
    expect_fits(&form, "sign-up: form");
}

TEST_F(WindowTextFitTest, MainWindowPagesAndTheHelpTour)
{
    MainWidget& w = build();
    w.show_window(true);
    MainMiddle* middle = w.getMainMiddle();
    for (int page : {1, 2, 3}) {
        middle->showmainpage(0);
        middle->get_mian_right()->switch_page(page);
        expect_fits(&w, qPrintable(QStringLiteral("main window, friends side page %1").arg(page)));
    }
    for (int type : {2, 5, 6, 7}) {
        middle->showmainpage(type);
        expect_fits(&w, qPrintable(QStringLiteral("main window, page %1").arg(type)));
    }
    for (int topic = 1; topic <= 9; ++topic) {
        w.show_help_page(topic);
        expect_fits(&w, qPrintable(QStringLiteral("help tour page %1").arg(topic)));
    }
    w.show_help_window();
    expect_fits(w.get_help_window(), "help guide");
}

// A help topic's button is as wide as its caption: fixed at 60 pixels it cut "2.邀请好友" to "2.邀请好" wherever
// the font draws it a little wider than here.
TEST_F(WindowTextFitTest, TheHelpGuidesTopicButtonsAreAsWideAsTheirCaptions)
{
    MainWidget& w = build();
    w.show_window(true);
    w.show_help_window();
    DK_Help_From* guide = w.get_help_window();
    ASSERT_NE(guide, nullptr);
    for (int id = 1; id <= 6; ++id) {
        QFont wider = guide->topic_button(id)->caption_label()->font();
        wider.setPixelSize(14);
        guide->topic_button(id)->caption_label()->setFont(wider);
    }
    QCoreApplication::processEvents();
    for (int id = 1; id <= 6; ++id) {
        C_Button_Text* topic = guide->topic_button(id);
        QLabel* caption = topic->caption_label();
        SCOPED_TRACE(caption->text().toStdString());
        EXPECT_GE(topic->width(), caption->fontMetrics().horizontalAdvance(caption->text()));
        EXPECT_GE(topic->width(), 60);
        EXPECT_TRUE(guide->rect().contains(QRect(topic->mapTo(guide, QPoint()), topic->size())));
    }
}

TEST_F(WindowTextFitTest, SmallWindowsOfTheMainWindow)
{
    MainWidget& w = build();
    w.show_window(true);
    DK_About about;
    expect_fits(&about, "about");
    about.hide();

    for (int page : {0, 1}) {
        w.open_user_information(page);
        expect_fits(w.user_information_window(), "personal information");
        w.user_information_window()->hide();
    }
    ChangeHeadFrom head(w.get_manage_net_obj()->my_user_info_copy(), 550, 550, nullptr);
    expect_fits(&head, "avatar");
    head.hide();

    DK_Mytip* tip = w.get_tip_window();
    ASSERT_NE(tip, nullptr);
    expect_fits(tip, "transfer tip");
    tip->hide();

    for (int mode : {0, 1}) {
        DK_ShareSelectFrom share(480, 530, mode, w.get_manage_net_obj());
        expect_fits(&share, qPrintable(QStringLiteral("share dialog, mode %1").arg(mode)));
    }
    DK_MessageFrom name(&w, 280, 130);
    expect_fits(&name, "new folder name");
    name.hide();
    DK_SearchFile search(&w, 280, 130);
    expect_fits(&search, "search");
    search.hide();
    AutoSyncSettingFrom sync(nullptr, 380, 150, &w, 0);
    expect_fits(&sync, "automatic sync");
}

// The file page's icon view draws its names itself, so they are looked for in the picture of the view: a name
// that fits its cell is shown whole, a longer one is cut to the cell; each sits centred under its icon and keeps
// off its cell's edges, so that no two names touch.
TEST_F(WindowTextFitTest, TheFilePagesIconNamesAreWholeOrCutInTheirCells)
{
    MainWidget& w = build();
    w.show_window(true);
    w.slot_show_mainpage();
    lbrowse* browser = w.local_browser();
    ASSERT_NE(browser, nullptr);
    const QString folder = home() + QStringLiteral("/图标名称");
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/照片")));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/二〇二六年第一季度项目资料汇总")));
    const QStringList files{QStringLiteral("会议记录.txt"), QStringLiteral("二〇二六年度项目总结报告（定稿）.docx"),
                            QStringLiteral("readme"), QStringLiteral("x.txt"),
                            QStringLiteral("Quarterly report 2026 final version.xlsx"),
                            QStringLiteral("a-very-long-latin-file-name.pdf"), QStringLiteral("预算表 Budget.xls")};
    for (const QString& name : files) {
        QFile file(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    browser->setIcon();
    browser->go_to_path(to_gbk(folder));
    ASSERT_TRUE(wait_until([&] { return !browser->listing_pending(); }, std::chrono::seconds(60)));
    MY_QListView* view = browser->get_list_view();
    QCoreApplication::processEvents();
    ASSERT_EQ(view->model()->rowCount(), 9);
    expect_icon_names_fit(view);
}

// The icon layout gives every item the size of its last one: the home level's short names ("本地磁盘(/)", a store
// house's "Alice的仓库") are whole in their cells also when the last item is a short name, and after the layout
// has been switched to the others and back.
TEST_F(WindowTextFitTest, TheHomeLevelsShortNamesAreWholeInTheIconLayout)
{
    MainWidget& w = build();
    w.show_window(true);
    w.slot_show_mainpage();
    lbrowse* browser = w.local_browser();
    ASSERT_NE(browser, nullptr);
    browser->home();
    ASSERT_TRUE(wait_until([&] { return !browser->listing_pending(); }, std::chrono::seconds(20)));
    MY_QListView* view = browser->get_list_view();
    QStandardItemModel home_level;
    QPixmap picture(48, 48);
    picture.fill(QColor(0x60, 0xa0, 0x90));
    for (const QString& name : {QStringLiteral("Varbolinte共享"), QStringLiteral("我的桌面"), QStringLiteral("本地磁盘(/)"),
                                QStringLiteral("本地磁盘(/run/netns)"), QStringLiteral("Alice的仓库"), QStringLiteral("照片")})
        home_level.appendRow(new QStandardItem(QIcon(picture), name));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "as it opens" : "after the detail and list layouts");
        if (round == 1) {
            browser->setTabel();
            QCoreApplication::processEvents();
            browser->setList();
            QCoreApplication::processEvents();
        }
        browser->setIcon();
        expect_icon_names_fit(view);
        // The same cells with a short name last.
        QAbstractItemModel* listed = view->model();
        view->setModel(&home_level);
        expect_icon_names_fit(view);
        view->setModel(listed);
    }
}

// A name cut for its cell keeps its start and, where it has one, its whole extension, in Chinese and Latin.
TEST_F(WindowTextFitTest, ACutIconNameKeepsItsStartAndItsExtension)
{
    const QFontMetrics metrics(QApplication::font());
    const int room = 80;
    struct Case {
        QString name;
        QString kept_end;
    };
    const Case cases[] = {
        {QStringLiteral("二〇二六年度项目总结报告（定稿）.docx"), QStringLiteral("….docx")},
        {QStringLiteral("Quarterly report 2026 final version.xlsx"), QStringLiteral("….xlsx")},
        {QStringLiteral("二〇二六年第一季度项目资料汇总"), QStringLiteral("…")},
        {QStringLiteral("archive.of.everything.from.lastyear"), QStringLiteral("…")},
        {QStringLiteral("x.txt"), QStringLiteral("x.txt")},
        {QStringLiteral("会议记录.txt"), QStringLiteral("会议记录.txt")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString shown = C_myDelegate::fitted_name(c.name, metrics, room);
        EXPECT_LE(metrics.horizontalAdvance(shown), room);
        EXPECT_TRUE(shown.endsWith(c.kept_end)) << shown.toStdString();
        EXPECT_TRUE(shown.startsWith(c.name.left(1))) << shown.toStdString();
        if (shown != c.name) {
            EXPECT_GE(metrics.horizontalAdvance(shown), room - 2 * metrics.horizontalAdvance(QStringLiteral("中")));
        }
    }
}

// The file page's detail layout cuts a name by the icon layout's rule: a long name keeps its start and its
// extension, whatever the layout, so that the same file reads alike in both.
TEST_F(WindowTextFitTest, TheFilePagesDetailLayoutCutsANameAsItsIconLayoutDoes)
{
    MainWidget& w = build();
    w.show_window(true);
    w.slot_show_mainpage();
    lbrowse* browser = w.local_browser();
    ASSERT_NE(browser, nullptr);
    const QString folder = home() + QStringLiteral("/两种布局");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString stem_cn = QStringLiteral("二〇二六年度项目总结报告").repeated(6);
    const QString stem_latin = QStringLiteral("Quarterly report 2026 final version ").repeated(6);
    struct Case {
        QString name;
        QString kept_end;
    };
    const Case cases[] = {
        {stem_cn + QStringLiteral(".docx"), QStringLiteral("….docx")},
        {stem_latin + QStringLiteral(".xlsx"), QStringLiteral("….xlsx")},
        {stem_cn, QStringLiteral("…")},
        {QStringLiteral("会议记录.txt"), QStringLiteral("会议记录.txt")},
    };
    for (const Case& c : cases) {
        QFile file(folder + QLatin1Char('/') + c.name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    browser->setTabel();
    browser->go_to_path(to_gbk(folder));
    ASSERT_TRUE(wait_until([&] { return !browser->listing_pending(); }, std::chrono::seconds(20)));
    QCoreApplication::processEvents();
    int seen = 0;
    for (C_Table_Row* row : browser->get_detail_table()->rows()) {
        auto* item = row->cells().isEmpty() ? nullptr : qobject_cast<C_IconText*>(row->cells().first()->widget());
        ASSERT_NE(item, nullptr);
        for (const Case& c : cases) {
            if (item->name() != c.name)
                continue;
            ++seen;
            SCOPED_TRACE(c.name.toStdString());
            const QString shown = item->name_label()->text();
            EXPECT_TRUE(shown.endsWith(c.kept_end)) << shown.toStdString();
            EXPECT_TRUE(shown.startsWith(c.name.left(1))) << shown.toStdString();
        }
    }
    EXPECT_EQ(seen, 4);
}

// The chat window's share panel, its address bar included: every piece filled with a picture is no taller than
// the picture, which would otherwise repeat below it (an empty second box under the address), and its texts fit.
TEST_F(WindowTextFitTest, TheShareBrowsersBarsShowEachPictureOnce)
{
    // Nobody answers the browser's listing: its failure notice is not the subject here.
    sharing_prompt::set_hooks([](const QString&) {}, [](const QString&) { return false; });
    Chitchat_Manage::Options options;
    options.run_timer = false;
    options.send = [](const dk_Chitchat_MSG&) {};
    options.desktop = QRect(0, 0, 1280, 800);
    Chitchat_Manage manager(options);
    UserInformation_Model own;
    own.set_account("me@example.cn");
    UserInformation_Model peer;
    peer.set_account("wang@example.cn");
    peer.set_nickname(to_gbk(QStringLiteral("老王")));
    manager.slot_addfromtomain(own, peer, false, false);
    DK_Chitchat_From* window = manager.chat_windows_copy().back();
    window->show();
    window->slot_fs_from();
    // The refresh's end shows the browser's own path: the test's comes after it.
    ASSERT_TRUE(wait_until([&] { return !window->share_browser()->refresh_busy; }, std::chrono::seconds(60)));
    window->slot_setpathstr(QStringLiteral("/srv/资料/二〇二六"));
    QCoreApplication::processEvents();
    ASSERT_TRUE(window->share_panel_shown());

    QLabel* path = nullptr;
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->text() == QStringLiteral("/srv/资料/二〇二六"))
            path = label;
    ASSERT_NE(path, nullptr);
    // The address box (three pieces) and the bar around it.
    QWidget* bar = path->parentWidget()->parentWidget();
    QList<QWidget*> pieces = bar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    pieces << bar;
    int pictures = 0;
    for (QWidget* piece : pieces) {
        const QBrush brush = piece->palette().brush(piece->backgroundRole());
        if (!piece->autoFillBackground() || brush.style() != Qt::TexturePattern)
            continue;
        ++pictures;
        EXPECT_LE(piece->height(), brush.texture().height())
            << piece->metaObject()->className() << " at x " << piece->x()
            << (piece->isAncestorOf(path) ? " (the address box)" : "");
    }
    EXPECT_EQ(pictures, 4);
    expect_fits(window, "chat window, share panel");
    window->close();
    sharing_prompt::set_hooks({}, {});
}

// A toast at the cursor speaks for the main window: with a long path it is cut in its middle and stays inside
// the window, also with the cursor at the window's edge.
TEST_F(WindowTextFitTest, ALongPathsToastStaysInsideTheWindow)
{
    MainWidget& w = build();
    w.show_window(true);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    w.setGeometry(screen.x() + 20, screen.y() + 20, 600, 400);
    QCoreApplication::processEvents();
    const QString path = QStringLiteral("/home/alice/资料/二〇二六年第一季度项目资料汇总/会议记录/最终版本/"
                                        "非常非常长的文件夹名称之一/非常非常长的文件夹名称之二/报告.docx");
    const QString text = QStringLiteral("“") + path + QStringLiteral("”已共享");
    for (const QPoint cursor : {w.frameGeometry().bottomRight() - QPoint(5, 5), w.frameGeometry().center()}) {
        QCursor::setPos(cursor);
        w.show_cursor_message(text);
        C_showMessage* toast = w.cursor_toast();
        ASSERT_NE(toast, nullptr);
        EXPECT_TRUE(w.frameGeometry().contains(toast->frameGeometry()))
            << toast->x() << "," << toast->y() << " " << toast->width() << "x" << toast->height();
        EXPECT_TRUE(toast->text_label()->text().contains(QStringLiteral("…")));
        EXPECT_TRUE(toast->text_label()->text().contains(QStringLiteral("已共享"))) << "its end is kept";
    }
    // A short text is shown whole.
    w.show_cursor_message(QStringLiteral("共享成功"));
    EXPECT_FALSE(w.cursor_toast()->text_label()->text().contains(QStringLiteral("…")));
}
