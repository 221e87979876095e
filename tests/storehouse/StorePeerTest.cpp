// A whole catalogue through the program's real VL_cont to the store test peer (served by testpeers from a
// seed): permission, upload with content, listing, a delta update the store patches, delete, "over"; the
// call server's store-house listing naming the store; and the store's scripted faults.

#include "../support/OwnTempFolder.h"
#include "PeerProcess.h"

#include "DynamicLibrary.h"
#include "core/facade/SYSTEM_DK.h"
#include "core/records/StoreHouseRecord.h"
#include "storehouse/StoreSyncRequest.h"
#include "storehouse/StoreSyncTransfer.h"
#include "storehouse/SyncDeltaFiles.h"
#include "storehouse/VL_Warehouse_Model.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

namespace {

// The seed gives the store this id and the tests connect with it, so both sides must use the same
// constant. Its 15 characters also satisfy the minimum length of 11 that the listing test checks.
const std::string kPeerId = "STORE-PEER-0001";
const std::string kOwner = "owner@example.com";

// The library is loaded on the first call and stays loaded until the process ends, so its
// functions remain valid for each test. A failed load is kept as well, and SetUp reports it.
const DynamicLibrary& module()
{
    static const DynamicLibrary loaded = DynamicLibrary::load(VL_PROGRAM_DIR, "VL_cont.dll");
    return loaded;
}

QByteArray read_all(const QString& path)
{
    // A missing file reads as empty, which record_until takes as no lines yet and tries again.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write_all(const QString& path, const QByteArray& data)
{
    // Truncating makes each call replace the whole content, so earlier script rules do not linger.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(data), data.size());
}

// One peer process and one work folder serve the whole suite, and only the script is emptied
// between tests. Stored files stay, which is why the tests that store or ask for files use their
// own folder ids, folder-1 to folder-3.
class StorePeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        work_ = new QTemporaryDir;
        const QString seed = work_->filePath("seed.json");
        // The stream is a temporary, so the file is closed and complete at the end of this
        // statement, before the peer is started with its path.
        std::ofstream(seed.toStdString())
            << R"({"accounts": [{"email": ")" << kOwner << R"(", "password_md5": "pw"}],
                  "store_houses": [{"id": "H1", "path": "Store", "size": "1GB", "owner": ")" << kOwner
            << R"(", "machine_key": "", "text": "", "kind": 1, "followers": {},
                     "store": {"peer_id": ")" << kPeerId << R"(", "tree": ")"
            << work_->filePath("tree").toStdString() << R"("}}]})";
        // The script exists from the start, so the path given to the peer already names a file,
        // one with no rules.
        write_all(work_->filePath("script"), "");
        peers_ = new testpeers::PeerProcess(TESTPEERS_PROGRAM, seed.toStdString(),
                                            {"--store-script", work_->filePath("script").toStdString(),
                                             "--store-record", work_->filePath("record").toStdString()});
        const std::string& a = peers_->address();
        store_address_ = a.substr(0, a.rfind('.')) + "." + std::to_string(std::atoi(a.c_str() + a.rfind('.') + 1) + 1);
        // The connection library reads the server's address when it first needs it.
        setenv("VARBOLINTE_SERVER", a.c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        // The peer goes first because it was given paths inside the folder, which is removed with
        // its object.
        delete peers_;
        delete work_;
    }
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so the tests may use the peer and
        // the library without checking them again.
        ASSERT_TRUE(peers_->running());
        ASSERT_TRUE(module().loaded()) << module().error();
        write_all(work_->filePath("script"), "");
    }

    // Rules can be changed while a connection is open: the oversize case writes its rule between
    // two requests and expects the next one to follow it.
    static void script(const QByteArray& rules) { write_all(work_->filePath("script"), rules); }
    // The store's record lines, waiting (bounded) until one starts with the prefix.
    static QStringList record_until(const QString& prefix)
    {
        // The steady clock keeps the limit of ten seconds even if the system time is changed.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        QStringList lines;
        do {
            lines = QString::fromUtf8(read_all(work_->filePath("record"))).split('\n', Qt::SkipEmptyParts);
            for (const QString& l : lines)
                if (l.startsWith(prefix))
                    return lines;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < end);
        // When time runs out the lines come back without a match, so a caller that needs the line
        // must look for it.
        return lines;
    }

    std::unique_ptr<StoreSyncTransfer> connect()
    {
        auto t = std::make_unique<StoreSyncTransfer>(store_address_, kPeerId, facade_link_calls(module()));
        // An ASSERT cannot be used in a function that returns a value. After a failure the
        // unconnected transfer is still returned, and the caller's first request then fails.
        EXPECT_TRUE(t->connectStore());
        return t;
    }

    // Sends one request without waiting for its answer. The type of the map decides the payload
    // kind written in the header, so a caller cannot pair a map with the wrong kind.
    template <class Map>
    static bool ask(StoreSyncTransfer& t, qint32 type, const Map& payload)
    {
        StoreSyncRequest r(&t, type,
                           std::is_same<Map, StoreTextMap>::value ? StoreSyncRequest::TextMap : StoreSyncRequest::RecordMap);
        // The branch is chosen at compile time because each setter takes its own map type; with an
        // ordinary if, both calls would have to compile for both types.
        if constexpr (std::is_same<Map, StoreTextMap>::value)
            r.set_map_payload(payload);
        else
            r.set_record_payload(payload);
        // The header is written after the payload, as it describes it. Only the result of send()
        // is passed on to the caller.
        r.write_header();
        return r.send();
    }
    template <class Map>
    static bool answer(StoreSyncTransfer& t, Map& map)
    {
        StoreSyncRequest a(&t);
        // The result is false both when no valid frame arrives and when the payload does not
        // decode into this map type. Decoding is not tried after a failed receive.
        return a.receive() && a.decode(map);
    }

    static QTemporaryDir* work_;
    static testpeers::PeerProcess* peers_;
    static std::string store_address_;
};

