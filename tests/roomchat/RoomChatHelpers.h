/*
 * Gives a test a whole room client whose surroundings can be read afterwards: its trace lines, the
 * lines it shows and its page reloads are all kept in the member. The constructor first builds the
 * registry on services that point back at the member, then fills an environment with pointers to
 * the sink and the registry and makes the client from it. The registry reaches the client through
 * the member at call time. The trace lines and the recorded reloads each have a mutex of their
 * own.
 */
#pragma once
// Room clients for tests: each with its own identity, recording sink, registry and trace.

#include "messaging/rooms/ChatRoomClient.h"
#include "messaging/rooms/RoomLineSink.h"
#include "sharing/shares/ShareRoomRegistry.h"
#include "../support/WaitUntil.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class Traces {
public:
    void add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
    }
    // Returns a copy, so a caller can walk the lines without the lock while others are added.
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Counts lines, not occurrences: a line holding part twice adds one.
    int count(const std::string& part)
    {
        int n = 0;
        for (const auto& line : lines())
            n += line.find(part) != std::string::npos;
        return n;
    }
    // The lines holding part, in order.
    std::vector<std::string> with(const std::string& part)
    {
        std::vector<std::string> out;
        for (const auto& line : lines())
            if (line.find(part) != std::string::npos)
                out.push_back(line);
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

struct RoomMember {
    Traces traces;
    RecordingRoomLineSink sink;
    std::vector<std::pair<int, int>> reloads;
    std::mutex reload_mutex;
    ShareRoomRegistry registry;
    // Declared last and so destroyed first: this reference goes while the sink, registry and
    // traces the client was given still exist.
    std::shared_ptr<ChatRoomClient> client;

    RoomMember(const std::string& account, const std::string& instance_id, const std::string& endpoint,
               std::vector<int> ports = {})
        : registry(registry_services(this))
    {
        ChatRoomClient::Environment environment;
        environment.account = account;
        environment.instance_id = instance_id;
        environment.endpoint = ChatRoomEndpoint::parse(endpoint);
        // An empty list keeps the ports that came out of the endpoint text; a non-empty one
        // replaces them.
        if (!ports.empty())
            environment.endpoint.ports = ports;
        environment.trace = [this](const std::string& line) { traces.add(line); };
        // A loaded machine may keep the server busy past the product's 3 s.
        environment.reply_wait_ms = 15000;
        environment.lines = &sink;
        environment.registry = &registry;
        client = std::make_shared<ChatRoomClient>(environment);
    }

    static ShareRoomRegistry::Services registry_services(RoomMember* self)
    {
        ShareRoomRegistry::Services services;
        services.reload_page = [self](ShareRoomRegistry::Page page, int code) {
            std::lock_guard<std::mutex> lock(self->reload_mutex);
            self->reloads.emplace_back(page, code);
        };
        // Reads the member when called: the registry is built before the client, so a pointer
        // copied here would be null.
        services.room_client = [self] { return self->client; };
        services.trace = [self](const std::string& line) { self->traces.add(line); };
        return services;
    }

    void add_friend_share(const std::string& room, int flag, const std::string& owner = "owner@x.com")
    {
        NetShareFile share(room);
        share.set_discussion_flag(flag);
        share.set_owner_email(owner);
        share.set_share_id("share-" + room);
        registry.lock_shares();
        registry.share_list().push_back(share);
        registry.unlock_shares();
    }

    // The local share is both question and answer: it goes in with just its room key and comes
    // back as the entry found. -1 tells an unknown room from one with no messages.
    int message_count(const std::string& room)
    {
        NetShareFile share(room);
        return registry.find_share_by_room(share) ? share.comment_count() : -1;
    }
};
