#pragma once
// Small system services that windows of every subsystem call: wide-text conversion, printer rename and delete
// (through the print service, Printing.h), the count of computers nearby, grey pictures for offline users,
// showing a file in the file manager and bringing a window to the front.

#include <QUrl>
#include <functional>
#include <string>
#include <vector>

class ManageNetObj;
class QImage;
class QPixmap;
class QWidget;

// UTF-16 text (NUL-terminated, or none) in the program's 8-bit code page; empty for none.
std::string wide_to_string(const char16_t* text);

// Linux has no privilege to ask for before changing printers: the print service decides. Always true.
bool enable_load_driver_privilege();
// A printer is named by what people see: the first queue with that description, else the queue of that name.
// True only when the queue was deleted.
bool delete_printer_by_name(const char16_t* name);
// Gives the printer the new name as its description; the queue, its jobs and its key stay. True when done.
bool rename_printer(const char16_t* name, const char16_t* new_name);

// The computers of the network neighbourhood, as the local-network peers seen so far, + 1. Without a manager,
// the main window's.
int list_network_neighbourhood(ManageNetObj* net = nullptr);

// Every pixel keeps its hue, HSL lightness and alpha; its saturation becomes 10 of 255. Both true.
bool grey_out_image(QImage& image);
bool grey_out_pixmap(QPixmap& pixmap);

// Opens the folder that holds the file or folder (a path in the 8-bit code page) with the desktop's file
// manager. A path where nothing exists shows "该文件已不存在" and gives false.
bool show_in_explorer(const std::string& path);
// Tests replace the desktop's handler; an empty function restores it.
void set_folder_opener(std::function<bool(const QUrl&)> opener);

// The desktop's printer settings program and its arguments, the first of the known ones that find (a program's
// name to its path, empty when missing) finds; empty where the desktop has none.
std::vector<std::string> desktop_printer_settings(const std::function<std::string(const std::string&)>& find);

// Restores a minimised window, shows it, raises it and gives it the focus. True.
bool bring_window_to_front(QWidget* window);
