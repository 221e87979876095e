#pragma once
// The room chat and the share lists as the program wires them: the signed-in identity of the network manager,
// the configured chat-room server and the call server's share calls. What has to reach a window (room lines for
// the discussion windows, a line the server did not take, a share page to reload) goes through hooks the window
// side installs; without them, as in a program without windows, it goes nowhere.

#include "core/records/dk_Chitchat_MSG.h"

#include <functional>

class RoomLineSink;

struct RoomWindowHooks {
    // Where room lines go: the discussion windows.
    std::function<RoomLineSink*()> lines;
    // A discussion line the chat-room server did not acknowledge.
    std::function<void(const dk_Chitchat_MSG&)> line_failed;
    // The friends' (0) or own (1) shares page reloads with the code.
    std::function<void(int page, int code)> reload_share_page;

    // Before the first sign-in; any thread may read them afterwards.
    static void install(RoomWindowHooks hooks);
    static RoomWindowHooks installed();
    // Any thread: the installed hook reloads that shares page; nothing without one.
    static void reload_page(int page, int code);
};
