// Two friends' clients on two loopback addresses, each with the real libVL_cont.so: this test process browses,
// tests/peer_share_host (the real peer engine) answers with exactly what its shares grant this account.

#include "AnsweringClient.h"

#include "DynamicLibrary.h"
#include "StringArchive.h"
#include "archive/ArchiveFiles.h"
#include "core/facade/SYSTEM_DK.h"
#include "core/facade/PeerConnection.h"
#include "qt/GbkCodec.h"
#include "core/records/DK_Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <udt/udt.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

namespace {

const std::string kFriend = "friend@example.com";

const SYSTEM_DK& facade()
{
    static const DynamicLibrary module = DynamicLibrary::load(VL_PROGRAM_DIR, "VL_cont.dll");
    static const SYSTEM_DK binding(module);
    return binding;
}

// One type-1000 connection seen from the browsing side.
class Browser {
public:
    explicit Browser(const std::string& address)
        : handle_(facade().cont_connect(address, "@C++anyone0", "22 serialization::archive 10 6 duvrek 1000"))
    {
    }
    ~Browser()
    {
        if (handle_ != nullptr) {
            send(""); // ends the operation loop
            facade().cont_close(handle_);
        }
    }
    bool connected() const { return handle_ != nullptr; }

    bool send(const std::string& text)
    {
        const PeerBlock block = make_block(text);
        return facade().cont_send(handle_, block.data(), static_cast<int>(block.size())) == 0;
    }
    // The text of the next whole block; empty when none came.
    std::string receive()
    {
        PeerBlock block{};
        std::size_t have = 0;
        while (have < block.size()) {
            int received = 0;
            const int want = static_cast<int>(block.size() - have);
            if (facade().cont_recv(handle_, block.data() + have, want, &received) != 0 || received <= 0)
                return std::string();
            have += static_cast<std::size_t>(received);
        }
        return block_text(block);
    }

private:
    VL_ContHandle handle_;
};

std::string request(int sub_code, const std::string& first, const std::string& second)
{
    StringArchive writer("");
    writer.write_string("duvrek");
    writer.write_int(sub_code);
    writer.write_string(first);
    writer.write_string(second);
    return writer.text();
}

DK_Files entry_of(const std::string& text)
{
    DK_Files entry;
    EXPECT_TRUE(read_archive_text(text, [&](ArchiveIn& ar) { ar >> entry; })) << text;
    return entry;
}

} // namespace

TEST(ListingBetweenTwoClients, AFriendSeesExactlyItsSharesRightsAndFolders)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    for (const char* folder : {"photos/2026", "docs", "private", "others"})
        ASSERT_TRUE(QDir().mkpath(root + "/" + folder));
    for (const char* file : {"photos/a.jpg", "photos/b.jpg", "photos/.hidden", "docs/plan.txt"}) {
        QFile f(root + "/" + file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const std::string r = root.toStdString();
    AnsweringClient host({"owner@example.com", r + "/photos=" + kFriend + ":2,third@example.com:1",
                          r + "/docs=" + kFriend + ":1",
                          r + "/private=third@example.com:1",
                          r + "/others=" + kFriend + ":1|someone@example.com", AnsweringClient::friend_here(kFriend)},
                         {}, PEER_SHARE_HOST);
    ASSERT_TRUE(host.ready());

    Browser browser(host.address());
    ASSERT_TRUE(browser.connected());

    // The shares: two of the four, each with this account's right.
    ASSERT_TRUE(browser.send(request(1, "127.0.0.1", kFriend)));
    ASSERT_EQ(browser.receive(), "22 serialization::archive 10 6 duvrek 2");
    std::map<std::string, int> shares;
    for (int i = 0; i < 2; ++i) {
        const DK_Files entry = entry_of(browser.receive());
        shares[entry.get_path()] = entry.get_right();
    }
    EXPECT_EQ(shares, (std::map<std::string, int>{{r + "/photos", 2}, {r + "/docs", 1}}));

    // A granted folder: its visible entries, folders first.
    ASSERT_TRUE(browser.send(request(2, r + "/photos", kFriend)));
    ASSERT_EQ(browser.receive(), "22 serialization::archive 10 6 duvrek 3 1");
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i)
        names.push_back(entry_of(browser.receive()).get_name());
    EXPECT_EQ(names, (std::vector<std::string>{"2026", "a.jpg", "b.jpg"}));

    // Folders it holds no grant on, or reached by climbing out of a share, are refused on the same connection.
    for (const std::string& refused : {r + "/private", r + "/others", r + "/photos/../private", r}) {
        SCOPED_TRACE(refused);
        ASSERT_TRUE(browser.send(request(2, refused, kFriend)));
        EXPECT_EQ(browser.receive(), "22 serialization::archive 10 6 duvrek 0 0");
    }
}

