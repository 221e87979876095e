// The plain, listing and batch calls of the table of server calls.

#include "CallFrame.h"
#include "svcbridge.h"

#include "UdtIo.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

using namespace svcbridge;

namespace {

// The number sits at 52 and fills the record to its 56 bytes. The three listings that filter by
// kind share this layout.
Payload email_and_int(const char* email, std::int32_t value)
{
    Payload p(56);
    p.text(0, kEmailWidth, email).integer(52, value);
    return p;
}

// The follower record of commands 71 and 83: e-mail, id, and five entries from 96.
int follower_batches(std::int32_t command, const char* owner, const char* id, const char* list, char* reply, int* len)
{
    // The whole list is parsed before anything is sent. Twelve followers make batches of 5, 5 and
    // 2, each on its own connection; an empty list makes none.
    const std::vector<Follower> followers = followers_of(list);
    return batch_exchange(command, followers.size(), 5,
                          [&](std::size_t first, std::size_t count) {
                              // Owner and id are repeated in each batch, because each one reaches
                              // the server as a separate request.
                              Payload p(376);
                              p.text(0, kEmailWidth, owner).text(50, kIdWidth, id);
                              // Five entries share the bytes from 96 to 376, 56 for each. More
                              // than five per batch would need a larger record.
                              put_followers(p, 96, {followers.begin() + first, followers.begin() + first + count});
                              return p;
                          },
                          reply, len)
               ? 0
               : 1;
}

} // namespace

// Users.

int Client_getuserinfo(const char* email, char* reply, int* len)
{
    // 1 stands for a failed connection or an exception. 0 says only that the exchange ran; the
    // server's own status is in reply.
    return guarded(1, [&] { return plain_call(51, account_record(email), reply, len, 1); });
}

int Client_updateuserinfo(const char* email, const char* nickname, const char* mobile, const char* department,
                          char* reply, int* len)
{
    return guarded(1, [&] {
        // The fields follow one another without gaps after the e-mail: 50 + 20 = 70, 70 + 20 = 90,
        // 90 + 50 = 140.
        Payload p(140);
        p.text(0, kEmailWidth, email).text(50, 20, nickname).text(70, 20, mobile).text(90, 50, department);
        // This reply is read into at most 255 bytes.
        return plain_exchange(52, p, reply, len, 255) ? 0 : 1;
    });
}

int Client_SelectUserMac(const char* email, char* reply, int* len, int flag)
{
    return guarded(0, [&] {
        // A nonzero flag asks with command 68 instead of 32. The result is dropped and reply stays
        // untouched without a connection, so callers have to preset the buffer and len, as
        // Client_SendPeerEmailMsg does.
        plain_call(flag != 0 ? 68 : 32, account_record(account_or_ee(email)), reply, len, 0);
        return 0;
    });
}

int Client_GetUserMsg(const char* email, char* reply, int* len)
{
    // A failed connection also gives 0 here, so the return value cannot tell it from success;
    // preset len to notice it.
    return guarded(0, [&] { return plain_call(39, account_record(email), reply, len, 0); });
}

int Client_IsHaveEmail(const char* email, char* reply, int* len)
{
    return guarded(0, [&] { return plain_call(41, account_record(email), reply, len, 0); });
}

int Client_GetUserUndeterminedFriends(const char* email, char* reply, int* len)
{
    // Unlike the two calls above, a failed connection is reported, as 1.
    return guarded(1, [&] { return plain_call(66, account_record(email), reply, len, 1); });
}

// Friends and groups.

int SelectUserFriendList(const char* email, int list_type, char* reply, int* len)
{
    return guarded(5, [&] {
        // Type 1 becomes command 24 and type 2 command 23; any other type is still sent, as
        // command 0.
        const std::int32_t command = list_type == 1 ? 24 : list_type == 2 ? 23 : 0;
        // Sending, receiving and exceptions all report 5, so this listing does not hide a failed
        // send as the default codes do.
        return listing_call(command, account_record(email), reply, len, ListingCodes{5, 5});
    });
}

int user_add_batch_friends(const char* email, const char* friends, const char*, char* reply, int* len)
{
    return guarded(0, [&] {
        const std::vector<std::string> items = list_items(friends, ',');
        // Eight to a batch fill the record exactly: 50 + 8 * 50 = 450. Ten friends go out as 8 and
        // 2. The outcome is dropped, and what reply holds is the sign of how far it came.
        batch_exchange(56, items.size(), 8,
                       [&](std::size_t first, std::size_t count) {
                           Payload p(450);
                           p.text(0, kEmailWidth, email);
                           // Entry i starts at 50 + 50 * i, so the eighth lies at 400 and ends
                           // with the record.
                           for (std::size_t i = 0; i < count; ++i)
                               p.text(50 + 50 * i, kEmailWidth, items[first + i]);
                           return p;
                       },
                       reply, len);
        return 0;
    });
}

