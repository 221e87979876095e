/*
 * Downloads avatars from a local web peer and checks the files kept, the signals sent and the
 * requests made. A case may script the peer's answers, starts one or more downloaders, waits in
 * the event loop until each has freed itself, and then looks at the avatar folder. The signal
 * carries 2 once a requested download has ended, with or without a file, and 1 when nothing was
 * requested. A failure therefore shows in the missing file, not in the number. Limits are shared
 * by all downloaders and are reset around each case.
 */
#include "CoreFixture.h"
#include "WebPeer.h"
#include "core/DOWN_URL_FILE.h"
#include "core/network/ManageNetObj.h"
#include "qt/DK_Stting.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

namespace {

// A colourful picture: a hue sweep across, lightness in the middle range.
QByteArray colourful_png()
{
    QImage picture(64, 48, QImage::Format_ARGB32);
    // The hue runs from 0 at x = 0 to 359 at x = 63, and the lightness from 90 in the top row to
    // 137 in the bottom one. Strong colour everywhere makes the loss of colour in the grey copy
    // easy to measure.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixelColor(x, y, QColor::fromHsl(x * 359 / 63, 220, 90 + y));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

// HSL saturation runs from 0 for pure grey to 255, averaged over all pixels. An empty image would
// divide by zero, so callers check for a null image first.
double mean_saturation(const QImage& image)
{
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sum += image.pixelColor(x, y).hslSaturation();
    return sum / (image.width() * image.height());
}

QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class AvatarDownload : public CoreFixture {
protected:
    void SetUp() override
    {
        CoreFixture::SetUp();
        ASSERT_TRUE(web.start());
        picture = colourful_png();
        web.state().set_avatar("u7.png", picture.toStdString());
        // The limits are static and would carry over from one case to the next. An empty Limits
        // puts the defaults back, here and again in TearDown.
        DOWN_URL_FILE::set_limits({});
    }
    void TearDown() override
    {
        web.stop();
        DOWN_URL_FILE::set_limits({});
        CoreFixture::TearDown();
    }

    QString url(const std::string& name) const { return QString::fromStdString(web.base_url() + "avatars/" + name); }
    QString avatar_path(const QString& name) const { return DK_Stting().avatar_dir + name; }

    // Starts a downloader; its signals go to the spy, which outlives it.
    DOWN_URL_FILE* start(const QString& address, QSignalSpy*& spy)
    {
        auto* downloader = new DOWN_URL_FILE(&net);
        // The spy must be connected before downloadFile, since some outcomes are reported at once.
        spy = new QSignalSpy(downloader, &DOWN_URL_FILE::send_message);
        spies.emplace_back(spy);
        downloader->downloadFile(address);
        return downloader;
    }
    // The signals that arrived once the downloader has freed itself.
    std::vector<int> outcome(DOWN_URL_FILE* downloader, QSignalSpy* spy)
    {
        // Call this while the downloader still exists. The QPointer turns null when the object is
        // deleted, and qWaitFor runs the event loop that the deletion needs. The spy is read only
        // after that, so a late or second signal would be seen too.
        QPointer<DOWN_URL_FILE> alive(downloader);
        EXPECT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, 60000));
        std::vector<int> values;
        for (const QList<QVariant>& call : *spy)
            values.push_back(call.at(0).toInt());
        return values;
    }

    testpeers::WebPeer web;
    ManageNetObj net{ManageNetObj::Services{}};
    QByteArray picture;
    // Owns the spies for the whole case, because start hands out plain pointers that are read
    // after their downloaders are gone.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
};

} // namespace

