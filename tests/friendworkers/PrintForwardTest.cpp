/*
 * Drives PrintForward through whole jobs without a network, a web server or a real zip. The
 * fixture builds a spool folder with one page and replaces the outside calls with recorders;
 * connections are scripted per peer id, so a test first sets friends and replies, then calls run
 * and reads back what was tried, sent, shown and recorded. The recorders keep growing from run to
 * run, so a test that runs several jobs clears those it counts. Expected texts are converted to
 * GBK, the encoding in which labels and balloons are produced.
 */
#include "FakeConnection.h"
#include "Fixtures.h"

#include "StringArchive.h"
#include "peer/PrintRequest.h"
#include "print/DevModeSettings.h"
#include "program/PrintForward.h"
#include "qt/GbkCodec.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace {

// Turns a UTF-8 literal into the GBK bytes that labels and balloons carry; comparing the literal
// itself would fail for any Chinese text.
std::string local(const char* utf8)
{
    return to_gbk(QString::fromUtf8(utf8));
}

// A DEVMODEW of 220 bytes with dmSize 220 and the given copies.
std::string devmode(int copies)
{
    std::string bytes = DevModeSettings::make({{DevModeSettings::dmCopies, static_cast<int16_t>(copies)}});
    // dmSize is a 16-bit little-endian field at bytes 68 and 69: 220 + 0 * 256 = 220.
    bytes[68] = static_cast<char>(220);
    bytes[69] = 0;
    return bytes;
}

// Gives each test a fresh spool with one job folder, an own account, and connections that fail
// until replies names a peer.
class PrintForwardTest : public ::testing::Test {
protected:
    PrintForwardTest()
        : net(quiet_services())
    {
        UserInformation_Model own = user("me@example.com", kOwnId);
        net.set_my_user_info(own);
        // The spool root is a subfolder of the temporary directory, which leaves room beside it
        // for a folder that exists but lies outside the root.
        root = temp.path() + QStringLiteral("/PrintSpool");
        folder = root + QStringLiteral("/20261212153000");
        QDir().mkpath(folder);
        QFile page(folder + QStringLiteral("/1.bmp"));
        page.open(QIODevice::WriteOnly);
        // Two bytes are enough: the replaced compress call never reads the page.
        page.write("BM");
        page.close();

        calls.connect = [this](const std::string& address, const std::string& peer_id)
            -> std::unique_ptr<PeerConnection> {
            connects.push_back(address + "|" + peer_id);
            // A peer without an entry cannot be reached, while an entry with an empty list
            // connects and then gives no reply. The two cases take different paths in the code
            // under test.
            auto it = replies.find(peer_id);
            if (it == replies.end())
                return nullptr;
            auto connection = std::make_unique<FakeConnection>();
            for (const std::string& text : it->second)
                connection->push_text(text);
            // The log is shared with the connection, so the sent blocks can still be read after
            // PrintForward has destroyed the connection.
            logs[peer_id] = connection->log();
            return connection;
        };
        calls.compress = [this](const QString& from, const QString& zip) {
            compressed.push_back(from);
            QFile file(zip);
            if (!file.open(QIODevice::WriteOnly))
                return false;
            // The zip is written even when compress_ok is false, so a failed compression leaves a
            // file that PrintForward has to remove.
            file.write(QByteArray(zip_size, 'z'));
            return compress_ok;
        };
        calls.balloon = [this](const std::string& text) { balloons.push_back(text); };
        calls.log = [this](const std::string& text) { log_lines.push_back(text); };
        calls.trace = [this](const std::string& line) { traces.push_back(line); };
        calls.spool_add = [this](PrintQueueModel record) {
            spooled.push_back(record);
            return true;
        };
        calls.make_job_id = [] { return std::string(32, 'a'); };
    }
    // Replaces the whole list under its lock. The order given is the order in which matching
    // machines are tried.
    void friends(const std::vector<UserInformation_Model>& records)
    {
        net.lock_friend_list();
        net.friend_list().assign(records.begin(), records.end());
        net.unlock_friend_list();
    }
    // Runs one job and stores its outcome. An empty job_folder stands for the fixture's own
    // folder; the folder is passed with a trailing slash, and the copies travel in the settings
    // and not in the job.
    void run(const std::string& document = "doc", int pages = 1, int copies = 1, QString job_folder = QString())
    {
        Printfer_model job("HP_LaserJet", "bob@x.cn", document);
        job.set_text3(((job_folder.isEmpty() ? folder : job_folder) + "/").toStdString());
        job.set_value(pages);
        // The program shows the outcome as the last balloon.
        outcome = PrintForward(&net, calls, root).run(job, devmode(copies));
        balloons.push_back(outcome.reason);
    }
    // Compares whole texts at any position, so it says nothing about the order or number of
    // balloons.
    bool has_balloon(const char* utf8) const
    {
        return std::find(balloons.begin(), balloons.end(), local(utf8)) != balloons.end();
    }

