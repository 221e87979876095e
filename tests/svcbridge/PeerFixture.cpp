/*
 * Seeds the in-process call server the rows talk to and builds the byte strings they compare with.
 * The seeding adds accounts and machines, then sets time limits, and only then signs in through
 * svcbridge, so the last login finds its account. A limit set through dknet stays in force, which
 * is why ShortCallTimeLimit puts back the one it found. Header and integer writes all go through
 * le32(), so byte order is decided in one place.
 */
#include "PeerFixture.h"

#include "SeededPeers.h"
#include "UdtIo.h"
#include "WaitUntil.h"
#include "CClientUdpHoles.h"
#include "svcbridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

testpeers::CallServerPeer& peer()
{
    return testpeers::seeded_call_server([](testpeers::CallServerPeer& server) {
        // The accounts the rows sign in with; a hole-punching login needs the machine registered for its account.
        for (const char* email : {"setup@example.com", "a@example.com", "a@x"}) {
            testpeers::Account account;
            account.email = email;
            server.state().add_account(account);
        }
        for (const char* machine : {"mid", "@C++3381|KEYA"})
            server.state().add_machine("a@example.com", {machine, "127.0.0.1", "nk"});
        dknet::set_io_timeout_ms(15000);
        // The peer answers every rendezvous request; a generous deadline keeps a loaded machine from failing rows.
        UDPHOLES::CClientUdpHoles::instance().set_answer_timeout_ms(3000);
        std::unique_ptr<char[]> reply(new char[65535]());
        int len = 0;
        Client_UserLogin("nobody@example.com", "x", "127.0.0.1", reply.get(), &len);
        // Peer messages and group notices need the hole-punching client logged in.
        char email[64] = "setup@example.com";
        userlogin_createlist(email, "setup-machine", reply.get(), &len);
        server.wait_idle();
    });
}

// peer() runs first in the comma expression so that its seeding, which sets 15000, is over before
// the limit is read. Otherwise a later first use of peer() would replace the 5000 set here.
ShortCallTimeLimit::ShortCallTimeLimit()
    : kept_ms_((peer(), dknet::io_timeout_ms()))
{
    dknet::set_io_timeout_ms(5000);
}

ShortCallTimeLimit::~ShortCallTimeLimit()
{
    dknet::set_io_timeout_ms(kept_ms_);
}

// The caller keeps offset + text.size() within b: the copy overwrites bytes in place and does not
// grow the string.
Bytes& Bytes::s(std::size_t offset, const std::string& text)
{
    std::memcpy(&b[offset], text.data(), text.size());
    return *this;
}

Bytes& Bytes::i(std::size_t offset, std::int32_t value)
{
    return s(offset, le32(value));
}

// The cast to unsigned lets negative values split into plain bytes: 258 gives 02 01 00 00 and -1
// gives ff ff ff ff.
std::string le32(std::int32_t value)
{
    const auto v = static_cast<std::uint32_t>(value);
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                       static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
}

std::string header(std::int32_t command, std::int32_t count, std::int32_t length)
{
    return le32(command) + le32(count) + le32(length);
}

std::string hex(const std::string& bytes)
{
    std::string out;
    char two[4];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

// The wait's outcome is dropped, so after a timeout the list can be shorter than count; check its
// size before indexing.
std::vector<std::string> wait_datagrams(std::size_t count)
{
    wait_until([count] { return peer().hole_datagrams().size() >= count; }, std::chrono::seconds(60),
               WaitEvents::skip);
    return peer().hole_datagrams();
}
