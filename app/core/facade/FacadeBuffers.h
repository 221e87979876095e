#pragma once
// The buffers every facade call hands to VL_cont: each text argument in a zero-filled 1025-byte buffer of its
// own (at most 1024 bytes and a NUL reach the library), replies in a zero-filled 65535-byte buffer with a length
// set to 0. They live on the calling thread's stack.

#include "TextHelpers.h"

#include <cstddef>
#include <cstring>
#include <string>

constexpr std::size_t kReplySize = 65535;

class ArgumentText {
public:
    enum Conversion { AsIs, ToWire };

    explicit ArgumentText(const std::string& text, Conversion conversion = AsIs);
    explicit ArgumentText(const char* text, Conversion conversion = AsIs);

    const char* c_str() const { return text_; }
    char* data() { return text_; }
    // False when the text was cut or could not be converted.
    bool whole() const { return whole_; }

private:
    void fill(const char* text, Conversion conversion);

    char text_[kBlockSize] = {};
    bool whole_ = true;
};

struct ReplyBuffer {
    char text[kReplySize];
    int length;

    ReplyBuffer() { clear(); }
    void clear()
    {
        std::memset(text, 0, sizeof text);
        length = 0;
    }
};
