/*
 * Sends a file or address as text to a launch on another thread and, if that is refused, shows a
 * warning worded for a file or for an address.
 */
#include "toolkit/DesktopOpen.h"

#include "core/Prompts.h"
#include "core/facade/ReceivedFiles.h"
#include "core/facade/SystemServices.h"

#include <QPointer>
#include <QWidget>

void open_with_desktop(const QUrl& target, QWidget* owner)
{
    // The refusal can arrive after the owner is deleted; the QPointer then reads null instead of
    // dangling.
    QPointer<QWidget> over(owner);
    const QString text = target.isLocalFile() ? target.toLocalFile() : target.toString();
    shell_execute_in_thread(text.left(1024).toStdU16String(), u"open", [over](const QUrl& url) {
        Prompt prompt;
        prompt.title = QStringLiteral("提示");
        prompt.text = cannot_open_message(url);
        prompt.kind = MessageKind::Warning;
        prompt.owner = over.data();
        show_prompt(prompt);
    });
}

void open_file_with_desktop(const QString& path, QWidget* owner)
{
    open_with_desktop(QUrl::fromLocalFile(path), owner);
}

QString cannot_open_message(const QUrl& target)
{
    if (target.isLocalFile())
        return ReceivedFiles::cannot_open_text(target.toLocalFile());
    return QStringLiteral("系统中没有可以打开网址的浏览器。请在浏览器中打开：\n%1").arg(target.toString());
}
