// The network manager's messages to friends' clients, its printer announcements and its two logs.
#include "core/network/ManageNetObj.h"

#include "LogStamp.h"
#include "StringArchive.h"
#include "TextHelpers.h"
#include "core/facade/LocalTexts.h"
#include "core/facade/SYSTEM_DK.h"
#include "qt/DK_Stting.h"
#include "qt/PrivateFolder.h"
#include "qt/ProgramFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <memory>

namespace {

// A null module gives a default-built facade, so callers can pass the loaded cont_module_ on
// without testing it.
std::unique_ptr<SYSTEM_DK> facade_for(const DynamicLibrary* module)
{
    return module ? std::make_unique<SYSTEM_DK>(*module) : std::make_unique<SYSTEM_DK>();
}

// The caller supplies the mutex: the pipe log and the print log each have their own, so writers of
// one log wait for each other but not for the other log.
void append_line(std::mutex& mutex, const QString& path, const std::string& text)
{
    const QByteArray line = QByteArray::fromStdString(ManageNetObj::log_line(text));
    // Before the data folder is known there is nowhere to write.
    if (QFileInfo(path).isRelative())
        return;
    std::lock_guard<std::mutex> lock(mutex);
    const QString folder = QFileInfo(path).absolutePath();
    if (!make_private_path(folder))
        return;
    QFile file(path);
    // Asked before the open, because opening for append creates the file; asked afterwards it
    // would be true for a new file too, and the owner-only permissions below would never be set.
    const bool fresh = !file.exists();
    if (!file.open(QIODevice::Append))
        return;
    if (fresh)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(line);
}

} // namespace

// The stamp gets a line of its own and the text follows: "abc" becomes stamp, CRLF, "abc", CRLF.
// append_line opens the file without text mode, so these line ends are not translated again.
std::string ManageNetObj::log_line(const std::string& text)
{
    return log_stamp() + "\r\n" + text + "\r\n";
}

bool ManageNetObj::write_pipe_log(std::string text)
{
    const QString path = setting_ ? setting_->pipe_log_file : DK_Stting().pipe_log_file;
    append_line(pipe_log_mutex_, path, text);
    return true;
}

bool ManageNetObj::write_print_log(std::string text)
{
    const QString path = setting_ ? setting_->printer_log_file : DK_Stting().printer_log_file;
    append_line(print_log_mutex_, path, text);
    return true;
}

// Each text is cut separately to kBlockSize - 1, so a long message never shortens the account or
// the instance.
bool ManageNetObj::send_server_message(std::string account, std::string instance, std::string text)
{
    const std::unique_ptr<SYSTEM_DK> facade = facade_for(cont_module_.load());
    facade->send_message_to_mac(cut_local_text(account, kBlockSize - 1), cut_local_text(instance, kBlockSize - 1),
                                cut_local_text(text, kBlockSize - 1));
    return true;
}

bool ManageNetObj::send_lan_message(std::string ip, std::string text)
{
    const std::unique_ptr<SYSTEM_DK> facade = facade_for(cont_module_.load());
    // The braces matter: with std::string() in their place this line would declare a function, not
    // an object.
    StringArchive type(std::string{});
    type.write_string("duvrek");
    type.write_int(1000);
    const std::string address = cut_local_text(ip, kBlockSize - 1);
    VL_ContHandle connection = facade->cont_connect(address, address, type.text());
    if (connection == nullptr)
        return false;
    // The whole block is sent whatever the message's length. Zero-filling it ends the text and
    // keeps leftover stack bytes from going out; the cut to kBlockSize - 1 leaves at least one
    // zero at the end and keeps the copy inside the block.
    char block[kBlockSize] = {};
    const std::string message = cut_local_text(text, kBlockSize - 1);
    std::copy(message.begin(), message.end(), block);
    if (facade->cont_send(connection, block, static_cast<int>(kBlockSize)) != 0) {
        facade->cont_close(connection);
        return false;
    }
    std::printf("局域网发送成功\n");
    std::fflush(stdout);
    return true;
}

// The items are written without names, so their order is the format: a new one in the middle would
// shift those behind it.
std::string ManageNetObj::announcement_message(const SharePrint& printer)
{
    StringArchive archive(std::string{});
    archive.write_string("duvrek");
    archive.write_int(1002);
    archive.write_int(printer.share_state());
    archive.write_string(printer.owner_account());
    archive.write_string(printer.owner_instance());
    archive.write_string(printer.printer_name());
    archive.write_int(printer.share_option());
    archive.write_string(printer.third_text());
    return "printshare," + archive.text() + ",";
}

// Works on its own copy of the friend list, so entries can be struck off freely. Several entries
// with the granted account each get the message, since the inner loop runs on after a match. With
// grants for A and B, and A and C in state 1 but B not, the pass for A sends to A and drops A and
// B; the pass for B finds only C and sends nothing.
void ManageNetObj::announce_shared_printers(SharePrint printer)
{
    std::list<UserInformation_Model> candidates;
    copy_friend_list(candidates);
    const std::string own_instance = my_user_info_copy().instance_id();
    const std::string message = announcement_message(printer);
    for (const FilePermission& grant : printer.permissions()) {
        for (auto it = candidates.begin(); it != candidates.end();) {
            // This test does not depend on the grant, so an entry failing it is dropped for the
            // later grants too.
            if (it->state() != 1 || it->instance_id() == own_instance) {
                it = candidates.erase(it);
                continue;
            }
            if (it->account() == grant.account()) {
                std::printf("互联网发送了%s\n", message.c_str());
                std::fflush(stdout);
                send_server_message(grant.account(), it->instance_id(), message);
                // Dropping the entry after its message means a second grant for the same account
                // sends nothing more to it. erase returns the next entry, which is why ++it is
                // reached only when nothing was erased.
                it = candidates.erase(it);
                continue;
            }
            ++it;
        }
    }
}