TEST_F(AvatarDownload, PictureArrivesWithItsGreyJpegCopyAndIsNotFetchedAgain)
{
    QSignalSpy* spy = nullptr;
    DOWN_URL_FILE* first = start(url("u7.png"), spy);
    EXPECT_EQ(outcome(first, spy), std::vector<int>{2});

    EXPECT_EQ(file_bytes(avatar_path("u7.png")), picture);
    // The grey copy lies beside the picture under the same name with one more g.
    const QByteArray grey_bytes = file_bytes(avatar_path("u7.pngg"));
    // QBuffer wants a pointer it could write through. The cast is harmless because the buffer is
    // opened for reading only.
    QBuffer grey_buffer(const_cast<QByteArray*>(&grey_bytes));
    grey_buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&grey_buffer);
    // The reader has no file name to go by, so the format comes from the bytes: the copy is a JPEG
    // although its name says otherwise.
    EXPECT_EQ(reader.format(), "jpeg");
    const QImage grey = reader.read();
    ASSERT_FALSE(grey.isNull());
    EXPECT_EQ(grey.size(), QSize(64, 48));
    // JPEG rounding can leave a trace of colour, hence a small allowance instead of 0. The source
    // is far above it.
    EXPECT_LE(mean_saturation(grey), 10.0);

    EXPECT_FALSE(web.received("avatars/u7.png").empty());
    EXPECT_FALSE(net.is_downloading(url("u7.png")));

    // Already in the folder: reported at once, nothing requested.
    const std::size_t requests = web.received().size();
    DOWN_URL_FILE* again = start(url("u7.png"), spy);
    EXPECT_EQ(outcome(again, spy), std::vector<int>{1});
    EXPECT_EQ(web.received().size(), requests);
}

TEST_F(AvatarDownload, TwoDownloadersOfOneAddressMakeOneRequest)
{
    QSignalSpy* first_spy = nullptr;
    QSignalSpy* second_spy = nullptr;
    // The delay keeps the first request open while the second downloader starts and ends.
    web.script("avatars/u7.png", testpeers::WebScript::delay(200));
    DOWN_URL_FILE* first = start(url("u7.png"), first_spy);
    DOWN_URL_FILE* second = start(url("u7.png"), second_spy);
    // The second finds the address already being fetched, so it sends no signal at all and only
    // frees itself. The first one reports for both.
    EXPECT_EQ(outcome(second, second_spy), std::vector<int>{});
    EXPECT_EQ(outcome(first, first_spy), std::vector<int>{2});
    EXPECT_EQ(web.received("avatars/u7.png").size(), 1u);
    EXPECT_EQ(file_bytes(avatar_path("u7.png")), picture);
}

TEST_F(AvatarDownload, FailedDownloadLeavesNothingAndTheNextAttemptFetchesAgain)
{
    struct Case {
        const char* what;
        std::string name;
        bool scripted;
        testpeers::WebScript script;
    };
    const std::vector<Case> cases = {
        {"404", "missing.png", false, {}},
        {"error status with a picture body", "u7.png", true, testpeers::WebScript::reply(500)},
        {"connection cut in the body", "u7.png", true, testpeers::WebScript::cut()},
        {"garbage instead of HTTP", "u7.png", true, testpeers::WebScript::garbage()},
        {"body that is no picture", "u7.png", true, testpeers::WebScript::reply(200, "{\"status\":0}")},
    };
    int round = 0;
    for (const Case& c : cases) {
        // A name of its own per case, scripted for the client's own retries too (a garbled answer is tried four
        // times), so no case sees another's.
        const std::string name = std::to_string(++round) + c.name;
        if (c.name == "u7.png")
            web.state().set_avatar(name, picture.toStdString());
        // Six copies of the script are more than the four tries, so no repeat can slip through to
        // a normal answer. Cases that are not scripted skip the loop.
        for (int i = 0; c.scripted && i < 6; ++i)
            web.script("avatars/" + name, c.script);
        QSignalSpy* spy = nullptr;
        DOWN_URL_FILE* downloader = start(url(name), spy);
        EXPECT_EQ(outcome(downloader, spy), std::vector<int>{2}) << c.what;
        QDir folder(DK_Stting().avatar_dir);
        // Hidden files are listed too, so a leftover temporary file would also fail the case, and
        // so would a grey copy without its picture.
        EXPECT_TRUE(folder.entryList(QDir::Files | QDir::Hidden).isEmpty())
            << c.what << ": " << folder.entryList(QDir::Files | QDir::Hidden).join(",").toStdString();
        EXPECT_FALSE(net.is_downloading(url(name))) << c.what;
    }
    // Nothing was kept, so the picture is fetched again once the server answers right.
    web.clear();
    QSignalSpy* spy = nullptr;
    DOWN_URL_FILE* retry = start(url("2u7.png"), spy);
    EXPECT_EQ(outcome(retry, spy), std::vector<int>{2});
    EXPECT_EQ(file_bytes(avatar_path("2u7.png")), picture);
    EXPECT_EQ(web.received("avatars/2u7.png").size(), 1u);
}

