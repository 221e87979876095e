// The login calls, the machine registration with the hole-punching login, punched peer sockets and logout.

#include "CallFrame.h"
#include "svcbridge.h"

#include "myudt.h"

#include <algorithm>
#include <cstring>

using namespace svcbridge;

namespace {

// The hole-punching client gets this port as a number, for choosing the server and again for its
// login; the requests themselves go to kRequestPort.
constexpr int kHolePort = 9014;

// The three texts start at bytes 0, 50 and 100 of 150. All three login calls below send this
// record as command 50, so a moved field changes each of them.
Payload login_request(const char* email, const char* password, const char* ip)
{
    Payload p(150);
    p.text(0, kEmailWidth, email).text(50, 50, password).text(100, 50, ip);
    return p;
}

// One request on a listing connection and its block reply into reply; false when either failed.
bool request_and_block(UDTSOCKET s, std::int32_t command, const Payload& payload, char* reply, int* len)
{
    if (!send_request(s, command, payload))
        return false;
    // UdtBlockRecv wants room for the block's header; nothing here looks at it afterwards.
    char header[dknet::kHeaderSize];
    // The connection stays open for further requests, so the block marks the reply's end, not a
    // close. On failure len keeps its former value.
    if (UDT_PTP::myudt::UdtBlockRecv(s, header, reply, kReplySize) != 0)
        return false;
    *len = static_cast<int>(std::strlen(reply));
    return true;
}

// The login-data fetch: profile, friend list, messages and pending friends on one listing connection.
int fetch_login_data(const char* email, char* info, int* info_len, char* friends, int* friends_len, char* messages,
                     int* messages_len, char* pending, int* pending_len)
{
    // Each step has its own result: 1 no server found, 2 prelude not sent, 4 to 7 the request that
    // failed. 3 is left out because step2 uses it for a failed registration.
    ServerChannel channel;
    if (!channel.open_new())
        return 1;
    const UDTSOCKET s = channel.socket();
    // The 4 announces the number of requests that follow; adding or dropping one below means
    // changing it too.
    if (!send_prelude(s, 4))
        return 2;
    const Payload account = account_record(email);
    // Requests and replies strictly alternate on the one socket. A late failure leaves the earlier
    // buffers filled: when command 39 fails, the result is 6 and info and friends are already
    // written.
    if (!request_and_block(s, 51, account, info, info_len))
        return 4;
    if (!request_and_block(s, 23, account, friends, friends_len))
        return 5;
    if (!request_and_block(s, 39, account, messages, messages_len))
        return 6;
    if (!request_and_block(s, 66, account, pending, pending_len))
        return 7;
    return 0;
}

// Changes the caller's buffer in place. 'Q' (81) becomes 81 - 65 + 97 = 113, 'q'; bytes outside A
// to Z, those of UTF-8 sequences included, stay as they are, and null is accepted.
void lower_case_ascii(char* text)
{
    for (; text != nullptr && *text != '\0'; ++text)
        if (*text >= 'A' && *text <= 'Z')
            *text = static_cast<char>(*text - 'A' + 'a');
}

} // namespace

int Client_UserLogin(const char* email, const char* password, const char* ip, char* reply, int* len)
{
    // An exception, a server not found and a failed send all give 1. A login the server refuses
    // still gives 0; its status is in reply.
    return guarded(1, [&] {
        ServerChannel channel;
        if (!channel.open_new())
            return 1;
        if (!send_request(channel.socket(), 50, login_request(email, password, ip)))
            return 1;
        // One request per connection here, so the close ends the reply. A failed read becomes an
        // empty text with len 0 while the call still returns 0.
        if (dknet::recv_until_close(channel.socket(), reply, kReplySize) < 0)
            reply[0] = '\0';
        *len = static_cast<int>(std::strlen(reply));
        return 0;
    });
}

