#include "toolkit/C_Londing.h"
#include "toolkit/C_showMessage.h"
#include "toolkit/My_button.h"
#include "toolkit/OnFirstShow.h"
#include "toolkit/SyncFolder_ViewTable_ItemRow_Mask.h"

#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QTimerEvent>
#include <gtest/gtest.h>

namespace {

QString bold(const QString& text)
{
    return "<div style='  font-weight:600; font-size:12px;'><b>" + text + "</b></div>";
}

// Whether every opaque pixel of the picture shows in the image at one place.
bool shows_whole(const QImage& image, const QImage& picture)
{
    const QImage in = image.convertToFormat(QImage::Format_ARGB32);
    const QImage what = picture.convertToFormat(QImage::Format_ARGB32);
    for (int dy = 0; dy + what.height() <= in.height(); ++dy)
        for (int dx = 0; dx + what.width() <= in.width(); ++dx) {
            bool all = true;
            for (int y = 0; all && y < what.height(); ++y)
                for (int x = 0; all && x < what.width(); ++x)
                    all = qAlpha(what.pixel(x, y)) < 255 || in.pixel(dx + x, dy + y) == what.pixel(x, y);
            if (all)
                return true;
        }
    return false;
}

} // namespace

TEST(CLonding, StartsWithFetchMessageAndEndlessBar)
{
    QWidget page;
    C_Londing panel(&page);
    EXPECT_TRUE(panel.isHidden());
    EXPECT_EQ(panel.message(), bold("正在获取远程数据，请稍等……"));
    EXPECT_EQ(panel.progress_bar()->minimum(), 0);
    EXPECT_EQ(panel.progress_bar()->maximum(), 0);
    EXPECT_EQ(panel.progress_bar()->size(), QSize(200, 20));
    EXPECT_FALSE(panel.progress_bar()->isTextVisible());
    EXPECT_EQ(panel.cancel_button()->text(), "取消");
}

TEST(CLonding, MessageAndCancelByKind)
{
    struct Case {
        int kind;
        QString message;
        bool cancel;
    } cases[] = {
        {0, bold("正在获取远程数据，请稍等……"), true},
        {1, bold("登录中，请稍等……"), false},
        {2, bold("正在加载用户数据，请稍等……"), false},
        {3, bold("正在删除"), false},
        {4, bold("正在删除"), true},
    };
    for (const Case& c : cases) {
        C_Londing panel;
        panel.set_message("x", c.kind == 0 ? 1 : 0); // start from the other cancel state
        panel.set_message(c.kind >= 3 ? "正在删除" : "ignored", c.kind);
        EXPECT_EQ(panel.message(), c.message) << c.kind;
        EXPECT_EQ(panel.cancel_shown(), c.cancel) << c.kind;
    }
}

TEST(CLonding, UnknownKindChangesNothing)
{
    for (int kind : {5, -1}) {
        C_Londing panel;
        panel.set_message("正在删除", 3);
        panel.set_message("其他", kind);
        EXPECT_EQ(panel.message(), bold("正在删除"));
        EXPECT_FALSE(panel.cancel_shown());
    }
}

TEST(CLonding, CancelHidesAndReports)
{
    QWidget page;
    C_Londing panel(&page);
    page.show();
    panel.show();
    QSignalSpy gone(&panel, &C_Londing::this_delete);
    panel.cancel_button()->click();
    EXPECT_EQ(gone.count(), 1);
    EXPECT_TRUE(panel.isHidden());
}

TEST(CShowMessage, ShowsTextAndFadesOutInThreeSeconds)
{
    C_showMessage toast;
    EXPECT_TRUE(toast.windowFlags().testFlag(Qt::ToolTip));
    EXPECT_EQ(toast.text_label()->text(), "共享成功");
    toast.show_text("已复制");
    EXPECT_TRUE(toast.isVisible());
    EXPECT_EQ(toast.height(), 21);
    EXPECT_EQ(toast.text_label()->text(),
              "<font color='#114375' style=' font-weight:600; font-size:12px; '>已复制</font>");
    EXPECT_FALSE(toast.mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(toast.mask().contains(QPoint(toast.width() / 2, 10)));

    QPropertyAnimation* fade = toast.fade_animation();
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->propertyName(), "windowOpacity");
    EXPECT_EQ(fade->duration(), 3000);
    EXPECT_EQ(fade->startValue().toDouble(), 1.0);
    EXPECT_EQ(fade->endValue().toDouble(), 0.0);
    EXPECT_EQ(fade->state(), QAbstractAnimation::Running);

    fade->setCurrentTime(3000);
    EXPECT_FALSE(toast.isVisible());

    // It can show again; only the newest fade runs.
    toast.show_text("第二次");
    toast.show_text("第三次");
    EXPECT_EQ(toast.findChildren<QPropertyAnimation*>().size(), 1);
    EXPECT_NE(toast.fade_animation(), nullptr);
    EXPECT_TRUE(toast.isVisible());
}

