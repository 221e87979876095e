#pragma once
// The machine identity under which a client instance signs in: the base text (local machine text and the
// account's e-mail without at signs and full stops) plus one character that tells this account's instances apart.

#include <string>

namespace vlcont {

std::string base_text(const std::string& local_machine, const std::string& email);

struct MachineChoice {
    std::string identity;
    int others = 0;      // other listed machines of the base's kind (with or without '?')
    bool listed = false; // this machine was listed already
};

// Chooses from the machine list "status#entry,...#entry,...#"; the first and last pieces are not entries.
MachineChoice choose_machine_id(const std::string& base, const std::string& machine_list);

} // namespace vlcont
