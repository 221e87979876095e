// Texts to other clients through the hole-punching client, with the call server as the fallback, group
// notices, and the opening of offline-file transfers.

#include "CallFrame.h"
#include "TextSplit.h"
#include "svcbridge.h"

#include "myudt.h"

#include <cstdint>
#include <cstring>
#include <memory>

using namespace svcbridge;

namespace {

constexpr std::size_t kMessageLimit = 199;
// Text bytes of a file server reply; the buffers are one larger for the NUL.
constexpr int kShortReply = 255;

// Null becomes an empty string, since building a std::string from null is undefined. At most
// kReplySize bytes are looked at for the NUL.
std::string arg(const char* text)
{
    return text ? std::string(text, strnlen(text, kReplySize)) : std::string();
}

// fitting_length picks the cut under the limit of 199 bytes; the text's start is kept and its tail
// dropped, so the fields put last in a notice are the first to suffer.
std::string cut_message(const std::string& text)
{
    return text.substr(0, fitting_length(text.c_str(), text.size(), kMessageLimit));
}

// Sends text to every machine of email, or leaves it with the server as command/payload when none is on.
void message_or_fallback(const char* email, const std::string& text, std::int32_t command, const Payload& fallback,
                         char* reply, int* len)
{
    // Three ways on: 1, machines were listed and the text went to them; -1, the lookup gave no
    // usable status; 0, no machine is on, and only then does the fallback go to the server.
    int outcome = 0;
    Client_SendPeerEmailMsg(email, text.c_str(), &outcome);
    if (outcome == 1)
        set_reply(reply, len, "1#");
    else if (outcome == -1)
        set_reply(reply, len, "-1#");
    else
        plain_call(command, fallback, reply, len, 0);
}

// The kinds in use are "1" after joining, "2" for a refusal and "3" for a deletion.
void tell_group(int group_id, const char* email, const char* kind)
{
    holes().TellGroupMemberMessage(std::to_string(group_id).c_str(), email ? email : "", kind);
}

// A short reply of the file server on a socket that stays open: read whole, however it is split; -1 on failure.
int short_reply(UDTSOCKET s, char* out)
{
    // out must hold 256 bytes, the NUL included.
    return dknet::recv_text(s, out, kShortReply + 1);
}

} // namespace

int Client_SendPeerMsg(const char* peer_id, const char* text)
{
    guarded(0, [&] {
        holes().SendPeerMessage(peer_id, text);
        return 0;
    });
    return 0;
}

int Client_SendPeerEmailMsg(const char* email, const char* text, int* outcome)
{
    guarded(0, [&] {
        *outcome = 0;
        // Zero-filled, because the lookup leaves the buffer untouched when it cannot connect; the
        // text is then empty and the outcome becomes -1. On the heap, as 64 KB is much for a
        // stack.
        std::unique_ptr<char[]> machines(new char[kReplySize]());
        int len = 0;
        Client_SelectUserMac(email, machines.get(), &len, 0);
        // "1#machine#machine#": the pieces between the status and the closing "#".
        const std::vector<std::string> pieces = split_text(machines.get(), '#');
        // "1#" alone gives the two pieces "1" and "", passes this test and leaves the outcome at 0
        // in the next one: a good lookup with no machine.
        if (pieces.size() < 2 || pieces[0] != "1") {
            *outcome = -1;
            return 0;
        }
        if (pieces.size() < 3)
            return 0;
        *outcome = 1;
        // "1#a#b#" gives "1", "a", "b" and "", so i runs over 1 and 2. The bound i + 1 leaves out
        // the empty piece after the closing "#".
        for (std::size_t i = 1; i + 1 < pieces.size(); ++i)
            holes().SendPeerMessage(pieces[i].c_str(), text);
        return 0;
    });
    return 0;
}

int user_add_group_friend(const char* from, const char* to, int operation, char* reply, int* len, const char* note)
{
    guarded(0, [&] {
        // Operation 1 tries the other client first. The notice "MsgOfAddFriend,ann,bob," carries
        // no note; the note travels only in the server's record, bytes 100 to 299.
        if (operation == 1) {
            Payload p(300);
            p.text(0, kEmailWidth, from).text(50, kEmailWidth, to).text(100, 200, note);
            message_or_fallback(to, cut_message("MsgOfAddFriend," + arg(from) + "," + arg(to) + ","), 67, p, reply,
                                len);
            return 0;
        }
        Payload p(100);
        p.text(0, kEmailWidth, from).text(50, kEmailWidth, to);
        // Operations 2 and 3 go straight to the server as commands 18 and 35; any other value is
        // sent as command 0.
        return plain_call(operation == 2 ? 18 : operation == 3 ? 35 : 0, p, reply, len, 0);
    });
    return 0;
}

int addgroupmember(const char* founder, const char* invitation, const char* password, const char* member, char* reply,
                   int* len)
{
    guarded(0, [&] {
        Payload p(120);
        p.text(0, kEmailWidth, founder).text(50, 20, password).text(70, kEmailWidth, member);
        // The notice and the fallback differ in content: the notice has the invitation, placed
        // last, while the record names the founder and has no invitation.
        message_or_fallback(member,
                            cut_message("MsgOfAddGroupMember," + arg(password) + "," + arg(member) + "," +
                                        arg(invitation)),
                            8, p, reply, len);
        return 0;
    });
    return 0;
}

