/*
 * Builds the tables of functions through which the chat client, the share registry and the chat
 * manager reach the rest of the program. Most entries look up the network manager, the client, the
 * registry or the window hooks when they are called, so they follow what exists at that moment.
 * Environment::program() instead takes its values once, and refuses when there is no usable
 * identity. The window hooks are one process-wide set behind hooks_mutex, handed out as copies.
 */
#include "program/RoomWiring.h"

#include "ServiceConfig.h"
#include "core/ProgramShell.h"
#include "core/ShareUpload.h"
#include "core/UserModelCache.h"
#include "core/facade/SYSTEM_DK.h"
#include "core/network/ManageNetObj.h"
#include "messaging/rooms/ChatRoomClient.h"
#include "messaging/rooms/VL_NetShare_Chitchat_Manage.h"
#include "sharing/shares/ShareRoomRegistry.h"

#include <cstdio>
#include <mutex>

namespace {

std::mutex hooks_mutex;
// Hands out a reference to the shared set, so callers must hold hooks_mutex for as long as they
// use it.
RoomWindowHooks& hooks()
{
    static RoomWindowHooks installed;
    return installed;
}

void trace_line(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    // Without the flush, lines would sit in the buffer when stdout is a pipe or a file.
    std::fflush(stdout);
}

} // namespace

void RoomWindowHooks::install(RoomWindowHooks windows)
{
    std::lock_guard<std::mutex> lock(hooks_mutex);
    // Replaces the whole set: a hook left empty in the new one is gone, even if it was installed
    // before.
    hooks() = std::move(windows);
}

RoomWindowHooks RoomWindowHooks::installed()
{
    std::lock_guard<std::mutex> lock(hooks_mutex);
    // The copy lets the caller run a hook after the lock is released, so a hook may itself call
    // install() or reload_page().
    return hooks();
}

void RoomWindowHooks::reload_page(int page, int code)
{
    if (const auto reload = installed().reload_share_page)
        reload(page, code);
}

bool ChatRoomClient::Environment::program(Environment& out)
{
    ManageNetObj* net = ProgramShell::current_network();
    if (!net || !net->is_signed_in())
        return false;
    // Account and instance id come from one copy, so they belong to the same state of the record.
    // out is untouched until both have passed the check.
    const UserInformation_Model own = net->my_user_info_copy();
    if (own.account().empty() || own.instance_id().empty())
        return false;
    out.account = own.account();
    out.instance_id = own.instance_id();
    out.endpoint = ChatRoomEndpoint::parse(ServiceConfig::current().chat);
    out.trace = trace_line;
    const RoomWindowHooks windows = RoomWindowHooks::installed();
    // Asked once, here: a lines hook installed later does not reach an environment already filled.
    out.lines = windows.lines ? windows.lines() : nullptr;
    out.registry = ShareRoomRegistry::instance();
    return true;
}

ShareRoomRegistry::Services ShareRoomRegistry::Services::program()
{
    Services services;
    services.server_shares = [](const std::string& account, const std::string& machine_key) {
        ManageNetObj* net = ProgramShell::current_network();
        if (!net)
            return std::optional<std::list<NetShareFile>>();
        bool complete = false;
        std::list<NetShareFile> shares = SYSTEM_DK().get_share_list(account, machine_key, 1, *net, &complete);
        // An empty list says the server holds no shares, while nullopt says the answer is not
        // known, because there is no network or the list came incomplete. Callers must not treat
        // the second as the first.
        return complete ? std::optional<std::list<NetShareFile>>(std::move(shares)) : std::nullopt;
    };
    services.local_shares = [](const std::string& account) {
        ManageNetObj* net = ProgramShell::current_network();
        return net ? net->find_share_files(account) : std::list<ShareFile>{};
    };
    services.add_followers = [](ShareFile server_entry, ShareFile wanted) {
        return SYSTEM_DK().add_share_followers(std::move(server_entry), std::move(wanted));
    };
    services.upload = [](const ShareFile& share, const std::string& machine_key) {
        return share_upload_request(share, machine_key);
    };
    services.delete_on_server = [](const ShareFile& share) { return SYSTEM_DK().delete_share_on_server(share); };
    services.reload_page = [](Page page, int code) { RoomWindowHooks::reload_page(static_cast<int>(page), code); };
    services.identity = [](std::string& account, std::string& instance_id) {
        ManageNetObj* net = ProgramShell::current_network();
        if (!net || !net->is_signed_in())
            return false;
        const UserInformation_Model own = net->my_user_info_copy();
        account = own.account();
        instance_id = own.instance_id();
        // Only the account is required here; the instance id may come back empty, unlike in
        // ChatRoomClient::Environment::program().
        return !account.empty();
    };
    services.room_client = [] { return ChatRoomClient::instance(); };
    services.trace = trace_line;
    return services;
}

VL_NetShare_Chitchat_Manage::Services VL_NetShare_Chitchat_Manage::Services::program()
{
    Services services;
    services.room_client = [] { return ChatRoomClient::instance(); };
    services.registry = [] { return ShareRoomRegistry::instance(); };
    services.load_followers = [](ShareFile& share) { return SYSTEM_DK().load_share_followers(share); };
    services.instance_of = [](const std::string& account) {
        UserInformation_Model user;
        // The record goes into the cache lookup with its account already set, and the id is read
        // from it afterwards.
        user.set_account(account);
        UserModelCache::instance().get_user(account, user);
        return user.instance_id();
    };
    services.send_message_to_mac = [](const std::string& account, const std::string& instance_id,
                                      const std::string& text) {
        return SYSTEM_DK().send_message_to_mac(account, instance_id, text);
    };
    services.trace = trace_line;
    services.on_failed = [](const dk_Chitchat_MSG& message) {
        // Looked up for each failed line, so windows may install their hooks after this table was
        // built.
        const RoomWindowHooks windows = RoomWindowHooks::installed();
        if (windows.line_failed)
            windows.line_failed(message);
    };
    return services;
}
