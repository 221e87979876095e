// A friend's print job through the real connection library: this process sends, tests/peer_share_host (the
// real peer engine) receives, prints on a private cupsd's queue or holds the job, and keeps the spool records
// of the web test peer up to date. Needs root and cupsd (skips otherwise; the recording print service covers
// the same road in printing_tests).

#include "AnsweringClient.h"
#include "../support/ForwardRoadParts.h"
#include "WebPeer.h"
#include "ZipFixtures.h"

#include "DynamicLibrary.h"
#include "StringArchive.h"
#include "core/facade/PeerConnection.h"
#include "core/facade/SYSTEM_DK.h"
#include "qt/WebCall.h"
#include "print/DevModeSettings.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using namespace forwardroad;

// Plays the sending client on one connection to the host, in whole PeerBlocks. It owns the handle
// and closes it in the destructor, so it must not be copied: both copies would close the same
// handle.
class Sender {
public:
    // The last argument is archive text holding the tag and the number 1000; the 6 before duvrek
    // is the tag's length. A failed connect leaves handle_ null, which connected() reports.
    explicit Sender(const std::string& address)
        : handle_(facade().cont_connect(address, "@C++anyone0", "22 serialization::archive 10 6 duvrek 1000"))
    {
    }
    ~Sender()
    {
        // The empty block is sent as a farewell before the close. Its result is ignored because
        // the host may already have ended the connection.
        if (handle_ != nullptr) {
            send(make_block(""));
            facade().cont_close(handle_);
        }
    }
    bool connected() const { return handle_ != nullptr; }
    bool send(const PeerBlock& block)
    {
        return facade().cont_send(handle_, block.data(), static_cast<int>(block.size())) == 0;
    }
    // Collects one full block, since a single cont_recv may deliver only part of it. An error or
    // an end of stream gives an empty string, and the bytes read so far are dropped.
    std::string receive()
    {
        PeerBlock block{};
        std::size_t have = 0;
        while (have < block.size()) {
            int received = 0;
            // Asking only for what is still open keeps the read inside the block and leaves the
            // start of the next reply alone.
            const int want = static_cast<int>(block.size() - have);
            if (facade().cont_recv(handle_, block.data() + have, want, &received) != 0 || received <= 0)
                return std::string();
            have += static_cast<std::size_t>(received);
        }
        return block_text(block);
    }

    // The whole job as the sending client sends it; the status reply and, after "0", the closing reply.
    std::vector<std::string> send_job(const std::string& name, const std::string& sender, const std::string& printer,
                                      int pages, const std::string& settings, const std::string& spool_id,
                                      const std::vector<PeerBlock>& archive)
    {
        // The fields are written in a fixed order, as the archive text holds bare values without
        // names.
        StringArchive writer("");
        writer.write_string("duvrek");
        writer.write_int(1001);
        writer.write_string(name);
        writer.write_string("owner@example.com");
        writer.write_string(sender);
        writer.write_string(printer);
        writer.write_int(pages);
        // The settings follow in a zero-padded block of fixed size, so their real length has to be
        // announced here. They must fit into one PeerBlock.
        writer.write_int(static_cast<int>(settings.size()));
        writer.write_string(spool_id);
        PeerBlock settings_block{};
        std::copy(settings.begin(), settings.end(), settings_block.begin());
        std::vector<std::string> replies;
        // Request and settings go out together before the first reply is read. An empty result
        // therefore means that sending failed, not that the job was refused.
        if (!send(make_block(writer.text())) || !send(settings_block))
            return replies;
        replies.push_back(receive());
        // Any other answer ends the job before the archive is sent, so a refusal comes back as one
        // element, such as {"2*"}.
        if (replies.back() != "0*")
            return replies;
        for (const PeerBlock& block : archive) {
            if (!send(block))
                return replies;
        }
        replies.push_back(receive());
        return replies;
    }

private:
    VL_ContHandle handle_;
};

// Layout: bytes 0 to 3 hold the payload length, lowest byte first (1016 is 0x3F8, sent as F8 03 00
// 00), the payload starts at byte 4, and byte 1020 holds the kind. The payload may have at most
// 1016 bytes, or it would run into the kind.
PeerBlock page_block(const std::string& payload, char kind)
{
    PeerBlock block{};
    const auto n = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i)
        block[static_cast<std::size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xff);
    std::copy(payload.begin(), payload.end(), block.begin() + 4);
    block[1020] = kind;
    return block;
}

// Cuts the archive into payloads of 1016 bytes with kind 1 and ends with a shorter one of kind 2.
// 2000 bytes give 1016 and 984; 2032 bytes give two full blocks and an empty last one; an empty
// archive gives just the empty last block.
std::vector<PeerBlock> blocks_of(const std::string& zip)
{
    std::vector<PeerBlock> blocks;
    std::size_t offset = 0;
    for (;;) {
        const std::size_t n = std::min<std::size_t>(1016, zip.size() - offset);
        const bool last = offset + n == zip.size() && n < 1016;
        blocks.push_back(page_block(zip.substr(offset, n), last ? 2 : 1));
        offset += n;
        if (last)
            return blocks;
    }
}