TEST_F(AvatarDownload, TimeAndSizeLimitsEndTheDownloadWithoutAFile)
{
    DOWN_URL_FILE::Limits small;
    // One byte less than the picture, so the download breaks the limit by the smallest possible
    // amount.
    small.max_bytes = picture.size() - 1;
    DOWN_URL_FILE::set_limits(small);
    QSignalSpy* spy = nullptr;
    DOWN_URL_FILE* too_big = start(url("u7.png"), spy);
    EXPECT_EQ(outcome(too_big, spy), std::vector<int>{2});
    EXPECT_FALSE(QFile::exists(avatar_path("u7.png")));

    DOWN_URL_FILE::Limits quick;
    quick.timeout_ms = 300;
    DOWN_URL_FILE::set_limits(quick);
    // The peer takes the request and never answers, so only the 300 ms limit can end this
    // download.
    web.script("avatars/u7.png", testpeers::WebScript::silent());
    DOWN_URL_FILE* silent = start(url("u7.png"), spy);
    EXPECT_EQ(outcome(silent, spy), std::vector<int>{2});
    EXPECT_FALSE(QFile::exists(avatar_path("u7.png")));

    // Each part starts from a fresh Limits, so just one limit is tight at a time and the earlier
    // ones cannot be the cause.
    DOWN_URL_FILE::Limits narrow;
    // Below both the width of 64 and the height of 48. The bytes arrive in full here; it is the
    // size of the picture that rules it out.
    narrow.max_side = 32;
    DOWN_URL_FILE::set_limits(narrow);
    DOWN_URL_FILE* wide = start(url("u7.png"), spy);
    EXPECT_EQ(outcome(wide, spy), std::vector<int>{2});
    EXPECT_FALSE(QFile::exists(avatar_path("u7.png")));
}

TEST_F(AvatarDownload, AddressWithoutAFileNameIsReportedAtOnce)
{
    // The first leaves an address that ends in a slash. The last decodes to "..", so the name has
    // to be judged after decoding, or it would point outside the avatar folder.
    for (const std::string& name : std::vector<std::string>{"", "..", "%2E%2E"}) {
        QSignalSpy* spy = nullptr;
        DOWN_URL_FILE* downloader = start(url(name), spy);
        EXPECT_EQ(outcome(downloader, spy), std::vector<int>{1}) << name;
    }
    EXPECT_TRUE(web.received().empty());
    // The folder was made all the same.
    EXPECT_TRUE(QDir(DK_Stting().avatar_dir).exists());
}

