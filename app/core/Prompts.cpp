/*
 * Answers a prompt through the installed responder if there is one, otherwise with a real message
 * box, and reduces the reply to whether OK was chosen.
 */
#include "core/Prompts.h"

#include <QApplication>
#include <QMessageBox>

namespace {

// A function-local static is built at first use, so it is ready however early a caller comes.
std::function<bool(const Prompt&)>& responder()
{
    static std::function<bool(const Prompt&)> answer;
    return answer;
}

} // namespace

bool show_prompt(const Prompt& prompt)
{
    if (responder())
        return responder()(prompt);
    const QMessageBox::StandardButtons buttons =
        prompt.with_cancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::StandardButtons(QMessageBox::Ok);
    const QMessageBox::StandardButton fallback = prompt.with_cancel ? QMessageBox::Cancel : QMessageBox::Ok;
    // Only the plain information icon turns into a question mark; a warning with Cancel stays a
    // warning.
    const MessageKind kind =
        prompt.with_cancel && prompt.kind == MessageKind::Information ? MessageKind::Question : prompt.kind;
    QWidget* owner = prompt.owner != nullptr ? prompt.owner : QApplication::activeWindow();
    return show_message_box(owner, kind, prompt.title, prompt.text, buttons, fallback) == QMessageBox::Ok;
}

void set_prompt_responder(std::function<bool(const Prompt&)> answer)
{
    responder() = std::move(answer);
}
