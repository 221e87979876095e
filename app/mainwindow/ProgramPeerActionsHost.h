#pragma once
// The program's host of the friend actions (PeerActions): the program shell's network manager, its transfer
// start for downloads and uploads, and the chat-window manager.

#include "core/PeerActions.h"

#include <memory>

std::shared_ptr<PeerActionsHost> make_program_peer_actions_host();
