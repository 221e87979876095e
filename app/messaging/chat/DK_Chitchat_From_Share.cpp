// The chat window's share panel: switching between the chat view and the friend's shares, the default
// download folder, sharing a file dropped on the input box with the friend, and the links of a received
// share notice.

#include "core/PeerActions.h"
#include "core/RememberedFolder.h"
#include "toolkit/WidgetHelpers.h"
#include "core/ProgramShell.h"
#include "core/records/ChatHtml.h"
#include "sharing/browser/ShareFilebrowse.h"
#include "messaging/chat/DK_Chitchat_From.h"
#include "core/network/ManageNetObj.h"
#include "qt/DK_Stting.h"
#include "qt/GbkCodec.h"
#include "sharing/shares/ShareNotices.h"
#include "sharing/shares/ShareWorker.h"
#include "sharing/lbrowse.h"
#include "toolkit/My_button.h"
#include "core/WindowPlacement.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QMessageBox>
#include <QSplitter>
#include <QColor>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <vector>
#include <cstdio>

namespace {

// Switches the window between the chat view and the friend's shares, sets the download folder,
// shares dropped files and acts on the links of received notices. Sharing goes through the
// functions in ShareTarget, which share_target() fills on first need, so a different target can
// take the program's place. A drop is checked, turned into a share and a notice by two static
// builders, then published. withdrawn_shares_ ties the notices to the links: follow_share_notice
// keeps its names, and slot_link_clicked refuses a download whose name is in it. Records hold GBK
// text and widgets hold QString, so text is converted wherever it passes between them.
void trace_line(const std::string& text)
{
    // Written by length, so a zero byte inside decoded link text does not cut the line short. The
    // flush makes the line appear at once even when stdout is buffered.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Must be closed by kRedLineEnd. What goes between the two is read as HTML, so file names have to
// be escaped first.
const QString kRedLineStart = QStringLiteral(
    "<table border='0'><tr><td width='15'></td><td><p style=' border:0; margin-left:15px; margin-bottom: 8px; "
    "font-size:14px;font-weight:500; color:#ff0000;'>");
const QString kRedLineEnd = QStringLiteral("</p></td></tr></table>");

} // namespace

// ---- views ----

void DK_Chitchat_From::slot_lt_from()
{
    // The chat view and the share panel each have their own pair of tabs. This slot sets the chat
    // view's pair, while slot_fs_from and slot_wh_from set the panel's.
    share_panel_->hide();
    splitter_->show();
    chat_tab_->show_frame(3);
    chat_tab_->set_clickable(false);
    share_tab_->show_frame(1);
    share_tab_->set_clickable(true);
}

void DK_Chitchat_From::slot_fs_from()
{
    splitter_->hide();
    share_panel_->show();
    panel_chat_tab_->show_frame(1);
    panel_chat_tab_->set_clickable(true);
    panel_share_tab_->show_frame(3);
    panel_share_tab_->set_clickable(false);
    // The list is asked for anew each time the panel is opened this way, also when an "open" link
    // leads here.
    browser_->m_refresh();
}

void DK_Chitchat_From::slot_wh_from()
{
    slot_wh_from(std::string());
}

void DK_Chitchat_From::slot_wh_from(std::string store_house)
{
    splitter_->hide();
    share_panel_->show();
    panel_chat_tab_->show_frame(1);
    panel_chat_tab_->set_clickable(true);
    panel_share_tab_->show_frame(3);
    panel_share_tab_->set_clickable(false);
    // The one difference from slot_fs_from: the browser is sent to the warehouse instead of
    // refreshing the friend's shares.
    browser_->warehouse(store_house);
}

void DK_Chitchat_From::hide_chat_tab()
{
    panel_chat_tab_->hide();
    // A grid column keeps its minimum width even when its widget is hidden, so the column's
    // minimum is cleared too. Otherwise a gap would stay where the tab was.
    panel_chat_tab_->setFixedWidth(0);
    if (auto* grid = qobject_cast<QGridLayout*>(panel_chat_tab_->parentWidget()->layout()))
        grid->setColumnMinimumWidth(0, 0);
}

bool DK_Chitchat_From::share_panel_shown() const
{
    // isVisible() would be false whenever the whole window is hidden. isHidden() tells whether the
    // panel itself was put away, so the answer holds for a hidden window too.
    return !share_panel_->isHidden();
}

// ---- download folder ----

void DK_Chitchat_From::slot_selectnewpath()
{
    const QString start = picker_start_folder(download_dir_);
    // A target without a folder dialog counts as a cancelled one: neither the remembered folder
    // nor the current one changes.
    const QString chosen = share_target().pick_folder ? share_target().pick_folder(this, start) : QString();
    if (chosen.isEmpty())
        return;
    remember_picked_folder(chosen);
    apply_download_dir(chosen);
}

// ---- sharing a dropped file ----

std::string DK_Chitchat_From::size_text(qint64 size)
{
    // Each limit belongs to the smaller unit and division drops the remainder: 1024 stays in
    // bytes, 1025 and 1536 both give "1K", 1048576 gives "1024K" and 1048577 gives "1M".
    if (size <= 1024)
        return std::to_string(size) + to_gbk(QStringLiteral("字节"));
    if (size <= 1048576)
        return std::to_string(size / 1024) + "K";
    if (size <= 1073741824)
        return std::to_string(size / 1024 / 1024) + "M";
    return std::to_string(size / 1024 / 1024 / 1024) + "G";
}

ShareFile DK_Chitchat_From::dropped_share(const QString& path, const std::string& own_account,
                                          const std::string& friend_account)
{
    const QFileInfo info(path);
    ShareFile share;
    share.set_owner_email(own_account);
    DK_Files& entry = share.file();
    entry.set_name(to_gbk(info.fileName()));
    entry.set_path(to_gbk(path));
    entry.set_type_text(to_gbk(info.isDir() ? QStringLiteral("文件夹") : QStringLiteral("共享文件")));
    // A folder gets no size text, because the size QFileInfo reports for a directory is not that
    // of its contents.
    if (!info.isDir())
        entry.set_size_text(size_text(info.size()));
    entry.set_time_text(info.lastModified().toString(QStringLiteral("yyyy-MM-dd hh:mm")).toStdString());
    // The list holds this one friend only, so the new share grants nothing to other accounts.
    share.set_permissions({FilePermission(friend_account, FilePermission::kAllRights)});
    return share;
}

FileShareMsgDataModel DK_Chitchat_From::drop_notice(const ShareFile& share, const std::string& friend_account,
                                                    bool folder)
{
    FileShareMsgDataModel notice = FileShareMsgDataModel::make(
        friend_account, share_notices::shared_text(share.file().get_name(), FilePermission::kAllRights),
        FileShareMsgDataModel::Created);
    // Besides the readable text, the notice carries the path in text1 and the folder flag in
    // text5, "1" for a folder and "0" for a file.
    notice.set_text1(share.file().get_path());
    notice.set_text5(folder ? "1" : "0");
    return notice;
}

void DK_Chitchat_From::slot_share_filepath(QString path)
{
    const ShareTarget& target = share_target();
    const QFileInfo info(path);
    // Checked before anything is built, since the name, size and time of the share are all read
    // from the disk.
    if (path.isEmpty() || !info.exists()) {
        if (target.notice_box)
            target.notice_box(QStringLiteral("文件不存在"));
        return;
    }
    const std::string friend_account = peer_user_.account();
    // Without a friend's account the permission would name nobody, so the drop ends here silently.
    if (friend_account.empty())
        return;
    // The path is compared in GBK, the form in which dropped_share stores it. A repeated drop only
    // adds a red line to the chat; nothing is published again.
    if (target.shared_with && target.shared_with(to_gbk(path), friend_account)) {
        trace_line(to_gbk(QStringLiteral("已经存在了")));
        message_view_->append(kRedLineStart + QStringLiteral("该文件已经共享给你的好友了") + kRedLineEnd);
        return;
    }
    const ShareFile share = dropped_share(path, own_user_.account(), friend_account);
    const FileShareMsgDataModel notice = drop_notice(share, friend_account, info.isDir());
    if (target.publish)
        target.publish(share, {notice});
    // The item's name is the user's own file name; shown as text all the same.
    message_view_->append(kRedLineStart + from_gbk(notice.notice()).toHtmlEscaped() + kRedLineEnd);
}

void DK_Chitchat_From::thread_send_share_notices(std::list<FileShareMsgDataModel> notices)
{
    // The empty ShareFile has no path, which the program's publish function takes as "notices
    // only": it skips add_share and just posts the notices.
    if (share_target().publish)
        share_target().publish(ShareFile(), std::move(notices));
}

DK_Chitchat_From::ShareTarget DK_Chitchat_From::share_target_of(lbrowse* browser, ManageNetObj* net)
{
    ShareTarget target;
    // The functions keep the plain pointers they capture, so browser and net must outlive the
    // target. Either may be null and its source is then skipped; with both null, no path counts as
    // shared.
    target.shared_with = [browser, net](const std::string& path, const std::string& account) {
        if (net && net->share_grants_friend(path, account))
            return true;
        // A share dropped a moment ago is in the browser's list before the worker has saved it.
        if (browser)
            for (const FilePermission& grant : browser->share_permissions(path))
                if (grant.account() == account)
                    return true;
        return false;
    };
    target.publish = [browser](const ShareFile& share, std::list<FileShareMsgDataModel> notices) {
        // With no browser there is no worker either, so the share is not kept and no notice goes
        // out.
        if (!browser)
            return;
        // add_share has to come before the post below, because the order of the two is what puts
        // the saving ahead of the notices.
        if (!share.file().get_path().empty())
            browser->add_share(share);
        // The same worker saved the list first: a friend hears of the share only once it is stored.
        ShareWorker::Job job;
        job.notices = std::move(notices);
        browser->share_worker()->post(std::move(job));
    };
    target.pick_folder = [](QWidget* parent, const QString& start) {
        return QFileDialog::getExistingDirectory(parent, QStringLiteral("默认下载目录"), start,
                                                 QFileDialog::ShowDirsOnly);
    };
    target.notice_box = [](const QString& text) {
        show_message_box(nullptr, MessageKind::Warning, QStringLiteral("提示"), text);
    };
    return target;
}

DK_Chitchat_From::ShareTarget DK_Chitchat_From::program_share_target(ProgramShell* shell)
{
    return share_target_of(shell ? shell->local_browser() : nullptr, shell ? shell->network() : nullptr);
}

// ---- links of a received share notice ----

QString DK_Chitchat_From::notice_share_name(const std::string& notice_text)
{
    const QString text = from_gbk(notice_text);
    // The first opening mark and the last closing mark are taken, so a name that itself contains a
    // mark stays whole: "《a》b》" gives "a》b".
    const int open = text.indexOf(QStringLiteral("《"));
    const int close = text.lastIndexOf(QStringLiteral("》"));
    // Also covers a missing closing mark, whose index is -1.
    if (open < 0 || close <= open)
        return QString();
    return text.mid(open + 1, close - open - 1);
}

QString DK_Chitchat_From::path_share_name(const std::string& path)
{
    const QString text = from_gbk(path);
    // The later of the two separators wins, so "C:\a/b.txt" gives "b.txt". With neither, both
    // indexes are -1 and the cut at 0 returns the whole text.
    const int cut = std::max(text.lastIndexOf(QLatin1Char('/')), text.lastIndexOf(QLatin1Char('\\')));
    return text.mid(cut + 1);
}

void DK_Chitchat_From::follow_share_notice(const dk_Chitchat_MSG& message)
{
    if (message.kind() != dk_Chitchat_MSG::ShareNotice)
        return;
    FileShareMsgDataModel model;
    model.from_archive_text(message.text());
    const QString name = notice_share_name(model.notice());
    if (name.isEmpty())
        return;
    // Any kind other than a withdrawal opens the name again for later clicks. Links already turned
    // into words stay words.
    if (model.kind() != FileShareMsgDataModel::Cancelled) {
        withdrawn_shares_.erase(name);
        return;
    }
    withdrawn_shares_.insert(name);
    // The links of the share's earlier notices: "下载" says the share is gone, "打开共享" beside it goes.
    QTextDocument* document = message_view_->document();
    struct Span {
        int start;
        int length;
        bool download;
    };
    // Positions are collected first and the text is changed afterwards, because editing the
    // document during the walk would upset the block and fragment iterators.
    std::vector<Span> spans;
    // Remembers whether the last download link seen belonged to this share, which decides the fate
    // of the "open" link after it. It is declared outside the loops so that the pair may lie in
    // different blocks.
    bool after_withdrawn_download = false;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QString href = fragment.charFormat().anchorHref();
            if (href.startsWith(QStringLiteral("dowm#"))) {
                const QStringList pieces = href.split(QLatin1Char('#'));
                // Six pieces are the "dowm" mark and five fields, the first of them the encoded
                // path. Only the path's last piece is compared, as the notice text gives just a
                // name.
                after_withdrawn_download = pieces.size() == 6 && path_share_name(decode_link_field(pieces[1])) == name;
                if (after_withdrawn_download)
                    spans.push_back({fragment.position(), fragment.length(), true});
            } else if (href.startsWith(QStringLiteral("open#"))) {
                if (after_withdrawn_download)
                    spans.push_back({fragment.position(), fragment.length(), false});
                // One download link accounts for one "open" link; a further one without its own
                // download link is left alone.
                after_withdrawn_download = false;
            }
        }
    }
    QTextCharFormat plain;
    plain.setForeground(QColor(0x85, 0x85, 0x85));
    // From the end: an edit moves only what follows it.
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
        QTextCursor cursor(document);
        // Worked from the front, replacing 2 characters at position 10 with the 8 of the new words
        // would push a link at 13 to 19, and its stored position would be wrong.
        cursor.setPosition(it->start);
        cursor.setPosition(it->start + it->length, QTextCursor::KeepAnchor);
        // insertText replaces the selection, and an empty string simply removes it. The plain
        // format has no anchor, so the new words cannot be clicked.
        cursor.insertText(it->download ? QStringLiteral("对方已取消该共享") : QString(), plain);
    }
}