// The left cap (stand-ins: the tick's picture green, the plain cap pale yellow) tells a confirmation from an
// information, which shows the style's information icon as the tray's information balloon does.
TEST(CShowMessage, AConfirmationCarriesTheTickAndAnInformationTheInformationIcon)
{
    const QColor tick(0, 160, 0);
    const QColor plain(255, 255, 160);
    C_showMessage confirmation;
    C_showMessage information(nullptr, C_showMessage::Kind::Information);
    EXPECT_EQ(confirmation.kind(), C_showMessage::Kind::Confirmation);
    EXPECT_EQ(information.kind(), C_showMessage::Kind::Information);
    confirmation.show_text("已复制");
    information.show_text("打印机：打印机连接失败，请查看打印机是否在线");
    const QImage icon = information.style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(15, 15).toImage();
    ASSERT_FALSE(icon.isNull()) << "the style has no information icon";

    const QImage confirmation_cap = confirmation.grab(QRect(0, 0, 33, 21)).toImage();
    EXPECT_EQ(confirmation_cap.pixelColor(2, 10), tick);
    EXPECT_FALSE(shows_whole(confirmation_cap, icon));

    const QImage information_cap = information.grab(QRect(0, 0, 33, 21)).toImage();
    EXPECT_EQ(information_cap.pixelColor(2, 10), plain) << "the information carries the tick's picture";
    EXPECT_TRUE(shows_whole(information_cap, icon)) << "no information icon on the information";
    // The text keeps its place after the cap.
    EXPECT_EQ(information.text_label()->x(), confirmation.text_label()->x());
}

TEST(CShowMessage, MaskFollowsTheSizeOfEachText)
{
    // Every column of the middle row must be inside the mask: a mask cut for an earlier size clips the text.
    auto fully_masked = [](const C_showMessage& toast) {
        const QRegion mask = toast.mask();
        for (int x = 1; x < toast.width() - 1; ++x)
            if (!mask.contains(QPoint(x, 10)))
                return false;
        return !mask.contains(QPoint(0, 0)) && !mask.contains(QPoint(toast.width() - 1, 0));
    };
    C_showMessage toast;
    toast.show_text("已复制");
    QCoreApplication::processEvents();
    const int short_width = toast.width();
    EXPECT_TRUE(fully_masked(toast));

    // A longer text while the first still shows: the window grows and so does the mask.
    toast.show_text("文件夹已经共享给所选的全部好友，他们现在可以浏览");
    QCoreApplication::processEvents();
    EXPECT_GT(toast.width(), short_width + 100);
    EXPECT_GE(toast.width(), toast.sizeHint().width());
    EXPECT_TRUE(fully_masked(toast));

    // And back to a short one: the window fits it again.
    toast.show_text("已复制");
    QCoreApplication::processEvents();
    EXPECT_EQ(toast.width(), short_width);
    EXPECT_TRUE(fully_masked(toast));
}

// A balloon shown in the window says something whole (where to choose a printer just installed): a text wider than
// the room takes more lines, each of them shown, while a toast at the cursor (a path) is still cut in its middle.
TEST(CShowMessage, AnInformationShowsItsWholeTextOnMoreLines)
{
    const QString hint = QStringLiteral("打印机已安装：已安装打印机“办公室的彩色激光打印机”：在打印对话框里选它，"
                                        "或用 lp -d VLDuvrek_alice_example_com_Colour_Laser 文件名 打印。");
    auto without_space = [](QString text) { return text.remove(QRegularExpression(QStringLiteral("\\s"))); };
    C_showMessage information(nullptr, C_showMessage::Kind::Information);
    information.show_text(hint, 400, 5000);
    QCoreApplication::processEvents();
    QTextDocument shown;
    shown.setHtml(information.text_label()->text());
    EXPECT_EQ(without_space(shown.toPlainText()).toStdString(), without_space(hint).toStdString());
    EXPECT_LE(information.width(), 400);
    EXPECT_GT(information.height(), 21);
    EXPECT_LE(information.text_label()->sizeHint().height(), information.text_label()->height()) << "a line is cut off";
    EXPECT_LE(information.text_label()->sizeHint().width(), information.text_label()->width()) << "a line is cut off";

    // A short one takes one line again.
    information.show_text(QStringLiteral("打印机：已安装"), 400);
    EXPECT_EQ(information.height(), 21);

    C_showMessage confirmation;
    confirmation.show_text(hint, 400);
    EXPECT_TRUE(confirmation.text_label()->text().contains(QStringLiteral("…")));
    EXPECT_EQ(confirmation.height(), 21);
}

