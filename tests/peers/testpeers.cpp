// The test peers as one program, for a person trying the client on one machine:
//   testpeers [--seed FILE] [--address 127.0.0.1] [--web-port 18080] [--script FILE]
// Once every port listens it prints one line "testpeers: ready on <address> ..." and serves until SIGINT or
// SIGTERM. When a port cannot be had it prints "testpeers: cannot listen on <address>: <port>: <reason>" on
// standard error and ends with 1.
//
// The script file gives standing rules that make the peer misbehave, one a line, read again whenever it changes:
//   <command> <account|*> <action> [argument]
// command: a call-server command number (50 login, 23 friend list, 57/64 offline files, ...) or a rendezvous
// verb (LOGIN, PEERMSG, PUNCH, FILESERVER, LOGOUT, ...); account: the e-mail the request names or signs in as;
// action: reply TEXT | refuse N (the reply "-N#") | delay MS (then the usual answer) | silent | cut | garble |
// trickle TEXT. The first rule that matches wins; lines starting with "#" are comments. For example:
//   50 bob@example.com refuse 4
//   23 * delay 3000
//   PEERMSG * silent
//
// A seed store house with a "store" object ({"peer_id": ..., "tree": folder, "ips": ...}) also gets its store
// (the store test peer) on the real VL_cont, port 9765 of its own address: --store-address, else the first
// of its "ips", else the call server's address with the last number one higher. Its listing then carries
// that address and the peer id. --store-script FILE makes store requests misbehave ("<type> <action>", see
// store/StoreTestPeer.h); --store-record FILE receives one line per store request.
//
// --web-publish FILE: what the web API publishes, read again whenever the file changes (looked at before each
// web request): a JSON object shaped as the seed's {"web": {"published": ..., "updates": {route: file}}}, the
// files beside it (with <file>.sig served at <route>.sig); an optional "then": {"after": route, "published": ...}
// publishes that reply from the first request of that route on (an update fetched: the version it installs).
// --web-record FILE receives one line per web request:
// "<method> <path> <body bytes> <field>=<value> ...", each value's line breaks written "\n".
// --parent PID: ends as on SIGTERM once PID is no longer its parent, so that a test that died without its
// clean-up leaves no server behind (nor a pipe its runner waits on).

#include "CallServerPeer.h"
#include "store/StoreTestPeer.h"
#include "SeedFile.h"
#include "Md5.h"
#include "WebPeer.h"

#include <json/reader.h>
#include <json/value.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int)
{
    g_stop = 1;
}

// The web API's published reply and update files from a file that a test rewrites while the peers run.
class PublishFile {
public:
    explicit PublishFile(std::string path)
        : path_(std::move(path))
    {
    }
    // Loads the file again when it changed since the last look.
    void refresh(testpeers::WebPeer& web)
    {
        if (path_.empty())
            return;
        std::lock_guard<std::mutex> hold(lock_);
        struct stat info {};
        if (::stat(path_.c_str(), &info) != 0)
            return;
        const long long stamp = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
        if (stamp == stamp_ && info.st_size == size_)
            return;
        std::ifstream in(path_);
        Json::Value root;
        Json::CharReaderBuilder builder;
        std::string problem, error;
        if (!in || !Json::parseFromStream(builder, in, &root, &problem) || !root.isObject()) {
            std::fprintf(stderr, "testpeers: %s: %s\n", path_.c_str(), problem.c_str());
            return;
        }
        if (root["web"].isMember("published"))
            web.state().set_published(root["web"]["published"]);
        then_ = root["web"]["then"];
        if (!web.updates().load_seed(path_, &error)) {
            std::fprintf(stderr, "testpeers: %s\n", error.c_str());
            return;
        }
        stamp_ = stamp;
        size_ = info.st_size;
    }
    // The request of the "then" route switches the published reply.
    void heard(testpeers::WebPeer& web, const std::string& route)
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!then_.isObject() || then_["after"].asString() != route)
            return;
        web.state().set_published(then_["published"]);
        then_ = Json::Value();
    }

private:
    Json::Value then_;
    std::string path_;
    std::mutex lock_;
    long long stamp_ = -1;
    long long size_ = -1;
};

void record_web_request(const std::string& path, const testpeers::WebRequest& request)
{
    if (path.empty())
        return;
    std::string line = request.method + " " + request.path + " " + std::to_string(request.body.size());
    if (request.content_type.find("multipart/") == std::string::npos)
        for (const auto& field : request.form()) {
            std::string value = field.second.substr(0, 400);
            for (std::size_t at = 0; (at = value.find('\n', at)) != std::string::npos; at += 2)
                value.replace(at, 1, "\\n");
            line += " " + field.first + "=" + value;
        }
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    std::ofstream(path, std::ios::app) << line << "\n";
}
} // namespace

