// The avatar upload through the program's real VL_cont and svcbridge: the dialog's 60×60 JPEG reaches the
// call-server test peer's picture port, and the saved avatar replaces an older, longer file whole.

#include "../common/SettingsFixture.h"
#include "CallServerPeer.h"
#include "SeededPeers.h"
#include "DynamicLibrary.h"
#include "LoaderTestSupport.h"

#include "core/facade/SYSTEM_DK.h"
#include "mainwindow/ChangeHeadFrom.h"
#include "qt/DK_Stting.h"

#include <QFile>
#include <QImage>
#include <QSignalSpy>

#include <cstdlib>
#include <memory>

namespace {

testpeers::CallServerPeer& peer()
{
    return testpeers::seeded_call_server([](testpeers::CallServerPeer& server) {
        server.state().add_account({"ann@ex.com", "pw-ann", "Ann", "138", "Dev", "ann.png", "7", "0", 0});
    });
}

class AvatarUploadTest : public DataFolderTest {};

TEST_F(AvatarUploadTest, TheSixtyPixelJpegReachesTheCallServerAndSilenceIsAFailure)
{
    peer();
    static const DynamicLibrary library = DynamicLibrary::load(VL_PROGRAM_DIR, "VL_cont.dll");
    ASSERT_TRUE(library.loaded()) << library.error();
    // The libraries learn the server's address at the sign-in.
    {
        const SYSTEM_DK facade(library);
        std::unique_ptr<char[]> id(new char[1025]()), info(new char[65535]()), friends(new char[65535]()),
            messages(new char[65535]()), pending(new char[65535]()), machines(new char[65535]());
        ASSERT_EQ(facade.log_in("ann@ex.com", "pw-ann", "127.0.0.1", "LM-", id.get(), info.get(), friends.get(),
                                messages.get(), pending.get(), machines.get()),
                  0);
    }

    // An older avatar, longer than any 60×60 JPEG.
    const QString saved = DK_Stting().avatar_dir + QStringLiteral("ann.png");
    ASSERT_TRUE(QDir().mkpath(DK_Stting().avatar_dir));
    QFile old(saved);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(200000, 'x'));
    old.close();

    QImage source(300, 200, QImage::Format_RGB32);
    source.fill(Qt::darkCyan);
    const QString chosen = home() + QStringLiteral("/chosen.png");
    ASSERT_TRUE(source.save(chosen));

    UserInformation_Model user;
    user.set_account("ann@ex.com");
    ChangeHeadFrom dialog(user, 550, 550, nullptr);
    dialog.use_library(&library);
    dialog.set_file_chooser([&] { return chosen; });
    int notices = 0;
    dialog.set_failure_notice([&] { ++notices; });
    QSignalSpy done(&dialog, &ChangeHeadFrom::upload_done);
    dialog.show();
    dialog.selectImage();
    dialog.saveok();
    ASSERT_TRUE(wait_until([&] { return done.count() == 1; }));
    EXPECT_TRUE(done.at(0).at(0).toBool());
    EXPECT_EQ(notices, 0);
    EXPECT_FALSE(dialog.isVisible());

    const auto uploads = peer().received(9015);
    ASSERT_EQ(uploads.size(), 1u);
    const QByteArray sent = QByteArray::fromStdString(uploads[0].payload);
    EXPECT_EQ(sent, dialog.uploaded());
    QImage received;
    ASSERT_TRUE(received.loadFromData(sent, "JPG"));
    EXPECT_EQ(received.size(), QSize(60, 60));

    // The server's avatar name for the account; the file holds one whole JPEG and nothing of the old one.
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_LT(bytes.size(), 200000);
    EXPECT_TRUE(bytes.endsWith("\xff\xd9"));
    QImage stored;
    EXPECT_TRUE(stored.loadFromData(bytes, "JPG"));
    EXPECT_EQ(stored.size(), QSize(60, 60));

    // A server that closes without an answer stored nothing: the dialog says the upload failed.
    peer().script(53, testpeers::Scripted::cut());
    ChangeHeadFrom again(user, 550, 550, nullptr);
    again.use_library(&library);
    again.set_file_chooser([&] { return chosen; });
    int failures = 0;
    again.set_failure_notice([&] { ++failures; });
    QSignalSpy failed(&again, &ChangeHeadFrom::upload_done);
    again.show();
    again.selectImage();
    again.saveok();
    ASSERT_TRUE(wait_until([&] { return failed.count() == 1; }));
    EXPECT_FALSE(failed.at(0).at(0).toBool());
    EXPECT_EQ(failures, 1);
}

} // namespace
