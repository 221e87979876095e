#pragma once
// The steps of start-up that are more than a call: the single-instance rule, the watchdog, the style sheet,
// the translation and the application font.

#include <QString>
#include <QStringList>
#include <functional>
#include <string>

class QApplication;
class QTranslator;

// True when one of the arguments (the program path included) is exactly "/autoStart".
bool has_autostart_argument(const QStringList& arguments);

// 0 when this copy may run; 1 when another copy or the store-house edition runs (after the message box,
// unless started by autostart).
int single_instance_exit_code(bool autostart);

// Starts application_folder + "Varbolinte_Watch_start" unless a process of that name runs; true when it was
// started. start stands in for start_detached (tests).
bool start_watchdog(const std::function<bool(const std::string& path)>& start = {});

// Reads ":/css/dk_listview.qss" (8-bit code page) and makes it the application's style sheet; empty when missing.
void load_style_sheet(QApplication& app);

// Loads ":qt_zh_CN" and installs the translator whether or not the load succeeded.
void install_translation(QApplication& app, QTranslator& translator);

// Files and folders get the widget style's pictures where the desktop has no icon theme.
void use_style_pictures(QApplication& app);

// The program's font (core/ProgramFont.h) at 12 pixels, with the system's family among its fallbacks.
void apply_message_font(QApplication& app);
// The system's message font family as traced, "宋体" when it names none.
QString message_font_family(const QString& system_family);
