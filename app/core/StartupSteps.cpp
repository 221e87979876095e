/*
 * Provides the separate steps of program start. The instance check and the watchdog work by
 * counting processes by name, while the others set up the QApplication they are given: style
 * sheet, translation, icons and font. The steps keep no state between them; the icon step leaves a
 * callback in FileIconCache that runs later.
 */
#include "core/StartupSteps.h"

#include "ProcessCounter.h"
#include "ProgramLauncher.h"
#include "ProgramNames.h"
#include "core/localfiles/FileIconCache.h"
#include "qt/DebugStream.h"
#include "qt/GbkCodec.h"
#include "qt/ProgramFolders.h"
#include "core/ProgramFont.h"
#include "core/WindowPlacement.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QMessageBox>
#include <QStyle>
#include <QTextCodec>
#include <QTranslator>

namespace {

void show_refusal(const QString& text)
{
    show_message_box(nullptr, MessageKind::Information, QStringLiteral("提示"), text);
}

} // namespace

// The match is exact, so "/autostart" or an argument that merely contains the text does not count.
bool has_autostart_argument(const QStringList& arguments)
{
    return arguments.contains(QStringLiteral("/autoStart"), Qt::CaseSensitive);
}

int single_instance_exit_code(bool autostart)
{
    const QString running = QStringLiteral("Varbolinte已经启动，你可以在桌面右下脚找到Varbolinte图标。");
    // The two spellings differ only in case and are counted apart; a running copy counts itself once.
    if (ProcessCounter(program_names::kMainProgram).count() >= 2
        || ProcessCounter(program_names::kMainProgramOtherCase).count() >= 2) {
        // Autostart only silences the box; the exit code is 1 either way.
        if (!autostart)
            show_refusal(running);
        return 1;
    }
    // One process is enough here, since this program does not count itself under the store-house
    // name.
    if (ProcessCounter(program_names::kStoreHouseEdition).count() >= 1) {
        if (!autostart)
            show_refusal(QStringLiteral("Varbolinte仓库版已经启动，不能再同时运行Varbolinte客户端。"));
        return 1;
    }
    return 0;
}

// False means either that a watchdog already runs or that the start failed; the result does not
// tell the two apart.
bool start_watchdog(const std::function<bool(const std::string& path)>& start)
{
    if (ProcessCounter(program_names::kWatchdog).count() != 0)
        return false;
    const QString name = QString::fromStdString(ProcessCounter::linux_name(program_names::kWatchdog));
    const QString path = (application_folder + name).left(1024);
    // The path is encoded as the file system expects it, so folder names outside ASCII still work.
    const std::string file = QFile::encodeName(path).toStdString();
    return start ? start(file) : start_detached(file);
}

void load_style_sheet(QApplication& app)
{
    QFile file(QStringLiteral(":/css/dk_listview.qss"));
    QString sheet;
    if (file.open(QIODevice::ReadOnly)) {
        sheet = gbk_codec()->toUnicode(file.readAll());
        file.close();
    }
    // Set even when the file could not be opened; the empty text then clears any earlier style
    // sheet.
    app.setStyleSheet(sheet);
}

void install_translation(QApplication& app, QTranslator& translator)
{
    translator.load(QStringLiteral(":qt_zh_CN"), QStringLiteral("."));
    // The application does not take ownership, so the caller must keep the translator alive for as
    // long as its texts are needed.
    app.installTranslator(&translator);
}

// Blanks are trimmed and collapsed first, so a name made only of spaces also gives the fallback.
QString message_font_family(const QString& system_family)
{
    const QString family = system_family.simplified();
    return family.isEmpty() ? QStringLiteral("宋体") : family;
}

void use_style_pictures(QApplication&)
{
    // The style is asked at each fetch: a style sheet or a new style replaces the object.
    FileIconCache::set_style_pictures([](int kind) {
        // Every kind other than kFile gets the folder picture.
        const QIcon icon = QApplication::style()->standardIcon(kind == FileIconCache::kFile ? QStyle::SP_FileIcon
                                                                                           : QStyle::SP_DirIcon);
        return icon.pixmap(FileIconCache::kIconSize, FileIconCache::kIconSize);
    });
}

void apply_message_font(QApplication& app)
{
    const QString system_family = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    DebugStream(0) << (system_family.isEmpty() ? "字体获取失败：" : "字体获取成功：");
    // This name is only traced. The font below gets the system's own answer, so the fallback name
    // never enters the family list when the system names none.
    const QString family = message_font_family(system_family);
    DebugStream(0) << "系统默认字体是：" << family;
    // The program's family list first, the desktop's family among its fallbacks.
    app.setFont(program_font(12, system_family));
}
