/*
 * Checks the helper functions that face the desktop: printers, text conversion, greyed pictures,
 * showing files, counting local peers and small widget settings. Where a helper would reach
 * outside the program, the test first gives it something of its own, such as a recording print
 * service, a folder opener or a look-up of installed programs. The print service and the opener
 * are set for the whole program, so the tests that set them also take them out at the end.
 * Messages to the user are collected by CoreFixture.
 */
#include "CoreFixture.h"
#include "Printing.h"
#include "toolkit/GN_QLabel.h"
#include "core/SystemHelpers.h"
#include "toolkit/WidgetHelpers.h"
#include "core/network/ManageNetObj.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QVBoxLayout>
#include <QWidget>

namespace {

using SystemHelpers = CoreFixture;

} // namespace

// Printers are named by their description where they have one: rename gives a new description and keeps the
// queue; delete takes the first queue so described.
TEST_F(SystemHelpers, PrintersAreRenamedAndDeletedThroughThePrintService)
{
    // The entries cover the ways to be found: Office by its description, Lab by its queue name for
    // want of one, and two queues that share the description Twin.
    auto service = std::make_shared<RecordingPrinting>(std::vector<PrinterEntry>{
        {"Office", "HP", "办公室", 1}, {"Lab", "HP", "", 1}, {"VL1", "VLprinter#a#b", "Twin", 1},
        {"VL2", "VLprinter#c#d", "Twin", 1}});
    set_printing(service);
    EXPECT_TRUE(rename_printer(u"办公室", u"前台 1"));
    EXPECT_TRUE(rename_printer(u"Lab", u"实验室"));
    EXPECT_FALSE(rename_printer(u"nobody", u"x"));
    // An empty new name is refused, and the list below shows that the description from the first
    // rename stayed.
    EXPECT_FALSE(rename_printer(u"前台 1", u""));
    std::vector<std::string> names;
    for (const PrinterEntry& entry : service->list_printer_entries())
        names.push_back(entry.name + "=" + entry.description);
    EXPECT_EQ(names, (std::vector<std::string>{"Office=前台 1", "Lab=实验室", "VL1=Twin", "VL2=Twin"}));

    EXPECT_TRUE(delete_printer_by_name(u"Twin"));
    // VL1 stood first and is gone, so the same description now leads to VL2.
    EXPECT_EQ(service->find_by_description("Twin"), "VL2");
    // Office is described as 前台 1 by now, but its queue name still works for deleting.
    EXPECT_TRUE(delete_printer_by_name(u"Office"));
    // A delete that failed is not reported as done.
    EXPECT_FALSE(delete_printer_by_name(u"Office"));
    // The queue exists this time and the service itself refuses, so false must come back and Lab
    // must stay in the list.
    service->set_failing(true);
    EXPECT_FALSE(delete_printer_by_name(u"实验室"));
    EXPECT_EQ(service->list_printers(), (std::vector<std::string>{"Lab", "VL2"}));
    set_printing(nullptr);
}

TEST_F(SystemHelpers, PrinterNamesThePrintServiceAccepts)
{
    // The length limit is met from both sides: 127 letters pass and 128 fail. Characters outside
    // ASCII are allowed, while blanks, slashes, quotes, # and ? are not.
    for (const std::string& good : std::vector<std::string>{"A", "办公室-2", std::string(127, 'p')})
        EXPECT_TRUE(is_valid_printer_name(good)) << good;
    for (const std::string& bad : std::vector<std::string>{"", "a b", "a/b", "a\\b", "a#b", "a?b", "a'b", "a\"b", std::string(128, 'p')})
        EXPECT_FALSE(is_valid_printer_name(bad)) << bad;
}

TEST_F(SystemHelpers, WideTextBecomesTheEightBitCodePage)
{
    EXPECT_EQ(wide_to_string(u"打印机 A"), gbk(u8"打印机 A"));
    // A null pointer counts as empty text.
    EXPECT_EQ(wide_to_string(nullptr), "");
}

TEST_F(SystemHelpers, GreyOutKeepsHueLightnessAndAlpha)
{
    // ARGB32 keeps colour and alpha apart, so the half-transparent pixel is not rounded by
    // premultiplying.
    QImage image(3, 1, QImage::Format_ARGB32);
    image.setPixelColor(0, 0, QColor::fromHsl(200, 255, 100, 255));
    image.setPixelColor(1, 0, QColor::fromHsl(30, 180, 200, 128));
    image.setPixelColor(2, 0, QColor(90, 90, 90));
    // QImage shares its data until one copy is written to, so this copy keeps the old pixels.
    const QImage before = image;
    ASSERT_TRUE(grey_out_image(image));
    for (int x = 0; x < 3; ++x) {
        const QColor was = before.pixelColor(x, 0);
        const QColor now = image.pixelColor(x, 0);
        EXPECT_NEAR(now.lightness(), was.lightness(), 1) << x;
        EXPECT_EQ(now.alpha(), was.alpha()) << x;
        // The grey pixel has no hue (-1), so there is nothing to compare. The hue margin is wide
        // because little colour is left: at lightness 100 and saturation 10 the channels lie about
        // 8 steps apart, and one step is worth some 7 degrees.
        if (was.hslHue() >= 0) {
            EXPECT_NEAR(now.hslHue(), was.hslHue(), 8) << x;
            EXPECT_NEAR(now.hslSaturation(), 10, 3) << x;
        }
    }
    QPixmap pixmap = QPixmap::fromImage(before);
    EXPECT_TRUE(grey_out_pixmap(pixmap));
    EXPECT_NEAR(pixmap.toImage().pixelColor(0, 0).hslSaturation(), 10, 3);
}

