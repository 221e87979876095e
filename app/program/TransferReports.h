#pragma once
// What VL_cont's transfer reports do: keep the transfer list in step with the library's jobs, tell the user
// about results and broken links in tray balloons, and open received files (ReceivedFiles). The reports arrive
// on the library's job threads; nothing here touches a widget, balloons go through the function the main window
// gives. The main window installs one for the program; ContCallbacks reaches it through install().

#include "core/facade/ReceivedFiles.h"
#include "peer/LanSetup.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class ManageNetObj;
class TransferRecord;

class TransferReports {
public:
    struct Services {
        // A balloon of kind 1 with the title and text (8-bit code page). Null: none.
        std::function<void(const std::string& title, const std::string& text)> balloon;
        // Marks an entry interrupted (its connection is closed). Null: TransferRecord::mark_interrupted.
        std::function<void(TransferRecord& entry)> interrupt;
        ReceivedFileServices received;
    };

    TransferReports(ManageNetObj* net, Services services);

    // status: the library's job status (1 done, 0 failed, 2 source changed, 3 disk full, 4 refused by the owner).
    void transfer_result(int status, int type, const std::string& user1, const std::string& user2,
                         const std::string& name, const std::string& key, int quiet);
    void file_received(const std::string& key);
    void transfer_progress(const std::string& key, std::int64_t done, const std::string& speed, int percent);
    void link_state(const std::string& key, int code);

    ReceivedFiles& received_files() { return received_; }

    // The balloon text of a result (8-bit code page); empty: no balloon. user2 is the friend who sent a file.
    static std::string result_text(bool ok, int type, const std::string& user2, const std::string& name);
    // A sent-back file's name without the job key and marker in front of it.
    static std::string without_job_key(const std::string& name);
    // The balloon text of a link state; empty: no balloon.
    static std::string link_text(int code);
    // The balloons' title.
    static std::string balloon_title();

    // The one the library's callbacks reach. The one it replaces ends once the callbacks still running in it
    // have returned.
    static void install(std::unique_ptr<TransferReports> reports);
    // Ends the installed one if it works on net.
    static void uninstall(const ManageNetObj* net);
    // Runs work with the installed one, if any, keeping it installed meanwhile.
    static void with_installed(const std::function<void(TransferReports&)>& work);

    // How the main window's peer engine hands transfers and resumes to the program's VL_cont.
    static TransferCalls program_transfer_calls();

private:
    ManageNetObj* net_;
    Services services_;
    ReceivedFiles received_;
};