int agree_join_group(const char* email, int group_id, char* reply, int* len)
{
    guarded(0, [&] {
        Payload p(56);
        p.text(0, kEmailWidth, email).integer(52, group_id);
        // The group hears of the new member only after the server has answered exactly "1#".
        // Refusing and deleting below send their notice first.
        if (plain_exchange(16, p, reply, len) && std::strcmp(reply, "1#") == 0)
            tell_group(group_id, email, "1");
        return 0;
    });
    return 0;
}

int refuse_join_group(const char* email, int group_id, char* reply, int* len)
{
    guarded(0, [&] {
        // Sent before the server is asked, so the members are told whatever the reply turns out to
        // be.
        tell_group(group_id, email, "2");
        Payload p(56);
        p.text(0, kEmailWidth, email).integer(52, group_id);
        return plain_call(9, p, reply, len, 0);
    });
    return 0;
}

int Client_DeleteGroup(const char* email, int group_id, char* reply, int* len)
{
    guarded(0, [&] {
        // As with a refusal, the notice precedes the request and does not depend on its reply.
        tell_group(group_id, email, "3");
        Payload p(56);
        p.text(0, kEmailWidth, email).integer(52, group_id);
        return plain_call(49, p, reply, len, 0);
    });
    return 0;
}

int Client_UploadOfflineFile(const char* from, const char* to, const char* file_name, int size_low, int size_high,
                             int value, int* socket)
{
    // 1 is no file server connection, 2 a failed exchange or an exception, 3 a refused permission,
    // 4 a refused file. One deadline spans the connection and both exchanges.
    return guarded(2, [&] {
        dknet::CallDeadline deadline(dknet::io_timeout_ms());
        UDTSOCKET s = UDT::INVALID_SOCK;
        if (holes().ConnectToFileServer(s) != 0)
            return 1;
        UDT_PTP::PACKAGE_HEAD_FILE head;
        head.command = 57;
        head.set_text(from);
        char raw[UDT_PTP::PACKAGE_HEAD_FILE::kSize];
        head.encode(raw);
        char reply[kShortReply + 1];
        if (!dknet::send_all(s, raw, sizeof raw) || short_reply(s, reply) < 0) {
            UDT::close(s);
            return 2;
        }
        // The reply is judged by its length: two characters, as in "1#", mean yes, while a status
        // such as "-1#" has three.
        if (std::strlen(reply) != 2) {
            UDT::close(s);
            trace("=====>>>Client_UploadOfflineFile: 没有离线传输权限");
            return 3;
        }
        // Each half is made unsigned before widening, or a low half with its top bit set would
        // fill the high half with ones. High 1 and low -1 give 4294967296 + 4294967295 =
        // 8589934591.
        const std::uint64_t size = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(size_high)) << 32) |
                                   static_cast<std::uint32_t>(size_low);
        // The file name's field ends at 58 + 263 = 321, where the size begins as decimal text; its
        // 20 bytes hold the longest 64-bit value, which has 20 digits.
        Payload description(344);
        description.integer(0, 57).integer(4, value).text(8, kEmailWidth, to).text(58, 263, file_name)
            .text(321, 20, std::to_string(size));
        if (!dknet::send_all(s, description.data(), description.size()) || short_reply(s, reply) < 0) {
            UDT::close(s);
            return 2;
        }
        // From here on the socket is the caller's: every refusal before has closed it, and success
        // leaves it open for the file's data.
        if (std::strlen(reply) != 2) {
            UDT::close(s);
            trace("=====>>>Client_UploadOfflineFile: 文件大小超过配额或者文件保存天数超过配额");
            return 4;
        }
        *socket = s;
        return 0;
    });
}

int Client_DownloadOfflineFile(const char*, const char* file_text, const char*, int* socket)
{
    return guarded(2, [&] {
        dknet::CallDeadline deadline(dknet::io_timeout_ms());
        // The caller passes in a socket that is already connected; none is opened here.
        const UDTSOCKET s = *socket;
        UDT_PTP::PACKAGE_HEAD_FILE head;
        head.command = 64;
        head.set_text(file_text);
        // The length names what the head holds, never more than its 50 bytes.
        head.length = static_cast<std::int32_t>(strnlen(head.text, sizeof head.text));
        char raw[UDT_PTP::PACKAGE_HEAD_FILE::kSize];
        head.encode(raw);
        char reply[kShortReply + 1];
        // A failed exchange closes the caller's socket, so its number must not be used after this
        // 2. With 3 the socket stays open and remains the caller's to close.
        if (!dknet::send_all(s, raw, sizeof raw) || short_reply(s, reply) < 0) {
            UDT::close(s);
            return 2;
        }
        return std::strcmp(reply, "1#") == 0 ? 0 : 3;
    });
}
