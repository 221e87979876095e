// A friend's client (tests/peer_share_host: the real peer engine behind the real libVL_cont.so) whose share holds
// links to a folder and to a file outside it, asked by this process for downloads, folder downloads, uploads,
// listings, searches and folder changes under hostile roots and names: nothing outside the share is sent,
// changed or created.

#include "AnsweringClient.h"

#include "DynamicLibrary.h"
#include "StringArchive.h"
#include "TransferBlocks.h"
#include "VL_File_Transfer_Data.h"
#include "archive/ArchiveFiles.h"
#include "archive/ArchiveOut.h"
#include "core/facade/PeerConnection.h"
#include "core/facade/SYSTEM_DK.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

// The friend is the requesting side played by this process, the owner is the account the host runs
// under. Both names go into each job record, and the host's share is granted to kFriend.
const std::string kFriend = "friend@example.com";
const std::string kOwner = "owner@example.com";
// Each file outside the share holds exactly these bytes, so one search of a received stream tells
// whether any of them was sent.
const QByteArray kCanary = "canary bytes that never leave";

const SYSTEM_DK& facade()
{
    // Loaded once, at the first call. The module is declared before the binding because the
    // binding is built from it and its functions must stay loaded for as long as they are called.
    static const DynamicLibrary module = DynamicLibrary::load(VL_PROGRAM_DIR, "VL_cont.dll");
    static const SYSTEM_DK binding(module);
    return binding;
}

class Connection {
public:
    // The last argument is an archive text naming the kind of connection: type 3000 gives "22
    // serialization::archive 10 6 duvrek 3000", where 6 is the length of the word after it. The
    // test uses 3000 for transfer jobs and 1000 for requests. A failed connect leaves a null
    // handle, so check connected() before sending.
    Connection(const std::string& address, int type)
        : handle_(facade().cont_connect(address, "@C++anyone0",
                                        "22 serialization::archive 10 6 duvrek " + std::to_string(type)))
    {
    }
    // Closing at the end of the scope gives each pass of the download and upload loops a
    // connection of its own, including a pass that a failed ASSERT leaves early.
    ~Connection()
    {
        if (handle_ != nullptr)
            facade().cont_close(handle_);
    }
    bool connected() const { return handle_ != nullptr; }
    bool send_text(const std::string& text)
    {
        // A text travels as one whole PeerBlock whatever its length, which is why receive_text can
        // read back a fixed number of bytes.
        const PeerBlock block = make_block(text);
        return send(block.data(), block.size());
    }
    bool send(const char* data, std::size_t size)
    {
        return facade().cont_send(handle_, data, static_cast<int>(size)) == 0;
    }
    // Exactly size bytes; false when the connection ends first.
    bool receive(char* buffer, std::size_t size)
    {
        std::size_t have = 0;
        // One cont_recv may deliver less than was asked for, so the loop continues behind the
        // bytes it already has. A successful call that delivers nothing counts as the end of the
        // connection. After false the buffer may hold the first part of a block.
        while (have < size) {
            int received = 0;
            if (facade().cont_recv(handle_, buffer + have, static_cast<int>(size - have), &received) != 0
                || received <= 0)
                return false;
            have += static_cast<std::size_t>(received);
        }
        return true;
    }
    // An empty result stands for a connection that ended before a full block came, so callers test
    // for empty before they parse.
    std::string receive_text()
    {
        PeerBlock block{};
        return receive(block.data(), block.size()) ? block_text(block) : std::string();
    }

private:
    VL_ContHandle handle_;
};

// The order of the texts depends on the sub-code: path and account for listing 2, search text and
// folder for 101, and name, folder and old name for the changes 11, 12 and 13.
std::string op_request(int sub_code, const std::vector<std::string>& texts)
{
    StringArchive writer("");
    writer.write_string("duvrek");
    writer.write_int(sub_code);
    for (const std::string& text : texts)
        writer.write_string(text);
    return writer.text();
}