int Client_UserLogin_Integrate_step1(const char* email, const char* password, const char* ip, char* login_reply,
                                     int* login_len, char* machines, int* machines_len)
{
    // 1 means the login exchange itself failed, 2 that the server's status was neither "1#" nor
    // "-3#", 3 that the machine list could not be fetched. With 2 and 3 login_reply is filled and
    // can be read.
    return guarded(1, [&] {
        ServerChannel channel;
        if (!channel.open_new())
            return 1;
        const UDTSOCKET s = channel.socket();
        if (!send_prelude(s, 2))
            return 1;
        if (!request_and_block(s, 50, login_request(email, password, ip), login_reply, login_len))
            return 1;
        // "-3#" goes on: the caller reads it from the login reply.
        if (std::strcmp(login_reply, "1#") != 0 && std::strcmp(login_reply, "-3#") != 0)
            return 2;
        // Second of the two requests announced in the prelude; machines is written only after one
        // of the two accepted login statuses.
        if (!request_and_block(s, 32, account_record(account_or_ee(email)), machines, machines_len))
            return 3;
        return 0;
    });
}

int userlogin_createlist(char* email, const char* machine_id, char* reply, int* len)
{
    // Here 1 is success and 0 failure, the reverse of the login calls around it; both callers
    // compare with 0.
    return guarded(0, [&] {
        // Lowered first, so that the registration and the hole-punching login name the account
        // alike. The caller's buffer stays changed, and the later data requests use the lowered
        // form as well.
        lower_case_ascii(email);
        Payload p(150);
        p.text(0, kEmailWidth, email).text(50, kMachineIdWidth, machine_id);
        // Connects to the address already known, so a call that finds the server has to come
        // first. Only the connection is tested; the status in reply is passed on unread.
        if (!plain_exchange(34, p, reply, len)) {
            trace("userlogin_createlist:error 连接失败");
            return 0;
        }
        holes().Init(0, true);
        // Works on a local copy that is stored back after the selection, so the login below and
        // all later server calls use one and the same address.
        std::uint32_t address = server_address();
        holes().SelectServerIpForUDP(address, kHolePort);
        server_address() = address;
        if (!holes().Login(email, machine_id, address, kHolePort, true)) {
            trace("Login--->fail");
            return 0;
        }
        if (!holes().LoginForServer()) {
            trace("LoginForServer--->fail");
            return 0;
        }
        // A missing user list is only traced: both logins have succeeded by then, and the result
        // stays 1.
        if (!holes().GetUserList())
            trace("GetUserList返回了false ！");
        return 1;
    });
}

int Client_UserLogin_Integrate_step2(char* email, const char* machine_id, char* user_info, int* user_info_len,
                                     char* friends, int* friends_len, char* messages, int* messages_len,
                                     char* pending, int* pending_len)
{
    return guarded(1, [&] {
        // The registration reply goes into friends for the time being; the friend list of command
        // 23 overwrites it during the fetch.
        if (userlogin_createlist(email, machine_id, friends, friends_len) == 0) {
            // Kind 10 has no file of its own in the log table, so this entry goes to
            // unusual_err.log.
            write_net_log(10, "上传机器码失败！");
            return 3;
        }
        int code = 0;
        // Every attempt finds the server anew and repeats all four requests. After three failures
        // the result is the code of the last attempt, not of the first.
        for (int attempt = 0; attempt < 3; ++attempt) {
            code = fetch_login_data(email, user_info, user_info_len, friends, friends_len, messages, messages_len,
                                    pending, pending_len);
            if (code == 0)
                return 0;
        }
        write_net_log(1, "调取用户信息等数据，尝试3次依然失败！错误结果如下：");
        write_net_log_text(1, dknet::last_error_text());
        return code;
    });
}

