/*
 * Carries out the friend actions: each one checks its conditions, asks the user where needed, and
 * passes a filled transfer job or a chat request to the installed host. Without a host they return
 * at once. The two download actions share may_write for the overwrite question and end in
 * start_transfer. open_chat_checked instead tests versions, friendship and identity in turn, then
 * finds or requests the window under its chat_key. Message boxes and pauses run nested event
 * loops, so other GUI events can be handled in the middle of an action.
 */
#include "core/PeerActions.h"

#include "TextHelpers.h"
#include "core/Prompts.h"
#include "core/SystemHelpers.h"
#include "qt/LocalCodePage.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

namespace {

// An empty folder becomes "/". A folder that already ends in a slash is unchanged, so applying
// this twice, as receive_chat_file and may_write do between them, does no harm.
std::string with_closing_slash(std::string folder)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

// The last component of a path from either kind of machine.
std::string last_component(const std::string& path)
{
    // Both separators count, so C:\work\a.txt and /work/a.txt each give a.txt.
    const std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

void version_box(const QString& text)
{
    show_prompt({QStringLiteral("版本更新"), text, false});
}

} // namespace

// The default does nothing; open_chat_checked still brings the window to the front afterwards.
void PeerActionsHost::show_chat_window(QWidget*) {}

// Waits in a local event loop instead of sleeping, so a requested window can be built during the
// pause.
void PeerActionsHost::pause_ms(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

PeerActions& PeerActions::instance()
{
    static PeerActions actions;
    return actions;
}

void PeerActions::set_host(std::shared_ptr<PeerActionsHost> host)
{
    host_ = std::move(host);
}

// Modes other than 3 share one key, so the plain chat and both share-browser modes reach the same
// window. Account "ann" with instance "X1" gives "annX1", and in mode 3 "annX1_wh".
std::string PeerActions::chat_key(const UserInformation_Model& friend_record, int mode)
{
    std::string key = friend_record.account() + friend_record.instance_id();
    if (mode == 3)
        key += "_wh";
    return key;
}

// With overwrite set, neither the disk nor the user is asked. The 8-bit path and name are
// converted to UTF-8 before they become Qt strings.
bool PeerActions::may_write(const std::string& save_folder, const std::string& name, bool overwrite)
{
    const std::string target = with_closing_slash(save_folder) + name;
    if (overwrite || !QFileInfo::exists(QString::fromStdString(local_to_utf8(target))))
        return true;
    const QString shown = QString::fromStdString(local_to_utf8(name));
    return show_prompt({QStringLiteral("提示"), QStringLiteral("文件") + shown + QStringLiteral("已存在，是否覆盖"),
                        true});
}

void PeerActions::receive_chat_file(UserInformation_Model peer, UserInformation_Model local,
                                    std::string offered_path, std::string save_folder, bool overwrite,
                                    bool is_folder, int x, int y)
{
    // This copy keeps the host alive until the action ends, even if set_host replaces it while a
    // question is open.
    std::shared_ptr<PeerActionsHost> host = host_;
    if (!host)
        return;
    // The same slashed folder is used for the existence check and in the job. The offered path
    // goes to the peer unchanged, since it is valid only on that machine.
    const std::string folder = with_closing_slash(save_folder);
    if (!may_write(folder, last_component(offered_path), overwrite))
        return;
    const UserInformation_Model own = host->own_record();
    VL_File_Transfer_Data job;
    job.set_text3(folder);
    job.set_text4(offered_path);
    // The fifth text names the requester to the peer, which checks that account's grant; nicknames are not
    // unique and match no grant.
    job.set_text5(local.account());
    job.set_text6(peer.account());
    job.set_flag1(is_folder);
    job.set_flag2(false);
    job.set_type(200);
    job.set_local_ip(own.ip());
    job.set_local_instance(own.instance_id());
    job.set_peer_ip(peer.ip());
    job.set_peer_instance(peer.instance_id());
    host->start_transfer(job, x, y);
}

void PeerActions::download_share_item(NetShareFile share, std::string save_folder, bool overwrite, int x, int y)
{
    std::shared_ptr<PeerActionsHost> host = host_;
    if (!host)
        return;
    const UserInformation_Model sharer = host->friend_by_machine(share.sharer_machine_key());
    const UserInformation_Model own = host->own_record();
    // No running client of the sharing friend.
    if (sharer.instance_id().size() < 10)
        return;
    const DK_Files& entry = share.file();
    if (!may_write(save_folder, entry.get_name(), overwrite))
        return;
    VL_File_Transfer_Data job;
    job.set_text3(save_folder);
    job.set_text4(entry.get_path());
    job.set_text5(own.account());
    job.set_text6(sharer.account());
    // The literal is converted to the local code page first, because the comparison is byte by
    // byte.
    job.set_flag1(entry.get_type_text() == utf8_to_local(u8"文件夹"));
    job.set_flag2(false);
    job.set_type(200);
    job.set_local_ip(own.ip());
    job.set_local_instance(own.instance_id());
    job.set_peer_ip(sharer.ip());
    job.set_peer_instance(sharer.instance_id());
    host->start_transfer(job, x, y);
}

// The order of the checks decides which message appears: a version mismatch is reported before a
// missing friendship. The record is taken by value, so it stays the same while boxes and pauses
// let other code run.
bool PeerActions::open_chat_checked(UserInformation_Model friend_record, int mode)
{
    std::shared_ptr<PeerActionsHost> host = host_;
    if (!host)
        return false;
    const UserInformation_Model own = host->own_record();
    const std::string own_id = own.instance_id();
    const std::string friend_id = friend_record.instance_id();

    // Without an instance id for the friend there is no version to compare, and the check is
    // skipped.
    if (!friend_id.empty()) {
        const int own_version = instance_version(own_id);
        const int friend_version = instance_version(friend_id);
        // Only equal, non-zero versions pass. Own 5 against 7 blames this side, 7 against 5 blames
        // the friend, and 0 against 0 also counts as this side being too old.
        if (own_version < friend_version || (own_version == friend_version && own_version == 0)) {
            version_box(QStringLiteral("您的软件版本过低，请重启软件自动更新到最新版本"));
            return false;
        }
        if (own_version > friend_version) {
            version_box(QStringLiteral("您好友的软件版本过低，请提醒对方更新到最新版本"));
            return false;
        }
    }
    if (friend_record.friend_kind() != 2) {
        show_prompt({QStringLiteral("提示"), QStringLiteral("该用户还不是您好友"), false, MessageKind::Warning});
        return false;
    }
    // The record is this very client, so the user information page opens in place of a chat, and
    // the result is false.
    if (friend_id == own_id) {
        host->open_user_information(1);
        return false;
    }

    const std::string key = chat_key(friend_record, mode);
    QWidget* window = host->find_chat_window(key);
    if (window != nullptr) {
        host->show_chat_window(window);
        bring_window_to_front(window);
    } else {
        host->open_chat_window(own, friend_record, mode == 3);
        // The window may appear later than the request, so each look-up follows a pause: five
        // tries of 100 ms, about half a second in all. The loop stops at the first hit.
        for (int i = 0; i < kChatLookups && window == nullptr; ++i) {
            host->pause_ms(kChatLookupPauseMs);
            window = host->find_chat_window(key);
        }
    }
    if (window == nullptr)
        return false;
    // Other modes leave the window on whatever it shows. Only mode 3 sends a path, taken from the
    // record's department text.
    if (mode == 1 || mode == 2 || mode == 3)
        host->switch_chat_window(window, mode, mode == 3 ? friend_record.department() : std::string());
    return true;
}
