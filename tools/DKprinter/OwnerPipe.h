#pragma once
// The main program's pipe, seen from outside it: the per-user local socket its pipe server listens on. A
// message is written once, without a NUL, and the connection closed; every wait has a bound, and with no
// server nothing is sent.

#include "PipePath.h"

#include <string>
#include <sys/types.h>

// The pipe of the running user: $XDG_RUNTIME_DIR/DuvrekPipe when that folder is the user's alone, else
// $HOME/DuvrekData/DuvrekPipe (as the main program makes it).
std::string own_pipe_path();
// The pipe of another user, found without that user's environment: /run/user/<uid>/DuvrekPipe when that
// folder exists and is the user's alone, else <home>/DuvrekData/DuvrekPipe.
std::string owner_pipe_path(uid_t uid, const std::string& home);

// True only when every byte was written within timeout_ms; false at once when nobody listens.
bool send_pipe_message(const std::string& path, const std::string& bytes, int timeout_ms);
