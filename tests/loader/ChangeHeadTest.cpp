// The change-avatar dialog: the scale and crop arithmetic on pictures of known sizes, its two states, a cut
// that really comes from the chosen square, a failed upload, and cancelling and reopening from the page.

#include "../common/SettingsFixture.h"

#include "contacts/UserInformation.h"
#include "mainwindow/ChangeHeadFrom.h"
#include "qt/DK_Stting.h"
#include "toolkit/DK_MoveBox.h"

#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "LoaderTestSupport.h"

namespace {

class ChangeHeadTest : public DataFolderTest {
protected:
    // Saves a red picture, with an optional green patch, and returns its path. PNG keeps the
    // colours exact, which the pixel checks need. The file name holds only the size, so a second
    // picture of the same size overwrites the first.
    QString picture(int width, int height, const QRect& green = QRect())
    {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::red);
        if (!green.isNull()) {
            QPainter painter(&image);
            painter.fillRect(green, Qt::green);
        }
        const QString path = home() + QStringLiteral("/p%1x%2.png").arg(width).arg(height);
        EXPECT_TRUE(image.save(path));
        return path;
    }

    // The avatar is only a file name here. Whether a picture exists under it in the avatar folder
    // is up to each test.
    UserInformation_Model user()
    {
        UserInformation_Model u;
        u.set_account("ann@ex.com");
        u.set_avatar("ann.png");
        return u;
    }
};

TEST_F(ChangeHeadTest, ScaleTable)
{
    struct Case {
        QSize picture;
        float factor;
        QSize shown;
        int frame;
    };
    // The factor is the longer side divided by 400, but at least 1, so small pictures are not
    // enlarged. For 4000x30 it is 10 and the picture shows as 400x3. The frame side is the shorter
    // shown side, at most 100, which makes it 3 there.
    const Case cases[] = {
        {{1000, 500}, 2.5f, {400, 200}, 100}, {{300, 200}, 1.0f, {300, 200}, 100}, {{80, 50}, 1.0f, {80, 50}, 50},
        {{500, 1000}, 2.5f, {200, 400}, 100}, {{400, 400}, 1.0f, {400, 400}, 100}, {{4000, 30}, 10.0f, {400, 3}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.picture.width() << "x" << c.picture.height());
        const float factor = ChangeHeadFrom::scale_factor(c.picture);
        EXPECT_FLOAT_EQ(factor, c.factor);
        const QSize shown = ChangeHeadFrom::displayed_size(c.picture, factor);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(ChangeHeadFrom::first_frame_side(shown), c.frame);
    }
    // The way back from screen to picture multiplies position and size by the factor: 40, 20 and
    // 100 times 2.5 give 100, 50 and 250.
    EXPECT_EQ(ChangeHeadFrom::source_rect(QRect(40, 20, 100, 100), 2.5f), QRect(100, 50, 250, 250));
}

TEST_F(ChangeHeadTest, CutsTheChosenSquareAndStaysInTheEditingState)
{
    ChangeHeadFrom dialog(user(), 550, 550, nullptr);
    // The current avatar is missing: the built-in picture is on the stage, in the prompt state.
    EXPECT_FALSE(dialog.source_picture().isNull());
    EXPECT_FALSE(dialog.is_editing());
    EXPECT_FALSE(dialog.ok_button()->isEnabled());
    EXPECT_TRUE(dialog.prompt_panel()->isVisibleTo(&dialog));
    EXPECT_FALSE(dialog.stage()->isVisibleTo(&dialog));

    QString chosen;
    // The chooser captures the variable by reference, so assigning a new path to it is all the
    // test needs to choose another file later.
    dialog.set_file_chooser([&] { return chosen; });
    dialog.selectImage(); // the chooser was cancelled
    EXPECT_FALSE(dialog.is_editing());
    EXPECT_FALSE(dialog.ok_button()->isEnabled());

    // The green patch is exactly the source area of a 100-pixel frame at (40, 20) with factor 2.5,
    // so a cut that is shifted or scaled wrongly picks up red.
    chosen = picture(1000, 500, QRect(100, 50, 250, 250));
    dialog.selectImage();
    EXPECT_TRUE(dialog.is_editing());
    EXPECT_TRUE(dialog.ok_button()->isEnabled());
    EXPECT_TRUE(dialog.stage()->isVisibleTo(&dialog));
    EXPECT_TRUE(dialog.select_button()->isVisibleTo(&dialog));
    EXPECT_FLOAT_EQ(dialog.factor(), 2.5f);
    EXPECT_EQ(dialog.shown_size(), QSize(400, 200));

    // The position counts in pixels of the shown picture, not of the source. The avatar is read
    // only after changeshowimage() has cut it anew from the moved frame.
    dialog.crop_frame()->set_frame_position(40, 20);
    dialog.changeshowimage();
    const QImage avatar = dialog.avatar_picture();
    // This has to stop the test on failure, because the corner pixels read below exist only in a
    // 60x60 picture.
    ASSERT_EQ(avatar.size(), QSize(60, 60));
    // The whole square was green in the source: no red from around it.
    for (const QPoint& p : {QPoint(0, 0), QPoint(59, 59), QPoint(30, 30), QPoint(0, 59)})
        EXPECT_EQ(QColor(avatar.pixel(p)).green(), 255) << p.x() << "," << p.y();

    chosen = picture(80, 50);
    dialog.selectImage();
    EXPECT_TRUE(dialog.is_editing());
    // The frame stood at (40, 20) for the last picture. A new picture puts it back to the corner
    // and shrinks it to the shorter side, 50, so it cannot reach outside the picture.
    EXPECT_EQ(dialog.crop_frame()->frame_rect(), QRect(0, 0, 50, 50));
    EXPECT_EQ(dialog.crop_frame()->geometry(), QRect(0, 0, 50, 50));

    chosen = home() + QStringLiteral("/not-a-picture.png");
    dialog.selectImage();
    // A file that cannot be loaded leaves an empty stage and an empty frame, so nothing of the
    // previous picture remains to be cut.
    EXPECT_EQ(dialog.shown_size(), QSize(0, 0));
    EXPECT_EQ(dialog.crop_frame()->frame_rect().size(), QSize(0, 0));
}