// The picture is taller than wide, so a landscape print cannot be explained by the shape of the
// page image.
std::string bmp(Qt::GlobalColor colour)
{
    QImage image(40, 60, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes.toStdString();
}

std::string two_pages()
{
    return zipfixture::build({zipfixture::folder("pages/"), zipfixture::file("pages/1.bmp", bmp(Qt::red)),
                              zipfixture::file("pages/2.bmp", bmp(Qt::blue))});
}

// LOG_TEXT is left out because it is not a job's folder and would spoil the counts.
QStringList job_folders(const QString& data)
{
    QStringList names = QDir(data).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    names.removeAll("LOG_TEXT");
    return names;
}

struct Printed {
    int pages = 0;
    bool landscape = false;
    std::string copies;
};

// Reads the page count and sheet shape from pdfinfo's text and the copies from the first line of
// args. If pdfinfo yields nothing that matches, pages is 0 and landscape false, so the
// expectations fail rather than pass by chance.
Printed printed(const std::string& args, const std::string& document)
{
    Printed out;
    const QString info = QString::fromStdString(cupstest::run("pdfinfo " + document));
    out.pages = QRegularExpression("Pages:\\s+(\\d+)").match(info).captured(1).toInt();
    const QRegularExpressionMatch size = QRegularExpression("Page size:\\s+([0-9.]+) x ([0-9.]+) pts").match(info);
    const bool rotated = QRegularExpression("Page rot:\\s+(90|270)").match(info).hasMatch();
    // A quarter turn swaps the sides: 595 x 842 turned by 90 counts as landscape, 842 x 595 turned
    // by 90 does not.
    out.landscape = (size.captured(1).toDouble() > size.captured(2).toDouble()) != rotated;
    out.copies = args.substr(0, args.find('\n'));
    return out;
}

} // namespace

