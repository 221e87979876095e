#pragma once
// Qt's own file dialogs as the program shows them: dates and sizes in Chinese whatever the system's locale
// (Qt formats them with the system's, "C" on many machines), columns wide enough for them, and a dialog that
// opens over its window in the last folder used or the home.

#include <QDateTime>
#include <QString>

class QApplication;
class QFileDialog;
class QWidget;

// "512 字节", "2.0 KB", "1.5 MB", "3.2 GB": as a Chinese desktop shows file sizes.
QString chinese_file_size(qint64 bytes);
// "2026/12/13 08:36".
QString chinese_file_time(const QDateTime& time);

// Gives the dialog's lists Chinese sizes and dates, and room for them. Once per dialog; nothing for a dialog
// of the desktop's own.
void make_file_dialog_chinese(QFileDialog* dialog);

// Every Qt file dialog shown from now on, the static QFileDialog functions' too, is made Chinese as it shows.
void install_chinese_file_dialogs(QApplication& app);

// An existing file chosen in Qt's own dialog over parent's window, starting in start, else the folder of the
// last file chosen, else the home; empty when cancelled. filter as QFileDialog takes it ("图片 (*.png *.jpg)").
QString choose_existing_file(QWidget* parent, const QString& caption, const QString& start, const QString& filter);
