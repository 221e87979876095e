#include "sharing/SharingPrompt.h"

#include <QMessageBox>

namespace sharing_prompt {
namespace {

InformHook& inform_hook()
{
    static InformHook hook;
    return hook;
}

AskHook& ask_hook()
{
    static AskHook hook;
    return hook;
}

} // namespace

void inform(const QString& text)
{
    if (inform_hook()) {
        inform_hook()(text);
        return;
    }
    QMessageBox box(QMessageBox::Question, QStringLiteral("提示"), text, QMessageBox::Ok);
    box.exec();
}

bool ask(const QString& text)
{
    if (ask_hook())
        return ask_hook()(text);
    QMessageBox box(QMessageBox::Question, QStringLiteral("提示"), text, QMessageBox::Ok | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Ok;
}

void set_hooks(InformHook inform, AskHook ask)
{
    inform_hook() = std::move(inform);
    ask_hook() = std::move(ask);
}

} // namespace sharing_prompt
