#pragma once
// A store on the real VL_cont: it accepts connections whose type block is the store's ({"duvrek", 50000}),
// finds the store house by the peer id the caller asked for, keeps each store house's tree in a folder
// (one sub-folder per sync-folder key) and answers the whole catalogue: permission and free space, listing,
// upload with the streamed content, delete, the signature of its copy (fixed blocks), the delta it patches,
// and "over". It speaks through the client's own frame and stream code.
//
// Every request is recorded as one line. A script, read again at every request, makes requests of a type
// misbehave, one rule a line "<type> <action>":
//   refuse    answer "no"
//   cut       close the connection: in the middle of a stream where the request has one, else at once
//   miscount  answer with a header whose block count disagrees with its size
//   oversize  (50006) announce a signature longer than the copy allows, and stream that much
//   huge      (50001) list every file as 1 TiB long
//   garble    (50006) a signature whose header names another block size
// A line "* <mode>" sets the whole store's: "fold" makes names match whatever their case, as on a store whose
// file system folds case; "full" reports no free space and cuts every stream, as a full disk would. A line
// "limit <ms>" ends a connection on which the store has waited that long for the client's next block (recorded as
// "timed out"), as the connection library's own limit does at 60 s; read as each connection starts and before
// each request.

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testpeers {

struct StoreHouseTree {
    std::string peer_id;
    std::string folder;
};

class StoreTestPeer {
public:
    explicit StoreTestPeer(std::vector<StoreHouseTree> trees);
    StoreTestPeer(const StoreTestPeer&) = delete;
    StoreTestPeer& operator=(const StoreTestPeer&) = delete;

    // Loads the connection library at library_path and listens on port 9765 of the process's bind address
    // (VARBOLINTE_BIND, which must be set); false with the reason when it cannot. One store per process.
    bool start(const std::string& library_path, const std::string& bind_address, std::string* error);

    void set_script_file(const std::string& path);
    // Each recorded line is also appended to this file.
    void set_record_file(const std::string& path);
    std::vector<std::string> received() const;

private:
    static int on_accept(void* connection, const char* request);
    void serve(void* connection, const std::string& peer_id);
    std::string action_for(int type) const;
    // The script's action for a request type, or "*" for the whole store.
    std::string rule(const std::string& what) const;
    void record(const std::string& line);

    std::vector<StoreHouseTree> trees_;
    void* library_ = nullptr;
    mutable std::mutex mutex_;
    std::string script_path_;
    std::string record_path_;
    std::ofstream record_out_;
    std::vector<std::string> received_;
};

class CallServerState;

// Serves the store of the state's store houses that have one (a peer id), from the connection library beside
// this program: on store_address, else the first of their address lists, else server_address with its last
// number one higher; store_address is set to the one used and the store houses that name no address list get
// it. Sets VARBOLINTE_BIND to it for the whole process (the call server binds its own address). True with
// store left null when no store house has a store.
bool start_store(CallServerState& state, const std::string& server_address, std::string& store_address,
                 const std::string& script, const std::string& record, std::unique_ptr<StoreTestPeer>& store,
                 std::string* error);

} // namespace testpeers
