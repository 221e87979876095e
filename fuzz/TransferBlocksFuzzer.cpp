// A transfer job fed by a hostile peer, on either side of the connection. The first byte chooses the side and
// whether the job resumes:
//   - the opening side (a download into a folder of its own): the rest is the peer's byte stream (resume
//     messages, 6144-byte header and data blocks, the end block);
//   - the answering side: the next 1025 bytes are the job-record block, read by the engine's own reader, then the
//     peer's stream. The record's local path is replaced by a file or folder of the fuzz folder, as the peer
//     engine's share check would only hand on a path inside a share.
// Every 6144-byte piece of the stream is also decoded on its own; a block that decodes must encode to a block
// that decodes the same. Inputs name the fuzz folder by its pattern (Sandbox::pattern).

#include "Sandbox.h"
#include "TransferBlocks.h"
#include "TransferMessages.h"
#include "VL_File_Transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace {

// The peer: sends the scripted bytes, takes whatever it is sent, and has gone once its bytes are read.
class ScriptChannel : public BlockChannel {
public:
    explicit ScriptChannel(std::string bytes)
        : bytes_(std::move(bytes))
    {
    }
    bool send(const char*, std::size_t, int) override { return !is_closed(); }
    long recv(char* buffer, std::size_t capacity, int) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_ || at_ >= bytes_.size())
            return -1;
        const std::size_t n = std::min(capacity, bytes_.size() - at_);
        std::memcpy(buffer, bytes_.data() + at_, n);
        at_ += n;
        return static_cast<long>(n);
    }
    void close() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    bool is_closed() const override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return closed_;
    }

private:
    mutable std::mutex mutex_;
    const std::string bytes_;
    std::size_t at_ = 0;
    bool closed_ = false;
};

void write_file(const std::string& path, const std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return;
    if (::write(fd, bytes.data(), bytes.size()) < 0) {
    }
    ::close(fd);
}

void check_block(const char* block)
{
    using namespace transfer;
    char again[kBlockSize];
    switch (classify(block)) {
    case BlockKind::Header: {
        const HeaderBlock header = decode_header(block);
        if (!encode_header(header, again))
            std::abort();
        const HeaderBlock back = decode_header(again);
        if (classify(again) != BlockKind::Header || back.folder != header.folder || back.end != header.end ||
            back.file_no != header.file_no || back.size != header.size || back.name != header.name ||
            back.folder_path != header.folder_path)
            std::abort();
        break;
    }
    case BlockKind::Data: {
        DataBlock data;
        if (!decode_data(block, data))
            break;
        encode_data(data, again);
        DataBlock back;
        if (classify(again) != BlockKind::Data || !decode_data(again, back) || back.last != data.last ||
            back.file_no != data.file_no || back.piece_no != data.piece_no || back.length != data.length ||
            back.offset != data.offset || std::memcmp(back.payload, data.payload, data.length) != 0)
            std::abort();
        break;
    }
    case BlockKind::Invalid:
        break;
    }
}

struct World {
    Sandbox sandbox;
    std::string base = Sandbox::make_folder("transfer");
    std::string share = base + "/share";
    std::string app = base + "/app/";
};

World* world = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    world = new World;
    if (world->base.empty())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    Sandbox::name_folder(input, "transfer", world->base);
    const bool answering = data[0] & 1;
    const bool resume = data[0] & 2;
    const bool folder = data[0] & 4;

    VL_File_Transfer_Data record;
    std::string key = "FuzzJob";
    std::string stream = input;
    if (answering) {
        char block[transfer::kMessageBlockSize] = {};
        std::memcpy(block, input.data(), std::min(input.size(), sizeof block));
        stream = input.size() > sizeof block ? input.substr(sizeof block) : std::string();
        const std::string text = transfer::message_block_text(block);
        transfer::ResumePoint point;
        transfer::parse_go_ahead(text);
        transfer::parse_receiver_answer(text, point);
        transfer::parse_resume_point(text, point);
        if (!transfer::parse_job_record(text, record, key))
            return 0;
        record.swap_sides();
        const std::string& local = folder ? world->share + "/dir" : world->share + "/file";
        record.set_text3(local);
    } else {
        record.set_local_ip("127.0.0.1");
        record.set_local_instance("@C++AAAA");
        record.set_peer_ip("127.0.0.1");
        record.set_peer_instance("@C++BBBB");
        record.set_text3(world->share);
        record.set_text4(folder ? "/peer/dir" : "/peer/file");
        record.set_text5("five");
        record.set_text6("six");
        record.set_flag1(folder);
        record.set_type(200);
    }
    for (std::size_t at = 0; at + transfer::kBlockSize <= stream.size(); at += transfer::kBlockSize)
        check_block(stream.data() + at);

    world->sandbox.run([&] {
        Sandbox::empty_folder(world->share);
        Sandbox::empty_folder(world->app);
        ::mkdir((world->share + "/dir").c_str(), 0755);
        write_file(world->share + "/file", "the file of the share\n");
        write_file(world->share + "/dir/inner", std::string(7000, 'i'));

        auto channel = std::make_shared<ScriptChannel>(stream);
        TransferEngine engine;
        engine.set_app_path(world->app);
        engine.set_pause([](int) {});
        engine.set_io_timeout_ms(2000);
        engine.set_progress_interval_ms(1000);
        engine.set_peer_close_wait_ms(0);
        engine.set_connector([channel](const std::string&, const std::string&, const std::string&) {
            return std::static_pointer_cast<BlockChannel>(channel);
        });
        engine.start_job(record, key, answering ? channel : nullptr, resume);
        if (!engine.wait_idle(std::chrono::seconds(20)))
            std::abort();
    });
    return 0;
}
