#pragma once
// The one percent-encoding of texts that travel inside separated arguments (DKprinter's "#"/":" command line,
// the virtual printer's device URI): every byte outside [A-Za-z0-9._~-] becomes "%XX", so no field can hold a
// separator of another.

#include <string>

// Every byte outside [A-Za-z0-9._~-] as "%XX" (upper-case hex).
std::string percent_encode(const std::string& text);
// "%XX" sequences back into bytes; false for a "%" without two hex digits.
bool percent_decode(const std::string& text, std::string& out);