    QTemporaryDir temp;
    QString root;
    QString folder;
    ManageNetObj net;
    PrintForward::Calls calls;
    // Size in bytes of the zip to upload, which sets the number of upload blocks: one block holds
    // 1016 bytes, so 100 bytes need a single block.
    int zip_size = 100;
    bool compress_ok = true;
    // Texts each peer sends, by peer id, in the order they are read.
    std::map<std::string, std::vector<std::string>> replies;
    std::map<std::string, std::shared_ptr<FakeConnection::Log>> logs;
    std::vector<std::string> connects;
    std::vector<QString> compressed;
    std::vector<std::string> balloons;
    PrintForward::Outcome outcome;
    std::vector<std::string> log_lines;
    std::vector<std::string> traces;
    std::vector<PrintQueueModel> spooled;
};

// Two machines of the same account are tried in list order. Reply 0 accepts the job, reply 1 ends
// the search although the second machine would have printed, and reply 2, no reply or no
// connection moves on to the next one.
TEST_F(PrintForwardTest, CandidateRoad)
{
    struct Case {
        const char* what;
        std::map<std::string, std::vector<std::string>> replies; // missing instance: unreachable
        std::vector<std::string> tried;
        const char* balloon;
        // How often the offline balloon is shown: once when both machines fail, not once per
        // machine.
        int offline_balloons;
        bool uploaded_to_second;
        PrintForward::Outcome::Kind kind;
    };
    using Kind = PrintForward::Outcome::Kind;
    const std::vector<Case> cases = {
        {"first unreachable, second prints", {{kBobTwo, {"0*", "over"}}}, {kBobOne, kBobTwo}, "《doc》开始打印", 0,
         true, Kind::Sent},
        {"reply 1 stops at once", {{kBobOne, {"1*"}}, {kBobTwo, {"0*", "over"}}}, {kBobOne}, "您没有打印权限", 0,
         false, Kind::Refused},
        {"reply 2 on both: only the last tells", {{kBobOne, {"2*"}}, {kBobTwo, {"2*"}}}, {kBobOne, kBobTwo},
         "打印机不存在", 0, false, Kind::Refused},
        {"both unreachable", {}, {kBobOne, kBobTwo}, "打印机连接失败，请查看打印机是否在线", 1, false, Kind::Failed},
        {"first gives no reply", {{kBobOne, {}}, {kBobTwo, {"0", "over"}}}, {kBobOne, kBobTwo}, "《doc》开始打印", 0,
         true, Kind::Sent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each run deletes the job folder, so it has to exist again before the next case.
        QDir().mkpath(folder);
        // carl stands between the two machines of bob and must not be tried; the list of tried ids
        // below would show him.
        friends({user("bob@x.cn", kBobOne), user("carl@x.cn", kOwnId), user("bob@x.cn", kBobTwo)});
        replies = c.replies;
        connects.clear();
        balloons.clear();
        logs.clear();
        spooled.clear();
        run();
        std::vector<std::string> tried;
        // A connect is stored as address, bar, peer id; only the part after the bar is compared.
        for (const std::string& connect : connects)
            tried.push_back(connect.substr(connect.find('|') + 1));
        EXPECT_EQ(tried, c.tried);
        EXPECT_TRUE(has_balloon(c.balloon));
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.reason, local(c.balloon));
        EXPECT_EQ(std::count(balloons.begin(), balloons.end(), local("打印机连接失败，请查看打印机是否在线")),
                  c.offline_balloons);
        // A reply 2 from the first machine must stay silent: with 2 from both machines the text is
        // counted once, and in the other cases it does not appear.
        EXPECT_EQ(std::count(balloons.begin(), balloons.end(), local("打印机不存在")), std::string(c.balloon) == "打印机不存在" ? 1 : 0);
        if (c.uploaded_to_second) {
            const auto& sent = logs[kBobTwo]->sent_blocks;
            ASSERT_EQ(sent.size(), 3u) << "request, settings, one upload block";
            // Byte 1020 marks the kind of block, and 2 means the last one. The 100-byte zip fits
            // one block, so the first upload block is also the last.
            EXPECT_EQ(sent[2][1020], 2);
        }
        EXPECT_FALSE(QDir(folder).exists());
        EXPECT_FALSE(QFile::exists(folder + ".zip")) << "the zip goes at the end of every road";
    }
}

