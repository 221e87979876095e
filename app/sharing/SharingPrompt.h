#pragma once
// The message and question boxes of the file pages: titled "提示", without parent. Tests replace them, since a
// modal box would wait for a person.

#include <QString>
#include <functional>

namespace sharing_prompt {

// A message with one OK button.
void inform(const QString& text);
// A question with OK and No, No by default; true for OK.
bool ask(const QString& text);

using InformHook = std::function<void(const QString&)>;
using AskHook = std::function<bool(const QString&)>;
// Null hooks restore the boxes.
void set_hooks(InformHook inform, AskHook ask);

} // namespace sharing_prompt
