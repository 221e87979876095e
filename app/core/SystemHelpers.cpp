/*
 * Carries small requests from windows to the print service, the desktop and Qt's image and window
 * classes. Wide text becomes UTF-8 before the print service sees it, and paths in the 8-bit code
 * page become UTF-8 before Qt does. The printer calls first turn the shown name into a queue name
 * and then act on that queue. The pixmap version of the grey function goes through an image and
 * back. Between calls the folder opener is the one setting that can change, read by
 * show_in_explorer and replaced by set_folder_opener without a lock.
 */
#include "core/SystemHelpers.h"

#include "CodePage.h"
#include "Printing.h"
#include "TextHelpers.h"
#include "core/ProgramShell.h"
#include "core/Prompts.h"
#include "core/network/ManageNetObj.h"
#include "qt/LocalCodePage.h"

#include <QColor>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <vector>

namespace {

// On Qt's scale of 0 to 255, so about 4 percent; the search in grey_out_image starts here and
// counts down.
constexpr int kGreySaturation = 10;

// Null becomes an empty string, because building a std::u16string from a null pointer is
// undefined.
std::u16string wide_text(const char16_t* text)
{
    if (text == nullptr)
        return {};
    std::u16string out(text);
    return out;
}

std::function<bool(const QUrl&)>& folder_opener()
{
    // Built on first use, so it is ready even when another file's static initialisation sets it.
    // Empty means the desktop's own handler.
    static std::function<bool(const QUrl&)> opener;
    return opener;
}

} // namespace

std::string wide_to_string(const char16_t* text)
{
    if (text == nullptr)
        return {};
    return utf8_to_local(wide_to_utf8(wide_text(text)));
}

bool enable_load_driver_privilege()
{
    return true;
}

bool delete_printer_by_name(const char16_t* name)
{
    enable_load_driver_privilege();
    Printing& service = printing();
    const std::string queue = service.find_by_shown_name(wide_to_utf8(wide_text(name)));
    // An empty queue name means no printer was found under that name; the short circuit then keeps
    // delete_printer from being called.
    return !queue.empty() && service.delete_printer(queue);
}

bool rename_printer(const char16_t* name, const char16_t* new_name)
{
    enable_load_driver_privilege();
    const std::string shown = wide_to_utf8(wide_text(new_name));
    if (shown.empty())
        return false;
    Printing& service = printing();
    const std::string queue = service.find_by_shown_name(wide_to_utf8(wide_text(name)));
    return !queue.empty() && service.set_description(queue, shown);
}

int list_network_neighbourhood(ManageNetObj* net)
{
    if (net == nullptr) {
        ProgramShell* shell = ProgramShell::current();
        net = shell != nullptr ? shell->network() : nullptr;
    }
    if (net == nullptr)
        return 1;
    // The list is only measured under the lock, and no reference to it is kept after the unlock.
    // Three peers give 4.
    net->lock_friend_list();
    const int seen = static_cast<int>(net->lan_user_list().size());
    net->unlock_friend_list();
    return seen + 1;
}

bool grey_out_image(QImage& image)
{
    if (image.isNull())
        return true;
    // The loop reads each scan line as QRgb values, which needs 32 bits per pixel and colours not
    // multiplied by alpha. The caller's image may therefore have another format afterwards.
    if (image.format() != QImage::Format_ARGB32 && image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    // The grey of a pixel depends only on its hue and lightness: one table entry per pair. Each entry is the
    // colour of saturation 10 whose 8-bit channels still measure at most 10 (rounding may add a little).
    std::vector<QRgb> table(360 * 256, 0);
    std::vector<bool> known(360 * 256, false);
    for (int y = 0; y < image.height(); ++y) {
        // On a non-const image scanLine() first detaches the data, so copies that shared it keep
        // their colours.
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = QColor::fromRgba(row[x]);
            const int hue = colour.hslHue();
            const int lightness = colour.lightness();
            // Qt gives hue -1 for a pixel without colour, which would make a negative index; such
            // a pixel takes this neutral grey.
            QRgb grey = qRgb(lightness, lightness, lightness);
            if (hue >= 0) {
                // Hue is 0 to 359 and lightness 0 to 255, so the index stays below 92160: hue 120
                // with lightness 128 gives 120 * 256 + 128 = 30848.
                const std::size_t index = static_cast<std::size_t>(hue) * 256 + static_cast<std::size_t>(lightness);
                if (!known[index]) {
                    QColor candidate;
                    for (int saturation = kGreySaturation; saturation >= 0; --saturation) {
                        candidate.setHsl(hue, saturation, lightness);
                        // Measured again from the rounded 8-bit channels. Saturation 0 gives equal
                        // channels and passes, so the search ends there at the latest.
                        if (QColor(candidate.rgb()).hslSaturation() <= kGreySaturation)
                            break;
                    }
                    table[index] = candidate.rgb();
                    known[index] = true;
                }
                grey = table[index];
            }
            // Table colours are opaque, so their alpha byte is cut off and the pixel's own put
            // back: alpha 128 stays 128.
            row[x] = (grey & 0x00FFFFFFu) | (static_cast<QRgb>(colour.alpha()) << 24);
        }
    }
    return true;
}

bool grey_out_pixmap(QPixmap& pixmap)
{
    QImage image = pixmap.toImage();
    grey_out_image(image);
    pixmap = QPixmap::fromImage(image);
    return true;
}

bool show_in_explorer(const std::string& path)
{
    const QFileInfo item(QString::fromStdString(local_to_utf8(path)));
    if (path.empty() || !item.exists()) {
        show_prompt({QStringLiteral("提示"), QStringLiteral("该文件已不存在"), false, MessageKind::Warning});
        return false;
    }
    // The file manager opens the folder that holds the item (selecting it is up to each desktop).
    const QUrl folder = QUrl::fromLocalFile(item.absoluteDir().absolutePath());
    if (folder_opener())
        return folder_opener()(folder);
    return QDesktopServices::openUrl(folder);
}

void set_folder_opener(std::function<bool(const QUrl&)> opener)
{
    folder_opener() = std::move(opener);
}

bool bring_window_to_front(QWidget* window)
{
    if (window == nullptr)
        return true;
    // show() would leave a minimised window minimised. showNormal() restores it, and also ends a
    // maximised state.
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
    return true;
}

std::vector<std::string> desktop_printer_settings(const std::function<std::string(const std::string&)>& find)
{
    static const std::vector<std::vector<std::string>> known = {
        {"system-config-printer"},
        {"gnome-control-center", "printers"},
        {"kcmshell6", "kcm_printer_manager"},
        {"kcmshell5", "kcm_printer_manager"},
    };
    // Copied by value, because the shared list must keep its program names while the first word of
    // the result becomes the path found. The arguments after it stay as they are.
    for (std::vector<std::string> command : known) {
        const std::string path = find(command.front());
        if (path.empty())
            continue;
        command.front() = path;
        return command;
    }
    return {};
}
