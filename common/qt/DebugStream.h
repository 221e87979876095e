#pragma once
// The trace stream most Chinese trace messages pass through. A new stream is disabled and nothing enables it,
// so it prints nothing; it exists so traces can be switched on in one place when debugging.

#include <QString>
#include <string>

class DebugStream {
public:
    explicit DebugStream(int level = 0) : level_(level) {}

    DebugStream write_string(const std::string& text) const;
    DebugStream write_qstring(const QString& text) const;
    DebugStream write_text(const char* text) const;
    DebugStream write_chars(const char* text) const;
    DebugStream write_int(int value) const;
    DebugStream end_line() const;

    DebugStream operator<<(const std::string& text) const { return write_string(text); }
    DebugStream operator<<(const QString& text) const { return write_qstring(text); }
    DebugStream operator<<(const char* text) const { return write_text(text); }
    DebugStream operator<<(int value) const { return write_int(value); }

    bool enabled() const { return enabled_; }
    int level() const { return level_; }

private:
    bool enabled_ = false;
    int level_;
};