namespace {

// A bare UDT connection to the serving client's listener from a source address of the test's choosing, speaking
// what the connection library's opening side speaks: the peer-id block, the answer, the type block.
class RawPeer {
public:
    RawPeer(const std::string& from, const std::string& to)
    {
        UDT::startup();
        socket_ = UDT::socket(AF_INET, SOCK_STREAM, 0);
        int mss = 8242;
        UDT::setsockopt(socket_, 0, UDT_MSS, &mss, sizeof mss);
        int limit = 10000;
        UDT::setsockopt(socket_, 0, UDT_RCVTIMEO, &limit, sizeof limit);
        UDT::setsockopt(socket_, 0, UDT_SNDTIMEO, &limit, sizeof limit);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(9765);
        inet_pton(AF_INET, to.c_str(), &remote.sin_addr);
        ok_ = UDT::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != UDT::ERROR
            && UDT::connect(socket_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != UDT::ERROR
            && send("@C++anyone0") && receive() == "duvrekok"
            && send("22 serialization::archive 10 6 duvrek 1000");
    }
    ~RawPeer()
    {
        if (ok_)
            send("");
        UDT::close(socket_);
    }
    bool ok() const { return ok_; }
    bool send(const std::string& text)
    {
        const PeerBlock block = make_block(text);
        int sent = 0;
        while (sent < static_cast<int>(block.size())) {
            const int n = UDT::send(socket_, block.data() + sent, static_cast<int>(block.size()) - sent, 0);
            if (n == UDT::ERROR || n <= 0)
                return false;
            sent += n;
        }
        return true;
    }
    std::string receive()
    {
        PeerBlock block{};
        int have = 0;
        while (have < static_cast<int>(block.size())) {
            const int n = UDT::recv(socket_, block.data() + have, static_cast<int>(block.size()) - have, 0);
            if (n == UDT::ERROR || n <= 0)
                return std::string();
            have += n;
        }
        return block_text(block);
    }

private:
    UDTSOCKET socket_ = UDT::INVALID_SOCK;
    bool ok_ = false;
};

template <class... Args>
std::string op(int sub_code, const Args&... args)
{
    std::string text = archive_to_text([&](ArchiveOut& ar) {
        ar << std::string("duvrek") << sub_code;
        (ar << ... << args);
    });
    text.pop_back();
    return text;
}

} // namespace

// Over the real listener and the connection library's peer address: friend F is served from F's listed address
// only, never from an address nobody lists nor from the address of friend G, who holds no grant.
TEST(ListingBetweenTwoClients, ARequesterCountsOnlyFromItsListedAddress)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    ASSERT_TRUE(QDir().mkpath(root + "/s"));
    QFile file(root + "/s/a.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const std::string s = root.toStdString() + "/s";
    const std::string f_address = AnsweringClient::loopback_address(60);
    const std::string g_address = AnsweringClient::loopback_address(61);
    const std::string nobody = AnsweringClient::loopback_address(62);
    AnsweringClient host({"owner@example.com", s + "=" + kFriend + ":1", "friend:" + kFriend + "=" + f_address,
                          "friend:g@example.com=" + g_address},
                         {}, PEER_SHARE_HOST);
    ASSERT_TRUE(host.ready());

    const std::string none = "22 serialization::archive 10 6 duvrek 0";
    struct Row {
        const char* what;
        std::string from;
        bool served;
    } rows[] = {
        {"F from F's listed address", f_address, true},
        {"F from an address nobody lists", nobody, false},
        {"F from G's address", g_address, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RawPeer peer(row.from, host.address());
        ASSERT_TRUE(peer.ok());
        ASSERT_TRUE(peer.send(op(1, std::string("10.0.0.2"), kFriend)));
        const std::string listing = peer.receive();
        EXPECT_EQ(listing != none, row.served) << listing;
        if (listing != none)
            peer.receive(); // the share's entry
        ASSERT_TRUE(peer.send(op(50005, kFriend, 200, s + "/a.txt", 1u)));
        EXPECT_EQ(peer.receive().find("duvrek 1 ") != std::string::npos, row.served);
        ASSERT_TRUE(peer.send(op(101, std::string("a"), s)));
        const std::string found = peer.receive();
        EXPECT_EQ(found != none, row.served) << found;
        if (found != none)
            peer.receive();
        const std::string name = std::string("made-") + (row.served ? "ok" : "no");
        ASSERT_TRUE(peer.send(op(11, name, s, std::string())));
        peer.receive();
        EXPECT_EQ(QFileInfo(root + "/s/" + QString::fromStdString(name)).isDir(), row.served);
    }
}

namespace {

// The reply line to a host's command, asked afresh.
std::string ask(AnsweringClient& host, const std::string& verb)
{
    host.command(verb);
    return host.wait_line("@@ " + verb);
}

// Asks until the reply holds the text; the last reply.
std::string ask_until(AnsweringClient& host, const std::string& verb, const std::string& text)
{
    std::string reply;
    for (int i = 0; i < 600 && reply.find(text) == std::string::npos; ++i) {
        reply = ask(host, verb);
        if (reply.find(text) == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return reply;
}

} // namespace

// A share recorded as another kind than its item is now (an older record without its type, a file where a folder
// was): the owner lists it as what it is on disk, and a download of the old kind ends at once for both sides
// with the reason the friend can act on, leaving the owner no row to resume at every start.
TEST(ItemKindBetweenTwoClients, AnItemIsListedAndSentAsWhatItIsOnDisk)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    ASSERT_TRUE(QDir().mkpath(root + "/Pictures"));
    for (const char* file : {"Pictures/a.png", "notes.txt"}) {
        QFile f(root + "/" + file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("bytes");
    }
    for (const char* folder : {"bob-home", "bob-data", "alice-home", "alice-data", "alice-received"})
        ASSERT_TRUE(QDir().mkpath(root + "/" + folder));
    const std::string r = root.toStdString();
    const std::string alice_account = "alice@example.com";
    AnsweringClient alice({alice_account}, {"HOME=" + r + "/alice-home", "VARBOLINTE_DATA=" + r + "/alice-data"},
                          PEER_SHARE_HOST);
    ASSERT_TRUE(alice.ready());
    const std::vector<std::string> bob_args = {
        "bob@example.com", "untyped:" + r + "/Pictures=" + kFriend + ":1," + alice_account + ":1",
        r + "/notes.txt=" + kFriend + ":1", AnsweringClient::friend_here(kFriend),
        "friend:" + alice_account + "=" + alice.address()};
    const std::vector<std::string> bob_env = {"HOME=" + r + "/bob-home", "VARBOLINTE_DATA=" + r + "/bob-data"};
    auto bob = std::make_unique<AnsweringClient>(bob_args, bob_env, PEER_SHARE_HOST);
    ASSERT_TRUE(bob->ready());

    {
        // The listing types each item by what it is; the rest of the record is sent as stored.
        Browser browser(bob->address());
        ASSERT_TRUE(browser.connected());
        ASSERT_TRUE(browser.send(request(1, "127.0.0.1", kFriend)));
        ASSERT_EQ(browser.receive(), "22 serialization::archive 10 6 duvrek 2");
        std::map<std::string, std::string> types;
        for (int i = 0; i < 2; ++i) {
            const DK_Files entry = entry_of(browser.receive());
            types[from_gbk(entry.get_name()).toStdString()] = from_gbk(entry.get_type_text()).toStdString();
        }
        EXPECT_EQ(types["Pictures"], "文件夹") << "a folder recorded without its type";
        EXPECT_NE(types["notes.txt"], "文件夹") << "a file recorded as a folder";
        EXPECT_FALSE(types["notes.txt"].empty());
    }

    // Alice's browser took the folder for a file: her download job asks for a file.
    alice.command("download " + bob->address() + " @C++bob0 bob@example.com " + r + "/Pictures " + r
                   + "/alice-received");
    const std::string started = alice.wait_line("@@ download ");
    const std::string key = started.substr(std::string("@@ download ").size());
    ASSERT_FALSE(key.empty()) << alice.recent_output();
    EXPECT_EQ(alice.wait_line("@@ finished "), "@@ finished 2 200 " + key) << alice.recent_output();
    const std::string reason = "源文件已改变，请重新下载";
    EXPECT_NE(ask_until(alice, "records", reason).find(key + ":1:0:" + reason), std::string::npos)
        << "alice is not told why";
    EXPECT_EQ(QDir(root + "/alice-received").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
    EXPECT_EQ(ask(alice, "tip"), "@@ tip ") << "the floating window holds the ended job";

    EXPECT_NE(bob->wait_line("@@ finished "), "") << bob->recent_output();
    EXPECT_EQ(ask(*bob, "records"), "@@ records ") << "a row for bob";
    // Nothing comes back at the next start either.
    bob.reset();
    bob = std::make_unique<AnsweringClient>(bob_args, bob_env, PEER_SHARE_HOST);
    ASSERT_TRUE(bob->ready());
    EXPECT_EQ(ask(*bob, "records"), "@@ records ") << "a row came back";
    EXPECT_EQ(ask(*bob, "tip"), "@@ tip ") << "the floating window came back";
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(stdout);
    // The connection library's threads (UDT's among them, loaded with it) may still run: leave without
    // running the loaded libraries' finalizers under them, as the program that answers does.
    std::_Exit(result);
}