TEST_F(ChangeHeadTest, TheCurrentAvatarIsLoadedFromTheAvatarFolder)
{
    // The folder and the picture must exist before the dialog is built, because the constructor
    // loads the current avatar. At 120x90 the factor is 1 and the frame takes the shorter side,
    // 90.
    QDir().mkpath(DK_Stting().avatar_dir);
    QImage image(120, 90, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(DK_Stting().avatar_dir + QStringLiteral("ann.png")));
    ChangeHeadFrom dialog(user(), 550, 550, nullptr);
    EXPECT_EQ(dialog.source_picture().size(), QSize(120, 90));
    EXPECT_EQ(dialog.crop_frame()->frame_rect(), QRect(0, 0, 90, 90));
}

TEST_F(ChangeHeadTest, AFailedUploadTellsTheUserAndWritesNothing)
{
    ChangeHeadFrom dialog(user(), 550, 550, nullptr);
    int notices = 0;
    dialog.set_failure_notice([&] { ++notices; });
    // The spy is attached before saveok(), so the signal is counted however early it comes.
    QSignalSpy done(&dialog, &ChangeHeadFrom::upload_done);
    dialog.show();
    // No library is loaded in this process: the upload cannot succeed.
    dialog.saveok();
    ASSERT_TRUE(wait_until([&] { return done.count() == 1; }));
    EXPECT_FALSE(done.at(0).at(0).toBool());
    EXPECT_EQ(notices, 1);
    EXPECT_FALSE(dialog.isVisible());
    // Either outcome is accepted, a folder that was never made or one that is empty.
    EXPECT_FALSE(QDir(DK_Stting().avatar_dir).exists() && !QDir(DK_Stting().avatar_dir).isEmpty());
}

TEST_F(ChangeHeadTest, CancellingAndReopeningFromThePageFreesEachDialogOnce)
{
    // The factory is static and serves every page in the process, so it is cleared again at the
    // end of the test. The page becomes the dialog's parent, which is how findChildren() finds it
    // below.
    UserInformation::set_change_head_factory([](const UserInformation_Model& u, UserInformation* page) {
        return new ChangeHeadFrom(u, 550, 550, page);
    });
    {
        // The inner scope destroys the page, and whatever dialog it still owns, before the factory
        // is cleared.
        UserInformation page(600, 500, nullptr);
        for (int round = 0; round < 3; ++round) {
            page.showChangeHead();
            auto dialogs = page.findChildren<ChangeHeadFrom*>();
            // Exactly one dialog in each of the three rounds shows that the one from the round
            // before is gone and did not pile up under the page.
            ASSERT_EQ(dialogs.size(), 1);
            EXPECT_TRUE(dialogs[0]->isVisible());
            QTest::mouseClick(dialogs[0]->cancel_button(), Qt::LeftButton);
            // The dialog is still read after the click, so Cancel may hide it but must not delete
            // it on the spot.
            EXPECT_FALSE(dialogs[0]->isVisible());
        }
    }
    UserInformation::set_change_head_factory({});
}

} // namespace
