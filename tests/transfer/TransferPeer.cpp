// The answering side of transfers in a process of its own: listens on UDT, and for each connection reads
// the type block and the job-record block, mirrors the record and runs the job, as the peer engine does.
// Usage: transfer_peer APP_FOLDER JOBS. Report lines go to standard error, prefixed "PEER ".

#include "StringArchive.h"
#include "TransferMessages.h"
#include "UdtBlockChannel.h"
#include "VL_File_Transfer.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {
// Guards g_ended, which the report callbacks raise and main waits on.
std::mutex g_lock;
std::condition_variable g_changed;
// Counts jobs ended since the start and is never reset, so main compares it with the job's index.
int g_ended = 0;

void report(const std::string& line)
{
    std::fprintf(stderr, "PEER %s\n", line.c_str());
    std::fflush(stderr);
}
} // namespace

// Serves its jobs one after another. The exit code tells which step failed: 2 arguments, 3
// listening, 4 no connection within 30 s, 5 a block cut short, 6 an unreadable job record, 7 a job
// without an end report in 120 s.
int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const char* bind = std::getenv("VARBOLINTE_BIND");
    int port = 0;
    const UDTSOCKET listener = udtchannel::listen_on(bind ? bind : "127.0.0.1", 0, port);
    if (listener == UDT::INVALID_SOCK)
        return 3;
    TransferEngine engine;
    engine.set_app_path(argv[1]);
    engine.set_pause([](int) {});
    engine.set_io_timeout_ms(30000);
    TransferReports reports;
    // The line is printed before the count goes up, so it is out before main can move on to the
    // next job or exit.
    reports.finished = [](int status, int type, std::string, std::string, std::string name, std::string key, int) {
        report("finished " + std::to_string(status) + " " + std::to_string(type) + " " + key + " " + name);
        std::lock_guard<std::mutex> hold(g_lock);
        ++g_ended;
        g_changed.notify_all();
    };
    // An error ends a job just as a finished report does; without counting it, main would wait out
    // its full 120 s.
    reports.error = [](std::string key, int code) {
        report("error " + std::to_string(code) + " " + key);
        std::lock_guard<std::mutex> hold(g_lock);
        ++g_ended;
        g_changed.notify_all();
    };
    engine.set_reports(reports);
    // Printed once the listener is up, so whoever starts this process can connect as soon as it
    // has read the port.
    report("port " + std::to_string(port));

    const int jobs = std::atoi(argv[2]);
    for (int i = 0; i < jobs; ++i) {
        const UDTSOCKET s = udtchannel::accept_within(listener, 30000);
        if (s == UDT::INVALID_SOCK)
            return 4;
        auto channel = std::make_shared<UdtBlockChannel>(s);
        char block[transfer::kMessageBlockSize];
        if (!recv_exact(*channel, block, sizeof block, 30000))
            return 5;
        // The type is the second field, so the leading string is read only to get past it. The
        // number must be taken before the buffer is reused for the job record.
        StringArchive type_block(transfer::message_block_text(block));
        type_block.read_string();
        const int type = type_block.read_int();
        if (!recv_exact(*channel, block, sizeof block, 30000))
            return 5;
        VL_File_Transfer_Data record;
        std::string key;
        if (!transfer::parse_job_record(transfer::message_block_text(block), record, key))
            return 6;
        // The record arrives from the opener's point of view, so it has to be mirrored before the
        // engine here can run it.
        record.swap_sides();
        engine.start_job(record, key, channel, type == transfer::kResumeJobType);
        {
            std::unique_lock<std::mutex> hold(g_lock);
            // For the first job i is 0 and the wait needs a count of 1, for the second it needs 2.
            // A job that ended before the wait began already satisfies the test, so its
            // notification cannot be missed.
            if (!g_changed.wait_for(hold, std::chrono::seconds(120), [&] { return g_ended > i; }))
                return 7;
        }
        engine.close_job(key);
    }
    engine.wait_idle(std::chrono::seconds(30));
    UDT::close(listener);
    return 0;
}