// The frame's pictures (stand-ins: one red row at the top and the bottom of the middle and the right cap) stretch
// with the text: one frame around all lines, its edge only at the window's top and bottom row, none through the text.
TEST(CShowMessage, OneFrameStandsAroundAllLines)
{
    const QString two_lines = QStringLiteral("打印机已安装：已安装打印机“办公室的彩色激光打印机”：在打印对话框里选它，"
                                             "或用 lp -d VLDuvrek_alice_example_com_Colour_Laser 文件名 打印。");
    const struct {
        const char* what;
        C_showMessage::Kind kind;
        QString text;
        bool more_lines;
    } cases[] = {
        {"information on more lines", C_showMessage::Kind::Information, two_lines, true},
        {"information on one line", C_showMessage::Kind::Information, QStringLiteral("打印机：已安装"), false},
        {"confirmation", C_showMessage::Kind::Confirmation, QStringLiteral("已复制"), false},
    };
    const QColor edge(200, 0, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        C_showMessage balloon(nullptr, c.kind);
        balloon.show_text(c.text, 400, 5000);
        QCoreApplication::processEvents();
        EXPECT_EQ(balloon.height() > 21, c.more_lines);
        const QImage image = balloon.grab().toImage();
        // The columns after the left cap: the middle, under the text, and the right cap.
        const int from = balloon.text_label()->x();
        ASSERT_GT(image.width() - from, 20);
        std::vector<int> edge_rows;
        for (int y = 0; y < image.height(); ++y) {
            int red = 0;
            for (int x = from; x < image.width(); ++x)
                red += image.pixelColor(x, y) == edge;
            if (red > 0)
                edge_rows.push_back(y);
            EXPECT_TRUE(red == 0 || red == image.width() - from) << "a part of the edge in row " << y;
        }
        EXPECT_EQ(edge_rows, (std::vector<int>{0, image.height() - 1}));
    }
}

TEST(ItemRowMask, SpinnerRunsThroughFiveFrames)
{
    QWidget row;
    row.resize(300, 40);
    SyncFolder_ViewTable_ItemRow_Mask mask(&row);
    EXPECT_EQ(mask.spinner(), nullptr);
    mask.advance_spinner(); // before start: nothing to turn
    mask.start();
    EXPECT_EQ(mask.size(), QSize(300, 40));
    EXPECT_TRUE(mask.is_turning());
    ASSERT_NE(mask.spinner(), nullptr);
    EXPECT_EQ(mask.spinner()->size(), QSize(22, 22));
    EXPECT_EQ(mask.palette().color(QPalette::Window), QColor(0, 0, 0, 150));

    // Ticks every 200 ms: frame 1 after 200 ms, 5 after 1 s, 1 again after 1.2 s.
    std::vector<int> frames;
    std::vector<QColor> colours;
    for (int tick = 0; tick < 7; ++tick) {
        mask.advance_spinner();
        frames.push_back(mask.spinner()->current_frame());
        colours.push_back(mask.spinner()->grab().toImage().pixelColor(11, 11));
    }
    EXPECT_EQ(frames, (std::vector<int>{1, 2, 3, 4, 5, 1, 2}));
    EXPECT_EQ(colours[0], QColor(255, 0, 0));
    EXPECT_EQ(colours[4], QColor(0, 255, 255));
    EXPECT_EQ(colours[5], QColor(255, 0, 0));
}

TEST(ItemRowMask, TimerDrivesTheSpinner)
{
    QWidget row;
    row.resize(100, 30);
    SyncFolder_ViewTable_ItemRow_Mask mask(&row);
    mask.start();
    My_button* spinner = mask.spinner();
    mask.start(); // a second start changes nothing
    EXPECT_EQ(mask.spinner(), spinner);
    EXPECT_EQ(mask.findChildren<My_button*>().size(), 1);
    EXPECT_STREQ(mask.metaObject()->className(), "SyncFolder_ViewTable_ItemRow_Mask");

    // A 200 ms timer; its ticks, delivered here without waiting, turn the spinner.
    QTimer* timer = mask.spinner_timer();
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 200);
    EXPECT_FALSE(timer->isSingleShot());
    for (int tick = 0; tick < 3; ++tick) {
        QTimerEvent event(timer->timerId());
        QCoreApplication::sendEvent(timer, &event);
    }
    EXPECT_EQ(mask.spinner()->current_frame(), 3);
}

TEST(OnFirstShow, WorkWaitsForTheFirstShowAndRunsOnce)
{
    QWidget top;
    auto* page = new QWidget(&top);
    int runs = 0;
    OnFirstShow::run(page, [&runs] { ++runs; });
    OnFirstShow::style_sheet(page, QStringLiteral("QWidget { background: red; }"));
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(page->styleSheet().isEmpty());
    page->hide();
    top.show();
    EXPECT_EQ(runs, 0); // the page itself is still hidden
    page->show();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(page->styleSheet(), QStringLiteral("QWidget { background: red; }"));
    page->hide();
    page->show();
    EXPECT_EQ(runs, 1);
    // On a widget already shown the work runs at once.
    OnFirstShow::run(page, [&runs] { ++runs; });
    EXPECT_EQ(runs, 2);
}
