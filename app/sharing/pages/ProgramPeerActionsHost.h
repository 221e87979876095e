#pragma once
// The program's host of the friend actions (PeerActions): the main window's network manager, its floating
// transfer window for downloads and uploads, and the chat-window manager.

#include "core/PeerActions.h"

#include <memory>

std::shared_ptr<PeerActionsHost> make_program_peer_actions_host();
