/*
 * Gives the print tests a signed-in owner with one shared printer and plays the sender of a job to
 * the engine. SetUp goes from the outside in: data folder and web peer, then the network manager
 * that needs the peer's address, then the print service and the queue driver, and the engine last.
 * A test fills a Job, packs pages with page_zip, cuts them with archive_blocks and passes both to
 * send_job. What happened is read from the connection's log, the recorded prints, the web peer's
 * requests and the data folder. The data folder, print service and queue driver are shared by the
 * whole process, so two fixtures must not be alive at once.
 */
#pragma once
// A signed-in printer owner for the print road: a data folder of its own, the web test peer for the spool
// records, the real zip library, and a print service (the recording one unless a test puts another in place).

#include "DynamicLibrary.h"
#include "FakeConnection.h"
#include "Printing.h"
#include "StringArchive.h"
#include "WebPeer.h"
#include "ZipFixtures.h"
#include "peer/ClientAction.h"
#include "peer/ManageNetObj.h"
#include "printing/DevModeSettings.h"
#include "printing/PrintQueueDataDriver.h"
#include "qt/ProgramFolders.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace printfixture {

// Loaded on the first call and kept until the process ends, so the pointer that SetUp gives the
// engine stays valid. A failed load is not reported here; callers have to ask loaded().
inline const DynamicLibrary& zip_library()
{
    static const DynamicLibrary library = DynamicLibrary::load(VL_PROGRAM_DIR, "ZLibWrapLib.dll");
    return library;
}

// A small BMP of the given size and colour.
inline std::string bmp(int width, int height, Qt::GlobalColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer has to be open for writing before the image can be saved into it. The returned
    // string holds raw bytes, zero bytes included.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes.toStdString();
}

// One page-archive block: n, payload, kind at 1020.
inline PeerBlock page_block(const std::string& payload, char kind, int32_t declared)
{
    // The block starts zeroed: bytes 0 to 3 take n with the lowest byte first, 4 to 1019 the
    // payload, 1020 the kind. The payload must not exceed 1016 bytes, or it would run into the
    // kind. The declared length is separate from the payload's real size, so a test can announce a
    // false one: 1017 is stored as F9 03 00 00, -1 as four FF bytes.
    PeerBlock block{};
    const auto n = static_cast<uint32_t>(declared);
    for (int i = 0; i < 4; ++i)
        block[static_cast<std::size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xff);
    std::copy(payload.begin(), payload.end(), block.begin() + 4);
    block[1020] = kind;
    return block;
}

// The archive as a sender cuts it: 1016 bytes a block, the last of kind 2 (a final empty one when the size is
// a whole number of blocks).
inline std::vector<PeerBlock> archive_blocks(const std::string& zip)
{
    std::vector<PeerBlock> blocks;
    std::size_t offset = 0;
    for (;;) {
        const std::size_t n = std::min<std::size_t>(1016, zip.size() - offset);
        // The test for n below 1016 is what adds the empty last block. With 2032 bytes the rounds
        // give 1016, 1016 and 0, of kinds 1, 1 and 2. An empty archive gives a single block of
        // kind 2 with n 0.
        const bool last = offset + n == zip.size() && n < 1016;
        blocks.push_back(page_block(zip.substr(offset, n), last ? 2 : 1, static_cast<int32_t>(n)));
        offset += n;
        if (last)
            return blocks;
    }
}

// The defaults describe a job that prints at once: the sender has grant 1, the printer is the
// shared one and the spool id has its record. Tests change just the field they are about.
struct Job {
    std::string name = "pages/report.doc";
    std::string owner = "owner@x.com";
    std::string sender = "all@x.com";
    std::string printer = "HP_LaserJet_1020";
    int pages = 2;
    // These four values come out of the engine as two copies, landscape, 210 x 297 mm and duplex
    // on the long edge.
    std::string settings = DevModeSettings::make({{DevModeSettings::dmCopies, 2},
                                                  {DevModeSettings::dmOrientation, 2},
                                                  {DevModeSettings::dmPaperSize, 9},
                                                  {DevModeSettings::dmDuplex, 2}});
    int settings_length = 220;
    std::string spool_id = "0123456789abcdef0123456789abcdef";
    bool with_spool_id = true;

    // The fields have no names in the text, so their order is the format. The spool id comes last,
    // which lets a sender leave it out without moving the fields before it.
    std::string request() const
    {
        StringArchive writer("");
        writer.write_string("duvrek");
        writer.write_int(1001);
        writer.write_string(name);
        writer.write_string(owner);
        writer.write_string(sender);
        writer.write_string(printer);
        writer.write_int(pages);
        writer.write_int(settings_length);
        if (with_spool_id)
            writer.write_string(spool_id);
        return writer.text();
    }
    // The block is sent at full size whatever settings_length announces, so a test can state a
    // wrong length. Settings beyond 1025 bytes are cut and shorter ones are followed by zeros.
    PeerBlock settings_block() const
    {
        PeerBlock block{};
        std::copy(settings.begin(), settings.begin() + std::min<std::size_t>(settings.size(), 1025), block.begin());
        return block;
    }
};

inline std::string page_zip(const std::string& folder, const std::vector<std::string>& pages)
{
    std::vector<zipfixture::Entry> entries;
    if (!folder.empty())
        entries.push_back(zipfixture::folder(folder + "/"));
    for (std::size_t i = 0; i < pages.size(); ++i)
        entries.push_back(zipfixture::file((folder.empty() ? "" : folder + "/") + std::to_string(i + 1) + ".bmp",
                                           pages[i]));
    return zipfixture::build(entries);
}

class PrintRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        ASSERT_TRUE(zip_library().loaded());
        // The data folder is one level below the temporary folder, so a file that climbs out of it
        // still lands where a test can look for it. The closing slash is needed because names are
        // appended directly.
        data_folder = work.path() + "/data/";
        QDir().mkpath(data_folder);
        std::string error;
        ASSERT_TRUE(web.start(&error)) << error;

        ManageNetObj::Services services;
        services.interfaces = [] { return std::vector<NetworkInterfaceInfo>(); };
        services.sleep = [](int) {};
        // The peer must have started before its address is asked for.
        services.web_base = QString::fromStdString(web.base_url());
        services.web_limits.timeout_ms = 5000;
        net = std::make_unique<ManageNetObj>(services);
        UserInformation_Model own;
        own.set_account("owner@x.com");
        own.set_instance_id("@C++3381|ABCDEF0123456789");
        net->set_my_user_info(own);
        net->set_signed_in(true);
        SharePrint printer;
        printer.set_owner_account("owner@x.com");
        printer.set_printer_name("HP_LaserJet_1020");
        printer.permissions() = {FilePermission("all@x.com", 1), FilePermission("browse@x.com", 2)};
        printer.set_grant_count(2);
        net->share_print_list().push_back(printer);
        // The senders' connections come from their listed address.
        for (const char* sender : {"all@x.com", "browse@x.com", "stranger@x.com"})
            list_friend(*net, sender);

        // The shared name HP_LaserJet_1020 matches the model of Office with its blanks as
        // underscores. Brother is there so that taking just the first queue would be noticed.
        recording = std::make_shared<RecordingPrinting>(
            std::vector<PrinterEntry>{{"Brother", "Brother HL-1110", "", 1}, {"Office", "HP LaserJet 1020", "", 1}});
        set_printing(recording);
        PrintQueueDataDriver::instance().set_network_manager(net.get());
        engine = std::make_unique<ClientAction>(net.get(), nullptr);
        engine->set_zip_library(&zip_library());
        engine->set_trace([](const std::string&) {});
        // The record for the default spool id goes in last, once the driver has its network
        // manager; the held-job test later reads it back through spool_select.
        add_spool_record(Job().spool_id);
    }
    void TearDown() override
    {
        // The engine goes first, since it holds a plain pointer to net and prints through the
        // shared service. The driver's pointer is then cleared before net is destroyed with the
        // fixture. After a SetUp that failed early the engine is empty and reset does nothing.
        engine.reset();
        PrintQueueDataDriver::instance().set_network_manager(nullptr);
        set_printing(nullptr);
    }

    void add_spool_record(const std::string& uuid)
    {
        PrintQueueModel record;
        record.from_std_fields(uuid, "all@x.com", "owner@x.com", "1111", "ABCDEF012345678", "HP_LaserJet_1020",
                               "HP_LaserJet_1020", "report.doc", "pages/report.doc", 2);
        // ASSERT_TRUE leaves this helper only; a caller goes on unless it checks for the failure
        // itself.
        ASSERT_TRUE(PrintQueueDataDriver::instance().spool_add(record));
    }

    // Handshake, the job's request and settings, then the given blocks; the log once the engine is done.
    std::shared_ptr<FakeConnection::Log> send_job(const Job& job, const std::vector<PeerBlock>& blocks)
    {
        auto connection = std::make_unique<FakeConnection>();
        StringArchive type("");
        type.write_string("duvrek");
        type.write_int(1000);
        connection->push_text(type.text());
        connection->push_text(job.request());
        connection->push(job.settings_block());
        for (const PeerBlock& block : blocks)
            connection->push(block);
        // The log is taken before the connection is moved into the engine, as there is no way to
        // reach it afterwards. Everything the sender says was queued beforehand, so the handler
        // reads without waiting for a second thread.
        auto log = connection->log();
        engine->connection_handler(std::move(connection));
        return log;
    }

    // Gives the updates since the test began, as field=value with the uuid left out, in the order
    // received. Two failed jobs therefore give status=3 twice.
    std::vector<std::string> spool_updates()
    {
        std::vector<std::string> out;
        for (const testpeers::WebRequest& request : web.received("spool/update")) {
            const auto form = request.form();
            for (const auto& field : form) {
                if (field.first != "uuid")
                    out.push_back(field.first + "=" + field.second);
            }
        }
        return out;
    }

    QStringList data_entries() const
    {
        // Hidden entries are listed too, so a leftover dot file would be noticed.
        return QDir(data_folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // The bytes are returned as stored, in GBK, so callers convert the text they look for. If the
    // file cannot be opened the result is empty.
    std::string print_log() const
    {
        QFile file(data_folder + "LOG_TEXT/printerlist.dk");
        file.open(QIODevice::ReadOnly);
        return file.readAll().toStdString();
    }

    bool wait_engine_idle()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (engine->running_connections() != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The count is read once more after the loop, so an engine that finishes right at the
        // deadline still counts as idle.
        return engine->running_connections() == 0;
    }

    // Members are destroyed from the last to the first, so the temporary folder goes after the
    // engine, the network manager and the web peer.
    QTemporaryDir work;
    testpeers::WebPeer web;
    std::unique_ptr<ManageNetObj> net;
    std::shared_ptr<RecordingPrinting> recording;
    std::unique_ptr<ClientAction> engine;
};

} // namespace printfixture