// Static members need one definition outside the class. They stay empty until SetUpTestSuite fills
// them.
QTemporaryDir* StorePeerTest::work_ = nullptr;
testpeers::PeerProcess* StorePeerTest::peers_ = nullptr;
std::string StorePeerTest::store_address_;

TEST_F(StorePeerTest, TheStoreHouseListingNamesTheStore)
{
    const SYSTEM_DK facade(module());
    // Server calls go where the sign-in found the server.
    std::unique_ptr<char[]> id(new char[1025]()), info(new char[65535]()), friends(new char[65535]()),
        messages(new char[65535]()), pending(new char[65535]()), machines(new char[65535]());
    // The listing below depends on this sign-in, so a failure here has to end the test.
    ASSERT_EQ(facade.log_in(kOwner.c_str(), "pw", "127.0.0.1", "LM-", id.get(), info.get(), friends.get(), messages.get(),
                            pending.get(), machines.get()),
              0);
    std::vector<StoreHouseRecord> houses;
    ASSERT_EQ(facade.select_store_houses(kOwner, houses, 1), 0);
    // The seed has exactly one store house, owned by this account.
    ASSERT_EQ(houses.size(), 1u);
    // The address is the one derived in SetUpTestSuite, and the other tests connect to it
    // directly. This check ties that derivation to what the server really hands out.
    EXPECT_EQ(houses[0].texts[8], store_address_);
    EXPECT_EQ(houses[0].texts[9], kPeerId);
    EXPECT_GE(houses[0].texts[9].size(), 11u);
}

