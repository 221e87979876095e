#pragma once
// VL_cont's callbacks, with the library's signatures. They run on the library's threads: an accepted connection
// goes to the peer engine the program set (closed when there is none), the transfer reports go to the installed
// TransferReports. No window is reached from here; what a window shows of them comes through what the main
// window installed.

#include "core/facade/ContBinding.h"

#include <cstdint>

class ClientAction;

class ContCallbacks {
public:
    // The engine that serves accepted connections; null: they are closed.
    static void set_accepting_engine(ClientAction* engine);
    // Sets none when engine is the one set. Returns once no accept still runs in it.
    static void clear_accepting_engine(const ClientAction* engine);

    static int on_accept(VL_ContHandle connection, const char* request);
    static void on_transfer_result(int status, int job_type, const char* text5, const char* text6,
                                   const char* display_name, const char* job_key, int extra);
    static void on_file_received(const char* job_key);
    static void on_transfer_progress(const char* job_key, std::int64_t total, const char* speed, int percent);
    static void on_link_state(const char* job_key, int code);
};