void DK_Chitchat_From::slot_link_clicked(QUrl url)
{
    // The pretty form keeps an encoded "#" (%23) apart from the separators; the full form would not.
    const QString address = url.toString();
    trace_line(address.toStdString());
    const QStringList pieces = address.split(QLatin1Char('#'));
    if (pieces.value(0) == QStringLiteral("open")) {
        slot_fs_from();
        return;
    }
    // Every field was percent-encoded when the link was made, so a "#" inside a path cannot shift them.
    if (pieces.value(0) != QStringLiteral("dowm") || pieces.size() != 6)
        return;
    // Pieces 1 to 5 become fields 0 to 4. Decoding comes after the split, so a "#" that was
    // encoded in a path is no longer taken for a separator.
    std::vector<std::string> fields;
    for (int i = 1; i < 6; ++i) {
        fields.push_back(decode_link_field(pieces[i]));
        trace_line(fields.back());
    }
    if (fields[0].empty())
        return;
    const QString name = path_share_name(fields[0]);
    // Asked again at the click, so the refusal does not depend on the link's text having been
    // replaced.
    if (share_withdrawn(name)) {
        message_view_->append(kRedLineStart + QStringLiteral("对方已取消共享文件《%1》，无法下载").arg(name.toHtmlEscaped())
                              + kRedLineEnd);
        return;
    }
    std::string folder;
    // The program's setting wins when the network manager can supply it; otherwise the folder
    // shown in this window is used.
    if (DK_Stting* settings = shell_ && shell_->network() ? shell_->network()->get_setting() : nullptr)
        folder = to_gbk(settings->download_dir());
    else
        folder = to_gbk(download_dir_);
    // Its overwrite prompt closes before the transfer's question opens: the question still comes over this window.
    const ActingWindow acting(this);
    // Of the five fields only the path and the last one are used here. The last is a number read
    // as a flag, and text that is not a number counts as 0, so false.
    PeerActions::instance().receive_chat_file(peer_user_, own_user_, fields[0], folder, false,
                                              std::atoi(fields[4].c_str()) != 0, 0, 0);
}

const DK_Chitchat_From::ShareTarget& DK_Chitchat_From::share_target()
{
    // publish marks a target as set. One given to set_share_target without it is replaced as a
    // whole, its other functions included. The shell's browser and network pointers are taken at
    // this first use and kept.
    if (!share_target_.publish)
        share_target_ = program_share_target(shell_);
    return share_target_;
}