int SelectUserGroupID(const char* email, char* reply, int* len)
{
    return guarded(0, [&] { return plain_call(25, account_record(email), reply, len, 0); });
}

int SelectGroupMembers(int group_id, char* reply, int* len)
{
    return guarded(0, [&] {
        Payload p(4);
        p.integer(0, group_id);
        return plain_call(33, p, reply, len, 0);
    });
}

int Client_SelectGroupMembersFromEmail(const char* email, char* reply, int* len)
{
    return guarded(0, [&] { return plain_call(48, account_record(email), reply, len, 0); });
}

int creategroup(const char* email, const char* group_name, int value, char* reply, int* len)
{
    return guarded(0, [&] {
        // ',' and '#' separate items and fields in the texts exchanged here, so a name holding one
        // would break their parsing. It is turned down with "-5#" without asking the server.
        if (group_name != nullptr && std::strpbrk(group_name, ",#") != nullptr) {
            set_reply(reply, len, "-5#");
            return 0;
        }
        Payload p(104);
        p.text(0, kEmailWidth, email).text(50, 50, group_name).integer(100, value);
        return plain_call(7, p, reply, len, 0);
    });
}

int Client_UpdateGroupInfo(const char* email, int value, const char* text, char* reply, int* len)
{
    return guarded(0, [&] {
        // The text ends at 56 + 50 = 106; the record is 108 bytes long all the same.
        Payload p(108);
        p.text(0, kEmailWidth, email).integer(52, value).text(56, 50, text);
        return plain_call(38, p, reply, len, 0);
    });
}

// Shares.

int Client_UploadShare(const char* owner, const char* text100, const char* share_id, const char* path,
                       const char* size, const char* text430, int kind, char* reply, int* len)
{
    return guarded(1, [&] {
        // share_record takes the id, path and size before the owner, an order unlike this
        // function's own. Most of these arguments are C strings, so the compiler will not notice a
        // swap.
        return plain_call(69, share_record(share_id, path, size, owner, text100, text430, kind), reply, len, 1);
    });
}

int Client_DeleteShare(const char* owner, const char* share_id, char* reply, int* len)
{
    return guarded(1, [&] {
        // Deleting uses the full share record with only the owner and the id given; the other
        // texts are null and the kind is 0.
        return plain_call(70, share_record(share_id, nullptr, nullptr, owner, nullptr, nullptr, 0), reply, len, 1);
    });
}

int Client_AddShareFollower(const char* owner, const char* share_id, const char* followers, char* reply, int* len)
{
    return guarded(0, [&] {
        // The result is dropped and the call returns 0 even if a batch failed. Replies of the
        // batches before the failure stay in reply.
        follower_batches(71, owner, share_id, followers, reply, len);
        return 0;
    });
}

int Client_GetShares(const char* email, char* reply, int* len, int kind)
{
    // With the default codes a failed send gives 0 and a failed receive 3, the same as an
    // exception. A result of 0 therefore does not prove that a reply came.
    return guarded(3, [&] { return listing_call(72, email_and_int(email, kind), reply, len, ListingCodes{}); });
}

int Client_GetShareComments(const char* email, const char* share_id, char* reply, int* len, int a, int b, int c,
                            int d)
{
    return guarded(1, [&] {
        // The four numbers take bytes 96 to 111, right up to the end of the record.
        Payload p(112);
        p.text(0, kEmailWidth, email).text(50, kIdWidth, share_id).integer(96, a).integer(100, b).integer(104, c)
            .integer(108, d);
        return listing_call(73, p, reply, len, ListingCodes{0, 1});
    });
}

int Client_GetShareFollower(const char* email, const char* share_id, char* reply, int* len)
{
    return guarded(3, [&] {
        Payload p(112);
        // Command 80 carries the share id in a 50-byte field.
        p.text(0, kEmailWidth, email).text(50, 50, share_id);
        return listing_call(80, p, reply, len, ListingCodes{});
    });
}

int Client_SetShareDiscussion(const char* email, const char* share_id, int flag, char* reply, int* len)
{
    return guarded(1, [&] {
        Payload p(100);
        // The id begins at 50 and the flag at 96, the same place where the comment listing puts
        // its first number.
        p.text(0, kEmailWidth, email).text(50, kIdWidth, share_id).integer(96, flag);
        return plain_call(86, p, reply, len, 1);
    });
}

