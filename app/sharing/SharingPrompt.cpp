/*
 * Tells the user something or asks an OK/No question, through a message box over the active window
 * unless a replacement function is set. The two replacements are single objects for the whole
 * program, and no lock guards them.
 */
#include "sharing/SharingPrompt.h"

#include <QApplication>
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

void inform(const QString& text, MessageKind kind)
{
    if (inform_hook()) {
        inform_hook()(text);
        return;
    }
    show_message_box(QApplication::activeWindow(), kind, QStringLiteral("提示"), text);
}

bool ask(const QString& text)
{
    if (ask_hook())
        return ask_hook()(text);
    return show_message_box(QApplication::activeWindow(), MessageKind::Question, QStringLiteral("提示"), text,
                            QMessageBox::Ok | QMessageBox::No, QMessageBox::No) == QMessageBox::Ok;
}

void set_hooks(InformHook inform, AskHook ask)
{
    // An empty function tests false in inform() and ask(), which is how null brings the boxes
    // back.
    inform_hook() = std::move(inform);
    ask_hook() = std::move(ask);
}

} // namespace sharing_prompt