TEST_F(StorePeerTest, AWholeRunThroughTheRealLibrary)
{
    QTemporaryDir local;
    const QString folder = local.path();
    ASSERT_TRUE(QDir(folder).mkdir("docs"));
    QByteArray content(20000, '\0');
    // Random bytes hardly compress and do not repeat, so the small delta further down can only
    // come from blocks the store already has.
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(QRandomGenerator::global()->generate());
    const QString file = folder + "/docs/a.txt";
    write_all(file, content);
    const QString stored = work_->filePath("tree/folder-1/docs/a.txt");

    auto t = connect();
    StoreTextMap texts;
    ASSERT_TRUE(ask(*t, StoreSyncRequest::Permission, StoreTextMap{{"req_email", QString::fromStdString(kOwner)},
                                                                   {"req_uuid", "folder-1"}}));
    ASSERT_TRUE(answer(*t, texts));
    EXPECT_EQ(texts.value("auth_result"), "yes");
    EXPECT_FALSE(texts.value("free_diskspace").isEmpty());

    // The folder, then the file with its content and the store's acknowledgment.
    for (const QString& path : {folder + "/docs", file}) {
        const StoreSyncFileRecord record = StoreSyncFileRecord::from_local(QFileInfo(path), folder);
        ASSERT_TRUE(ask(*t, StoreSyncRequest::Upload, StoreRecordMap{{"req_file_upload", record}}));
        ASSERT_TRUE(answer(*t, texts));
        EXPECT_EQ(texts.value("upload_result"), "yes");
        if (!record.isFolder) {
            StoreSyncRequest stream(t.get());
            // The record's size is what the store was told to expect, so the stream is sent with
            // the same number.
            ASSERT_TRUE(stream.send_file(path, record.size));
        }
    }

    StoreRecordMap list;
    ASSERT_TRUE(ask(*t, StoreSyncRequest::List,
                    StoreTextMap{{"req_email", QString::fromStdString(kOwner)}, {"req_uuid", "folder-1"}, {"req_sub_path", ""}}));
    ASSERT_TRUE(answer(*t, list));
    // The map sorts its keys, so the folder comes before the file inside it.
    ASSERT_EQ(list.keys(), (QStringList{"\\docs", "\\docs\\a.txt"}));
    EXPECT_TRUE(list["\\docs"].isFolder);
    EXPECT_EQ(list["\\docs\\a.txt"].size, 20000);
    // The stored time may differ by up to a second, which allows for rounding on the way.
    EXPECT_LE(qAbs(list["\\docs\\a.txt"].modified.msecsTo(QFileInfo(file).lastModified())), 1000);
    EXPECT_EQ(read_all(stored), content);

    // A change travels as a delta against the store's signature of its copy.
    QByteArray changed = content;
    // The insertion adds 15 bytes and moves everything behind it, so blocks after 7000 match the
    // old copy only at shifted positions. A comparison at fixed offsets would find nothing there.
    changed.insert(7000, "a few new bytes");
    changed.replace(15000, 10, "0123456789");
    write_all(file, changed);
    // The record is taken after the rewrite, so it carries the new size and time.
    const StoreSyncFileRecord local_record = StoreSyncFileRecord::from_local(QFileInfo(file), folder);
    ASSERT_TRUE(ask(*t, StoreSyncRequest::DeltaRequest, StoreRecordMap{{"req_file", local_record}}));
    StoreRecordMap chunk;
    ASSERT_TRUE(answer(*t, chunk));
    // The division drops the remainder: 20000 bytes have 9 full blocks, which makes 8 + 360 = 368
    // bytes. The last 1568 bytes of the copy are not covered by the signature.
    EXPECT_EQ(chunk["req_chunk"].size, 8 + 40 * (20000 / 2048));
    const QString sig = local.filePath("sig");
    {
        StoreSyncRequest stream(t.get());
        // The limit is worked out from the size in the listing, the store's own copy, and not from
        // the changed local file. For 20000 bytes it is 368, just what was announced.
        ASSERT_TRUE(stream.receive_signature(sig, chunk["req_chunk"].size, list["\\docs\\a.txt"].size));
    }
    const QString delta = local.filePath("delta");
    ASSERT_EQ(syncfiles::file_delta(QFile::encodeName(file).toStdString(), QFile::encodeName(sig).toStdString(),
                                    QFile::encodeName(delta).toStdString(), 2),
              0);
    // Two old blocks are touched, the one around 7000 and the one around 15000. With the 15 new
    // bytes and the uncovered tail that is about 2 × 2048 + 15 + 1568 = 5679 bytes of content,
    // well below a full copy of 20015.
    EXPECT_LT(QFileInfo(delta).size(), 8000);
    StoreSyncFileRecord delta_record = StoreSyncFileRecord::from_local(QFileInfo(delta), local.path());
    // Path and time are those of the file to be patched, while the size stays that of the delta,
    // since it gives the length of the stream that follows.
    delta_record.path = local_record.path;
    delta_record.modified = local_record.modified;
    ASSERT_TRUE(ask(*t, StoreSyncRequest::DeltaUpload, StoreRecordMap{{"req_file", delta_record}}));
    // A delta upload has two answers: this one lets the stream begin, and the one after the stream
    // tells whether the patch worked. Both must be read, or the next request would receive the
    // wrong answer.
    ASSERT_TRUE(answer(*t, texts));
    ASSERT_EQ(texts.value("result"), "yes");
    {
        StoreSyncRequest stream(t.get());
        ASSERT_TRUE(stream.send_file(delta, delta_record.size));
    }
    ASSERT_TRUE(answer(*t, texts));
    EXPECT_EQ(texts.value("result"), "yes");
    EXPECT_EQ(read_all(stored), changed);

    // The record comes from the listing made before the delta, so its size and time are out of
    // date; the delete must succeed all the same.
    ASSERT_TRUE(ask(*t, StoreSyncRequest::Delete, StoreRecordMap{{"req_file", list["\\docs\\a.txt"]}}));
    ASSERT_TRUE(answer(*t, texts));
    EXPECT_EQ(texts.value("result"), "yes");
    EXPECT_FALSE(QFile::exists(stored));

    // No answer is read for the end of the run. Waiting for the "closed" line makes sure that the
    // store has written its earlier lines before they are checked.
    ASSERT_TRUE(ask(*t, StoreSyncRequest::EndOfRun, StoreTextMap{{"req_file", "over"}}));
    const QStringList lines = record_until("closed");
    EXPECT_TRUE(lines.contains("connected " + QString::fromStdString(kPeerId)));
    EXPECT_TRUE(lines.contains("50008 req_email=owner@example.com req_uuid=folder-1"));
    EXPECT_TRUE(lines.contains("patched"));
    EXPECT_TRUE(lines.contains("59000 req_file=over"));
}