TEST(PrintBetweenTwoClients, JobsArePrintedOrHeldAndTheSpoolRecordsFollow)
{
    if (!cupstest::PrivateCupsd::possible())
        GTEST_SKIP() << cupstest::PrivateCupsd::why_not();
    cupstest::PrivateCupsd cups;
    std::string error;
    ASSERT_TRUE(cups.start(error)) << error;
    testpeers::WebPeer web;
    ASSERT_TRUE(web.start(&error)) << error;
    // One spool record per accepted job is created up front, so that the status changes waited for
    // below have a record to land on.
    for (const char* uuid : {"a0", "b0", "c0", "d0"}) {
        const WebReply added = WebCall::post_form(
            WebCall::address(QString::fromStdString(web.base_url()), "spool/add/"),
            WebCall::form_body({{"uuid", uuid}, {"origin_email", "friend@example.com"},
                                {"accept_email", "owner@example.com"}, {"printer_name", "Local_Raw_Printer"},
                                {"file_name", "report.doc"}, {"page_num", "2"},
                                {"file_client_path", "pages/report.doc"}}));
        ASSERT_TRUE(added.ok());
    }
    QTemporaryDir data;
    const QString data_path = QFileInfo(data.path()).canonicalFilePath();
    // The grants decide the road a job takes: friend's 1 prints at once, viewer's 2 holds the job.
    // The environment points the host at the private print server, this test's web peer and the
    // temporary data folder.
    AnsweringClient host({"owner@example.com", "printer:Local_Raw_Printer=friend@example.com:1,viewer@example.com:2",
                          AnsweringClient::friend_here("friend@example.com"),
                          AnsweringClient::friend_here("viewer@example.com")},
                         {"CUPS_SERVER=" + cups.socket, "VARBOLINTE_WEB=" + web.base_url(),
                          "VARBOLINTE_DATA=" + data_path.toStdString(), "QT_QPA_PLATFORM=offscreen"},
                         PEER_SHARE_HOST);
    ASSERT_TRUE(host.ready());
    Sender sender(host.address());
    ASSERT_TRUE(sender.connected());
    // Two copies and orientation 2 come back below as copies "2" and a landscape sheet, for the
    // direct print and for the released one.
    const std::string settings = DevModeSettings::make(
        {{DevModeSettings::dmCopies, 2}, {DevModeSettings::dmOrientation, 2}, {DevModeSettings::dmPaperSize, 9}});

    // Refusals first: no such printer, no grant.
    EXPECT_EQ(sender.send_job("pages/report.doc", "friend@example.com", "Nope", 2, settings, "a0", {}),
              std::vector<std::string>{"2*"});
    // A new connection, because each one carries a single job. An unknown printer answers "2*", a
    // sender without a grant "1*".
    Sender second(host.address());
    EXPECT_EQ(second.send_job("pages/report.doc", "stranger@example.com", "Local_Raw_Printer", 2, settings, "a0", {}),
              std::vector<std::string>{"1*"});

    // All rights: printed at once on the queue whose printer model the name gives.
    Sender friend_client(host.address());
    EXPECT_EQ(friend_client.send_job("pages/report.doc", "friend@example.com", "Local_Raw_Printer", 2, settings,
                                     "a0", blocks_of(two_pages())),
              (std::vector<std::string>{"0*", "over"}));
    std::string args;
    std::string document;
    ASSERT_TRUE(cups.wait_for_document(args, document)) << cupstest::read_all(cups.root + "/log/error_log");
    const Printed first = printed(args, document);
    EXPECT_EQ(first.pages, 2);
    EXPECT_TRUE(first.landscape);
    EXPECT_EQ(first.copies, "2");
    // The host is a separate process, so its progress is waited for through the record: 2 for a
    // printed job, 1 for a held one. Only after that is the data folder checked for leftovers.
    EXPECT_EQ(wait_for_record(web, "a0", "status", 2)["status"].asInt(), 2);
    EXPECT_TRUE(job_folders(data_path).isEmpty());

    // Browse right: held, with the archive and the settings, the folder on the spool record.
    Sender viewer(host.address());
    const std::string zip = two_pages();
    EXPECT_EQ(viewer.send_job("pages/report.doc", "viewer@example.com", "Local_Raw_Printer", 2, settings, "b0",
                              blocks_of(zip)),
              (std::vector<std::string>{"0*", "over"}));
    const std::string held = wait_for_record(web, "b0", "status", 1)["file_path"].asString();
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(zipfixture::read_file(held + "/printeimg.zip"), zip);
    EXPECT_EQ(QFileInfo(QString::fromStdString(held) + "/220.devmode").size(), 1025);

    // One job a connection: the serving side ends the connection after "over".
    const std::vector<std::string> again =
        viewer.send_job("pages/again.doc", "viewer@example.com", "Local_Raw_Printer", 1, settings, "x0", {});
    // Either sending already fails, which leaves the list empty, or the send still succeeds and
    // the read gives an empty string. front() is evaluated only when the check fails, and then the
    // list has an element.
    EXPECT_TRUE(again.empty() || again == std::vector<std::string>{""}) << again.front();

    // Archives of exactly one block and of more than the staging buffer arrive whole.
    std::string big(10 * 1048576 + 4321, '\0');
    // The bytes vary with their position, so a lost or swapped neighbouring block shows up in the
    // comparison. The 10490081 bytes make 10324 full blocks and a last one of 897.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 2654435761u) >> 11);
    // Sent below as a single full block already marked kind 2, a form blocks_of() never produces:
    // it would add an empty block after it.
    const std::string one(1016, 'k');
    Sender big_sender(host.address());
    EXPECT_EQ(big_sender.send_job("pages/big.doc", "viewer@example.com", "Local_Raw_Printer", 1, settings, "c0",
                                  blocks_of(big)),
              (std::vector<std::string>{"0*", "over"}));
    Sender one_sender(host.address());
    EXPECT_EQ(one_sender.send_job("pages/one.doc", "viewer@example.com", "Local_Raw_Printer", 1, settings, "d0",
                                  {page_block(one, 2)}),
              (std::vector<std::string>{"0*", "over"}));
    const std::string big_folder = wait_for_record(web, "c0", "status", 1)["file_path"].asString();
    const std::string one_folder = wait_for_record(web, "d0", "status", 1)["file_path"].asString();
    // Compared inside EXPECT_TRUE so that a mismatch does not print ten megabytes.
    EXPECT_TRUE(zipfixture::read_file(big_folder + "/printeimg.zip") == big);
    EXPECT_EQ(zipfixture::read_file(one_folder + "/printeimg.zip"), one);
    // The folders of b0, c0 and d0; the friend's printed job and the refused second job of the
    // viewer leave none.
    EXPECT_EQ(job_folders(data_path).size(), 3);

    // Released later from the print history: printed with its kept settings, then cleaned up.
    host.command("release b0");
    EXPECT_EQ(host.wait_line("@@ released", 30000), "@@ released 1");
    EXPECT_EQ(wait_for_record(web, "b0", "status", 2)["status"].asInt(), 2);
    // The friend's job has already put one document on this queue, so the call passes 1 to get the
    // later one. args and document are reused.
    ASSERT_TRUE(cups.wait_for_document(args, document, 1)) << cupstest::read_all(cups.root + "/log/error_log");
    const Printed later = printed(args, document);
    EXPECT_EQ(later.pages, 2);
    EXPECT_TRUE(later.landscape);
    EXPECT_EQ(later.copies, "2");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(held)));
}

int main(int argc, char** argv)
{
    // The spool records are seeded through the web calls, which run their own event loops.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The result is kept because _Exit, unlike a return from main, does not flush stdio; the
    // output has to be flushed in between.
    const int result = RUN_ALL_TESTS();
    std::fflush(stdout);
    // The connection library's threads may still run: leave without the loaded libraries' finalizers.
    std::_Exit(result);
}
