// The usage timer driven by a stepped clock: report cycles, the daily record, the LAN report and the update
// restart, hours of ticks without waiting.
#include "program/MainTimer.h"

#include <QUrlQuery>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs MainTimer on a clock that moves only when a case says so. Clocked supplies the timer's
// callbacks from its own fields, so a case changes a field, advances with ticks() or run_until(),
// and then looks at the collected posts or the restart count. Each step moves the clock 200 ms
// before it calls tick(). Reports fall due every 1501 ticks, about five minutes, which is why
// cases that wait for one leave six minutes or more.
struct Post {
    QString path;
    QByteArray body;
};

// A timer whose clock moves 200 ms per tick.
struct Clocked {
    QDateTime now;
    bool signed_in = true;
    std::string account = "me@x.cn";
    bool ready = false;
    bool transfer = false;
    int restarts = 0;
    // While above 0, this amount is added again at each collect call, so a case sets it back to 0
    // after use.
    int collected = 0;
    std::vector<Post> posts;
    // Declared last, so the fields its callbacks read are initialised before the timer is built.
    MainTimer timer;

    explicit Clocked(const QDateTime& start)
        : now(start)
        , timer(calls(), start)
    {
    }

    MainTimer::Calls calls()
    {
        MainTimer::Calls c;
        // The callbacks hold this object's address and read its fields when called: changes made
        // mid-case take effect, but a copied Clocked would still serve the original's fields.
        c.now = [this] { return now; };
        c.signed_in = [this] { return signed_in; };
        c.own_account = [this] { return account; };
        c.post = [this](const QString& path, const QByteArray& body) { posts.push_back({path, body}); };
        c.usage_record_form = [] { return QByteArray("ver=3.3.8.1.0.0&clientIdentifie=00-1A&md5str=abc"); };
        c.update_ready = [this] { return ready; };
        c.transfer_running = [this] { return transfer; };
        c.restart = [this] { ++restarts; };
        c.neighbourhood_count = [] { return 4; };
        c.client_kind = [] { return 1; };
        c.collect = [this](MainTimer& t) {
            if (collected > 0)
                t.count(MainTimer::Transfer, collected);
        };
        return c;
    }

    void ticks(long long n)
    {
        for (long long i = 0; i < n; ++i) {
            now = now.addMSecs(200);
            timer.tick();
        }
    }
    // Ticks until the clock reaches the time (or a restart happened).
    void run_until(const QDateTime& until)
    {
        // Stopping at a restart leaves the clock at that moment, so a case can check when it
        // happened.
        while (now < until && restarts == 0) {
            now = now.addMSecs(200);
            timer.tick();
        }
    }
    std::vector<Post> posts_to(const QString& path) const
    {
        std::vector<Post> out;
        for (const Post& p : posts)
            if (p.path == path)
                out.push_back(p);
        return out;
    }
};

const QString kPub = QStringLiteral("SoftRecord/pub_record");
const QString kRecord = QStringLiteral("SoftRecord/record");
const QString kLan = QStringLiteral("SoftRecord/lan_record");

QDateTime at(int day, int hour, int minute = 0)
{
    // UTC has no daylight-saving jumps, so hours and day lengths are the same on every machine.
    return QDateTime(QDate(2026, 12, day), QTime(hour, minute), Qt::UTC);
}

TEST(MainTimer, CountersArePostedEveryCycleInTypeOrder)
{
    Clocked c(at(12, 10));
    // 1501 ticks are 300.2 seconds, one whole cycle.
    c.ticks(1501);
    EXPECT_TRUE(c.posts_to(kPub).empty()) << "all counters at 0 post nothing";

    for (int i = 0; i < 3; ++i)
        c.timer.count(MainTimer::PrintJob);
    c.timer.count(MainTimer::ChatMessage);
    c.ticks(1500);
    EXPECT_TRUE(c.posts_to(kPub).empty()) << "the next cycle is 1501 ticks after the last";
    c.ticks(1);
    const std::vector<Post> posts = c.posts_to(kPub);
    // Counters at 0 are skipped: only types 2 and 3 were counted, so types 1 and 4 send nothing.
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].body, "email=me%40x.cn&type=2&num=3");
    EXPECT_EQ(posts[1].body, "email=me%40x.cn&type=3&num=1");
    // Posting resets the counter, so the next cycle starts from 0.
    EXPECT_EQ(c.timer.counter(MainTimer::PrintJob), 0);

    // Counts kept elsewhere join the cycle's own.
    c.collected = 2;
    // One counted here plus two collected give the num=3 below.
    c.timer.count(MainTimer::Transfer);
    c.ticks(1501);
    ASSERT_EQ(c.posts_to(kPub).size(), 3u);
    EXPECT_EQ(c.posts_to(kPub)[2].body, "email=me%40x.cn&type=1&num=3");
    c.collected = 0;
    c.posts.clear();

    // Signed out, the counts wait for a cycle with somebody signed in.
    c.signed_in = false;
    // These two counts must outlast two cycles that post nothing, then go out as 1 each, neither
    // lost nor doubled.
    c.timer.count(MainTimer::Transfer);
    c.timer.count(MainTimer::FriendRequest);
    c.ticks(1501);
    EXPECT_EQ(c.posts_to(kPub).size(), 0u);
    c.signed_in = true;
    c.account.clear();
    c.ticks(1501);
    EXPECT_EQ(c.posts_to(kPub).size(), 0u) << "an empty account posts nothing either";
    c.account = "a+b@x.cn";
    c.ticks(1501);
    const std::vector<Post> later = c.posts_to(kPub);
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[0].body, "email=a%2Bb%40x.cn&type=1&num=1") << "values are percent-encoded";
    EXPECT_EQ(later[1].body, "email=a%2Bb%40x.cn&type=4&num=1");
}

