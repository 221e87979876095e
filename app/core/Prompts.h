#pragma once
// The small message boxes that core services show (over the active window, one OK button or OK and Cancel).
// They go through one function so that tests, which have nobody to click, can answer them.

#include "core/WindowPlacement.h"

#include <QString>
#include <functional>

class QWidget;

struct Prompt {
    QString title;
    QString text;
    // OK and Cancel with Cancel the default; otherwise OK alone.
    bool with_cancel = false;
    // The icon: a choice asks (question) unless it is a warning or an error.
    MessageKind kind = MessageKind::Information;
    // The window the box opens over; the active window when none.
    QWidget* owner = nullptr;
};

// True when the user chose OK.
bool show_prompt(const Prompt& prompt);

// Tests answer the boxes themselves; an empty function puts the real boxes back.
void set_prompt_responder(std::function<bool(const Prompt&)> responder);
