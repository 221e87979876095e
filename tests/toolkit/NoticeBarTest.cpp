/*
 * Tests a bar that fetches notices as JSON over HTTP, rolls them one after another and opens the
 * link of a clicked one. Parsing and the link rule are static functions, tried on plain strings.
 * Rolling is driven by load_notices followed by roll_tick calls, so no test waits out the real
 * intervals; those bars get an address that refuses connections, which keeps network notices out.
 * The reply path runs against a small server in the same thread, so these tests must spin the
 * event loop before they look at the bar.
 */
#include "MouseEvents.h"
#include "qt/GbkCodec.h"
#include "toolkit/C_GundongMessage.h"
#include "toolkit/My_button.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Refused at once: nothing listens on port 1 of loopback.
const QUrl kNowhere("http://127.0.0.1:1/SoftAd/getAdList");

QByteArray notices_json(int count, const QString& link_prefix = "http://example.test/")
{
    QByteArray items;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            items += ",";
        // The first arg fills both %1 markers, the id and the title's number. The link is the
        // prefix followed by the same index, so a test can tell the notices apart by any field.
        items += QString("{\"id\":%1,\"title\":\"公告%1\",\"adUrl\":\"%2%3\"}").arg(i).arg(link_prefix).arg(i).toUtf8();
    }
    return "{\"status\":true,\"desc\":\"ok\",\"data\":[" + items + "]}";
}

// Answers every request on loopback with one fixed HTTP reply, once.
class OneReplyServer : public QTcpServer {
public:
    explicit OneReplyServer(QByteArray body)
        : body_(std::move(body))
    {
        // Port 0 lets the system pick a free port, which url() then reads back; the server must
        // therefore be listening before url() is called.
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                // A request can arrive in several pieces. They are gathered until the blank line
                // that ends the headers, and a GET has nothing after it.
                request_ += socket->readAll();
                if (!request_.contains("\r\n\r\n"))
                    return;
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                              "Content-Length: " + QByteArray::number(body_.size()) + "\r\n\r\n" + body_);
                // Qt closes the connection only after the waiting bytes are written, so the reply
                // is not cut off.
                socket->disconnectFromHost();
            });
        });
    }
    QUrl url() const { return QUrl(QString("http://127.0.0.1:%1/SoftAd/getAdList").arg(serverPort())); }
    QByteArray request_;

private:
    QByteArray body_;
};

// Counts the replies the bar has handled: its own slot runs first, being connected at construction.
struct HandledReplies {
    explicit HandledReplies(C_GundongMessage& bar)
        : spy(bar.findChild<QNetworkAccessManager*>(), &QNetworkAccessManager::finished)
    {
    }
    // The count comes first because spy.wait only notices a new signal: a reply already handled
    // would cost ten seconds and then fail.
    bool wait() { return spy.count() > 0 || spy.wait(10000); }
    QSignalSpy spy;
};

// Passed to the bar as its owner. No test connects openURL, so a count above zero means the bar
// made the connection itself. Q_OBJECT in a .cpp file is why the .moc file is included at the end.
class FooterOwner : public QObject {
    Q_OBJECT
public slots:
    void openURL() { ++opened; }

public:
    int opened = 0;
};

} // namespace

TEST(NoticeBar, ParseKeepsWellFormedItems)
{
    const auto notices = C_GundongMessage::parse_notices(notices_json(3));
    // An assertion, because the indexing below would run past a shorter list.
    ASSERT_EQ(notices.size(), 3u);
    // The reply is UTF-8, but the stored title is in GBK.
    EXPECT_EQ(notices[1].title, to_gbk("公告1"));
    EXPECT_EQ(notices[2].link, "http://example.test/2");
}

TEST(NoticeBar, BadRepliesGiveNoNotices)
{
    // The faults go inwards, from the text as a whole to single fields. In the last body the third
    // item has a link but no title, and that alone drops it; a missing link would not.
    const char* bodies[] = {
        "",
        "<html>502</html>",
        "{\"data\":[{\"title\":\"a\"}]",   // cut short
        "[{\"title\":\"a\"}]",             // not an object
        "{\"status\":true}",               // no data
        "{\"data\":{\"title\":\"a\"}}",    // data not an array
        "{\"data\":\"a\"}",
        "{\"data\":[]}",
        "{\"data\":[1,\"x\",null,[]]}",    // items not objects
        "{\"data\":[{\"title\":5},{\"title\":null},{\"adUrl\":\"http://a/\"}]}", // titles not texts
    };
    for (const char* body : bodies)
        EXPECT_TRUE(C_GundongMessage::parse_notices(body).empty()) << body;
}

