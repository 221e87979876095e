/*
 * Gives each test its own ManageNetObj and the means to fill and inspect its transfer list.
 * add_entry and entries hold the list's lock only while they touch it, so other threads may use
 * the list between calls. entries shows the list in memory, while saved_entries and list_saved
 * look at what has reached the disk. Derived fixtures must run this SetUp before their own and
 * this TearDown after it, since net exists only in between.
 */
#pragma once
// A network manager on a throw-away data folder with a transfer list to fill, and the transfer reports over it
// with recorded balloons, stand-in interruption and stand-in file roads.

#include "../common/SettingsFixture.h"

#include "program/TransferReports.h"
#include "core/network/ManageNetObj.h"
#include "../support/QuietServices.h"
#include "qt/GbkCodec.h"
#include "../support/WaitUntil.h"

#include <QCoreApplication>
#include <QFile>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

inline std::string u8gbk(const char* utf8)
{
    return to_gbk(QString::fromUtf8(utf8));
}

class TransferListTest : public DataFolderTest {
protected:
    void SetUp() override
    {
        // The data folder has to be ready before the manager is built on it.
        DataFolderTest::SetUp();
        net = std::make_unique<ManageNetObj>(quiet_services());
    }
    void TearDown() override
    {
        // The manager goes before the base class clears up the folder it works on.
        net.reset();
        DataFolderTest::TearDown();
    }

    // A record with fixed end points; text3 holds the local folder or file and text4 the peer's
    // path, both in GBK when they are not plain ASCII.
    static VL_File_Transfer_Data job(int type, const std::string& text3 = "/home/me/Downloads",
                                     const std::string& text4 = "D:/docs/a.txt")
    {
        VL_File_Transfer_Data record;
        record.set_local_ip("10.0.0.2");
        record.set_local_instance("@C++3381|BBBB");
        record.set_peer_ip("10.0.0.1");
        record.set_peer_instance("@C++3381|AAAA");
        record.set_text3(text3);
        record.set_text4(text4);
        record.set_text5("me@example.com");
        record.set_text6("bob@example.com");
        record.set_type(type);
        return record;
    }

    void add_entry(const std::string& key, const VL_File_Transfer_Data& record, const std::string& speed = "")
    {
        TransferRecord entry(true);
        entry.set_key(key);
        entry.set_transfer_data(record);
        entry.set_speed_text(speed);
        net->lock_transfer_list();
        net->transfer_list().push_back(entry);
        net->unlock_transfer_list();
    }

    std::vector<TransferRecord> entries()
    {
        // Returns a copy, so the caller can examine it without the lock; later changes to the list
        // do not show in it.
        net->lock_transfer_list();
        std::vector<TransferRecord> copy(net->transfer_list().begin(), net->transfer_list().end());
        net->unlock_transfer_list();
        return copy;
    }

    // The list as translist.dk holds it, read by a second manager.
    std::vector<TransferRecord> saved_entries()
    {
        ManageNetObj reader(quiet_services());
        reader.load_transfer_list();
        reader.lock_transfer_list();
        std::vector<TransferRecord> copy(reader.transfer_list().begin(), reader.transfer_list().end());
        reader.unlock_transfer_list();
        return copy;
    }

    bool list_saved() const { return QFile::exists(data_folder + QStringLiteral("translist.dk")); }

    std::unique_ptr<ManageNetObj> net;
};