int main(int argc, char** argv)
{
    std::string seed;
    std::string address = "127.0.0.1";
    int web_port = 18080;
    std::string script;
    std::string store_address, store_script, store_record;
    std::string web_publish, web_record;
    long parent = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc)
            seed = argv[++i];
        else if (std::strcmp(argv[i], "--address") == 0 && i + 1 < argc)
            address = argv[++i];
        else if (std::strcmp(argv[i], "--web-port") == 0 && i + 1 < argc)
            web_port = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc)
            script = argv[++i];
        else if (std::strcmp(argv[i], "--store-address") == 0 && i + 1 < argc)
            store_address = argv[++i];
        else if (std::strcmp(argv[i], "--store-script") == 0 && i + 1 < argc)
            store_script = argv[++i];
        else if (std::strcmp(argv[i], "--store-record") == 0 && i + 1 < argc)
            store_record = argv[++i];
        else if (std::strcmp(argv[i], "--web-publish") == 0 && i + 1 < argc)
            web_publish = argv[++i];
        else if (std::strcmp(argv[i], "--web-record") == 0 && i + 1 < argc)
            web_record = argv[++i];
        else if (std::strcmp(argv[i], "--parent") == 0 && i + 1 < argc)
            parent = std::atol(argv[++i]);
        else {
            std::fprintf(stderr,
                         "usage: %s [--seed FILE] [--address 127.0.0.1] [--web-port 18080] [--script FILE]"
                         " [--store-address A] [--store-script FILE] [--store-record FILE]"
                         " [--web-publish FILE] [--web-record FILE] [--parent PID]\n",
                         argv[0]);
            return 2;
        }
    }
    testpeers::CallServerPeer peer(address);
    if (!seed.empty()) {
        std::string error;
        if (!testpeers::load_seed(seed, peer.state(), &error)) {
            std::fprintf(stderr, "testpeers: %s\n", error.c_str());
            return 1;
        }
    }
    if (!script.empty()) {
        // A script that does not parse is refused at the start; later edits that do not parse are reported
        // and leave the rules as they were.
        std::ifstream in(script);
        std::stringstream text;
        text << in.rdbuf();
        std::vector<testpeers::ScriptRule> rules;
        std::string error;
        if (in && !testpeers::parse_script(text.str(), rules, &error)) {
            std::fprintf(stderr, "testpeers: %s: %s\n", script.c_str(), error.c_str());
            return 1;
        }
        peer.set_script_file(script);
    }
    std::string error;
    std::unique_ptr<testpeers::StoreTestPeer> store;
    if (!testpeers::start_store(peer.state(), address, store_address, store_script, store_record, store, &error)) {
        std::fprintf(stderr, "testpeers: store: %s\n", error.c_str());
        return 1;
    }
    if (!peer.start(&error)) {
        std::fprintf(stderr, "testpeers: cannot listen on %s: %s\n", address.c_str(), error.c_str());
        return 1;
    }
    // The web API, from the same seed.
    testpeers::WebPeer web(address, static_cast<unsigned short>(web_port));
    if (!seed.empty() && (!web.state().load_seed(seed, &error) || !web.updates().load_seed(seed, &error))) {
        std::fprintf(stderr, "testpeers: %s\n", error.c_str());
        return 1;
    }
    // A member the web API adds to a group (group/add_user/) is in that group at the call server too.
    web.state().set_on_join([&peer](int gid, const std::string& uid) { peer.state().join_group_by_web_uid(gid, uid); });
    // An account made through the web API's sign-up can sign in at the call server at once.
    PublishFile published(web_publish);
    published.refresh(web);
    web.set_observer([&peer, &web, &published, web_record](const testpeers::WebRequest& request) {
        record_web_request(web_record, request);
        published.refresh(web);
        published.heard(web, testpeers::route_of(request.path));
        if (testpeers::route_of(request.path) != "User/cadd" || request.method != "POST")
            return;
        const std::map<std::string, std::string> form = request.form();
        auto field = [&form](const char* key) {
            auto it = form.find(key);
            return it == form.end() ? std::string() : it->second;
        };
        testpeers::Account account;
        account.email = field("email");
        account.nickname = field("nick");
        const std::string password = field("password");
        Md5 md5;
        md5.digest(password.data(), static_cast<int32_t>(password.size()));
        account.password_md5 = md5.to_hex();
        if (!account.email.empty() && !peer.state().has_account(account.email))
            peer.state().add_account(account);
    });
    if (!web.start(&error)) {
        std::fprintf(stderr, "testpeers: web API cannot listen on %s:%d: %s\n", address.c_str(), web_port, error.c_str());
        return 1;
    }

    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::printf("testpeers: ready on %s (UDT 9013, 9015, 9012; UDP 9014; file server UDT %d; web API %s%s)\n",
                address.c_str(), peer.file_server_port(), web.base_url().c_str(),
                store ? ("; store UDT 9765 on " + store_address).c_str() : "");
    std::fflush(stdout);
    // The signal may land on any thread: look at the flag rather than wait in pause().
    while (!g_stop && (parent <= 0 || getppid() == parent))
        usleep(100 * 1000);
    web.stop();
    peer.stop();
    if (store) {
        // The connection library's threads run on: leave without the finalizers under them.
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}