TEST_F(SystemHelpers, ShowInExplorerOpensTheFolderOrSaysTheFileIsGone)
{
    std::vector<QUrl> opened;
    set_folder_opener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    const QString folder = home.path() + "/a b";
    QDir().mkpath(folder);
    QFile file(folder + "/c.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    EXPECT_TRUE(show_in_explorer(gbk((folder + "/c.txt").toStdString())));
    // A folder is shown inside its parent, so this opens the home folder and not the folder
    // itself.
    EXPECT_TRUE(show_in_explorer(gbk(folder.toStdString())));
    EXPECT_FALSE(show_in_explorer(gbk((folder + "/gone.txt").toStdString())));
    EXPECT_FALSE(show_in_explorer(""));
    EXPECT_EQ(opened, (std::vector<QUrl>{QUrl::fromLocalFile(folder), QUrl::fromLocalFile(home.path())}));
    EXPECT_EQ(prompts, (std::vector<std::string>{"提示|该文件已不存在", "提示|该文件已不存在"}));
    // The opener holds a reference to the local list above and must be gone before that list is.
    set_folder_opener({});
}

// After an install the desktop's printer settings open only where the desktop has them; never a browser.
TEST_F(SystemHelpers, DesktopPrinterSettingsAreTheFirstKnownProgramFound)
{
    const struct {
        std::vector<std::string> installed;
        std::vector<std::string> command;
    } cases[] = {
        {{}, {}},
        {{"xdg-open", "firefox"}, {}},
        {{"gnome-control-center"}, {"/bin/gnome-control-center", "printers"}},
        {{"kcmshell5", "system-config-printer"}, {"/bin/system-config-printer"}},
        {{"kcmshell5", "kcmshell6"}, {"/bin/kcmshell6", "kcm_printer_manager"}},
    };
    for (const auto& c : cases) {
        // Answers like a search of the program path: the full path, or an empty string when the
        // program is not there.
        const auto find = [&](const std::string& name) {
            for (const std::string& program : c.installed) {
                if (program == name)
                    return "/bin/" + name;
            }
            return std::string();
        };
        EXPECT_EQ(desktop_printer_settings(find), c.command) << c.installed.size();
    }
}

TEST_F(SystemHelpers, NeighbourhoodCountsTheLocalPeersSeenPlusOne)
{
    ManageNetObj net{ManageNetObj::Services{}};
    EXPECT_EQ(list_network_neighbourhood(&net), 1);
    // The list is changed under its lock, as it is shared data; two entries plus one give the 3
    // below.
    net.lock_friend_list();
    net.lan_user_list().resize(2);
    net.unlock_friend_list();
    EXPECT_EQ(list_network_neighbourhood(&net), 3);

    // Without a manager: the running program's, and none when no program runs.
    EXPECT_EQ(list_network_neighbourhood(), 1);
    // While it exists, the shell makes net the running program's manager, so the call without an
    // argument goes from 1 to 3.
    RecordingShell shell(&net);
    EXPECT_EQ(list_network_neighbourhood(), 3);
}

TEST_F(SystemHelpers, WidgetColourKindsAndBackgroundsThatDoNotLoad)
{
    QWidget widget;
    EXPECT_TRUE(set_widget_color(&widget, 10, 20, 30, 1));
    EXPECT_EQ(widget.palette().color(QPalette::Base), QColor(10, 20, 30));
    EXPECT_TRUE(widget.autoFillBackground());

    QWidget other;
    // Kind 3 ignores the three colour values and leaves the application's palette, but still turns
    // on background filling.
    EXPECT_TRUE(set_widget_color(&other, 10, 20, 30, 3));
    EXPECT_EQ(other.palette(), QApplication::palette());
    EXPECT_TRUE(other.autoFillBackground());

    const QPalette before = widget.palette();
    EXPECT_FALSE(set_widget_background(&widget, ":/images/no_such_picture.png", 0));
    EXPECT_EQ(widget.palette(), before);

    QVBoxLayout box;
    // Any value but 0 would do, so that the 0 below can only come from the call.
    box.setSpacing(7);
    EXPECT_TRUE(clear_vbox_spacing(&box));
    EXPECT_EQ(box.spacing(), 0);
}

TEST_F(SystemHelpers, PassThroughLabelLeavesClicksToItsParent)
{
    class Parent : public QWidget {
    public:
        int presses = 0;

    protected:
        void mousePressEvent(QMouseEvent*) override { ++presses; }
    } parent;
    // Owned by its parent from the next line on, so it is not deleted here.
    auto* label = new GN_QLabel;
    label->setParent(&parent);
    label->setText("<a href='x'>link</a>");
    // With these flags a plain QLabel handles mouse presses itself to follow links, which would
    // keep them from the parent.
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // Qt hands a mouse press on to the parent widget when the receiver ignores it, so the count
    // shows that the label let it go.
    QApplication::sendEvent(label, &press);
    EXPECT_EQ(parent.presses, 1);
}
