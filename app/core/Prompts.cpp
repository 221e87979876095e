#include "core/Prompts.h"

#include <QMessageBox>

namespace {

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
    return QMessageBox::question(nullptr, prompt.title, prompt.text, buttons, fallback) == QMessageBox::Ok;
}

void set_prompt_responder(std::function<bool(const Prompt&)> answer)
{
    responder() = std::move(answer);
}
