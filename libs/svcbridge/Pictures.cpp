// The avatar upload (port 9015, 64-byte head and data) and download (port 9012, "12#" and a serialised
// getuserinfo).

#include "CallFrame.h"
#include "svcbridge.h"

#include "CliPackage.h"
#include "NetServCli.pb.h"
#include "UdtIo.h"

#include <cstring>

using namespace svcbridge;

namespace {
// Capacity for the upload's reply, much smaller than kReplySize.
constexpr int kPictureReply = 255;
}

int Client_UploadPictures(const char* email, const char* data, int length, char* reply, int* len)
{
    guarded(0, [&] {
        dknet::CallDeadline deadline(dknet::io_timeout_ms());
        UDT_PTP::PACKAGE_HEAD_FILE head;
        head.command = 53;
        // A negative length counts as 0. The same value goes into the head and the send below, so
        // the announced size and the data agree.
        head.length = length > 0 ? length : 0;
        head.set_text(email);
        MYNETWORK::CliPackage channel("9015");
        channel.Connect(server_address());
        channel.sendmsg_image(head, data, head.length);
        // A failed read shows only as an empty reply with len 0; the function returns 0
        // regardless.
        if (dknet::recv_until_close(channel.socket(), reply, kPictureReply) < 0)
            reply[0] = '\0';
        *len = static_cast<int>(std::strlen(reply));
        trace(std::string("ret: ") + reply);
        trace("ret_len:" + std::to_string(*len));
        return 0;
    });
    return 0;
}

int Client_GetUserPictures(const char* email, char* reply, int* len)
{
    guarded(1, [&] {
        dknet::CallDeadline deadline(dknet::io_timeout_ms());
        GOOGLE_PACKAGE::getuserinfo request;
        request.set_email(email ? email : "");
        // Kept in a std::string because the serialised part may contain NUL bytes, which a C
        // string would end at.
        const std::string text = "12#" + request.SerializeAsString();
        MYNETWORK::CliPackage channel("9012");
        channel.Connect(server_address());
        // An empty reply is the one sign of failure, as the function returns 1 either way.
        if (channel.sendmsg(text, reply, kReplySize) != 0)
            reply[0] = '\0';
        *len = static_cast<int>(std::strlen(reply));
        return 1;
    });
    return 1;
}
