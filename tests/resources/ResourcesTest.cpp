// The compiled-in resources against what the program asks for.
#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QListView>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTranslator>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Every ":/..." (and ":images/...", ":qt_...") string the program's and tools' sources name.
QMap<QString, QString> resource_paths_in_sources()
{
    // The path must start right after a double quote or url( and runs to the next quote, closing
    // bracket or white space. So url(:/images/a.png) gives :/images/a.png, while a path in the
    // middle of a longer string is not found.
    static const QRegularExpression literal(QStringLiteral(R"((?:"|\burl\()(:(?:/|images/|qt_)[^"\)\s]*))"));
    // The map is sorted by path, so a list of missing paths comes out in the same order on each
    // run.
    QMap<QString, QString> found;  // path -> first file naming it
    for (const char *top : {"app", "tools"}) {
        QDirIterator it(QStringLiteral(VL_SOURCE_ROOT "/") + top,
                        {"*.cpp", "*.cc", "*.h", "*.hpp", "*.qss"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            QFile f(file);
            // A source that can't be opened is passed over without a failure, so its paths go
            // unchecked.
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(f.readAll());
            auto m = literal.globalMatch(text);
            while (m.hasNext()) {
                const QString path = m.next().captured(1);
                // The first file to name a path stays its witness. As app is walked before tools,
                // a path used in both is reported with a file under app.
                if (!found.contains(path))
                    found.insert(path, QDir(VL_SOURCE_ROOT).relativeFilePath(file));
            }
        }
    }
    return found;
}

// Decides by the form of the path, and the order counts: a pattern or a folder prefix is never a
// file itself, so both are settled before the file check.
bool resource_present(const QString &path)
{
    // The part up to and including the last slash is tested: ":/images/%1.png" needs the folder
    // ":/images/". Whether the names filled in later exist is not checked here.
    if (path.contains(QLatin1Char('%')))  // built with arg(): its folder must exist
        return QFileInfo(path.left(path.lastIndexOf(QLatin1Char('/')) + 1)).isDir();
    if (path.endsWith(QLatin1Char('/')))  // a folder prefix the code appends names to
        return QFileInfo(path).isDir();
    if (QFileInfo(path).isFile())
        return true;
    // QTranslator adds the suffix itself, so the sources name ":qt_zh_CN" while the resource is
    // ":qt_zh_CN.qm".
    return path.startsWith(QLatin1String(":qt_")) && QFileInfo(path + QLatin1String(".qm")).isFile();  // QTranslator
}

}  // namespace

TEST(Resources, EveryPathTheSourcesNameIsCompiledIn)
{
    const auto paths = resource_paths_in_sources();
    // With no paths found, the loop below would have nothing to report and the test would pass
    // without checking a thing.
    ASSERT_FALSE(paths.isEmpty()) << "the scan found no resource paths at all";
    // Gathers all missing paths before failing, so one run shows the whole list, each with a file
    // that names it.
    QStringList missing;
    for (auto it = paths.cbegin(); it != paths.cend(); ++it)
        if (!resource_present(it.key()))
            missing << it.key() + QLatin1String("  (") + it.value() + QLatin1Char(')');
    EXPECT_TRUE(missing.isEmpty()) << missing.size() << " of " << paths.size() << " missing:\n"
                                   << missing.join(QLatin1Char('\n')).toStdString();
}

TEST(Resources, EveryPictureLoads)
{
    int count = 0;
    QDirIterator it(QStringLiteral(":/images"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Icon files are left out of the count and the load check; the next test loads the
        // program's icon through QIcon.
        if (path.endsWith(QLatin1String(".ico")))
            continue;
        QImage image(path);
        EXPECT_FALSE(image.isNull()) << path.toStdString();
        ++count;
    }
    // A missing or empty folder makes the loop run zero times without a failure; this floor
    // catches that. Pictures that fail to load are counted too, so it is the number of files that
    // is tested.
    EXPECT_GT(count, 250);
}

TEST(Resources, ProgramIconHasSeveralSizes)
{
    QIcon icon(QStringLiteral(":/images/duvrek.ico"));
    ASSERT_FALSE(icon.isNull());
    // QIcon scales a pixmap down but not up, so an icon with one small size would stay small
    // wherever a larger one is asked for.
    EXPECT_GE(icon.availableSizes().size(), 3);
    EXPECT_FALSE(icon.pixmap(16, 16).isNull());
}

// Sizes and strips the windows rely on. width 0: only the frame count is fixed (the strip must
// divide into that many equal frames).
struct Picture {
    const char *path;
    // Above zero, it switches on the check of both width and height; at zero the height is not
    // looked at either.
    int width;
    int height;
    // Frames lie side by side, left to right. The value is used as a divisor, so a row needs at
    // least 1, also for a plain picture.
    int frames;
};

// The width is that of the whole strip, not of one frame: 110 by 22 with 5 frames means frames of
// 22 by 22, and 183 by 26 with 3 frames means frames 61 wide. When a picture is redrawn at another
// size, its row has to change along with the code that draws it.
const Picture kPictures[] = {
    // toolkit
    {":/images/sys_circle.png", 110, 22, 5},
    {":/images/circle_bg.png", 21, 21, 1},
    {":/images/logo_text.png", 102, 17, 1},
    {":/images/dialog_button_min.png", 0, 0, 2},
    {":/images/sys_memu_a.png", 18, 18, 1},
    {":/images/sys_lan_group.png", 23, 23, 1},
    {":/images/button_A_out.png", 125, 25, 1},
    {":/images/button_A_on.png", 125, 25, 1},
    {":/images/button_A_select.png", 125, 25, 1},
    {":/images/transmittal_bar.png", 90, 30, 1},
    {":/images/transmittal_bar_0.png", 90, 30, 1},
    {":/images/transmittal_bar_a.png", 90, 30, 1},
    {":/images/transmittal_bar_a_0.png", 90, 30, 1},
    {":/images/transmittal_bar_b.png", 90, 30, 1},
    {":/images/sys_jindu_bg_left.png", 12, 11, 1},
    {":/images/sys_jindu_bg_mid.png", 1, 11, 1},
    {":/images/sys_jindu_bg_right.png", 12, 11, 1},
    {":/images/sys_jindu_fbg_left.png", 12, 11, 1},
    {":/images/sys_jindu_fbg_mid.png", 1, 11, 1},
    {":/images/sys_jindu_fbg_right.png", 12, 11, 1},
    {":/images/jindu/sys_jindu_bg_left.png", 12, 11, 1},
    {":/images/jindu/sys_jindu_bg_mid.png", 1, 11, 1},
    {":/images/jindu/sys_jindu_bg_right.png", 12, 11, 1},
    {":/images/jindu/sys_jindu_fbg_left.png", 12, 11, 1},
    {":/images/jindu/sys_jindu_fbg_mid.png", 1, 11, 1},
    {":/images/jindu/sys_jindu_fbg_right.png", 12, 11, 1},
    {":/images/chitchat/button/sys_button_left.png", 6, 25, 1},
    {":/images/chitchat/button/sys_button_middle.png", 6, 25, 1},
    {":/images/chitchat/button/sys_button_right.png", 6, 25, 1},
    {":/images/sys_vertical.png", 3, 23, 1},
    {":/images/sys_vertical_a.png", 3, 25, 1},
    {":/images/sys_message_left.png", 35, 21, 1},
    {":/images/sys_message_left_plain.png", 35, 21, 1},
    {":/images/sys_message_middle.png", 7, 21, 1},
    {":/images/sys_message_right.png", 8, 21, 1},
    {":/images/botton_right_but.png", 22, 16, 1},
    {":/images/commons/btn_notice.png", 22, 14, 1},
    {":/images/commons/btn_radiobutton.png", 0, 0, 2},
    {":/images/commons/btn_save.png", 0, 0, 3},
    {":/images/commons/btn_cancel.png", 0, 0, 3},
    {":/images/middle_centre_bg.png", 4, 25, 1},
    {":/images/main_foot_middle.png", 6, 30, 1},
    {":/images/loading_bg.png", 2, 2, 1},
    // change-avatar dialog and personal information
    {":/images/head_big_bg.png", 66, 66, 1},
    {":/images/head_small_bg.png", 36, 36, 1},
    {":/images/user_hade.png", 68, 68, 1},
    {":/images/information_head_bg.png", 145, 120, 1},
    {":/images/sys_head_iamge_aa.png", 88, 92, 1},
    {":/images/sys_head_iamge_bb.png", 28, 55, 1},
    {":/images/change_head_right_bottom_dian.png", 6, 6, 1},
    // file path bar
    {":/wenbenkuang/W_middle.png", 6, 28, 1},
    {":/wenbenkuang/C_B_left_A.png", 6, 28, 1},
    {":/wenbenkuang/C_B_left_B.png", 6, 28, 1},
    {":/wenbenkuang/C_W_middle_A.png", 6, 28, 1},
    {":/wenbenkuang/C_W_middle_B.png", 6, 28, 1},
    {":/wenbenkuang/C_W_Right_A.png", 19, 28, 1},
    {":/wenbenkuang/C_W_Right_B.png", 19, 28, 1},
    {":/wenbenkuang/C_W_Right_C.png", 19, 28, 1},
    // main window and browser
    {":/images/sys_btn_set.png", 0, 0, 3},
    {":/images/sys_btn_min.png", 0, 0, 3},
    {":/images/sys_btn_max.png", 0, 0, 3},
    {":/images/sys_btn_close.png", 0, 0, 3},
    {":/images/sys_btn_friends.png", 0, 0, 3},
    {":/images/sys_btn_mainhome.png", 0, 0, 3},
    {":/images/sys_btn_trans.png", 0, 0, 3},
    {":/images/sys_btn_printshare.png", 0, 0, 3},
    {":/images/printer/sys_btn_print_queue.png", 0, 0, 3},
    {":/images/sys_btn_help.png", 0, 0, 3},
    {":/images/sys_btn_showsimple.png", 0, 0, 3},
    {":/images/sys_btn_showall.png", 0, 0, 3},
    {":/images/sys_view_icon.png", 0, 0, 2},
    {":/images/sys_view_details.png", 0, 0, 2},
    {":/images/sys_view_list.png", 0, 0, 2},
    {":/images/sys_btn_home.png", 0, 0, 2},
    {":/images/sys_btn_back_a.png", 0, 0, 3},
    {":/images/sys_btn_refresh.png", 0, 0, 2},
    {":/images/sys_btn_search.png", 0, 0, 2},
    {":/images/logonuser_shared.png", 16, 16, 1},
    {":/images/sys_drive.png", 48, 48, 1},
    {":/images/sys_desktop.png", 48, 48, 1},
    {":/images/sys_home.png", 48, 48, 1},
    {":/images/sys_shared.png", 60, 60, 1},
    {":/images/sys_please_double_click.png", 245, 69, 1},
    {":/images/sys_but_iknow.png", 144, 18, 3},
    {":/images/VL_ShowPrompt_Warehouse_page.png", 450, 145, 1},
    {":/images/sys_btn_autobackup.png", 0, 0, 3},
    {":/images/warehouse_about.png", 850, 460, 1},
    {":/images/iknow_start_but.png", 0, 0, 3},
    // friends and sharing
    {":/images/friendlist/sys_friendlist_bar_bg_A.png", 243, 30, 3},
    {":/images/friendlist/sys_friendlist_sharefile.png", 0, 0, 3},
    {":/images/friendlist/sys_addfriend_send_but.png", 0, 0, 3},
    {":/images/friendlist/sys_addfriend_gotonet.png", 0, 0, 3},
    {":/images/middle_left_ShareFile/back_add_friend.png", 0, 0, 3},
    {":/images/middle_left_ShareFile/back_sharelist.png", 0, 0, 3},
    {":/images/middle_left_ShareFile/change_share_but_right.png", 0, 0, 2},
    {":/images/middle_left_ShareFile/change_share_but_left.png", 0, 0, 2},
    {":/images/middle_left_ShareFile/back_add_friend_down.png", 0, 0, 3},
    {":/images/middle_left_ShareFile/back_add_friend_save.png", 0, 0, 3},
    {":/images/middle_left_ShareFile/msg_icon.png", 0, 0, 3},
    {":/images/change_path_but.png", 0, 0, 3},
    {":/images/paying_centre/btn_backto_sharelist.png", 0, 0, 3},
    {":/images/paying_centre/btn_backto_addfriend.png", 0, 0, 3},
    {":/images/new_share_right_but_H.png", 0, 0, 2},
    {":/images/new_share_right_but_L.png", 0, 0, 2},
    {":/images/sys_lan_group_point.png", 23, 23, 1},
    {":/images/sys_lan_group_point_show.png", 23, 23, 1},
    {":/images/sys_lan_lanFriends.png", 23, 23, 1},
    {":/images/sys_lan_otherFriends.png", 23, 23, 1},
    // store-house backups
    {":/images/autoBackup/sys_but_deletesyncfolder.png", 291, 31, 3},
    {":/images/autoBackup/sys_but_addNewSyncFolder.png", 0, 0, 3},
    {":/images/autoBackup/sys_backup_selectwarehouse.png", 359, 300, 1},
    {":/images/autoBackup/sys_btn_warehouse.png", 66, 66, 1},
    {":/images/autoBackup/sys_btn_warehouse_offline.png", 66, 66, 1},
    {":/images/autoBackup/sys_btn_sync_folder.png", 66, 66, 1},
    {":/images/autoBackup/sys_btn_add_backup.png", 18, 18, 1},
    {":/images/autoBackup/sys_btn_arrow.png", 338, 10, 1},
    {":/images/autoBackup/sys_btn_ok.png", 15, 15, 1},
    {":/images/autoBackup/sys_btn_warning.png", 17, 15, 1},
    {":/images/autoBackup/sys_btn_backup.png", 17, 16, 1},
    {":/images/storeHouse/store_create_inner_combo_arrow.png", 9, 6, 1},
    {":/images/unknow_file_icon.png", 32, 32, 1},
    // printers
    {":/images/printer/printer_null_bg.png", 800, 427, 1},
    {":/images/printer/helpabout.png", 850, 460, 1},
    {":/images/printer/iknowbut.png", 0, 0, 3},
    {":/images/printer/printer_myprinter_printicon.png", 37, 36, 1},
    {":/images/printer/printer_myprinter_bg_lt.png", 6, 6, 1},
    {":/images/printer/printer_myprinter_bg_rt.png", 6, 6, 1},
    {":/images/printer/printer_myprinter_bg_lb.png", 6, 6, 1},
    {":/images/printer/printer_myprinter_bg_rb.png", 6, 6, 1},
    {":/images/printer/printer_history_deliver.png", 32, 32, 1},
    // chat, discussion, tips
    {":/images/chitchat/sys_btn_min.png", 0, 0, 3},
    {":/images/chitchat/sys_btn_max.png", 0, 0, 3},
    {":/images/chitchat/sys_btn_close.png", 0, 0, 3},
    {":/images/chitchat/sys_btn_select_bar_lt.png", 0, 0, 3},
    {":/images/chitchat/sys_btn_select_bar_fs.png", 0, 0, 3},
    {":/images/chitchat/sys_btn_record.png", 0, 0, 3},
    {":/images/chitchat/sys_btn_clear.png", 0, 0, 3},
    {":/images/chitchat/sys_btn_send.png", 0, 0, 3},
    {":/images/chitchat/sys_btn_fristpage.png", 0, 0, 4},
    {":/images/chitchat/sys_btn_backpege.png", 0, 0, 4},
    {":/images/chitchat/sys_btn_nextpage.png", 0, 0, 4},
    {":/images/chitchat/sys_btn_lastpage.png", 0, 0, 4},
    {":/images/chitchat/sys_btn_sharefile_back.png", 0, 0, 3},
    {":/images/chitchat/sys_btn_set_path.png", 0, 0, 1},
    {":/images/chitchat/top_but_open.png", 0, 0, 3},
    {":/images/chitchat/top_but_dowm.png", 0, 0, 3},
    {":/images/chitchat/discussion_type_yes.png", 0, 0, 2},
    {":/images/chitchat/discussion_type_no.png", 0, 0, 2},
    {":/images/chitchat/right_separate_01.png", 9, 26, 1},
    {":/images/chitchat/left_tag_02.png", 22, 35, 1},
    {":/images/chitchat/smallfrom/smallfrom_top.png", 201, 43, 1},
    {":/images/chitchat/smallfrom/smallfrom_bot.png", 201, 15, 1},
    {":/images/chitchat/smallfrom/smallfrom_msg.png", 28, 21, 1},
    {":/images/chitchat/smallfrom/smallfrom_close.png", 0, 0, 3},
    {":/images/chitchat/dk_tip_top_bg.png", 134, 29, 1},
    {":/images/chitchat/dk_tip_top_bg_2.png", 252, 256, 1},
    {":/images/chitchat/sys_chitchat_fly_1.png", 20, 26, 1},
    // help, log-in, registration, about, updater
    {":/images/help/sys_help_mainfrom.png", 231, 252, 1},
    {":/images/help/sys_btn_close.png", 0, 0, 3},
    {":/images/help/sys_help_main_button_1.png", 0, 0, 3},
    {":/images/help/sys_help_main_button_6.png", 0, 0, 3},
    {":/images/help/sys_help_bigimage_1.png", 848, 476, 1},
    {":/images/help/sys_help_bigimage_9.png", 848, 476, 1},
    {":/images/help/sys_but_page1_1.png", 0, 0, 3},
    {":/images/help/sys_but_page1_6_1.png", 0, 0, 3},
    {":/images/help/sys_help_text_1.png", 0, 0, 3},
    {":/images/help/sys_register_eml.png", 466, 224, 1},
    {":/images/help/sys_register_from.png", 850, 600, 1},
    {":/images/help/sys_text_lien.png", 352, 26, 1},
    {":/images/help/sys_btn_close_1.png", 0, 0, 3},
    {":/images/help/sys_but_send_1.png", 0, 0, 3},
    {":/images/help/sys_but_send_2.png", 0, 0, 3},
    {":/images/login/sys_login_bg.png", 386, 229, 1},
    {":/images/login/sys_login_loging_bg.png", 386, 199, 1},
    {":/images/login/sys_login_but_close.png", 33, 12, 3},
    {":/images/login/sys_login_but_ok.png", 183, 26, 3},
    {":/images/login/sys_login_but_re.png", 183, 26, 3},
    {":/images/login/sys_login_but_no.png", 183, 26, 3},
    {":/images/login/sys_login_change_iamge.png", 0, 0, 3},
    {":/images/sys_loading.png", 464, 310, 1},
    {":/images/sys_downloading.png", 409, 147, 1},
    {":/images/sys_back_ht.png", 0, 0, 3},
};

TEST(Resources, PictureSizesAndStripsMatchWhatTheWindowsExpect)
{
    for (const Picture &p : kPictures) {
        // Adds the path to each failure message below, which would otherwise not tell which row
        // failed.
        SCOPED_TRACE(p.path);
        QImage image(QString::fromLatin1(p.path));
        // An ASSERT leaves the whole test, so after a picture that can't be read the later rows
        // are not checked in that run. The size checks below use EXPECT and let the loop go on.
        ASSERT_FALSE(image.isNull());
        if (p.width > 0) {
            EXPECT_EQ(image.width(), p.width);
            EXPECT_EQ(image.height(), p.height);
        }
        // Has to hold before the frame width is worked out: with a remainder, the division would
        // round down and each frame after the first would be cut at the wrong column.
        ASSERT_EQ(image.width() % p.frames, 0) << "does not split into " << p.frames << " frames";
        // Every frame has something drawn in it.
        const int fw = image.width() / p.frames;
        // Frame f covers the columns from f * fw up to, but not including, (f + 1) * fw. For the
        // 110 wide strip of 5, f = 1 is columns 22 to 43.
        for (int f = 0; f < p.frames; ++f) {
            // One pixel that is not fully transparent is enough, and it ends both loops. A picture
            // without an alpha channel reads as opaque throughout, so it passes at its first
            // pixel.
            bool painted = false;
            for (int y = 0; y < image.height() && !painted; ++y)
                for (int x = f * fw; x < (f + 1) * fw && !painted; ++x)
                    painted = qAlpha(image.pixel(x, y)) > 0;
            // Counted from 1 in the message, while f starts at 0.
            EXPECT_TRUE(painted) << "frame " << f + 1 << " is empty";
        }
    }
}

TEST(Resources, TabPicturesShowEveryStateVisiblyAndDistinctly)
{
    // The position in this list matters: images is filled in the same order, and the visibility
    // check further down picks its pictures by index.
    const char* const names[] = {"transmittal_bar", "transmittal_bar_0", "transmittal_bar_a", "transmittal_bar_a_0",
                                 "transmittal_bar_b"};
    QList<QImage> images;
    for (const char* name : names) {
        // QImage's comparison also looks at the pixel format, so all are brought to one format
        // first; otherwise two equal drawings stored differently would count as distinct.
        // Converting a null image gives a null image, so a failed load is still seen on the next
        // line.
        images << QImage(QStringLiteral(":/images/%1.png").arg(QLatin1String(name))).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(images.last().isNull()) << name;
    }
    // Each picture is its own state: the leftmost ("_0") tabs are not copies of the others.
    for (int i = 0; i < images.size(); ++i)
        for (int j = i + 1; j < images.size(); ++j)
            EXPECT_NE(images[i], images[j]) << names[i] << " and " << names[j];
    // A resting tab is a body one can see, not a hairline: most of it is painted.
    for (int i : {2, 3, 4}) {
        // Indexes 2, 3 and 4 are transmittal_bar_a, transmittal_bar_a_0 and transmittal_bar_b; the
        // first two names are not held to this rule.
        int opaque = 0;
        for (int y = 0; y < images[i].height(); ++y)
            for (int x = 0; x < images[i].width(); ++x)
                opaque += qAlpha(images[i].pixel(x, y)) == 255 ? 1 : 0;
        // Doubling the count avoids a rounded half. At 90 by 30 there are 2700 pixels, so at least
        // 1351 must be fully opaque; exactly half fails, and half-transparent pixels don't count.
        EXPECT_GT(opaque * 2, images[i].width() * images[i].height()) << names[i];
    }
}

TEST(Resources, IntroductionCardsLeaveRoomForTheirButton)
{
    // The page lays its 176 by 40 "I know" button at (337, 400): only the card's white may lie under and
    // around it, not the card's border.
    for (const char* path : {":/images/warehouse_about.png", ":/images/printer/helpabout.png"}) {
        const QImage page(QString::fromLatin1(path));
        ASSERT_FALSE(page.isNull()) << path;
        // The button's rectangle grown by 4 pixels on each side: columns 333 to 516 and rows 396
        // to 443, which fits in the 850 by 460 cards. If the page moves or resizes its button,
        // these numbers must follow.
        const QRect around(337 - 4, 400 - 4, 176 + 8, 40 + 8);
        int other = 0;
        // QRect's bottom() and right() are the last row and column inside the rectangle, hence <=
        // in both loops.
        for (int y = around.top(); y <= around.bottom(); ++y)
            for (int x = around.left(); x <= around.right(); ++x)
                other += page.pixelColor(x, y) == QColor(Qt::white) ? 0 : 1;
        // Only opaque pure white passes; an almost white or a transparent pixel is counted as
        // other.
        EXPECT_EQ(other, 0) << path;
    }
}

TEST(Resources, LogInLogoStandsClearOfTheLabels)
{
    const QImage page = QImage(QStringLiteral(":/images/login/sys_login_bg.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(page.isNull());
    // Between the title band and the footer, left of the fields: the logo is blue, the labels grey.
    int logo_right = -1;
    // Both start values lie outside what the scan can find: -1 is left of column 0, and the width
    // is right of the last column. They stay that way if no such pixel is met.
    int label_left = page.width();
    for (int y = 40; y < 180; ++y)
        for (int x = 0; x < 136; ++x) {
            // A pixel is sorted by its red and blue parts. (60, 120, 200) has 140 more blue than
            // red and counts as logo; (120, 120, 120) counts as label; (250, 250, 250) is neither,
            // as its red is not below 225, so light background is passed over.
            const QColor c = page.pixelColor(x, y);
            if (c.blue() > c.red() + 30)
                logo_right = std::max(logo_right, x);
            else if (qAbs(c.red() - c.blue()) < 12 && c.red() < 225)
                label_left = std::min(label_left, x);
        }
    // Without these two checks a picture with no logo and no labels would pass: a width of 386
    // less -1 gives a gap of 387.
    ASSERT_GE(logo_right, 0);
    ASSERT_LT(label_left, page.width());
    // Compares the logo's rightmost column with the labels' leftmost over all scanned rows, even
    // if the two are in different rows. A logo ending at column 40 needs its labels to start at 52
    // or later, which leaves 11 clear columns.
    EXPECT_GE(label_left - logo_right, 12);
}

TEST(Resources, ChineseQtTranslationLoadsFromTheResources)
{
    QTranslator translator;
    // The name has no suffix; QTranslator finds the file by trying it with ".qm" added.
    ASSERT_TRUE(translator.load(QStringLiteral(":qt_zh_CN"), QStringLiteral(".")));
    // An unknown text gives an empty string, so this shows that the catalogue holds Qt's own
    // dialog texts and not merely that a file was loaded. The context and the source text must
    // both match.
    EXPECT_EQ(translator.translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
}

namespace {
// Kept at file level because Qt takes a plain function as message handler, and that has no object
// or capture to store its messages in.
QStringList g_warnings;
void collect(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    // Messages of other kinds are dropped while this handler is installed; they neither fail the
    // test nor get printed.
    if (type == QtWarningMsg)
        g_warnings << msg;
}
}  // namespace

TEST(Resources, ListStyleSheetParsesAndNamesOnlyPresentPictures)
{
    QFile f(QStringLiteral(":/css/dk_listview.qss"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString sheet = QString::fromLatin1(f.readAll());
    // An empty sheet would parse without a warning, so a colour that belongs to this one is looked
    // for first.
    EXPECT_TRUE(sheet.contains(QLatin1String("#799eca")));

    // The list outlives the test, so when tests are repeated in one process it could still hold
    // warnings of the run before.
    g_warnings.clear();
    // Must be in place before the view gets the sheet, because Qt reports a sheet it can't parse
    // only as a warning: setStyleSheet returns nothing.
    QtMessageHandler previous = qInstallMessageHandler(collect);
    QListView view;
    view.setStyleSheet(sheet);
    // Makes the style take effect now; normally that waits until the widget is first shown, which
    // this test never does.
    view.ensurePolished();
    // Put back before the result is checked, so that later tests get their messages through the
    // usual handler.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join(QLatin1Char('\n')).toStdString();

    static const QRegularExpression url(QStringLiteral(R"(url\((:[^)]+)\))"));
    auto m = url.globalMatch(sheet);
    int urls = 0;
    while (m.hasNext()) {
        const QString path = m.next().captured(1);
        EXPECT_FALSE(QImage(path).isNull()) << path.toStdString();
        ++urls;
    }
    // Counts references, not distinct pictures, and has to be changed when the sheet gains or
    // loses one. It also catches a sheet whose url() forms the pattern no longer matches, for
    // which the loop would check nothing.
    EXPECT_EQ(urls, 4);
}

// The sound player plays files from the program folder's wav/: short, quiet, 16-bit PCM.
TEST(Resources, SoundsAreShortQuietPcmWaves)
{
    for (const char *name : {"message_sound.wav", "downokspund.wav"}) {
        SCOPED_TRACE(name);
        QFile f(QStringLiteral(VL_PROGRAM_DIR "/wav/") + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
        const QByteArray d = f.readAll();
        // 44 bytes is the plain PCM header: 12 for RIFF and WAVE, 24 for the format chunk and 8
        // for the head of the data chunk. The fixed offsets below rely on it, and the ASSERT keeps
        // them inside the array.
        ASSERT_GE(d.size(), 44);
        ASSERT_EQ(d.left(4), "RIFF");
        ASSERT_EQ(d.mid(8, 8), "WAVEfmt ");
        // WAVE numbers are stored low byte first. The cast to uchar keeps a byte above 127 from
        // turning negative and spoiling the upper bits; the bytes 44 AC 00 00 (hex) give u32 =
        // 44100.
        auto u16 = [&](int at) { return quint16(uchar(d[at]) | uchar(d[at + 1]) << 8); };
        auto u32 = [&](int at) { return quint32(u16(at) | quint32(u16(at + 2)) << 16); };
        EXPECT_EQ(u16(20), 1);   // PCM
        EXPECT_EQ(u16(34), 16);  // bits per sample
        const quint32 rate = u32(24);
        const int channels = u16(22);
        // The data chunk must follow the format chunk directly. A file with an extra chunk between
        // them, such as one with tags, is turned down even if players accept it.
        ASSERT_EQ(d.mid(36, 4), "data");
        const quint32 bytes = u32(40);
        // Widened to 64 bits before comparing, so a size field near the 32-bit limit can't wrap
        // round and look small. The sample loop below depends on this bound.
        ASSERT_LE(44 + qint64(bytes), d.size());
        // The 2 is the bytes of one 16-bit sample: 44100 data bytes at 44100 Hz with one channel
        // last 0.5 seconds.
        const double seconds = double(bytes) / (rate * channels * 2);
        EXPECT_GT(seconds, 0.1);
        EXPECT_LT(seconds, 1.5);
        int peak = 0;
        // Steps through the samples of all channels alike. The i + 1 test drops an odd byte at the
        // end: with 5 bytes, the samples at 0 and 2 are read.
        for (quint32 i = 0; i + 1 < bytes; i += 2) {
            qint16 s;
            // Copied instead of read through a cast pointer, which avoids alignment trouble. It
            // takes the machine's own byte order, so the peak is right on little-endian machines.
            std::memcpy(&s, d.constData() + 44 + i, 2);
            // Widened to int first, as the lowest sample, -32768, has no positive counterpart in
            // 16 bits.
            peak = std::max(peak, std::abs(int(s)));
        }
        EXPECT_GT(peak, 1000);       // audible
        EXPECT_LT(peak, 32768 / 2);  // below -6 dBFS
    }
}
