#pragma once
// The small question boxes that core services show (no parent, one OK button or OK and Cancel). They go
// through one function so that tests, which have nobody to click, can answer them.

#include <QString>
#include <functional>

struct Prompt {
    QString title;
    QString text;
    // OK and Cancel with Cancel the default; otherwise OK alone.
    bool with_cancel = false;
};

// True when the user chose OK.
bool show_prompt(const Prompt& prompt);

// Tests answer the boxes themselves; an empty function puts the real boxes back.
void set_prompt_responder(std::function<bool(const Prompt&)> responder);
