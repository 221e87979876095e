// News from friends' clients: printer announcements (1002) and chat streams (10001).
#include "peer/ClientAction.h"

#include "StringArchive.h"
#include "core/network/ManageNetObj.h"

ClientAction::OpResult ClientAction::op_printer_announcement(StringArchive& request, PeerConnection& connection)
{
    const int shared = request.read_int();
    const std::string owner = request.read_string();
    const std::string instance = request.read_string();
    const std::string name = request.read_string();
    if (!request.good()) {
        connection.close();
        return OpResult::end;
    }
    int shown = request.read_int();
    if (!request.good())
        shown = 1;
    std::string remark = request.read_string();
    if (!request.good())
        remark.clear();

    // Only a friend's online instance announces its printers, over a connection that shows it.
    bool listed = false;
    if (net_) {
        net_->lock_friend_list();
        for (const UserInformation_Model& entry : net_->friend_list())
            listed = listed || (!instance.empty() && entry.account() == owner && entry.instance_id() == instance);
        net_->unlock_friend_list();
    }
    if (!listed || !binds(connection, owner)) {
        trace("printer announcement refused: " + owner);
        return OpResult::next;
    }

    UserSharePrint printer;
    printer.set_owner_account(owner);
    printer.set_owner_instance(instance);
    printer.set_printer_name(name);
    printer.set_announced_display_text(remark);
    printer.set_int5(shown);
    printer.set_int7(shared);
    if (news_calls_.update_friend_print_share)
        news_calls_.update_friend_print_share(printer);
    else if (net_)
        net_->update_friend_print_share(printer);
    return OpResult::next;
}

ClientAction::OpResult ClientAction::op_chat_message(StringArchive&, PeerConnection& connection)
{
    receive_chat_message(connection);
    return OpResult::end;
}

void ClientAction::receive_chat_message(PeerConnection& connection)
{
    // A share notice makes the friends' shares page ask the web API again: once per stream at most.
    bool shares_reloaded = false;
    for (;;) {
        PeerBlock block{};
        if (!connection.receive_block(block))
            break;
        dk_Chitchat_MSG message;
        if (!message.load(block_text(block)))
            break;
        if (!net_)
            continue;
        const std::string key = message.sender_key();
        std::string account;
        net_->lock_friend_list();
        for (const UserInformation_Model& entry : net_->friend_list()) {
            if (!entry.instance_id().empty() && entry.account() + entry.instance_id() == key) {
                account = entry.account();
                break;
            }
        }
        net_->unlock_friend_list();
        // A sender who is no online friend instance, or whom the connection does not show, is dropped; the
        // stream goes on.
        if (account.empty() || !binds(connection, account))
            continue;
        if (message.kind() == dk_Chitchat_MSG::ShareNotice) {
            if (!shares_reloaded && news_calls_.reload_friend_shares)
                news_calls_.reload_friend_shares(0);
            shares_reloaded = true;
        }
        if (news_calls_.deliver_chat)
            news_calls_.deliver_chat(std::move(message));
        else
            trace("chat message without a receiver: " + key);
    }
    connection.close();
}
