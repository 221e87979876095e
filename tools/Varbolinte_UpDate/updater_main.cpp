/*
 * Runs the incremental step and, when it does not succeed, the full installer, each waited for in
 * its own event loop. A bad argument, a second updater or a missing key ends the run with 1 before
 * any download. Once the steps have begun the exit code is 0, and the traces tell how they ended.
 */
#include "updater_main.h"

#include "UpdateSignature.h"
#include "UpdaterText.h"
#include "UpdaterTrace.h"
#include "VL_Install.h"
#include "VL_Updata.h"

#include <QEventLoop>
#include <QGuiApplication>

int updater_main(const QStringList& words, const UpdateContext& context)
{
    // The first word is the program's own name, so the argument is the second.
    if (words.size() < 2) {
        trace(QStringLiteral("参数错误！个数：") + QString::number(words.size()));
        return 1;
    }
    trace(QStringLiteral("参数为:") + words[1]);
    UpdaterArguments arguments;
    if (!parse_updater_argument(words[1], arguments))
        return 1;
    // The notice windows may be closed by the user; the updater ends only when its steps have.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // The count includes this updater.
    if (context.count_processes(updater_exe_name()) > 1)
        return 1;

    // Without a key to trust nothing is fetched: every package would be refused.
    if (context.public_key.isEmpty()) {
        const QString text = signature_check_text(SignatureCheck::NoKey);
        trace(text);
        if (!arguments.automatic)
            context.ask(text, true);
        return 1;
    }

    VL_Updata incremental(arguments.automatic, arguments.edition, context);
    {
        QEventLoop loop;
        QObject::connect(&incremental, &VL_Updata::signal_updata_over, &loop, &QEventLoop::quit);
        // When the step ends inside start, its signal reaches a loop that is not running yet and
        // is lost; calling exec then would wait forever. The return value tells the two cases
        // apart.
        if (!incremental.start(arguments.package_address, arguments.package_md5))
            loop.exec();
    }
    if (incremental.succeeded()) {
        trace(QStringLiteral("增量更新成功"));
        return 0;
    }
    if (!arguments.automatic)
        context.ask(updater_exe_name() + QStringLiteral("：自动更新失败，重试。"), false);
    // The incremental step lives until this function returns, so its window would otherwise stay
    // open beside the installer's.
    incremental.close_notice();
    trace(QStringLiteral("开启下载完整安装"));

    VL_Install install(arguments.automatic, arguments.edition, context);
    {
        QEventLoop loop;
        QObject::connect(&install, &VL_Install::signal_updata_over, &loop, &QEventLoop::quit);
        if (!install.start(arguments.installer_address, arguments.installer_md5))
            loop.exec();
    }
    trace(install.succeeded() ? QStringLiteral("重新安装成功") : QStringLiteral("重新安装失败"));
    return 0;
}
