#pragma once
// Who is at the other end of a VL_cont connection (its DLL_Cont_peer export): the peer's address, and for a
// connection that the call server paired, the caller's account and machine id as the pairing named them.

#include "core/facade/PeerConnection.h"

class DynamicLibrary;

// Empty (address unknown, not paired) when the export is missing, the handle unknown or the connection closed.
PeerIdentity cont_peer(const DynamicLibrary& module, void* connection);