TEST(NoticeBar, DeeplyNestedReplyIsNotANotice)
{
    // The brackets balance, so depth is the only oddity. A parser that recursed without a limit
    // could use up the stack on 100000 levels.
    const QByteArray body = "{\"data\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
    EXPECT_TRUE(C_GundongMessage::parse_notices(body).empty());
}

TEST(NoticeBar, WrongLinkTypeGivesEmptyLink)
{
    const auto notices = C_GundongMessage::parse_notices(
        "{\"data\":[{\"title\":\"a\",\"adUrl\":7},{\"title\":\"b\"},{\"title\":\"c\",\"adUrl\":\"http://c/\"}]}");
    ASSERT_EQ(notices.size(), 3u);
    // A number is not turned into text: 7 counts as no link, and the notice itself is kept.
    EXPECT_EQ(notices[0].link, "");
    EXPECT_EQ(notices[1].link, "");
    EXPECT_EQ(notices[2].link, "http://c/");
}

TEST(NoticeBar, AtMostTwentyNotices)
{
    EXPECT_EQ(C_GundongMessage::parse_notices(notices_json(25)).size(), 20u);
    C_GundongMessage bar(nullptr, kNowhere);
    bar.load_notices(notices_json(25));
    EXPECT_EQ(bar.notice_count(), 20);
    // Ids are positions from 0, so 19 is the last of twenty, and a position past the end gives
    // null.
    EXPECT_EQ(bar.item(19)->id(), 19);
    EXPECT_EQ(bar.item(20), nullptr);
}

TEST(NoticeBar, LongTitleIsCutBetweenCharactersBeforeConversion)
{
    // 342 characters of 3 UTF-8 bytes: 1026 bytes; 341 whole characters fit in 1024.
    const QString title(342, QChar(0x516C)); // 公
    const QByteArray body = "{\"data\":[{\"title\":\"" + title.toUtf8() + "\"}]}";
    const auto notices = C_GundongMessage::parse_notices(body);
    ASSERT_EQ(notices.size(), 1u);
    // 341 * 3 = 1023, so one byte of the limit stays unused instead of splitting the last
    // character. Cutting after the conversion would cut nothing, as 342 characters take only 684
    // bytes in GBK.
    EXPECT_EQ(notices[0].title, to_gbk(title.left(341)));
}