// Store houses and sync folders.

int Client_CreateStoreHouse(const char* owner, const char* text100, const char* id, const char* path,
                            const char* size, const char* text430, int kind, char* reply, int* len)
{
    return guarded(1, [&] {
        // Store houses use the record of the shares, with the same change of argument order; only
        // the command differs.
        return plain_call(81, share_record(id, path, size, owner, text100, text430, kind), reply, len, 1);
    });
}

int Client_UpdateStoreHouse(const char* owner, const char* id, const char* path, const char* size,
                            const char* text430, char* reply, int* len)
{
    return guarded(1, [&] {
        // An update sends no text100 and a kind of 0, since this call has no arguments for them.
        return plain_call(82, share_record(id, path, size, owner, nullptr, text430, 0), reply, len, 1);
    });
}

int Client_AddStoreHouseFollower(const char* owner, const char* id, const char* followers, char* reply, int* len)
{
    return guarded(0, [&] {
        // Same record and batches as for share followers, and the same dropped result.
        follower_batches(83, owner, id, followers, reply, len);
        return 0;
    });
}

int Client_SelectStoreHouse(const char* email, char* reply, int* len, int kind)
{
    return guarded(3, [&] { return listing_call(84, email_and_int(email, kind), reply, len, ListingCodes{}); });
}

int Client_SelectStoreHouseFollower(const char* email, const char* id, char* reply, int* len)
{
    return guarded(3, [&] {
        Payload p(112);
        // The id has its usual width here, unlike in command 80, although both records are 112
        // bytes.
        p.text(0, kEmailWidth, email).text(50, kIdWidth, id);
        return listing_call(85, p, reply, len, ListingCodes{});
    });
}

int Client_CreateStoreSyncFolder(const char* email, const char* text100, const char* id3, const char* path4,
                                 const char* path5, const char* id6, int value, char* reply, int* len)
{
    return guarded(1, [&] {
        // The starts leave 45 bytes for each id and 260 for each path: 150, 195, 455, 500, and the
        // number at 760 closes the 764 bytes.
        Payload p(764);
        // The sixth argument's id comes before the fifth argument's path.
        p.text(0, kEmailWidth, email)
            .text(50, 100, text100)
            .text(150, kIdWidth, id3)
            .text(195, kPathWidth, path4)
            .text(455, kIdWidth, id6)
            .text(500, kPathWidth, path5)
            .integer(760, value);
        return plain_call(87, p, reply, len, 1);
    });
}

int Client_AddStoreHouseSyncFolderFollower(const char* email, const char* id, const char* path, const char* followers,
                                           int flag, char* reply, int* len)
{
    return guarded(1, [&] {
        *len = 0;
        // Builds the part common to both commands afresh at each call, so no batch can carry
        // entries of the batch before it.
        auto fixed = [&] {
            Payload p(636);
            p.text(0, kEmailWidth, email).text(50, kIdWidth, id).text(95, kPathWidth, path);
            return p;
        };
        // A nonzero flag sends the record once with its follower area unfilled, and the followers
        // argument is not read. len was set to 0 above because plain_call leaves it alone when it
        // cannot connect.
        if (flag != 0)
            return plain_call(97, fixed(), reply, len, 1);
        const std::vector<Follower> list = followers_of(followers);
        return batch_exchange(88, list.size(), 5,
                              [&](std::size_t first, std::size_t count) {
                                  Payload p = fixed();
                                  // The follower area starts at 356, behind the path, and again
                                  // takes five entries of 56 bytes: 356 + 280 = 636.
                                  put_followers(p, 356, {list.begin() + first, list.begin() + first + count});
                                  return p;
                              },
                              reply, len)
                   ? 0
                   : 1;
    });
}

int Client_SelectStoreHouseSyncFolder(const char* email, char* reply, int* len, int kind)
{
    return guarded(3, [&] { return listing_call(89, email_and_int(email, kind), reply, len, ListingCodes{}); });
}

int Client_SelectStoreHouseSyncFolderFollower(const char* email, const char* id, const char* path, char* reply,
                                              int* len)
{
    return guarded(3, [&] {
        // The asking e-mail goes into the owner's place of the share record; only the id and path
        // are given besides.
        return listing_call(96, share_record(id, path, nullptr, email, nullptr, nullptr, 0), reply, len,
                            ListingCodes{});
    });
}

