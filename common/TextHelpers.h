#pragma once
// Small stateless text operations shared by the whole program: bounded copies into fixed buffers,
// decimal conversions and client-instance id readers.

#include <cstddef>
#include <string>
#include <vector>

// Size of every block exchanged with a peer or handed to VL_cont: 1024 bytes of text and a NUL.
constexpr std::size_t kBlockSize = 1025;

// Empties dest, then copies at most size - 1 bytes of src and terminates. Returns the full length of src
// (not the number copied), or -10 for a null source. Never writes past dest[size - 1].
int bounded_append(char* dest, const char* src, std::size_t size);

std::string int_to_string(int value);

// atoi rules on at most the first 1024 bytes: leading blanks, optional sign, digits; anything else ends it.
int string_to_int(const std::string& text);

// Removes every occurrence of c from the NUL-terminated buffer in place; returns how many were removed.
int remove_char(char c, char* buffer);

// The machine key of a client-instance id ("@C++3381|<key><letter>"): the piece after the first "|",
// without its last character.
std::string second_bar_field(const std::string& text);

// The number after "@C++" in the part before the first "|"; 0 when there is none.
int instance_version(const std::string& text);

// True when one of the first 1024 bytes (before a NUL) is "?".
bool has_question_mark(const std::string& text);
