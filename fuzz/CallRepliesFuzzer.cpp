// The call server's replies as the facade reads them. VL_cont passes replies on unchanged, so the facade runs
// over a stand-in library (ReplyStandIn.cpp) that answers its calls with the input: the first byte picks the
// operation, the rest, cut at each NUL byte, are the replies of its calls in order. The reply grammar is read
// directly too.

#include "core/facade/ReplyGrammar.h"
#include "core/facade/SYSTEM_DK.h"
#include "core/records/StoreHouseRecord.h"
#include "core/records/UserInformation_Model.h"
#include "core/network/ManageNetObj.h"
#include "DynamicLibrary.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using SetReplies = void(const char*, std::size_t);

// Runs one facade operation per input against scripted replies, in a world built once and kept for
// all inputs. Each run installs its replies first, feeds the first of them straight to the grammar
// functions, then lets the facade make the calls that take them. Results are dropped, so a run
// fails by crashing or by a sanitizer report. The net object carries the user's own account and is
// not rebuilt between inputs, so what one run leaves in it is there for the next.
struct World {
    World()
    {
        services.interfaces = [] { return std::vector<NetworkInterfaceInfo>(); };
        services.sleep = [](int) {};
        net = std::make_unique<ManageNetObj>(services);
        UserInformation_Model own;
        own.set_account("me@example.com");
        net->set_my_user_info(own);
    }
    // Declared first because members are initialised in this order: set_replies and facade below
    // both need the loaded module.
    DynamicLibrary module = DynamicLibrary::load(VL_FUZZ_STAND_IN_DIR, "VL_cont.dll");
    SetReplies* set_replies = reinterpret_cast<SetReplies*>(module.symbol("fuzz_set_replies"));
    SYSTEM_DK facade{module};
    ManageNetObj::Services services;
    std::unique_ptr<ManageNetObj> net;
};

World* world = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    world = new World;
    // Without the symbol no reply could be installed and the first input would call a null
    // pointer, so start-up stops here.
    if (world->set_replies == nullptr)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string replies(reinterpret_cast<const char*>(data) + 1, size - 1);
    world->set_replies(replies.data(), replies.size());

    // With no NUL, find gives npos and substr keeps the whole text.
    const std::string first = replies.substr(0, replies.find('\0'));
    reply_status(first);
    for (const std::vector<std::string>& fields : reply_field_records(first, 0))
        field_at(fields, 3);

    const SYSTEM_DK& facade = world->facade;
    ManageNetObj& net = *world->net;
    switch (data[0] % 8) {
    case 0:
        facade.get_friend_list("me@example.com", 0, net);
        break;
    case 1: {
        bool complete = true;
        facade.get_share_list("me@example.com", "machine-1", 0, net, &complete);
        break;
    }
    case 2: {
        bool complete = true;
        facade.get_share_list("me@example.com", "machine-1", 1, net, &complete);
        break;
    }
    case 3: {
        UserInformation_Model user;
        user.set_account("friend@example.com");
        facade.get_user_info(user);
        break;
    }
    case 4: {
        std::vector<StoreHouseRecord> list;
        // Bit 3 does not affect the remainder by 8, so it is free to pick the last argument: byte
        // 4 passes 0, byte 12 passes 1.
        facade.select_store_houses("me@example.com", list, data[0] & 8 ? 1 : 0);
        break;
    }
    case 5: {
        std::string reply;
        int length = 0;
        facade.get_user_group_ids("me@example.com", reply, length);
        facade.get_group_members(1, reply, length);
        break;
    }
    case 6:
        facade.set_share_discussion("me@example.com", "share-1", 1);
        facade.create_store_sync_folder("me@example.com", "machine-1", "store-1", "/tmp/x", "x", "folder-1", 0);
        facade.login_user("friend@example.com");
        break;
    case 7:
        facade.get_friend_list("me@example.com", 1, net);
        break;
    }
    return 0;
}
