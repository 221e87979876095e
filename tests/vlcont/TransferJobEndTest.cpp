// How a transfer job ends: two engines in this process over UDT on loopback, the answering one started as the
// peer engine starts it. A job that is over lets go of its connections on both sides and leaves its engine;
// the receiver's wait for the sender's close ends with that close, not with its time limit.

#include "StringArchive.h"
#include "TransferMessages.h"
#include "Tran_Record.h"
#include "UdtBlockChannel.h"
#include "VL_File_Transfer.h"
#include "../support/OwnTempFolder.h"
#include "../support/WaitUntil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Longer than any test may take: a receiver that waited this out would fail the test's own bounded waits.
constexpr int kNoCloseWaitMs = 10 * 60 * 1000;

class TempFolder {
public:
    TempFolder()
        : path_(make_temp_folder("vljobend"))
    {
    }
    ~TempFolder() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void write_pattern_file(const std::string& path, std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    std::uint32_t x = seed;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<char>(x >> 24);
    }
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_whole_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One side's finished statuses and error codes.
class EndReports {
public:
    TransferReports reports()
    {
        TransferReports r;
        r.finished = [this](int status, int, std::string, std::string, std::string, std::string, int) {
            std::lock_guard<std::mutex> hold(lock_);
            finished_.push_back(status);
            changed_.notify_all();
        };
        r.error = [this](std::string, int code) {
            std::lock_guard<std::mutex> hold(lock_);
            errors_.push_back(code);
            changed_.notify_all();
        };
        return r;
    }
    // The statuses once one came (empty when none came within 60 s).
    std::vector<int> wait_finished()
    {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait_for(hold, 60s, [&] { return !finished_.empty() || !errors_.empty(); });
        return finished_;
    }
    std::vector<int> errors()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return errors_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<int> finished_;
    std::vector<int> errors_;
};

VL_File_Transfer_Data make_record(int type, const std::string& here, const std::string& there, bool folder)
{
    VL_File_Transfer_Data r;
    r.set_local_ip("127.0.0.1");
    r.set_local_instance("@C++AAAA");
    r.set_peer_ip("127.0.0.1");
    r.set_peer_instance("@C++BBBB");
    r.set_text3(here);
    r.set_text4(there);
    r.set_flag1(folder);
    r.set_type(type);
    return r;
}

// The two engines, a listener for the opener's connections, and what each job held.
class JobPair {
public:
    JobPair()
    {
        listener_ = udtchannel::listen_on("127.0.0.1", 0, port_);
        for (auto* e : {&opener, &answerer}) {
            e->set_io_timeout_ms(60000);
            e->set_progress_interval_ms(5);
        }
        opener.set_pause([](int) {});
        answerer.set_pause([this](int) {
            // The answering job does not end before the test has handed it what it wants to.
            std::unique_lock<std::mutex> hold(lock_);
            changed_.wait_for(hold, 60s, [&] { return !holdAnswerer_; });
        });
        opener.set_app_path(openerApp.path());
        answerer.set_app_path(answererApp.path());
        opener.set_reports(openerReports.reports());
        answerer.set_reports(answererReports.reports());
        opener.set_connector([this](const std::string&, const std::string&, const std::string& type_text) {
            return connect(type_text);
        });
    }
    ~JobPair()
    {
        release_answerer();
        for (auto& t : threads_)
            t.join();
        opener.wait_idle(60s);
        answerer.wait_idle(60s);
        UDT::close(listener_);
    }

    // The answering job waits in its pauses until released.
    void hold_answerer() { holdAnswerer_ = true; }
    void release_answerer()
    {
        std::lock_guard<std::mutex> hold(lock_);
        holdAnswerer_ = false;
        changed_.notify_all();
    }

    // Both ends of the job's connection and the answering job, once the answering side has started it.
    bool wait_answered()
    {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, 60s, [&] { return answeringJob_ != nullptr; });
    }
    std::shared_ptr<UdtBlockChannel> openerEnd()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return openerEnd_;
    }
    std::shared_ptr<UdtBlockChannel> answererEnd()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return answererEnd_;
    }
    std::weak_ptr<VL_File_Transfer> answeringJob()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return answeringJob_;
    }
    void forget_ends()
    {
        std::lock_guard<std::mutex> hold(lock_);
        openerEnd_.reset();
        answererEnd_.reset();
        answeringJob_.reset();
    }

    TempFolder openerApp, answererApp;
    TransferEngine opener, answerer;
    EndReports openerReports, answererReports;