TEST_F(PrintForwardTest, RequestSettingsUploadAndSpoolRecord)
{
    friends({user("bob@x.cn", kBobOne)});
    replies[kBobOne] = {"0*", "over"};
    // Exactly one full block. The upload cannot mark it as last and sends an empty block after it,
    // which is the edge case checked below.
    zip_size = 1016;
    // The title is empty, so a default document name is expected in the label and in the balloon.
    run("", 1, 3);

    ASSERT_EQ(compressed.size(), 1u);
    EXPECT_EQ(compressed[0], folder) << "packed from the folder without its trailing separator";
    const std::string document = local("Varbolinte文档");
    const std::string label = "20261212153000/" + document;
    // The expected request is built field by field in the order the receiver reads it; a swapped
    // or missing field changes the text. The 220 is the length of the settings that follow in the
    // next block.
    StringArchive golden("");
    golden.write_string("duvrek");
    golden.write_int(1001);
    golden.write_string(label);
    golden.write_string("bob@x.cn");
    golden.write_string("me@example.com");
    golden.write_string("HP_LaserJet");
    golden.write_int(1);
    golden.write_int(220);
    golden.write_string(std::string(32, 'a'));
    const auto& sent = logs[kBobOne]->sent_blocks;
    ASSERT_EQ(sent.size(), 4u) << "request, settings, 1016 bytes then an empty last block";
    EXPECT_EQ(block_text(sent[0]), golden.text());
    EXPECT_EQ(std::string(sent[1].data(), 220), devmode(3));
    // The settings fill only the first 220 bytes; the rest of the block must be zero and not
    // leftover memory.
    EXPECT_TRUE(std::all_of(sent[1].begin() + 220, sent[1].end(), [](char c) { return c == 0; }));
    const unsigned char* first = reinterpret_cast<const unsigned char*>(sent[2].data());
    // The length is little-endian in the first two bytes: 0xF8 + 0x03 * 256 = 248 + 768 = 1016. It
    // is read as unsigned char because 0xF8 would turn negative as a signed one.
    EXPECT_EQ(first[0] | (first[1] << 8), 1016);
    // 1 says that more blocks follow, so the receiver does not stop after these 1016 bytes.
    EXPECT_EQ(sent[2][1020], 1);
    EXPECT_EQ(std::string(sent[2].data() + 4, 1016), std::string(1016, 'z'));
    EXPECT_EQ(std::string(sent[3].data(), 4), std::string(4, '\0'));
    EXPECT_EQ(sent[3][1020], 2);

    ASSERT_EQ(spooled.size(), 1u);
    EXPECT_EQ(spooled[0].uuid.toStdString(), std::string(32, 'a'));
    EXPECT_EQ(spooled[0].accept_email, "bob@x.cn");
    EXPECT_EQ(spooled[0].page_num, "3") << "one page in three copies";
    EXPECT_EQ(spooled[0].status, 1);
    EXPECT_EQ(to_gbk(spooled[0].file_client_path), label);
    EXPECT_TRUE(has_balloon("《Varbolinte文档》开始打印"));
    EXPECT_EQ(traces, (std::vector<std::string>{"开始上传", "发送结束了", "打印结束了"}));
    EXPECT_FALSE(QFile::exists(folder + ".zip"));

    // Copies count only for a job of one page: 1 page in 3 copies was recorded as 3 above, while 2
    // pages in 3 copies stay 2.
    EXPECT_EQ(PrintForward::spool_page_count(2, 3), 2);
    EXPECT_EQ(PrintForward::spool_page_count(1, 1), 1);
}

