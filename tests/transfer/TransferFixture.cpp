/*
 * Gives the transfer tests their surroundings: recorded reports, temporary files and two engines
 * joined by in-memory channels. When the opener of a TransferPair connects, the connector makes a
 * MemoryLink, returns one end and starts a thread that answers on the other, by default by
 * starting the matching job on the answerer. Reports arrive on other threads and are collected
 * under a lock, and tests wait on them by condition.
 */
#include "TransferFixture.h"

#include "StringArchive.h"
#include "TransferMessages.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

// The callbacks capture this object, so it must outlive the engine that holds them. Each one
// stores its values under the lock and then wakes wait().
TransferReports RecordedReports::reports()
{
    TransferReports r;
    r.finished = [this](int status, int type, std::string t5, std::string t6, std::string name, std::string key,
                        int extra) {
        std::lock_guard<std::mutex> hold(lock_);
        finished.push_back({status, type, t5, t6, name, key, extra});
        changed_.notify_all();
    };
    r.fileReceived = [this](std::string key) {
        std::lock_guard<std::mutex> hold(lock_);
        received.push_back(key);
        changed_.notify_all();
    };
    r.progress = [this](std::string, std::int64_t, std::string speed, int) {
        std::lock_guard<std::mutex> hold(lock_);
        ++progressCount;
        speeds.push_back(speed);
        changed_.notify_all();
    };
    r.error = [this](std::string key, int code) {
        std::lock_guard<std::mutex> hold(lock_);
        errors.emplace_back(key, code);
        changed_.notify_all();
    };
    return r;
}

// The condition runs with the lock held, so it can read the lists directly but must not call
// wait() itself. The result is false if it still fails after 60 seconds.
bool RecordedReports::wait(const std::function<bool(RecordedReports&)>& pred)
{
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(60), [&] { return pred(*this); });
}

std::string make_temp_dir(const std::string& tag)
{
    std::string pattern = "/tmp/vl_transfer_" + tag + "_XXXXXX";
    // mkdtemp writes the final name over the X characters in this string, so the string is the
    // result.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp");
    return pattern;
}

// FTW_DEPTH visits a folder after its contents, since remove() fails on a folder that is not
// empty; FTW_PHYS keeps links from being followed out of the tree.
void remove_tree(const std::string& path)
{
    ::nftw(path.c_str(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); }, 16,
           FTW_DEPTH | FTW_PHYS);
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The same length and seed give the same bytes, so expected content can be made again. The top
// byte of the state is used because the low bits of such a generator repeat after short periods.
std::string pattern_bytes(std::size_t length, unsigned seed)
{
    std::string bytes(length, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < length; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(x >> 24);
    }
    return bytes;
}

bool files_equal(const std::string& a, const std::string& b)
{
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb)
        return false;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    for (;;) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        // Comparing the counts first catches files of different length and keeps the byte
        // comparison within what was read. Two counts of 0 mean both ended together; a file that
        // cannot be opened counts as unequal.
        if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin()))
            return false;
        if (fa.gcount() == 0)
            return true;
    }
}

VL_File_Transfer_Data make_record(int type, const std::string& here, const std::string& there, bool folder)
{
    VL_File_Transfer_Data r;
    r.set_local_ip("127.0.0.1");
    r.set_local_instance("@C++AAAA");
    r.set_peer_ip("127.0.0.1");
    r.set_peer_instance("@C++BBBB");
    r.set_text3(here);
    r.set_text4(there);
    r.set_text5("five");
    r.set_text6("six");
    r.set_flag1(folder);
    r.set_type(type);
    return r;
}

TransferPair::TransferPair()
    : openerApp(make_temp_dir("appA") + "/")
    , answererApp(make_temp_dir("appB") + "/")
{
    for (auto* e : {&opener, &answerer}) {
        e->set_pause([](int) {});
        e->set_io_timeout_ms(20000);
        e->set_progress_interval_ms(5);
    }
    opener.set_app_path(openerApp);
    answerer.set_app_path(answererApp);
    opener.set_reports(openerReports.reports());
    answerer.set_reports(answererReports.reports());
    answer_ = [this](std::shared_ptr<BlockChannel> far_end, int type) { answer_as_peer_engine(far_end, type); };
    opener.set_connector([this](const std::string&, const std::string&, const std::string& type_text)
                             -> std::shared_ptr<BlockChannel> {
        // The cut and the hook apply to the next connection and are then cleared, so a resumed
        // transfer gets a link without them.
        auto ends = MemoryLink::make_pair(cutAfter_);
        cutAfter_ = -1;
        if (hook_) {
            ends.first->link()->hookAfter = hookAfter_;
            ends.first->link()->hook = std::move(hook_);
            hook_ = nullptr;
        }
        // The type text starts with a string, which has to be read past before the number.
        StringArchive type_block(type_text);
        type_block.read_string();
        const int type = type_block.read_int();
        std::shared_ptr<BlockChannel> far_end = ends.second;
        std::lock_guard<std::mutex> hold(threadsLock_);
        // Answering needs its own thread, because it waits for a message block that the opener can
        // send only after this connector has returned.
        threads_.emplace_back([this, far_end, type] { answer_(far_end, type); });
        return ends.first;
    });
}

// Reads the opener's first block, swaps the two sides so that the record fits the answerer's view,
// and starts the job there. On an early return the far end is released with the thread, and its
// destructor closes the channel.
void TransferPair::answer_as_peer_engine(std::shared_ptr<BlockChannel> far_end, int type_block)
{
    char block[transfer::kMessageBlockSize];
    if (!recv_exact(*far_end, block, sizeof block, 20000))
        return;
    VL_File_Transfer_Data record;
    std::string key;
    if (!transfer::parse_job_record(transfer::message_block_text(block), record, key))
        return;
    record.swap_sides();
    answerer.start_job(record, key, far_end, type_block == transfer::kResumeJobType);
}

bool TransferPair::wait_idle()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> hold(threadsLock_);
        // The threads are moved out so that joining happens without the lock, which the connector
        // also takes. Joining comes before waiting on the engines, so jobs started by these
        // threads are included.
        threads.swap(threads_);
    }
    for (auto& t : threads)
        t.join();
    return opener.wait_idle(std::chrono::seconds(60)) && answerer.wait_idle(std::chrono::seconds(60));
}

TransferPair::~TransferPair()
{
    // Threads must be joined before their objects are destroyed, and running jobs may still use
    // the folders removed next.
    wait_idle();
    remove_tree(openerApp);
    remove_tree(answererApp);
}

bool exists(const std::string& path)
{
    struct stat st {};
    // lstat looks at the link itself, so a link whose target is gone still exists here.
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        ::closedir(d);
    }
    // readdir gives no fixed order, so sorting makes the list comparable. A folder that cannot be
    // opened gives an empty list.
    std::sort(names.begin(), names.end());
    return names;
}

bool wait_finished(RecordedReports& r, std::size_t count)
{
    return r.wait([count](RecordedReports& x) { return x.finished.size() >= count; });
}