private:
    std::shared_ptr<BlockChannel> connect(const std::string& type_text)
    {
        const UDTSOCKET s = udtchannel::connect_to("127.0.0.1", port_);
        if (s == UDT::INVALID_SOCK)
            return nullptr;
        const UDTSOCKET far = udtchannel::accept_within(listener_, 60000);
        if (far == UDT::INVALID_SOCK) {
            UDT::close(s);
            return nullptr;
        }
        StringArchive type_block(type_text);
        type_block.read_string();
        const bool resume = type_block.read_int() == transfer::kResumeJobType;
        auto near_end = std::make_shared<UdtBlockChannel>(s);
        auto far_end = std::make_shared<UdtBlockChannel>(far);
        {
            std::lock_guard<std::mutex> hold(lock_);
            openerEnd_ = near_end;
            answererEnd_ = far_end;
        }
        // The peer engine's part: read the job-record block, mirror the record, start the job on the connection.
        threads_.emplace_back([this, far_end, resume] {
            char block[transfer::kMessageBlockSize];
            VL_File_Transfer_Data record;
            std::string key;
            if (!recv_exact(*far_end, block, sizeof block, 60000)
                || !transfer::parse_job_record(transfer::message_block_text(block), record, key))
                return;
            record.swap_sides();
            auto job = answerer.start_job(record, key, far_end, resume);
            std::lock_guard<std::mutex> hold(lock_);
            answeringJob_ = job;
            changed_.notify_all();
        });
        return near_end;
    }

    UDTSOCKET listener_ = UDT::INVALID_SOCK;
    int port_ = 0;
    std::mutex lock_;
    std::condition_variable changed_;
    bool holdAnswerer_ = false;
    std::shared_ptr<UdtBlockChannel> openerEnd_, answererEnd_;
    std::shared_ptr<VL_File_Transfer> answeringJob_;
    std::vector<std::thread> threads_;
};

bool socket_gone(UDTSOCKET s)
{
    const UDTSTATUS state = UDT::getsockstate(s);
    return state != CONNECTED && state != CONNECTING;
}

} // namespace