TEST(MainTimer, DailyRecordOnlyAfterTheDateChangesWhileSignedIn)
{
    Clocked c(at(12, 23, 40));
    c.run_until(at(12, 23, 59));
    EXPECT_TRUE(c.posts_to(kRecord).empty()) << "never on the day of the start";

    c.signed_in = false;
    // Passes midnight signed out: the date has changed, but the record stays owed until somebody
    // is signed in.
    c.run_until(at(13, 1));
    EXPECT_TRUE(c.posts_to(kRecord).empty()) << "nobody signed in";
    c.signed_in = true;
    // Six minutes are sure to contain a cycle, so the owed record goes out by then.
    c.run_until(at(13, 1, 6));
    ASSERT_EQ(c.posts_to(kRecord).size(), 1u);
    EXPECT_EQ(c.posts_to(kRecord)[0].body, "ver=3.3.8.1.0.0&clientIdentifie=00-1A&md5str=abc");
    EXPECT_EQ(c.timer.last_record_date(), QStringLiteral("2026/12/13"));
    c.run_until(at(13, 23));
    EXPECT_EQ(c.posts_to(kRecord).size(), 1u) << "once per day";
    // The first cycle after midnight comes by about 00:05, so 00:06 is late enough for the next
    // day's record.
    c.run_until(at(14, 0, 6));
    EXPECT_EQ(c.posts_to(kRecord).size(), 2u);
}

TEST(MainTimer, LanReportOnceAfterTwoMinutesEvenSignedOut)
{
    Clocked c(at(12, 10));
    c.signed_in = false;
    // 599 ticks are 119.8 seconds; the next one completes the two minutes.
    c.ticks(599);
    EXPECT_TRUE(c.posts_to(kLan).empty());
    c.ticks(1);
    ASSERT_EQ(c.posts_to(kLan).size(), 1u);
    // The two numbers come from neighbourhood_count and client_kind, which Clocked fixes at 4 and
    // 1.
    EXPECT_EQ(c.posts_to(kLan)[0].body, "pc=4&dk=1");
    // Another 4000 seconds, more than an hour, bring no second report.
    c.ticks(20000);
    EXPECT_EQ(c.posts_to(kLan).size(), 1u);
}

TEST(MainTimer, RestartMatrix)
{
    struct Row {
        QDateTime start, now;
        bool ready, transfer, due;
        const char* why;
    };
    // Due needs a prepared update, no running transfer, and either hour 4 or a full 24 hours since
    // the start. 23 hours 55 minutes is too short although the date has changed, while the last
    // row is due after less than two hours because it falls in hour 4.
    const std::vector<Row> rows = {
        {at(12, 10), at(13, 4, 20), true, false, true, "hour 4"},
        {at(12, 10), at(12, 11), true, false, false, "same day, not hour 4"},
        {at(12, 10), at(13, 10, 5), true, false, true, "a day after the start"},
        {at(12, 10), at(13, 9, 55), true, false, false, "not yet a day"},
        {at(12, 10), at(13, 4, 20), false, false, false, "no update ready"},
        {at(12, 10), at(13, 4, 20), true, true, false, "a transfer runs"},
        {at(12, 3), at(12, 4, 59), true, false, true, "hour 4 of the start day"},
    };
    for (const Row& r : rows) {
        Clocked c(r.start);
        c.ready = r.ready;
        c.transfer = r.transfer;
        // restart_due() gets the time as an argument, so the clock stays at the start and no tick
        // is needed.
        EXPECT_EQ(c.timer.restart_due(r.now), r.due) << r.why;
    }
}

TEST(MainTimer, PreparedUpdateClosesOnTheFirstCycleFromFourNextMorning)
{
    Clocked c(at(12, 10));
    c.run_until(at(12, 11));
    c.ready = true; // the loader's re-check prepared an update at 11:00
    // The limit of 06:00 is not reached: run_until() stops at the restart, 18 hours after the
    // start and well before the 24-hour rule could apply.
    c.run_until(at(13, 6));
    ASSERT_EQ(c.restarts, 1);
    EXPECT_EQ(c.now.date(), QDate(2026, 12, 13));
    EXPECT_EQ(c.now.time().hour(), 4);
    EXPECT_LE(c.now.time().minute(), 5) << "within one report cycle of 04:00";

    // A running transfer puts it off to a later cycle.
    Clocked busy(at(12, 10));
    busy.ready = true;
    busy.transfer = true;
    busy.run_until(at(13, 4, 30));
    EXPECT_EQ(busy.restarts, 0);
    busy.transfer = false;
    // Ten more minutes hold at least one cycle and stay within hour 4, so the postponed restart
    // happens there.
    busy.run_until(at(13, 4, 40));
    EXPECT_EQ(busy.restarts, 1);

    // Without a prepared update it never closes itself.
    Clocked idle(at(12, 10));
    // These 50 hours pass 04:00 twice and the 24-hour mark once, so only the missing update holds
    // the restart back.
    idle.run_until(at(14, 12));
    EXPECT_EQ(idle.restarts, 0);
}

} // namespace
