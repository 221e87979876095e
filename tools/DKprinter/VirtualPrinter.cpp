#include "VirtualPrinter.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <iterator>
#include <unistd.h>
#include <vector>

namespace virtual_printer {

namespace {

// Error codes of the Notice, as the Windows ones read: a missing file, refused rights, the service away.
constexpr int kFileMissing = 2;
constexpr int kAccessDenied = 5;
constexpr int kServiceAway = 1722;
constexpr int kBadParameter = 87;

const char* const kClosingNote =
    "如果问题仍然存在，请查看Varbolinte新手指南，或到Varbolinte用户群联系客服。";

std::string current_user()
{
    if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_name != nullptr)
        return entry->pw_name;
    return "$USER";
}

std::string read_file(const std::string& path, bool& ok)
{
    std::ifstream in(path, std::ios::binary);
    ok = in.good();
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The folder that holds the templates: the command's folder without its last character when it is longer than
// three characters (callers end it with "/"), else the current folder.
std::string driver_root(const std::string& folder)
{
    if (folder.size() > 3)
        return folder.substr(0, folder.size() - 1);
    char buffer[4096];
    return ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : ".";
}

} // namespace

std::string queue_name(const std::string& printer_suffix)
{
    // FNV-1a over the bytes: the same suffix gives the same queue on every machine and every run.
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : printer_suffix) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return std::string(kPrinterPrefix) + "_" + text;
}

bool make_ppd(const std::string& template_text, const std::string& nick_name, std::string& ppd, std::string& error)
{
    const std::size_t at = template_text.find(kNickNameMark);
    if (at == std::string::npos) {
        error = "the template has no NickName mark";
        return false;
    }
    if (!is_clean_text(nick_name)) {
        error = "the printer's name cannot stand in a PPD";
        return false;
    }
    ppd = template_text;
    ppd.replace(at, std::string(kNickNameMark).size(), nick_name);
    return true;
}

std::string notice_text(const std::string& message, int code, const std::string& help)
{
    return message + ",error:" + std::to_string(code) + "," + help + "\n" + kClosingNote;
}

Outcome install(Printing& service, const PrinterCommand& command)
{
    Outcome outcome;
    // A printer of the fixed name stops the install without a word.
    for (const std::string& name : service.list_printers()) {
        if (name == kFixedName)
            return outcome;
    }
    if (!command.refusal.empty()) {
        outcome.report = 2;
        outcome.notice = notice_text("AddPrinter failed", 87,
                                     "参数错误;\n解决方法:安装命令的参数无效，请重新打开Varbolinte后再尝试安装共享打印机。");
        outcome.detail = command.refusal;
        return outcome;
    }

    const std::string root = driver_root(command.folder);
    const std::string template_path =
        root + "/" + kTemplateFolder + "/" + (command.colour ? kColourTemplate : kMonoTemplate);
    bool read = false;
    const std::string template_text = read_file(template_path, read);
    std::string ppd;
    std::string error;
    if (!read || !make_ppd(template_text, kDriverPrefix + command.driver_suffix, ppd, error)) {
        outcome.report = 2;
        outcome.notice = notice_text("AddPrinterDriver failed", kFileMissing,
                                     "系统找不到指定的文件;\n解决方法:虚拟打印机的驱动模板 " + template_path
                                         + (read ? " 无效" : " 不存在")
                                         + "，请重新安装Varbolinte后再尝试安装共享打印机。");
        outcome.detail = read ? template_path + ": " + error : template_path + ": cannot be read";
        return outcome;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vl_dkprinter.XXXXXX";
    std::vector<char> path_buffer(pattern.begin(), pattern.end());
    path_buffer.push_back('\0');
    char* ppd_path = path_buffer.data();
    const int fd = ::mkstemp(ppd_path);
    bool written = fd >= 0 && ::write(fd, ppd.data(), ppd.size()) == static_cast<ssize_t>(ppd.size());
    if (fd >= 0)
        ::close(fd);
    if (!written) {
        if (fd >= 0)
            ::unlink(ppd_path);
        outcome.report = 2;
        outcome.notice = notice_text("AddPrinterDriver failed", kFileMissing, "临时文件无法写入;");
        outcome.detail = std::string("cannot write ") + ppd_path;
        return outcome;
    }

    PrinterQueue queue;
    queue.name = queue_name(command.printer_suffix);
    queue.description = kPrinterPrefix + command.printer_suffix;
    queue.location = kLocation;
    queue.ppd_path = ppd_path;
    queue.device_uri = virtual_printer_uri(command.driver_suffix);
    queue.op_policy = kVirtualQueueOpPolicy;
    const AdminResult result = service.add_printer(queue);
    ::unlink(ppd_path);
    if (result.ok()) {
        outcome.report = 1;
        return outcome;
    }
    outcome.report = 2;
    switch (result.status) {
    case AdminResult::Status::forbidden:
        outcome.notice = notice_text(
            "AddPrinter failed", kAccessDenied,
            "拒绝访问;\n解决方法:添加打印机需要打印服务的管理权限。请把用户加入" + std::string(kAdminGroup)
                + "组（sudo usermod -aG " + kAdminGroup + " " + current_user()
                + "，或运行 scripts/install-printer-backend），重新登录后再尝试安装共享打印机。");
        break;
    case AdminResult::Status::unreachable:
        outcome.notice = notice_text("AddPrinter failed", kServiceAway,
                                     "打印服务不可用;\n解决方法:启动打印服务CUPS（sudo systemctl start cups），"
                                     "然后再尝试安装共享打印机。");
        break;
    case AdminResult::Status::no_backend:
        outcome.notice = notice_text(
            "AddPrinter failed", kFileMissing,
            "系统找不到指定的文件;\n解决方法:打印服务里没有虚拟打印机的后端程序duvrek"
            "（/usr/lib/cups/backend/duvrek，属主root，权限0700）。请以root运行 scripts/install-printer-backend，"
            "然后再尝试安装共享打印机。");
        break;
    case AdminResult::Status::no_policy:
        outcome.notice = notice_text(
            "AddPrinter failed", kBadParameter,
            std::string("打印服务没有") + kVirtualQueueOpPolicy
                + "操作策略;\n解决方法:没有它，别的用户能把自己的页面放进你的打印任务、以你的名义打印，所以没有安装。"
                  "请以root运行 scripts/install-printer-backend（它在打印服务的配置/etc/cups/cupsd.conf里加入<Policy "
                + kVirtualQueueOpPolicy + ">一节，并让打印服务重新读取配置），然后再尝试安装共享打印机。");
        break;
    default:
        outcome.notice = notice_text("AddPrinter failed", result.code,
                                     "其他错误;\n打印服务没有添加这台打印机，请稍后再尝试安装共享打印机。");
        break;
    }
    // The print service's own words go to the error log, not into the Chinese Notice.
    outcome.detail = "print service: " + std::to_string(result.code) +
                     (result.message.empty() ? std::string() : " " + result.message);
    return outcome;
}

void uninstall(Printing& service)
{
    const std::string name = service.find_by_description(kFixedName);
    if (!name.empty())
        service.delete_printer(name);
}

} // namespace virtual_printer
