#pragma once
// Fills the fake call server's state from a JSON seed file (see demo-seed.json for the form).

#include "CallServerState.h"

#include <string>

namespace testpeers {

bool load_seed(const std::string& path, CallServerState& state, std::string* error);

} // namespace testpeers
