// Size and speed texts, the flying icon's path and the automatic re-run against a scripted peer.

#include "Records.h"
#include "archive/ArchiveOut.h"
#include "qt/GbkCodec.h"
#include "sharing/transfers/AutoSyncRerun.h"
#include "sharing/transfers/TransferTexts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>

using namespace transfer_texts;

// Up to 1024 bytes, negative counts included, the text is "1K". Above that the number is cut down,
// not rounded: 1048575 / 1024 is just under 1024 and gives "1023K". G is the largest unit, so 5 <<
// 40 bytes read "5120G".
TEST(TransferTexts, SizeTextByBytesDone)
{
    const std::pair<int64_t, const char*> cases[] = {
        {-5, "1K"},          {0, "1K"},          {1024, "1K"},          {1025, "1K"},
        {1048575, "1023K"},  {1048576, "1M"},    {1073741823, "1023M"}, {1073741824, "1G"},
        {5LL << 40, "5120G"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(size_text(c.first).toStdString(), c.second) << c.first;
}

// parse_speed returns whole K per second: 1.50M is 1.5 * 1024 = 1536. Byte speeds, status words, a
// missing number and a value too large for the result, such as 1e30M, count as 0. Just the first
// speed in a text is read, so "2K/s 3M" gives 2.
TEST(TransferTexts, SpeedTextsAndTitles)
{
    const std::pair<const char*, int> speeds[] = {
        {"1.50M/s", 1536}, {"300K/s", 300}, {"512B/s", 0}, {"连接中", 0}, {"传输中断", 0}, {"", 0},
        {"2K/s 3M", 2},    {"1e30M/s", 0},  {"m/s", 0},
    };
    for (const auto& c : speeds)
        EXPECT_EQ(parse_speed(to_gbk(QString::fromUtf8(c.first))), c.second) << c.first;
    EXPECT_EQ(speed_total_text(1023).toStdString(), "1023K/S");
    EXPECT_EQ(speed_total_text(1024).toStdString(), "1.00M/S");
    EXPECT_EQ(speed_total_text(1536).toStdString(), "1.50M/S");
    // The flag asks for the download total first, or the upload total when false. If the chosen
    // one is 0 the other is shown, as the last two checks do.
    EXPECT_EQ(tip_title(true, 1536, 300).toStdString(), "↓ 1.50M/S");
    EXPECT_EQ(tip_title(false, 1536, 300).toStdString(), "↑ 300K/S");
    EXPECT_EQ(tip_title(true, 0, 300).toStdString(), "↑ 300K/S") << "only uploads: the upload total";
    EXPECT_EQ(tip_title(false, 10, 0).toStdString(), "↓ 10K/S");
}

// The step grows by one a tick: 40 to 45 cover 255 of the 300 pixels, and the seventh move is cut
// from 46 to the remaining 45 so the icon does not overshoot.
TEST(TransferTexts, FlightLandsExactlyOnTheCornerThenEnds)
{
    // 300 pixels left of the window, 60 above it.
    int x = 700, y = 40, step = 40;
    const int wx = 1000, wy = 100;
    int ticks = 0;
    std::vector<int> moves;
    // The limit keeps a flight that never ends from hanging the test.
    for (; ticks < 50; ++ticks) {
        const FlyTick t = fly_tick(wx, wy, x, y, step);
        if (t.ended)
            break;
        moves.push_back(t.x - x);
        x = t.x;
        y = t.y;
        // fly_tick keeps no state; the caller carries the position and raises the step between
        // calls.
        ++step;
    }
    EXPECT_EQ(moves, (std::vector<int>{40, 41, 42, 43, 44, 45, 45})) << "40, 41, ... a tick, the last one to land";
    EXPECT_EQ(x, wx);
    EXPECT_EQ(y, wy);
    EXPECT_EQ(ticks, 7) << "the flight ends on the tick after landing";
    // The horizontal distance alone decides the end, so 300 pixels of height still to go do not
    // matter.
    EXPECT_TRUE(fly_tick(wx, wy, wx, wy + 300, 40).ended) << "straight below: ends on the first tick";
    // From the right the icon moves left. The height follows in proportion: 40 of 100 pixels
    // across means 20 of 50 up, which leaves 30.
    const FlyTick right = fly_tick(wx, wy, wx + 100, wy + 50, 40);
    EXPECT_EQ(right.x, wx + 60);
    EXPECT_EQ(right.y, wy + 30);
}

namespace {

// The inner scope destroys the archive before the text is read, so anything written at its end is
// included.
std::string reply_text(const std::string& tag, bool go, unsigned time)
{
    std::ostringstream out;
    {
        ArchiveOut archive(out);
        archive << tag << go << time;
    }
    return out.str();
}

// A scripted peer: records what the re-run sends and answers with a fixed reply.
struct Script {
    // These switches choose where the exchange fails; the defaults let it succeed as far as the
    // reply allows.
    bool connects = true;
    bool send_ok = true;
    std::string reply;
    bool start_throws = false;
    std::vector<std::string> requests;
    std::vector<std::string> started;
    std::vector<TransferRecord> updated;
    std::vector<std::string> connected_peers;
    int closes = 0;
    std::list<TransferRecord> list;
    std::map<std::string, std::pair<std::string, std::string>> online;  // machine -> instance, ip

    // The callbacks point back at this Script, so it has to outlive the AutoSyncRerun that uses
    // them. The tests declare it first for that reason.
    AutoSyncRerun::Link link()
    {
        AutoSyncRerun::Link l;
        l.copy_list = [this] { return list; };
        l.find_instance = [this](const std::string& machine, std::string* instance, std::string* ip) {
            auto it = online.find(machine);
            if (it == online.end())
                return false;
            *instance = it->second.first;
            *ip = it->second.second;
            return true;
        };
        l.own_account = [] { return std::string("me@x.cn"); };
        // The script's own address serves as a non-null connection handle. The peer is logged
        // before the outcome, so failed attempts are listed too.
        l.connect = [this](const std::string&, const std::string& peer, const std::string&) -> void* {
            connected_peers.push_back(peer);
            return connects ? this : nullptr;
        };
        l.send = [this](void*, const char* data, int length) {
            // The request goes out as a block of fixed length whatever its text needs. The log
            // below keeps the characters up to the first zero byte.
            EXPECT_EQ(length, AutoSyncRerun::kBlock);
            requests.emplace_back(data);
            return send_ok;
        };
        // Copies no more than the buffer holds and reports success even for zero bytes, so an
        // empty reply reaches the caller as a read that brought nothing.
        l.recv = [this](void*, char* buffer, int length, int* received) {
            const size_t n = std::min<size_t>(reply.size(), static_cast<size_t>(length));
            std::memcpy(buffer, reply.data(), n);
            *received = static_cast<int>(n);
            return true;
        };
        l.close = [this](void*) { ++closes; };
        l.start = [this](const VL_File_Transfer_Data&, const std::string& key) {
            // Throws before the key is logged, so started stays empty on a failed start.
            if (start_throws)
                throw std::runtime_error("no library");
            started.push_back(key);
        };
        l.update_record = [this](const TransferRecord& r) { updated.push_back(r); };
        // A fixed clock makes the record's time text predictable.
        l.now = [] { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)); };
        return l;
    }
};

} // namespace