// Sockets of relayed peer connections.

int ClientSend(int socket, const char* data, int length)
{
    // Zero bytes with a null pointer are accepted; a negative length, or null with bytes to send,
    // is refused before the socket is touched.
    if (length < 0 || (length > 0 && data == nullptr) || !dknet::send_all(socket, data, length)) {
        trace("ClientSend error:" + dknet::last_error_text());
        return 1;
    }
    return 0;
}

int ClientRecv(int socket, char* buffer, int length, int* received)
{
    // The whole asked length or a failure: a block that arrives in pieces is gathered.
    int got = 0;
    while (got < length) {
        // Asks only for what is still missing: if 60 of 100 bytes came first, the next read wants
        // 40 at buffer + 60. It cannot run into the data that follows.
        const int n = UDT::recv(socket, buffer + got, length - got, 0);
        if (n == UDT::ERROR || n <= 0) {
            // After a failure the caller learns how many bytes at the start of the buffer are
            // valid.
            if (received)
                *received = got;
            trace("ClientRecv error:" + dknet::last_error_text());
            return 1;
        }
        got += n;
    }
    if (received)
        *received = got;
    return 0;
}

namespace {
// Receives exactly length bytes into buffer; false when the socket fails first.
bool relay_recv_exact(int socket, char* buffer, int length)
{
    // A length of 0 succeeds without a read, which ClientRecvBlocks relies on when blocks have no
    // padding.
    for (int got = 0; got < length;) {
        const int n = UDT::recv(socket, buffer + got, length - got, 0);
        if (n == UDT::ERROR || n <= 0)
            return false;
        got += n;
    }
    return true;
}
} // namespace

int ClientRecvBlocks(int socket, char* buffer, int block, int padded, int most, int* count)
{
    // Cleared before the arguments are checked, so a refused call also leaves a count of 0.
    if (count)
        *count = 0;
    // Bounds the padding of one block, which lands in an array of this size on the stack.
    constexpr int kMostPadding = 1024;
    // The order matters: block > 0 and padded >= block ensure that the subtraction is not negative
    // and the division not by zero. The last test keeps most * padded within an int; for padded
    // 1040, most may be up to 2064888.
    if (buffer == nullptr || count == nullptr || block <= 0 || padded < block || padded - block > kMostPadding
        || most <= 0 || most > INT_MAX / padded)
        return 1;
    // Each block's own bytes straight into the caller's buffer, so no byte is copied twice. After the first, a
    // block is taken only once it has begun to arrive (UDT counts what is ready in packets): a peer sends each
    // block's pieces together, so the rest of it follows, and a peer that sends a few blocks and waits for an
    // answer is never waited on.
    char padding[kMostPadding];
    for (int taken = 0; taken < most; ++taken) {
        if (taken > 0) {
            int ready = 0;
            int size = sizeof ready;
            // Nothing ready, or a failed query, ends the call with success and the blocks so far.
            // If 2 of 4 blocks have come, count is 2 and the result 0; a broken socket shows up at
            // the next call's first read.
            if (UDT::getsockopt(socket, 0, UDT_RCVDATA, &ready, &size) == UDT::ERROR || ready <= 0)
                return 0;
        }
        // Blocks are packed without their padding: with block 1000 and padded 1008 the third goes
        // to offset 2000, and its 8 extra bytes are read and dropped, so that the next read starts
        // at a block's beginning.
        if (!relay_recv_exact(socket, buffer + static_cast<std::size_t>(taken) * block, block)
            || !relay_recv_exact(socket, padding, padded - block)) {
            // count still names the complete blocks. Bytes of the broken one may lie behind them
            // in the buffer and do not count.
            trace("ClientRecvBlocks error:" + dknet::last_error_text());
            return 1;
        }
        *count = taken + 1;
    }
    return 0;
}

int ClientCloseSock(int socket)
{
    return UDT::close(socket) == UDT::ERROR ? 1 : 0;
}

int Client_Test()
{
    return guarded(0, [] {
        // Zero-filled, so that printing the reply below gives an empty line when the call could
        // not connect.
        std::unique_ptr<char[]> reply(new char[kReplySize]());
        int len = 0;
        trace("=====Client_Test is starting!!!");
        const int ret =
            Client_SetShareDiscussion("test@varbolinte.com", "xxxx-xxxxxx-xxxxx-xxxx-0058", 0, reply.get(), &len);
        trace("=====ret:" + std::to_string(ret));
        trace(reply.get());
        trace("=====Client_Test is finished!!!");
        return 0;
    });
}
