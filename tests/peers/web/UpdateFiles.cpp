/*
 * Serves stored files to a client over a raw socket, building the HTTP response by hand so that a
 * reply can be whole, unsized, slow or cut short. load_seed and put fill one map from route to
 * bytes, guarded by the mutex. serve copies an entry out under that lock and sends it after
 * letting go, so a slow download does not hold up a put. Its result tells the caller whether the
 * request was answered here, after which the connection has to be closed, as the header announces.
 */
#include "UpdateFiles.h"

#include <json/json.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace testpeers {

namespace {

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a connection the client
// has closed into an error return instead of a SIGPIPE that would end the process.
bool send_bytes(int socket, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// A negative length leaves out Content-Length; the client then learns where the body ends only
// from the connection closing.
std::string head(int status, const char* reason, const char* type, long long length)
{
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nServer: testpeers-web\r\n"
        + "Content-Type: " + type + "\r\nConnection: close\r\n";
    if (length >= 0)
        text += "Content-Length: " + std::to_string(length) + "\r\n";
    return text + "\r\n";
}

bool read_file(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

} // namespace

void UpdateFiles::put(const std::string& route, std::string bytes, Serve how)
{
    std::lock_guard<std::mutex> lock(mutex_);
    files_[route] = File{std::move(bytes), how};
}

void UpdateFiles::remove(const std::string& route)
{
    std::lock_guard<std::mutex> lock(mutex_);
    files_.erase(route);
}

bool UpdateFiles::load_seed(const std::string& seed_path, std::string* error)
{
    std::ifstream in(seed_path, std::ios::binary);
    Json::Value seed;
    Json::CharReaderBuilder builder;
    std::string problem;
    if (!in || !Json::parseFromStream(builder, in, &seed, &problem) || !seed.isObject()) {
        if (error)
            *error = "seed unreadable: " + seed_path + " " + problem;
        return false;
    }
    const std::size_t slash = seed_path.find_last_of('/');
    const std::string seed_folder = slash == std::string::npos ? std::string(".") : seed_path.substr(0, slash);
    // A seed without this section gives a null value here, which counts as success with nothing
    // loaded.
    const Json::Value& updates = seed["web"]["updates"];
    if (!updates.isObject())
        return true;
    for (const std::string& route : updates.getMemberNames()) {
        const std::string file = seed_folder + "/" + updates[route].asString();
        std::string bytes;
        if (!read_file(file, bytes)) {
            if (error)
                *error = "update file missing: " + file;
            return false;
        }
        // put takes the mutex itself, so load_seed must not hold it. Files go in one at a time:
        // when a later one is missing, the earlier ones are already served.
        put(route, std::move(bytes));
        std::string signature;
        // The signature is optional: without a .sig file the route is served alone and loading
        // goes on.
        if (read_file(file + ".sig", signature))
            put(route + ".sig", std::move(signature));
    }
    return true;
}

// Reads files_ without locking, so the caller must hold the mutex. For "update/x.zip" the folder
// is "update/", and a stored "update/a.zip" makes it a match; a route without a slash has no
// folder and never matches.
bool UpdateFiles::under_served_folder(const std::string& route) const
{
    const std::size_t slash = route.find_last_of('/');
    if (slash == std::string::npos)
        return false;
    const std::string folder = route.substr(0, slash + 1);
    for (const auto& file : files_) {
        if (file.first.compare(0, folder.size(), folder) == 0)
            return true;
    }
    return false;
}

bool UpdateFiles::serve(int socket, const std::string& route, const std::atomic<bool>& running) const
{
    File file;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = files_.find(route);
        if (it == files_.end()) {
            if (!under_served_folder(route))
                return false;
            const std::string page = "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1>"
                                     "<p>The requested URL was not found on this server.</p></body></html>\n";
            send_bytes(socket, head(404, "Not Found", "text/html", static_cast<long long>(page.size())) + page);
            return true;
        }
        file = it->second;
    }
    const char* type = "application/octet-stream";
    const long long size = static_cast<long long>(file.bytes.size());
    switch (file.how) {
    case Serve::WithLength:
        send_bytes(socket, head(200, "OK", type, size) + file.bytes);
        break;
    case Serve::NoLength: {
        // Streamed in pieces, as a server that does not know the length sends it.
        if (!send_bytes(socket, head(200, "OK", type, -1)))
            break;
        // The added 1 keeps the step above zero for tiny files and the count at four pieces or
        // fewer: 10 bytes give a step of 3 and go out as 3, 3, 3 and 1.
        const std::size_t piece = file.bytes.size() / 4 + 1;
        for (std::size_t at = 0; at < file.bytes.size() && running; at += piece) {
            if (!send_bytes(socket, file.bytes.substr(at, piece)))
                break;
            // Longer than the client's progress interval, so that it reports while the length is unknown.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        break;
    }
    case Serve::Cut:
        // The header gives the full size, so the client can tell that the body is short: of 5
        // bytes promised, 2 are sent.
        send_bytes(socket, head(200, "OK", type, size) + file.bytes.substr(0, file.bytes.size() / 2));
        break;
    case Serve::Slow: {
        if (!send_bytes(socket, head(200, "OK", type, size)))
            break;
        // At most twenty pieces: 1000 bytes give a step of 51 and 20 pieces, so the pauses add up
        // to about a second. Clearing running ends the loop before the next piece.
        const std::size_t piece = file.bytes.size() / 20 + 1;
        for (std::size_t at = 0; at < file.bytes.size() && running; at += piece) {
            if (!send_bytes(socket, file.bytes.substr(at, piece)))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        break;
    }
    }
    return true;
}

} // namespace testpeers