TEST(AutoSyncRerun, RequestBlockBytes)
{
    EXPECT_EQ(AutoSyncRerun::request_text("me@x.cn", 200, "/their/a.txt", 1),
              "22 serialization::archive 10 6 duvrek 50005 7 me@x.cn 200 12 /their/a.txt 1");
    EXPECT_EQ(AutoSyncRerun::request_text("", 100, "", 4000000000u),
              "22 serialization::archive 10 6 duvrek 50005 0  100 0  4000000000");
}

// Codes in the order things can go wrong: 1 no connection, 2 send failed or nothing received, 3
// unreadable reply, 4 download refused or wrong tag, 5 upload file unchanged, 6 start threw. 0
// means the transfer was started.
TEST(AutoSyncRerun, RunResultCodes)
{
    QTemporaryDir dir;
    const std::string file = dir.path().toStdString() + "/up.txt";
    {
        QFile f(QString::fromStdString(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    // Read from the file just written, so the unchanged upload case matches it to the second.
    const unsigned mtime = static_cast<unsigned>(QFileInfo(QString::fromStdString(file)).lastModified().toSecsSinceEpoch());

    struct Case {
        const char* name;
        int kind;
        bool connects, send_ok;
        std::string reply;
        bool throws;
        unsigned sync_time;
        int expected;
        unsigned stored;
    };
    // A started download stores the time from the reply, 777. For uploads the reply does not
    // decide, as tag "x" and a refusal show: the file's own time against the stored one does, so
    // mtime gives 5 and 9 gives 0. On failure the old time stays, and a later run can try again.
    const Case cases[] = {
        {"download changed", 200, true, true, reply_text("duvrek", true, 777), false, 5, 0, 777},
        {"no connection", 200, false, true, reply_text("duvrek", true, 777), false, 5, 1, 5},
        {"send fails", 200, true, false, reply_text("duvrek", true, 777), false, 5, 2, 5},
        {"empty reply", 200, true, true, "", false, 5, 2, 5},
        {"unreadable reply", 200, true, true, "garbage", false, 5, 3, 5},
        {"refused download", 200, true, true, reply_text("duvrek", false, 777), false, 5, 4, 5},
        {"wrong tag", 200, true, true, reply_text("other", true, 777), false, 5, 4, 5},
        {"upload unchanged", 100, true, true, reply_text("x", false, 0), false, mtime, 5, mtime},
        {"upload changed", 100, true, true, reply_text("x", false, 0), false, 9, 0, mtime},
        {"start throws", 200, true, true, reply_text("duvrek", true, 777), true, 5, 6, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        script.connects = c.connects;
        script.send_ok = c.send_ok;
        script.reply = c.reply;
        script.start_throws = c.throws;
        std::ostringstream trace;
        AutoSyncRerun rerun(script.link(), &trace);
        // The third text is the local side: the file itself for an upload, the target folder for a
        // download.
        TransferRecord record = make_record("k1", 2, c.kind, 1, c.kind == 100 ? file : dir.path().toStdString(),
                                            "/their/a.txt");
        record.set_sync_time(c.sync_time);
        EXPECT_EQ(rerun.run_transfer(record), c.expected);
        EXPECT_EQ(record.sync_time(), c.stored);
        // Starting and updating go together; no failure may leave an updated record behind.
        EXPECT_EQ(script.started.size(), c.expected == 0 ? 1u : 0u);
        EXPECT_EQ(script.updated.size(), c.expected == 0 ? 1u : 0u);
        if (c.expected == 0) {
            EXPECT_EQ(script.updated[0].sync_time(), c.stored);
            EXPECT_EQ(script.updated[0].time_text(), "2026/03/04 05:06:07");
            EXPECT_EQ(script.updated[0].state(), 2) << "a re-run stays on the finished page";
        }
        EXPECT_EQ(script.closes, c.connects ? 1 : 0) << "the question's connection is always closed";
        // The trace names the kind and key; the upload line below adds the file name.
        if (c.expected == 4) {
            EXPECT_EQ(trace.str(), "#####NO-TO-PASS=200:k1\n");
        }
        if (c.expected == 5) {
            EXPECT_EQ(trace.str(), "#####NO-TO-PASS=100:k1#up.txt\n");
        }
    }
}

// With the target folder missing, the request carries time 1 and not the stored 12345. The refusal
// in the reply ends the run right after the question, which is all this test looks at.
TEST(AutoSyncRerun, DownloadIntoAMissingFolderAsksWithTimeOne)
{
    Script script;
    script.reply = reply_text("duvrek", false, 1);
    std::ostringstream trace;
    AutoSyncRerun rerun(script.link(), &trace);
    TransferRecord record = make_record("k1", 2, 200, 1, "/no/such/folder/", "/their/a.txt");
    record.set_sync_time(12345);
    rerun.run_transfer(record);
    ASSERT_EQ(script.requests.size(), 1u);
    EXPECT_EQ(script.requests[0], AutoSyncRerun::request_text("me@x.cn", 200, "/their/a.txt", 1));
}

TEST(AutoSyncRerun, WorkerPicksQualifyingRecordsOnceEach)
{
    QTemporaryDir dir;
    const std::string file = dir.path().toStdString() + "/up.txt";
    // The upload's source has to exist; being empty is enough.
    QFile f(QString::fromStdString(file));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();

    Script script;
    script.reply = reply_text("duvrek", true, 99);
    // Only machine M1 is online, now under instance M1y, while the records still name M1x. The
    // worker has to look up the machine and use the instance it finds.
    script.online["M1"] = {"@C++3381|M1y", "127.0.0.9"};
    std::ostringstream trace;
    AutoSyncRerun rerun(script.link(), &trace);
    rerun.auto_sync_worker();
    EXPECT_TRUE(script.connected_peers.empty()) << "an empty list asks nobody";

    TransferRecord other_machine = make_record("off", 2, 200, 1);
    VL_File_Transfer_Data job = other_machine.get_transfer_data();
    // M2 is not in the online map, so this record is passed over without a connection.
    job.set_peer_instance("@C++3381|M2x");
    other_machine.set_transfer_data(job);
    script.list = {
        make_record("d1", 2, 200, 1),
        make_record("d1-copy", 2, 200, 1),           // same file and machine: dropped
        make_record("running", 1, 200, 1),           // not finished
        make_record("open", 2, 201, 1),              // not a sync kind
        make_record("noflag", 2, 200, 0),
        make_record("u1", 2, 100, 1, file, ""),
        make_record("gone", 2, 100, 1, dir.path().toStdString() + "/gone.txt", ""),  // never asked
        other_machine,                               // friend not online on that machine
    };
    rerun.auto_sync_worker();
    // Of the two records for the same file and machine the first in the list is kept, and the
    // starts follow list order.
    EXPECT_EQ(script.started, (std::vector<std::string>{"d1", "u1"}));
    EXPECT_EQ(script.connected_peers, (std::vector<std::string>{"@C++3381|M1y", "@C++3381|M1y"}))
        << "the instance found on the recorded machine";
    // The flag must be down again after a run, even one that skipped records.
    EXPECT_FALSE(rerun.busy());
}

// The first start takes 21602 ticks, one more than the 21601 between later starts. The loop runs
// exactly to the second start at 43203, so an early or extra one would show in the list.
TEST(AutoSyncRerun, FirstStartAfterAboutThreeHoursOfTicks)
{
    Script script;
    AutoSyncRerun rerun(script.link());
    std::vector<int> starts;
    for (int tick = 1; tick <= 21602 + 21601; ++tick)
        if (rerun.tick_step())
            starts.push_back(tick);
    EXPECT_EQ(starts, (std::vector<int>{21602, 43203}));
    // 21601 ticks of 500 ms: 10800.5 s.
    EXPECT_EQ((starts[1] - starts[0]) * 500, 10800500);
}
