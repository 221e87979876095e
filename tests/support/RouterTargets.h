#pragma once
// The router's targets that nobody filled, by name. The one list below binds every member of the targets in
// declaration order: a target added to or removed from MainDispatcher::Targets stops this from compiling, so the
// list cannot fall behind the router.

#include "program/MainDispatcher.h"

#include <string>
#include <utility>
#include <vector>

// Every target after the first ("trace"), in the order the struct declares them.
#define VL_ROUTER_TARGETS_AFTER_TRACE(X)                                                                           \
    X(pipe_log) X(trace_log) X(print_log) X(own_state) X(own_account) X(logging_in) X(friend_login)               \
    X(friend_worker) X(wrap_socket) X(serve_connection) X(close_connection) X(sign_out_offline) X(auto_login)     \
    X(show_window) X(open_printers_folder) X(refresh_printer_page) X(count_print_job) X(count_friend_request)     \
    X(start_print) X(ask_friend_request) X(balloon) X(reload_friend_shares) X(spool_select) X(data_refresh)       \
    X(discussion_flag) X(enter_room) X(update_friend_print_share) X(share_file)
#define VL_ROUTER_BINDING(name) , name
#define VL_ROUTER_ENTRY(name) , std::pair<const char*, bool>(#name, static_cast<bool>(name))

inline std::vector<std::string> empty_router_targets(const MainDispatcher::Targets& targets)
{
    const auto& [trace VL_ROUTER_TARGETS_AFTER_TRACE(VL_ROUTER_BINDING)] = targets;
    const std::pair<const char*, bool> filled[] = {
        std::pair<const char*, bool>("trace", static_cast<bool>(trace))
            VL_ROUTER_TARGETS_AFTER_TRACE(VL_ROUTER_ENTRY)};
    std::vector<std::string> empty;
    for (const auto& [name, is_filled] : filled)
        if (!is_filled)
            empty.emplace_back(name);
    return empty;
}

#undef VL_ROUTER_ENTRY
#undef VL_ROUTER_BINDING
#undef VL_ROUTER_TARGETS_AFTER_TRACE
