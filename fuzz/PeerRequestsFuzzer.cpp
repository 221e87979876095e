// The peer engine answering one connection of a hostile peer: the type block, then the request archives of the
// operation loop (listings, folder changes, search, file time, print jobs, chat lines) or the job record of a
// transfer. The input is the peer's blocks, cut at each NUL byte (a block's text ends at its first NUL anyway); a
// piece of 1025 bytes or more is a block without a NUL. The engine serves a signed-in owner with one share, a
// folder tree of the fuzz folder granted to a friend, and works in a sandbox, since the operations change files.
// Inputs name the fuzz folder by its pattern (Sandbox::pattern).

#include "Sandbox.h"
#include "core/records/ShareFile.h"
#include "peer/ClientAction.h"
#include "core/network/ManageNetObj.h"
#include "core/records/DK_Files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

namespace {

const std::string kOwner = "me@example.com";
const std::string kFriend = "friend@example.com";

class ScriptConnection : public PeerConnection {
public:
    explicit ScriptConnection(std::deque<PeerBlock> blocks)
        : blocks_(std::move(blocks))
    {
    }
    bool send_block(const PeerBlock&) override { return !closed_; }
    bool receive_block(PeerBlock& block) override
    {
        if (closed_ || blocks_.empty())
            return false;
        block = blocks_.front();
        blocks_.pop_front();
        return true;
    }
    void close() override { closed_ = true; }

private:
    std::deque<PeerBlock> blocks_;
    bool closed_ = false;
};

void touch(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        if (::write(fd, "x", 1) < 0) {
        }
        ::close(fd);
    }
}

struct World {
    World()
    {
        services.interfaces = [] { return std::vector<NetworkInterfaceInfo>(); };
        services.sleep = [](int) {};
        net = std::make_unique<ManageNetObj>(services);
        net->set_signed_in(true);
        UserInformation_Model own;
        own.set_account(kOwner);
        net->set_my_user_info(own);

        ShareFile share;
        share.set_owner_email(kOwner);
        DK_Files entry;
        entry.set_name("s");
        entry.set_path(base + "/s");
        entry.set_kind(3);
        share.set_file(entry);
        share.set_permissions({FilePermission(kFriend, FilePermission::kAllRights)});
        net->lock_share_file_list();
        net->share_file_list() = {share};
        net->unlock_share_file_list();

        engine = std::make_unique<ClientAction>(net.get(), nullptr, LanSetup::none());
        engine->set_trace([](const std::string&) {});
        engine->set_job_root(QString::fromStdString(base + "/jobs"));
        ClientAction::NewsCalls news;
        news.update_friend_print_share = [](UserSharePrint) {};
        news.reload_friend_shares = [](int) {};
        news.deliver_chat = [](dk_Chitchat_MSG) {};
        engine->set_news_calls(news);
        TransferCalls transfers;
        transfers.send_or_recv = [](const VL_File_Transfer_Data&, const std::string&, int, int) { return 0LL; };
        transfers.reconnect = [](const VL_File_Transfer_Data&, const std::string&, int) {};
        engine->set_transfer_calls(transfers);
    }

    // The share s with sub, files a and d in each, and x beside it, afresh.
    void make_tree()
    {
        Sandbox::empty_folder(base);
        for (const char* folder : {"/s", "/s/sub", "/x", "/jobs"}) {
            ::mkdir((base + folder).c_str(), 0755);
            touch(base + folder + "/a");
            touch(base + folder + "/d");
        }
    }

    Sandbox sandbox;
    std::string base = Sandbox::make_folder("peer");
    ManageNetObj::Services services;
    std::unique_ptr<ManageNetObj> net;
    std::unique_ptr<ClientAction> engine;
};

World* world = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    world = new World;
    if (world->base.empty())
        std::abort();
    // A print job never reaches a printer of this machine.
    ::setenv("CUPS_SERVER", (world->base + "-no-cups.sock").c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string input(reinterpret_cast<const char*>(data), size);
    Sandbox::name_folder(input, "peer", world->base);
    std::deque<PeerBlock> blocks;
    const char* at = input.data();
    const char* end = at + input.size();
    while (at < end && blocks.size() < 64) {
        const char* nul = static_cast<const char*>(std::memchr(at, 0, static_cast<std::size_t>(end - at)));
        const char* piece_end = nul ? nul : end;
        PeerBlock block{};
        std::memcpy(block.data(), at, std::min<std::size_t>(static_cast<std::size_t>(piece_end - at), kBlockSize));
        blocks.push_back(block);
        at = nul ? nul + 1 : end;
    }
    world->sandbox.run([&] {
        world->make_tree();
        world->engine->connection_handler(std::make_unique<ScriptConnection>(std::move(blocks)));
    });
    return 0;
}