int Client_UserLogin_Integrate(char* email, const char* password, const char* ip, const char* machine_id,
                               char* reply1, int* len1, char* reply2, int* len2, char* reply3, int* len3,
                               char* reply4, int* len4, char* reply5, int* len5, const char*, const char*)
{
    return guarded(1, [&] {
        ServerChannel channel;
        if (!channel.open_new())
            return 1;
        const UDTSOCKET s = channel.socket();
        // The older opening block: {153, 1, 5} and the first five bytes of that header.
        const std::string opening = prelude_block(1);
        // 17 bytes are the 12-byte header and a 5-byte body. The length at offset 8 is patched
        // from the prelude's value to 5 to match that body.
        char head[17];
        std::memcpy(head, opening.data(), 12);
        dknet::put_le32(head + 8, 5);
        // Source and target do not overlap (bytes 0 to 4 and 12 to 16), and the patched length at
        // 8 is not part of what is copied.
        std::memcpy(head + 12, head, 5);
        if (!dknet::send_all(s, head, sizeof head))
            return 1;
        if (!send_request(s, 50, login_request(email, password, ip)))
            return 1;
        // Replies on this connection come as blocks, like every reply on a connection that stays open.
        char header[dknet::kHeaderSize];
        if (UDT_PTP::myudt::UdtBlockRecv(s, header, reply1, kReplySize) != 0)
            reply1[0] = '\0';
        *len1 = static_cast<int>(std::strlen(reply1));
        // Also catches the failed read above, whose length is 0. A three-character status such as
        // "-3#" stops here with 2, though step1 lets it go on.
        if (*len1 < 5)
            return 2;
        // Opens a connection of its own while the login connection stays open for the requests
        // below. Its reply in reply2 is replaced by that of command 51.
        if (userlogin_createlist(email, machine_id, reply2, len2) == 0)
            return 3;
        // Built after userlogin_createlist, so it carries the lowered e-mail, while the login
        // request above had the caller's spelling.
        const Payload account = account_record(email);
        const struct {
            std::int32_t command;
            char* reply;
            int* len;
            int code;
        } steps[] = {{51, reply2, len2, 4}, {23, reply3, len3, 5}, {32, reply4, len4, 6}, {39, reply5, len5, 7}};
        // Only a failed send ends the loop with the row's code. A failed read leaves that reply
        // empty and goes on, so a result of 0 can come with empty replies.
        for (const auto& step : steps) {
            if (!send_request(s, step.command, account))
                return step.code;
            if (UDT_PTP::myudt::UdtBlockRecv(s, header, step.reply, kReplySize) != 0)
                step.reply[0] = '\0';
            *step.len = static_cast<int>(std::strlen(step.reply));
        }
        return 0;
    });
}

int Client_UserNetHoles(const char* peer_id, const char* message, int* socket)
{
    return guarded(0, [&] {
        UDTSOCKET s = UDT::INVALID_SOCK;
        const int result = holes().UserNetHoles(peer_id, s);
        if (result == 0)
            return 0;
        Payload greeting(20);
        greeting.text(0, 20, message);
        // Starts after the punching has returned, so its time is spent on the greeting alone.
        dknet::CallDeadline deadline(dknet::io_timeout_ms());
        // The greeting is 20 bytes whatever the message's length. If it fails the socket is closed
        // here, since the caller has not been given it; on success the caller owns it.
        if (!dknet::send_all(s, greeting.data(), greeting.size())) {
            UDT::close(s);
            trace("Client_UserNetHoles-->send fail:" + dknet::last_error_text());
            return 0;
        }
        *socket = s;
        return result;
    });
}

int Client_TakeLinkedSocket(int socket, char* account, char* machine_id)
{
    return guarded(0, [&] {
        UDPHOLES::CClientUdpHoles::LinkedCaller caller;
        if (!holes().take_linked(socket, caller))
            return 0;
        // Each non-null buffer needs 1025 bytes: a text of 1030 bytes is cut to 1024 and the NUL
        // follows. A null buffer is skipped, so the caller may ask for one text alone.
        const auto put = [](char* out, const std::string& text) {
            if (out == nullptr)
                return;
            const std::size_t n = std::min<std::size_t>(text.size(), 1024);
            std::memcpy(out, text.data(), n);
            out[n] = '\0';
        };
        put(account, caller.account);
        put(machine_id, caller.machine_id);
        return 1;
    });
}

int Client_DeliveringPort()
{
    return guarded(0, [] { return holes().delivering_port(); });
}

int DBuserlogout(const char* own_id, const char*, const char*, const char*, int flag)
{
    // The guard's result is dropped: the caller gets 0 even when Logout threw.
    guarded(0, [&] {
        holes().Logout(own_id, flag);
        return 0;
    });
    return 0;
}