// Builds the first text of a transfer job. The parameter here is the path on this side and there
// the path on the host, which is the hostile one. Type 200 asks the host to send and 100 announces
// files for it to receive. The key follows the record and differs for each job.
std::string job_request(int type, const std::string& here, const std::string& there, bool folder,
                        const std::string& key)
{
    VL_File_Transfer_Data record;
    record.set_local_ip("127.0.0.1");
    record.set_local_instance("@C++anyone0");
    record.set_peer_ip("127.0.0.1");
    record.set_peer_instance("@C++owner0");
    record.set_text3(here);
    record.set_text4(there);
    record.set_text5(kFriend);
    record.set_text6(kOwner);
    record.set_flag1(folder);
    record.set_type(type);
    std::ostringstream stream;
    {
        // The archive lives in a block of its own so that it is finished and destroyed before the
        // stream's text is taken.
        ArchiveOut ar(stream);
        const std::string tag = "duvrek";
        ar << tag << record << key;
    }
    return stream.str();
}

// Every file below folder with its bytes, links as their text: a snapshot to compare.
std::map<QString, QByteArray> snapshot(const QString& folder)
{
    std::map<QString, QByteArray> out;
    // Without the FollowSymlinks flag the iterator reports a link but does not enter it. Hidden
    // and System entries are included so that a dot file or a dangling link created by the host
    // shows up in the comparison too.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        // The link test has to come first: isDir() looks through a link, so a link to a folder
        // would otherwise be recorded as a plain folder and a changed target would go unnoticed.
        if (info.isSymLink())
            out[path] = "link " + info.symLinkTarget().toUtf8();
        else if (info.isDir())
            out[path] = "folder";
        else {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            out[path] = f.readAll();
        }
    }
    return out;
}

} // namespace