// A new and a resumed job, for a file and a folder tree, in both directions: the receiving side waits for its
// sender's close for longer than the test may take, so a job only ends in time when the sender closes at once.
// Afterwards both ends are closed, their sockets are no longer connected, each engine has let go of the job
// and the job objects are freed.
TEST(TransferJobEnd, FinishedJobClosesBothEndsAndLeavesItsEngine)
{
    struct Case {
        const char* key;
        int type; // the opener's
        bool folder;
        bool resume;
    };
    const std::vector<Case> cases{{"up-file", 100, false, false},
                                  {"down-file", 200, false, false},
                                  {"up-tree", 100, true, false},
                                  {"down-resumed", 200, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        JobPair pair;
        TempFolder src, dst;
        ::mkdir((src / "tree").c_str(), 0700);
        ::mkdir((src / "tree/sub").c_str(), 0700);
        write_pattern_file(src / "tree/sub/a.bin", 3 * 6112 + 5, 1);
        write_pattern_file(src / "tree/b.bin", 1, 2);
        write_pattern_file(src / "one.bin", 200000, 3);
        const std::string source = c.folder ? src / "tree" : src / "one.bin";
        const bool opener_sends = c.type < 200;
        // The receiving side's engine waits "forever" for the sender's close.
        (opener_sends ? pair.answerer : pair.opener).set_peer_close_wait_ms(kNoCloseWaitMs);
        if (c.resume) {
            // The receiver's record: the first file, nothing of it on disk yet.
            Tran_Record record;
            record.key = c.key;
            record.fileNo = 1;
            record.pieceCount = 0;
            record.total = 200000;
            ASSERT_TRUE(transfer::save_record_file(pair.openerApp.path(), record));
            write_pattern_file(dst / "one.bin", 0, 0);
        }
        auto opening = pair.opener.start_job(opener_sends ? make_record(c.type, source, dst.path(), c.folder)
                                                          : make_record(c.type, dst.path(), source, c.folder),
                                             c.key, nullptr, c.resume);
        ASSERT_TRUE(opening);
        const std::weak_ptr<VL_File_Transfer> opening_job = opening;
        opening.reset();
        ASSERT_TRUE(pair.wait_answered());

        EXPECT_EQ(pair.openerReports.wait_finished(), std::vector<int>{1});
        EXPECT_EQ(pair.answererReports.wait_finished(), std::vector<int>{1});
        EXPECT_TRUE(pair.openerReports.errors().empty());
        const std::string target = dst / (c.folder ? "tree/sub/a.bin" : "one.bin");
        EXPECT_EQ(read_whole_file(target), read_whole_file(c.folder ? src / "tree/sub/a.bin" : src / "one.bin"));

        // Each side has let go of the job before it reported: the key is free again.
        EXPECT_EQ(pair.opener.close_job(c.key), 1);
        EXPECT_EQ(pair.answerer.close_job(c.key), 1);
        EXPECT_EQ(pair.opener.job_count(), 0u);
        EXPECT_EQ(pair.answerer.job_count(), 0u);
        auto opener_end = pair.openerEnd();
        auto answerer_end = pair.answererEnd();
        ASSERT_TRUE(opener_end && answerer_end);
        EXPECT_TRUE(wait_until([&] { return opener_end->is_closed() && answerer_end->is_closed(); },
            std::chrono::seconds(60), WaitEvents::skip));
        EXPECT_TRUE(wait_until([&] { return socket_gone(opener_end->socket()) && socket_gone(answerer_end->socket()); },
            std::chrono::seconds(60), WaitEvents::skip));
        // Nothing else holds the jobs and their connections once their threads are done.
        const std::weak_ptr<VL_File_Transfer> answering_job = pair.answeringJob();
        const std::weak_ptr<BlockChannel> ends[] = {opener_end, answerer_end};
        opener_end.reset();
        answerer_end.reset();
        pair.forget_ends();
        ASSERT_TRUE(pair.opener.wait_idle(60s));
        ASSERT_TRUE(pair.answerer.wait_idle(60s));
        EXPECT_TRUE(opening_job.expired());
        EXPECT_TRUE(answering_job.expired());
        EXPECT_TRUE(ends[0].expired());
        EXPECT_TRUE(ends[1].expired());
    }
}

// A further connection handed to a receiving job ends with the job; one handed over once the job has let go
// of its connections is closed at once, and an ended job's key finds nothing.
TEST(TransferJobEnd, HandedOverConnectionsCloseWithTheJob)
{
    JobPair pair;
    TempFolder src, dst;
    write_pattern_file(src / "one.bin", 50000, 4);
    pair.answerer.set_peer_close_wait_ms(kNoCloseWaitMs);
    pair.hold_answerer();
    ASSERT_TRUE(pair.opener.start_job(make_record(100, src / "one.bin", dst.path(), false), "extra", nullptr, false));
    ASSERT_TRUE(pair.wait_answered());
    auto job = pair.answeringJob().lock();
    ASSERT_TRUE(job);
    ASSERT_TRUE(wait_until([&] { return job->worker() != nullptr; }, std::chrono::seconds(60), WaitEvents::skip));

    struct Extra {
        std::shared_ptr<UdtBlockChannel> near_end, far_end;
    };
    // Two connected sockets of the test's own, one end of each handed to the job.
    int port = 0;
    const UDTSOCKET listener = udtchannel::listen_on("127.0.0.1", 0, port);
    ASSERT_NE(listener, UDT::INVALID_SOCK);
    auto make_extra = [&] {
        Extra e;
        const UDTSOCKET s = udtchannel::connect_to("127.0.0.1", port);
        const UDTSOCKET far = udtchannel::accept_within(listener, 60000);
        if (s != UDT::INVALID_SOCK && far != UDT::INVALID_SOCK) {
            e.near_end = std::make_shared<UdtBlockChannel>(s);
            e.far_end = std::make_shared<UdtBlockChannel>(far);
        }
        return e;
    };
    Extra during = make_extra();
    ASSERT_TRUE(during.near_end);
    EXPECT_EQ(pair.answerer.add_connection("extra", during.near_end), 0);
    EXPECT_FALSE(during.near_end->is_closed());

    pair.release_answerer();
    EXPECT_EQ(pair.answererReports.wait_finished(), std::vector<int>{1});
    EXPECT_EQ(pair.openerReports.wait_finished(), std::vector<int>{1});
    EXPECT_TRUE(during.near_end->is_closed());
    // The far end sees the close.
    char byte;
    EXPECT_EQ(during.far_end->recv(&byte, 1, 20000), -1);

    Extra late = make_extra();
    ASSERT_TRUE(late.near_end);
    EXPECT_EQ(pair.answerer.add_connection("extra", late.near_end), 1);
    EXPECT_FALSE(late.near_end->is_closed()) << "a key that finds nothing leaves the connection to its caller";
    // The worker itself, reached after the job let go of its connections, closes a late one at once.
    job->worker()->add_extra_connection(late.near_end);
    EXPECT_TRUE(late.near_end->is_closed());
    job.reset();
    UDT::close(listener);
}