TEST(NoticeBar, OnlyWebAddressesAreOpened)
{
    // The scheme is compared without regard to case, and a web scheme with no host after it is
    // still refused.
    struct Case {
        const char* link;
        bool opened;
    } cases[] = {
        {"http://example.test/a", true},
        {"https://example.test/a?b=1", true},
        {"HTTPS://example.test/", true},
        {"", false},
        {"file:///etc/passwd", false},
        {"/usr/bin/xterm", false},
        {"javascript:alert(1)", false},
        {"ftp://example.test/", false},
        {"http://", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(C_GundongMessage::is_openable_link(c.link), c.opened) << c.link;
}

TEST(NoticeBar, ThreeNoticesRollInTurn)
{
    C_GundongMessage bar(nullptr, kNowhere);
    bar.load_notices(notices_json(3));
    ASSERT_EQ(bar.notice_count(), 3);
    EXPECT_EQ(bar.item(0)->pos(), QPoint(25, 3));
    // Waiting notices sit 26 pixels above the resting place at y 3, which is the height of the
    // bar.
    EXPECT_EQ(bar.item(1)->pos(), QPoint(25, -23));
    EXPECT_EQ(bar.item(2)->pos(), QPoint(25, -23));
    EXPECT_EQ(bar.item(0)->size(), QSize(470, 20));
    EXPECT_EQ(bar.shown_text(0), "<font color='#114375' style=' font-weight:600; font-size:12px; '>公告0</font>");
    EXPECT_TRUE(bar.is_rolling());

    QSignalSpy moves(&bar, &C_GundongMessage::signa_move);
    // Each roll: the end of the 10 s rest, then twelve 100 ms steps.
    const int order[][2] = {{0, 1}, {1, 2}, {2, 0}};
    for (const auto& pair : order) {
        const int current = pair[0];
        const int next = pair[1];
        EXPECT_EQ(bar.current_index(), current);
        EXPECT_EQ(bar.next_index(), next);
        bar.roll_tick(); // rest over
        bar.roll_tick(); // step 1
        // The first step brings the next notice down 4 pixels, from -23 to -19; the other eleven
        // cover the remaining 22. The current one goes from 3 to 27, 2 pixels a step on average,
        // and ends below the 26-pixel bar.
        EXPECT_EQ(bar.item(next)->pos(), QPoint(25, -19));
        EXPECT_EQ(bar.item(current)->pos(), QPoint(25, 5));
        for (int step = 2; step <= 12; ++step)
            bar.roll_tick();
        EXPECT_EQ(bar.item(next)->pos(), QPoint(25, 3));
        EXPECT_EQ(bar.item(current)->pos(), QPoint(25, 27));
        EXPECT_EQ(bar.step(), 0);
    }
    // Three rolls of twelve steps. The tick that only ends the rest sends no signal.
    EXPECT_EQ(moves.count(), 36);
    EXPECT_EQ(bar.current_index(), 0);
}

TEST(NoticeBar, RollRestsTenSecondsThenStepsEveryTenthOfASecond)
{
    C_GundongMessage bar(nullptr, kNowhere);
    bar.load_notices(notices_json(2));
    // The first wait is read before any tick, so 13 ticks give 14 values. The tick that ends the
    // rest already announces 100, and the twelfth step announces 10000 again, which leaves twelve
    // values of 100 between them.
    std::vector<int> waits{bar.next_tick_ms()};
    for (int tick = 0; tick < 13; ++tick) {
        bar.roll_tick();
        waits.push_back(bar.next_tick_ms());
    }
    std::vector<int> expected{10000};
    expected.insert(expected.end(), 12, 100);
    expected.push_back(10000);
    EXPECT_EQ(waits, expected);
    EXPECT_TRUE(bar.is_rolling());
}

TEST(NoticeBar, DestroyedWhileRollingLeavesNothingBehind)
{
    auto* bar = new C_GundongMessage(nullptr, kNowhere);
    bar->load_notices(notices_json(3));
    bar->roll_tick();
    bar->roll_tick();
    ASSERT_TRUE(bar->is_rolling());
    // Whatever could still call back into the bar (the roll timer, the request) goes with it.
    QList<QPointer<QObject>> parts;
    // Collected before the delete; each QPointer turns null by itself when its object is
    // destroyed.
    for (QObject* part : bar->findChildren<QObject*>())
        parts << part;
    // With an empty list the final loop would pass without checking anything.
    ASSERT_FALSE(parts.isEmpty());
    delete bar;
    for (const QPointer<QObject>& part : parts)
        EXPECT_TRUE(part.isNull());
}

TEST(NoticeBar, OneNoticeStaysStill)
{
    C_GundongMessage bar(nullptr, kNowhere);
    bar.load_notices(notices_json(1));
    EXPECT_EQ(bar.notice_count(), 1);
    EXPECT_FALSE(bar.is_rolling());
    // Ticked by hand although no roll is running: with no second notice to bring in, the only one
    // must keep its place.
    bar.roll_tick();
    bar.roll_tick();
    EXPECT_EQ(bar.item(0)->pos(), QPoint(25, 3));
}

TEST(NoticeBar, ClickOpensTheClickedNoticesWebLinkOnly)
{
    C_GundongMessage bar(nullptr, kNowhere);
    QList<QUrl> opened;
    // Records the links instead of handing them to the desktop, so the test starts no browser.
    bar.set_link_opener([&](const QUrl& url) { opened << url; });
    bar.load_notices("{\"data\":[{\"title\":\"a\",\"adUrl\":\"http://a.test/\"},"
                     "{\"title\":\"b\",\"adUrl\":\"file:///etc/passwd\"},{\"title\":\"c\"},"
                     "{\"title\":\"d\",\"adUrl\":\"https://d.test/x\"}]}");
    bar.roll_tick();
    bar.roll_tick(); // in the middle of a roll
    // Position 3 opens and so does 0, in click order. Position 1 has a file link, 2 has none, and
    // 4 and -1 are outside the list. The clicked position decides, not the notice the roll is
    // showing.
    for (int position : {3, 1, 2, 0, 4, -1})
        bar.slot_click(position);
    EXPECT_EQ(opened, QList<QUrl>({QUrl("https://d.test/x"), QUrl("http://a.test/")}));

    // Through the item itself: press and release.
    opened.clear();
    send_click(bar.item(3));
    EXPECT_EQ(opened, QList<QUrl>({QUrl("https://d.test/x")}));
    send_click(bar.item(1));
    // Still only the link from the click before: the refused one added nothing.
    EXPECT_EQ(opened.size(), 1);
}

TEST(NoticeBar, ReplyFromTheWebApiIsShown)
{
    OneReplyServer server(notices_json(2));
    C_GundongMessage bar(nullptr, server.url());
    // Keeps the event loop running until the notices arrive; the server and the bar both need it,
    // as they share this thread.
    QTRY_COMPARE_WITH_TIMEOUT(bar.notice_count(), 2, 5000);
    EXPECT_TRUE(server.request_.startsWith("GET /SoftAd/getAdList HTTP/1.1\r\n"));
    EXPECT_TRUE(bar.is_rolling());
}

TEST(NoticeBar, NonJsonReplyLeavesOnlyTheArrow)
{
    OneReplyServer server("<html>busy</html>");
    FooterOwner owner;
    C_GundongMessage bar(&owner, server.url());
    HandledReplies handled(bar);
    ASSERT_TRUE(handled.wait());
    // Shows that the reply was really fetched. A bar that never reached the server would be just
    // as empty.
    EXPECT_FALSE(server.request_.isEmpty());
    EXPECT_EQ(bar.notice_count(), 0);
    // The one button is the arrow, so no item was made for a notice.
    EXPECT_EQ(bar.findChildren<My_button*>().size(), 1);
    EXPECT_EQ(bar.arrow_button()->geometry(), QRect(0, 4, 22, 16));
    send_click(bar.arrow_button());
    EXPECT_EQ(owner.opened, 1);
}

TEST(NoticeBar, OversizedReplyIsDropped)
{
    // Valid notices, padded past the size a notice list can have.
    QByteArray body = notices_json(2);
    // The spaces go in just after the opening brace, where JSON allows them. The body stays valid,
    // and its size is the only reason to drop it.
    body.insert(1, QByteArray(C_GundongMessage::kMaxReplyBytes + 1000, ' '));
    OneReplyServer server(body);
    C_GundongMessage bar(nullptr, server.url());
    HandledReplies handled(bar);
    ASSERT_TRUE(handled.wait());
    EXPECT_FALSE(server.request_.isEmpty());
    EXPECT_EQ(bar.notice_count(), 0);
}

TEST(NoticeBar, NoServerLeavesTheBarEmpty)
{
    C_GundongMessage bar(nullptr, kNowhere);
    HandledReplies handled(bar);
    // Qt sends finished for failed requests too, so a refused connection also ends the wait.
    ASSERT_TRUE(handled.wait());
    EXPECT_EQ(bar.notice_count(), 0);
    EXPECT_EQ(bar.findChildren<My_button*>().size(), 1);
    // The bar keeps its full size with nothing in it.
    EXPECT_EQ(bar.size(), QSize(500, 26));
}

TEST(NoticeBar, DefaultAddressIsTheWebApis)
{
    EXPECT_TRUE(C_GundongMessage::notice_address().toString().endsWith("/SoftAd/getAdList"));
    // Catches a base address ending in a slash being joined to a path that begins with one.
    EXPECT_FALSE(C_GundongMessage::notice_address().toString().contains("//SoftAd"));
}

#include "NoticeBarTest.moc"