TEST_F(AvatarDownload, SeededPictureIsServed)
{
    QFile png(home.path() + "/seed-u9.png");
    ASSERT_TRUE(png.open(QIODevice::WriteOnly));
    png.write(picture);
    png.close();
    QFile seed(home.path() + "/seed.json");
    ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
    // The seed gives the picture by its bare file name, and the picture was written into the same
    // folder as the seed.
    seed.write(R"({"web": {"avatars": {"u9.png": "seed-u9.png"}}})");
    seed.close();
    std::string error;
    ASSERT_TRUE(web.state().load_seed(seed.fileName().toStdString(), &error)) << error;

    QSignalSpy* spy = nullptr;
    DOWN_URL_FILE* downloader = start(url("u9.png"), spy);
    EXPECT_EQ(outcome(downloader, spy), std::vector<int>{2});
    EXPECT_EQ(file_bytes(avatar_path("u9.png")), picture);
    EXPECT_EQ(web.received("avatars/u9.png").front().method, "GET");
}

// The title bar's short form: the end reaches the receiver's changeHeadImage(int).
class HeadImageReceiver : public QObject {
    Q_OBJECT
public slots:
    void changeHeadImage(int value)
    {
        values.push_back(value);
        // sender() works only while the slot is running, so the downloader is noted here. The
        // QPointer lets the test wait for its deletion without touching a dead object.
        downloader = sender();
    }

public:
    std::vector<int> values;
    QPointer<QObject> downloader;
};

TEST_F(AvatarDownload, FetcherReportsToTheReceiversSlot)
{
    HeadImageReceiver receiver;
    // A missing picture ends too (the caller shows the default), then one that arrives, then one already there.
    for (const char* name : {"missing.png", "u7.png", "u7.png"}) {
        // Waiting for the list to grow past this length ties each round to its own report, not to
        // one from an earlier round.
        const std::size_t before = receiver.values.size();
        AvatarFetcher::fetch(url(name), &receiver, &net);
        EXPECT_TRUE(QTest::qWaitFor([&] { return receiver.values.size() > before; }, 60000)) << name;
        // Each downloader frees itself once it has reported.
        EXPECT_TRUE(QTest::qWaitFor([&] { return receiver.downloader.isNull(); }, 60000)) << name;
    }
    // The missing picture and the first u7.png each cost a request and give 2. The second u7.png
    // is already on disk and gives 1, so three fetches make two requests.
    EXPECT_EQ(receiver.values, (std::vector<int>{2, 2, 1}));
    EXPECT_EQ(web.received().size(), 2u);
}

#include "AvatarDownloadTest.moc"

TEST_F(AvatarDownload, AnOwnerThatGoesCutsItsDownloadsAndIsNeverReachedAgain)
{
    // Both requests stay unanswered: the cut one may still reach the peer, before or after the other one.
    web.script("avatars/u7.png", testpeers::WebScript::silent());
    // Each request uses up one script, and two downloads are about to ask for the same address.
    web.script("avatars/u7.png", testpeers::WebScript::silent());
    auto owner = std::make_unique<ManageNetObj>(ManageNetObj::Services{});
    auto* downloader = new DOWN_URL_FILE(owner.get());
    QSignalSpy spy(downloader, &DOWN_URL_FILE::send_message);
    downloader->downloadFile(url("u7.png"));
    ASSERT_TRUE(owner->is_downloading(url("u7.png")));
    // Another owner's download is left alone.
    QSignalSpy* other_spy = nullptr;
    // The same address is already being fetched, but under another owner. Running downloads are
    // tracked for each ManageNetObj separately, so this one makes a request of its own.
    DOWN_URL_FILE* other = start(url("u7.png"), other_spy);

    // The release has to come before the owner is destroyed, so that its downloads are cut while
    // the object they belong to still exists.
    DOWN_URL_FILE::release_owner(owner.get());
    owner.reset();
    QPointer<DOWN_URL_FILE> alive(downloader);
    EXPECT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, 60000)) << "the cut download ends at once";
    // A cut download still reports its end, and does so exactly once.
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(QFile::exists(avatar_path("u7.png")));
    EXPECT_TRUE(QPointer<DOWN_URL_FILE>(other)) << "the other owner's download still runs";
    EXPECT_TRUE(net.is_downloading(url("u7.png")));
}
