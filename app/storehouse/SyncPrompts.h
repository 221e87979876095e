#pragma once
// The boxes and the folder chooser of the store-house pages. Every box is titled "同步提示", has one OK button
// and opens over the window that shows it. Tests, with nobody to click, answer both through hooks.

#include <QFileDialog>
#include <QString>
#include <functional>

class QWidget;

namespace sync_prompt {

void notice(QWidget* parent, const QString& text);
// The chosen folder, or empty when the user chose none. The chooser opens over the parent's window, at start,
// or with an empty start where the user last chose a folder (else the home).
QString choose_folder(QWidget* parent, const QString& caption, const QString& start, QFileDialog::Options options);
// Where a chooser with an empty start opens.
QString start_folder();

using NoticeHook = std::function<void(QWidget*, const QString&)>;
using FolderHook = std::function<QString(QWidget*, const QString&)>;
// Null hooks restore the real boxes.
void set_hooks(NoticeHook notice, FolderHook folder);

} // namespace sync_prompt
