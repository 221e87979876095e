#pragma once
// Starts a transfer the user asked for. On a worker thread the job becomes a record of the transfer list, asking
// first whether it stays in automatic sync; the list is saved, then the connection library takes the job under
// the record's key. Nothing here is a window: the question goes out through a function and its answer comes back
// through answer(), both from the transfer records page. The program's starter is installed, as the pages reach
// it; tests build their own.

#include "VL_File_Transfer_Data.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class ManageNetObj;

class TransferStarter : public std::enable_shared_from_this<TransferStarter> {
public:
    static constexpr int kAskTries = 10;

    struct Hooks {
        // Any thread: one more transfer for the usage report. Null: none.
        std::function<void()> count_transfer;
        // The remembered answer to the auto-sync question: 0 ask, 2 always, anything else never. Null: the
        // network manager's settings.
        std::function<int()> remembered_choice;
        // Any thread: puts the question to the user; the answer comes through answer(). Null: nobody is asked.
        std::function<void()> ask;
        // Between two looks for the answer. Null: a real sleep.
        std::function<void(int milliseconds)> sleep;
        // The record's key. Null: make_guid_text.
        std::function<std::string()> new_key;
        // Hands the job to the connection library: whether it took it. Null: the facade.
        std::function<bool(const VL_File_Transfer_Data& job, const std::string& key)> start;
        // Runs work on a thread of its own; throws std::system_error when no thread can be started. Null: a
        // detached std::thread.
        std::function<void(std::function<void()> work)> spawn;
    };

    // What start() did: ok, or why nothing was started.
    struct Result {
        bool ok = false;
        std::string error;
    };

    // net may be null (the record is then not kept).
    TransferStarter(ManageNetObj* net, Hooks hooks);

    // GUI thread: the job runs on a worker. A worker that cannot be started is reported, nothing else happens.
    Result start(const VL_File_Transfer_Data& job);
    // The worker's part on the calling thread: counts, records, asks, saves and starts; the record's key. A
    // job that opens a friend's file (201, 202) receives it into the program's temporary folder.
    std::string run(const VL_File_Transfer_Data& asked);
    // The user's answer to the question (0 none, 1 no, 2 yes); any thread.
    void answer(int value) { answer_.store(value); }
    // Worker thread: 1 when the transfer stays in automatic sync. Asks at most kAskTries seconds.
    int ask_auto_sync();

    // The program's starter; null when none is installed.
    static std::shared_ptr<TransferStarter> program();
    static void install(std::shared_ptr<TransferStarter> starter);
    // Removes starter when it is the one installed.
    static void uninstall(const TransferStarter* starter);

private:
    void mark_not_started(const std::string& key);

    ManageNetObj* net_;
    Hooks hooks_;
    std::atomic<int> answer_{0};
};