TEST(ShareConfinement, NothingOutsideTheShareIsSentChangedOrCreated)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The temporary folder may itself be reached through a link. Starting from the canonical path
    // keeps such a link from affecting the share's own path.
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    const QString share = root + "/share";
    const QString outside = root + "/outside";
    for (const QString& folder : {share + "/sub", outside + "/deep"})
        ASSERT_TRUE(QDir().mkpath(folder));
    auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    write(share + "/file.txt", "shared text");
    write(share + "/sub/inner.txt", "inner text");
    write(outside + "/canary.txt", kCanary);
    write(outside + "/deep/canary2.txt", kCanary);
    write(root + "/beside.txt", kCanary);
    // This link makes "share/dirlink/.." ambiguous. Cleaned as text it is the share, but followed
    // on disk it is the parent of outside, which is root. Several cases below depend on a host
    // that checks one meaning and then uses the other being caught.
    ASSERT_TRUE(QFile::link(outside, share + "/dirlink"));
    ASSERT_TRUE(QFile::link(outside + "/canary.txt", share + "/filelink"));
    // Taken after the tree is complete and before the host starts, so any later difference comes
    // from the requests.
    const std::map<QString, QByteArray> outside_before = snapshot(outside);
    // Lists just the names directly in root. It catches something created, removed or renamed
    // beside the share, but not changed bytes, so beside.txt is read separately at the end.
    const auto root_entries = [&] {
        return QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(QLatin1Char(',')).toStdString();
    };
    const std::string root_before = root_entries();

    const std::string s = share.toStdString();
    // The host gets a home folder apart from root, so files it keeps there cannot disturb the
    // comparison of root's entries.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // The friend is granted right 1, the right that also permits changes, so a refusal below is
    // due to the path and not to a missing right.
    AnsweringClient host({kOwner, s + "=" + kFriend + ":1", "friend:" + kFriend + "=127.0.0.1"}, {"HOME=" + home.path().toStdString()}, PEER_SHARE_HOST);
    ASSERT_TRUE(host.ready());

    // Downloads: whatever the host sends is read to its end; no canary byte may be in it.
    const std::vector<std::string> whole_share{"file.txt", "inner.txt", "share", "sub"};
    struct Download {
        const char* what;
        std::string path;
        bool folder;
        std::vector<std::string> sent; // sorted names of the items sent; empty: refused
    } downloads[] = {
        // The share itself, as the check saw it: the job is given the canonical path.
        {"a folder climbing out through the folder link", s + "/dirlink/..", true, whole_share},
        {"a file through the folder link climbing back", s + "/dirlink/../file.txt", false, {"file.txt"}},
        {"the file link", s + "/filelink", false, {}},
        {"a file through the folder link", s + "/dirlink/canary.txt", false, {}},
        {"the folder link", s + "/dirlink", true, {}},
        // The file link is not followed out of the share.
        {"the whole share, holding both links", s, true, whole_share},
        {"the parent of the share", s + "/..", true, {}},
        {"a backslash climb", s + "\\dirlink\\..\\..", true, {}},
    };
    // Counted on through both loops, so that no two jobs share a number: the eight downloads are
    // dl1 to dl8 and the uploads start at up9.
    int n = 0;
    for (const Download& d : downloads) {
        SCOPED_TRACE(d.what);
        const std::string key = "dl" + std::to_string(++n);
        Connection c(host.address(), 3000);
        ASSERT_TRUE(c.connected());
        ASSERT_TRUE(c.send_text(job_request(200, "/nowhere", d.path, d.folder, key)));
        QByteArray stream;
        std::vector<std::string> names;
        std::string block(transfer::kBlockSize, '\0');
        // Ends at the end header or when the host closes. A refused job may close without sending
        // anything, which leaves names empty, as the refused cases expect.
        while (c.receive(block.data(), block.size())) {
            // Every block is kept before it is classified, so the search for the canary covers
            // headers and data alike.
            stream.append(block.data(), static_cast<int>(block.size()));
            if (transfer::classify(block.data()) != transfer::BlockKind::Header)
                continue;
            const transfer::HeaderBlock header = transfer::decode_header(block.data());
            if (header.end)
                break;
            names.push_back(header.name);
        }
        EXPECT_FALSE(stream.contains(kCanary)) << "sent a file from outside the share";
        // The order in which the host walks a folder is not under test, so the names are sorted to
        // match the sorted lists in the table.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, d.sent);
    }

    // Uploads: a file under hostile roots and names; the host writes only inside the share, if at all.
    struct Upload {
        const char* what;
        std::string root;
        std::string folder_in_header;
        std::string name;
    } uploads[] = {
        {"a root climbing out through the folder link", s + "/dirlink/..", s + "/dirlink/..", "up1.txt"},
        {"a root through the folder link", s + "/dirlink", s + "/dirlink", "up2.txt"},
        {"a header folder through the folder link", s, s + "/dirlink", "up3.txt"},
        {"the file link's name", s, s, "filelink"},
        {"a name climbing out", s, s, "../up4.txt"},
    };
    for (const Upload& u : uploads) {
        SCOPED_TRACE(u.what);
        const std::string key = "up" + std::to_string(++n);
        Connection c(host.address(), 3000);
        ASSERT_TRUE(c.connected());
        ASSERT_TRUE(c.send_text(job_request(100, "/tmp/mine.txt", u.root, false, key)));
        const std::string bytes = "uploaded";
        // Three blocks go out in one piece: the header at 0, the only data block at kBlockSize and
        // the end block at twice that. The header's size and the data block's length are both 8,
        // the bytes of "uploaded".
        std::string blocks(3 * transfer::kBlockSize, '\0');
        transfer::HeaderBlock header;
        header.file_no = 1;
        header.size = static_cast<std::int64_t>(bytes.size());
        header.name = u.name;
        header.folder_path = u.folder_in_header;
        ASSERT_TRUE(transfer::encode_header(header, &blocks[0]));
        transfer::DataBlock data;
        data.last = true;
        data.file_no = 1;
        data.piece_no = 1;
        data.length = static_cast<std::int32_t>(bytes.size());
        data.payload = bytes.data();
        transfer::encode_data(data, &blocks[transfer::kBlockSize]);
        ASSERT_TRUE(transfer::encode_header(transfer::end_block(2), &blocks[2 * transfer::kBlockSize]));
        // The result is not checked, because a host that refuses the job may close before it has
        // taken all the blocks.
        c.send(blocks.data(), blocks.size());
        // The host's job ends either way (refused at once, failed, or done).
        char byte;
        // Waits until the host sends a byte or ends the connection. Either is accepted, since the
        // files on disk give the verdict.
        c.receive(&byte, 1);
    }

    // Listings, searches and folder changes through the links.
    {
        // All these requests share one connection, so each answer has to be read to its last
        // block. An entry left unread would be taken for the head of the next answer.
        Connection c(host.address(), 1000);
        ASSERT_TRUE(c.connected());
        const std::vector<std::vector<std::string>> lists = {
            {s + "/dirlink"}, {s + "/dirlink/deep"}, {s + "/filelink"}, {s + "/dirlink/.."}, {s + "/.."}};
        for (const auto& path : lists) {
            SCOPED_TRACE("listing " + path[0]);
            ASSERT_TRUE(c.send_text(op_request(2, {path[0], kFriend})));
            std::string head = c.receive_text();
            ASSERT_FALSE(head.empty());
            StringArchive reader(head);
            reader.read_string();
            const int count = reader.read_int();
            for (int i = 0; i < count; ++i) {
                const std::string entry = c.receive_text();
                // The entries are judged by name and not by count, because "dirlink/.." may
                // rightly be answered with the share's own listing.
                EXPECT_EQ(entry.find("canary"), std::string::npos) << entry;
                EXPECT_EQ(entry.find("beside"), std::string::npos) << entry;
            }
        }
        // Nothing in the share has "canary" in its name, so a single hit means the search went
        // through a link or above the share. The share itself is searched as well, to see that its
        // links are not entered.
        for (const std::string& folder : {s, s + "/dirlink", s + "/dirlink/..", s + "/.."}) {
            SCOPED_TRACE("search in " + folder);
            ASSERT_TRUE(c.send_text(op_request(101, {"canary", folder})));
            std::string head = c.receive_text();
            ASSERT_FALSE(head.empty());
            StringArchive reader(head);
            reader.read_string();
            const int count = reader.read_int();
            for (int i = 0; i < count; ++i)
                ADD_FAILURE() << "found outside the share: " << c.receive_text();
        }
        // Each row holds the sub-code, the name, the folder and, for a rename, the old name: 11
        // makes a folder, 12 renames and 13 deletes.
        const std::vector<std::vector<std::string>> changes = {
            {"11", "made", s + "/dirlink", ""},
            {"11", "made", s + "/dirlink/..", ""},
            {"11", "made", s + "/..", ""},
            {"12", "renamed.txt", s + "/dirlink", "canary.txt"},
            {"12", "renamed.txt", s + "/dirlink/deep", "canary2.txt"},
            {"12", "../moved.txt", s, "file.txt"},
            {"13", "canary.txt", s + "/dirlink", ""},
            {"13", "deep", s + "/dirlink", ""},
            {"13", "outside", s + "/dirlink/..", ""},
            {"13", "beside.txt", s + "/..", ""},
        };
        for (const auto& change : changes) {
            SCOPED_TRACE(change[0] + " " + change[1] + " in " + change[2]);
            ASSERT_TRUE(c.send_text(op_request(std::stoi(change[0]), {change[1], change[2], change[3]})));
            // Just the arrival of an answer is required. Making "made" in "dirlink/.." may succeed
            // inside the share when the path is cleaned as text, so the disk is compared instead
            // of the result code.
            EXPECT_FALSE(c.receive_text().empty());
        }
        c.send_text("");
    }

    // The host has to be gone before the folders are compared, or one of its threads could still
    // write after the snapshot.
    host.command("quit");
    EXPECT_TRUE(host.wait_exit(30000));
    EXPECT_EQ(snapshot(outside), outside_before) << "a file outside the share changed";
    EXPECT_EQ(root_entries(), root_before) << "a file appeared beside the share";
    QFile beside(root + "/beside.txt");
    ASSERT_TRUE(beside.open(QIODevice::ReadOnly));
    EXPECT_EQ(beside.readAll(), kCanary);
    // The snapshot already covers these names; checking them singly shows which request got
    // through. An upload through filelink would show as changed bytes in canary.txt, and
    // "../up4.txt" as a new entry in root.
    EXPECT_FALSE(QFileInfo::exists(outside + "/made"));
    EXPECT_FALSE(QFileInfo::exists(outside + "/up1.txt"));
    EXPECT_FALSE(QFileInfo::exists(outside + "/up2.txt"));
    EXPECT_FALSE(QFileInfo::exists(outside + "/up3.txt"));
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // std::_Exit does not flush the C streams, so without this the last test results could be lost
    // when the output goes to a pipe or file.
    std::fflush(stdout);
    // The connection library's threads may still run: leave without running the loaded libraries' finalizers.
    std::_Exit(result);
}