// The receiving side refuses a label whose document holds a separator: the sender's label never does.
TEST_F(PrintForwardTest, TheLabelsDocumentHoldsNoSeparatorAndNoLeadingDots)
{
    // Each separator and each leading dot becomes one underscore, so "../etc/passwd" starts with
    // three. Dots after the first other character stay, as in "a..b.". A two-byte character that
    // contains the separator byte is replaced as a whole, so no half character is left.
    const std::pair<const char*, const char*> cases[] = {
        {"report.doc", "report.doc"},
        {"季度/报表.doc", "季度_报表.doc"},
        {"a\\b", "a_b"},
        {"../etc/passwd", "___etc_passwd"},
        {"./x", "__x"},
        {"..", "__"},
        {"...hidden", "___hidden"},
        {"a..b.", "a..b."},
        // "錦" is 0xE5 0x5C: the second byte reads as "\\".
        {"錦旗.doc", "_旗.doc"},
    };
    for (const auto& [document, expected] : cases)
        EXPECT_EQ(PrintRequest::label_document(local(document)), local(expected)) << document;

    friends({user("bob@x.cn", kBobOne)});
    replies[kBobOne] = {"0*", "over"};
    run(local("../季度/报表.doc"));
    const auto& sent = logs[kBobOne]->sent_blocks;
    ASSERT_FALSE(sent.empty());
    // The archive is read in sequence, so the tag and the number have to be taken out before the
    // label.
    StringArchive request(block_text(sent[0]));
    EXPECT_EQ(request.read_string(), "duvrek");
    EXPECT_EQ(request.read_int(), 1001);
    EXPECT_EQ(request.read_string(), "20261212153000/" + local("___季度_报表.doc"));
    // The user still sees the title as printed.
    EXPECT_TRUE(has_balloon("《../季度/报表.doc》开始打印"));
}

TEST_F(PrintForwardTest, ReplyOfOneCharacterPostsNoSpoolRecord)
{
    friends({user("bob@x.cn", kBobOne)});
    // The reply accepts the job but lacks the second character that the other tests send as "0*",
    // so no record is posted. No "over" follows the upload either, and that is what makes the
    // outcome Failed.
    replies[kBobOne] = {"0"};
    run();
    EXPECT_TRUE(spooled.empty());
    EXPECT_TRUE(has_balloon("《doc》打印异常无法打印")) << "no closing block";
    EXPECT_EQ(outcome.kind, PrintForward::Outcome::Kind::Failed);
}

TEST_F(PrintForwardTest, FoldersOutsideTheSpoolRootAreRefusedAndKept)
{
    friends({user("bob@x.cn", kBobOne)});
    replies[kBobOne] = {"0*", "over"};
    const QString outside = temp.path() + QStringLiteral("/Documents");
    QDir().mkpath(outside);
    QDir().mkpath(root + QStringLiteral("/link-target"));
    // The link's own path lies inside the root while its target does not, so comparing the text of
    // the path alone would let it pass.
    QFile::link(outside, root + QStringLiteral("/link"));
    // The candidates are a folder beside the root, the root itself, a link leading out, a path
    // climbing out with "..", and a folder that does not exist.
    for (const QString& candidate : {outside, root, root + QStringLiteral("/link"),
                                     root + QStringLiteral("/20261212153000/../../Documents"),
                                     root + QStringLiteral("/missing")}) {
        SCOPED_TRACE(candidate.toStdString());
        run("doc", 1, 1, candidate);
        // The refusal comes before packing and connecting; since a finished job deletes its
        // folder, a later check could cost the user files.
        EXPECT_TRUE(compressed.empty());
        EXPECT_TRUE(connects.empty());
        EXPECT_TRUE(QDir(outside).exists());
        EXPECT_TRUE(QDir(folder).exists());
        EXPECT_EQ(outcome.kind, PrintForward::Outcome::Kind::Refused);
    }
    EXPECT_TRUE(has_balloon("打印任务无效，已拒绝"));
}

TEST_F(PrintForwardTest, FailedCompressionAndNoCandidate)
{
    // The replaced compress call still leaves a zip behind, so this checks that a failure removes
    // both the folder and the unfinished zip, and that no peer is contacted.
    compress_ok = false;
    friends({user("bob@x.cn", kBobOne)});
    run();
    EXPECT_FALSE(QDir(folder).exists());
    EXPECT_FALSE(QFile::exists(folder + ".zip"));
    EXPECT_TRUE(connects.empty());
    ASSERT_FALSE(balloons.empty());
    EXPECT_NE(from_gbk(balloons.back()).indexOf(QStringLiteral("管理员权限")), -1);
    EXPECT_EQ(outcome.kind, PrintForward::Outcome::Kind::Failed);

    compress_ok = true;
    QDir().mkpath(folder);
    // The machine id is one of bob's but the account is carl's: candidates are chosen by account,
    // so none is left.
    friends({user("carl@x.cn", kBobOne)});
    run();
    EXPECT_TRUE(connects.empty());
    EXPECT_TRUE(has_balloon("该打印机不是来自您的好友共享或群共享了"));
    EXPECT_EQ(outcome.kind, PrintForward::Outcome::Kind::Refused);
    EXPECT_FALSE(QFile::exists(folder + ".zip"));
}

} // namespace
