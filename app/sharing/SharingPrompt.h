#pragma once
// The message and question boxes of the file pages: titled "提示", over the active window. Tests replace them,
// since a modal box would wait for a person.

#include "core/WindowPlacement.h"

#include <QString>
#include <functional>

namespace sharing_prompt {

// A message with one OK button; most tell what cannot be done (a warning), failures are errors.
void inform(const QString& text, MessageKind kind = MessageKind::Warning);
// A question with OK and No, No by default; true for OK.
bool ask(const QString& text);

using InformHook = std::function<void(const QString&)>;
using AskHook = std::function<bool(const QString&)>;
// Null hooks restore the boxes.
void set_hooks(InformHook inform, AskHook ask);

} // namespace sharing_prompt