TEST_F(StorePeerTest, ScriptedFaultsFailCleanly)
{
    const StoreTextMap list_request{{"req_email", QString::fromStdString(kOwner)}, {"req_uuid", "folder-2"}, {"req_sub_path", ""}};
    // A refused permission.
    script("50008 refuse\n");
    {
        auto t = connect();
        StoreTextMap texts;
        ASSERT_TRUE(ask(*t, StoreSyncRequest::Permission, StoreTextMap{{"req_email", "x"}, {"req_uuid", "folder-2"}}));
        // A refusal is still a well-formed answer, so it is received and decoded like a yes and
        // only the text differs.
        ASSERT_TRUE(answer(*t, texts));
        EXPECT_EQ(texts.value("auth_result"), "no");
    }
    // A header whose counts disagree: the receive fails and the connection is closed.
    script("50001 miscount\n");
    {
        auto t = connect();
        StoreRecordMap list;
        // The request itself goes through; the fault shows only when the answer is read.
        ASSERT_TRUE(ask(*t, StoreSyncRequest::List, list_request));
        EXPECT_FALSE(answer(*t, list));
        // A null handle shows that the transfer gave up the connection, so it cannot be used for
        // another request.
        EXPECT_EQ(t->handle(), nullptr);
    }
    // An oversized signature is refused before a byte of it is kept.
    QTemporaryDir local;
    const QString file = local.filePath("big");
    write_all(file, QByteArray(10000, 'b'));
    // The miscount rule has to go first, or the listing in this block would fail too.
    script("");
    {
        auto t = connect();
        StoreTextMap texts;
        // The upload record has only a relative path, so the folder id reaches the store on this
        // connection through the listing before it.
        ASSERT_TRUE(ask(*t, StoreSyncRequest::List, list_request));
        StoreRecordMap list;
        ASSERT_TRUE(answer(*t, list));
        const StoreSyncFileRecord record = StoreSyncFileRecord::from_local(QFileInfo(file), local.path());
        ASSERT_TRUE(ask(*t, StoreSyncRequest::Upload, StoreRecordMap{{"req_file_upload", record}}));
        ASSERT_TRUE(answer(*t, texts));
        StoreSyncRequest stream(t.get());
        ASSERT_TRUE(stream.send_file(file, record.size));
        // The rule is set only now, after the normal upload, so the store has a copy to sign and
        // just the signature is at fault.
        script("50006 oversize\n");
        ASSERT_TRUE(ask(*t, StoreSyncRequest::DeltaRequest, StoreRecordMap{{"req_file", record}}));
        StoreRecordMap chunk;
        ASSERT_TRUE(answer(*t, chunk));
        // A file of 10000 bytes has 4 full blocks, so the limit is 8 + 160 = 168 bytes and the
        // store announces more.
        EXPECT_GT(chunk["req_chunk"].size, syncfiles::max_signature_size(10000));
        StoreSyncRequest sig(t.get());
        EXPECT_FALSE(sig.receive_signature(local.filePath("sig"), chunk["req_chunk"].size, 10000));
        EXPECT_FALSE(QFile::exists(local.filePath("sig")));
        EXPECT_EQ(t->handle(), nullptr);
    }
    // The store cuts the connection in the middle of an upload: the next request finds it gone.
    script("50002 cut\n");
    {
        auto t = connect();
        StoreTextMap texts;
        ASSERT_TRUE(ask(*t, StoreSyncRequest::List, list_request));
        StoreRecordMap list;
        ASSERT_TRUE(answer(*t, list));
        const StoreSyncFileRecord record = StoreSyncFileRecord::from_local(QFileInfo(file), local.path());
        ASSERT_TRUE(ask(*t, StoreSyncRequest::Upload, StoreRecordMap{{"req_file_upload", record}}));
        ASSERT_TRUE(answer(*t, texts));
        StoreSyncRequest stream(t.get());
        // The result is ignored on purpose: blocks already handed to the connection may count as
        // sent before the cut is noticed.
        stream.send_file(file, record.size);
        // Waiting for the store's own line makes sure that the request below comes after the cut.
        record_until("cut");
        const bool sent = ask(*t, StoreSyncRequest::List, list_request);
        // The loss may show while sending or only while waiting for the answer. Either is
        // accepted, as long as the exchange as a whole does not succeed.
        EXPECT_FALSE(sent && answer(*t, list));
    }
}

// The script's limit stands in for the connection library's 60 s: a connection on which the store waited that long
// for the next request is ended by the store, and only then.
TEST_F(StorePeerTest, TheScriptsLimitEndsAQuietConnection)
{
    script("limit 1000\n");
    auto t = connect();
    StoreTextMap texts;
    // The store's wait for the next request begins after this one arrived, so no sooner than this.
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(ask(*t, StoreSyncRequest::Permission, StoreTextMap{{"req_email", QString::fromStdString(kOwner)},
                                                                   {"req_uuid", "folder-3"}}));
    ASSERT_TRUE(answer(*t, texts));
    const QStringList lines = record_until("timed out");
    // record_until also returns when its ten seconds are over, so the line itself has to be
    // checked before the elapsed time means anything.
    ASSERT_TRUE(lines.contains("timed out"));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1000));
    const bool sent = ask(*t, StoreSyncRequest::Permission, StoreTextMap{{"req_email", QString::fromStdString(kOwner)},
                                                                         {"req_uuid", "folder-3"}});
    // As after a cut, sending may still appear to work on a connection the other end has closed,
    // so the send and the answer are judged together.
    EXPECT_FALSE(sent && answer(*t, texts));
}

} // namespace
