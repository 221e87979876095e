#include "UpdateContext.h"

#include "UpdateFolders.h"
#include "UpdateSignature.h"
#include "UpdaterTrace.h"

#include "DynamicLibrary.h"
#include "ProcessCounter.h"
#include "ProgramLauncher.h"
#include "ProgramPaths.h"
#include "ZLibWrapLib.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include <sys/stat.h>

namespace {

bool launch_program(const QString& path, const QStringList& arguments)
{
    const QFileInfo file(path);
    // Only a regular executable file can really start.
    if (!file.isFile() || !file.isExecutable())
        return false;
    std::vector<std::string> words;
    for (const QString& argument : arguments)
        words.push_back(argument.toStdString());
    return start_detached(QFile::encodeName(path).toStdString(), words);
}

bool unpack_with_library(const QString& program_folder, const QString& archive, const QString& folder)
{
    static const DynamicLibrary library = DynamicLibrary::load(program_folder.toStdString(), "ZLibWrapLib.dll");
    const auto extract = reinterpret_cast<ZipExtractFunction>(library.symbol("ZWZipExtract"));
    if (!extract) {
        trace(QStringLiteral("找不到解压库: ") + QString::fromStdString(library.error()));
        return false;
    }
    const int result = extract(reinterpret_cast<const char16_t*>(archive.utf16()),
                               reinterpret_cast<const char16_t*>(folder.utf16()));
    trace(QString::number(result));
    return result != 0;
}

void ask_in_box(const QString& text, bool warning)
{
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Question, QStringLiteral("更新提示"), text);
    box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    box.exec();
}

} // namespace

UpdateContext UpdateContext::system()
{
    UpdateContext context;
    context.program_folder = QString::fromStdString(::program_folder());
    const QString data_folder = QString::fromStdString(home_folder()) + QStringLiteral("/DuvrekData");
    context.download_folder = data_folder + QStringLiteral("/Update");
    context.public_key = built_in_update_key();
    context.count_processes = [](const QString& name) {
        return ProcessCounter(ProcessCounter::linux_name(name.toStdString())).count();
    };
    context.ask = ask_in_box;
    context.can_write_folder = folder_writable;
    context.launch = launch_program;
    const QString folder = context.program_folder;
    context.unpack = [folder](const QString& archive, const QString& target) {
        return unpack_with_library(folder, archive, target);
    };
    return context;
}
