#pragma once
// Update packages and their signatures as the web API serves them to the updater: plain GETs of a file by its
// route, answered with or without a Content-Length, slowly, or cut short; an unknown route under a served
// folder gets an HTML 404 page.

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace testpeers {

class UpdateFiles {
public:
    enum class Serve {
        WithLength,  // Content-Length, then the bytes
        NoLength,    // no length: the bytes in a few pieces, then the connection closes
        Slow,        // Content-Length, then the bytes in small pieces with pauses between them
        Cut,         // Content-Length of the whole file, half of the bytes, then the connection closes
    };

    // route: the path without leading "/", e.g. "update/Varbolinte_3.3.9.0.zip".
    void put(const std::string& route, std::string bytes, Serve how = Serve::WithLength);
    void remove(const std::string& route);
    // Reads the seed's "web"."updates": {route: file relative to the seed file's folder}; a file "<name>.sig"
    // beside one is served at "<route>.sig" too.
    bool load_seed(const std::string& seed_path, std::string* error);

    // Serves a GET of a route it knows, or a 404 page for an unknown route under one of its folders, on the
    // connection; true when it answered (the connection is then to be closed).
    bool serve(int socket, const std::string& route, const std::atomic<bool>& running) const;

private:
    struct File {
        std::string bytes;
        Serve how = Serve::WithLength;
    };
    bool under_served_folder(const std::string& route) const;

    mutable std::mutex mutex_;
    std::map<std::string, File> files_;
};

} // namespace testpeers
