/*
 * Builds the sentences for entries and folders a turn could not sync. The errno-based texts wrap
 * the words of cause_of() in a sentence of their own, while skipped_names_text() lists the first
 * 20 names and sums up the rest by folder.
 */
#include "storehouse/SyncTurnTexts.h"

#include <QMap>
#include <QStringList>

#include <algorithm>
#include <cerrno>

namespace synctext {
QString cause_of(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return QStringLiteral("没有权限");
    case ENOENT:
        return QStringLiteral("已不存在");
    case ENOTDIR:
        return QStringLiteral("不是文件夹");
    case EISDIR:
        return QStringLiteral("是文件夹");
    case EIO:
        return QStringLiteral("读写出错");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("磁盘已满");
    case EFBIG:
        return QStringLiteral("超出文件大小上限");
    case EROFS:
        return QStringLiteral("磁盘只读");
    default:
        return QStringLiteral("错误码%1").arg(error);
    }
}

QString unreadable_folder(int error) { return QStringLiteral("无法读取此文件夹（%1），未同步").arg(cause_of(error)); }
QString unreadable_file(int error) { return QStringLiteral("无法读取本地文件（%1），下次同步再试").arg(cause_of(error)); }

QString record_unreadable(int error)
{
    // ELOOP and EINVAL here tell what kind of thing lies at the record's path, and cause_of()
    // would show them as bare error numbers, so they are worded before falling back to it.
    const QString why = error == EISDIR  ? QStringLiteral("是文件夹")
                        : error == ELOOP ? QStringLiteral("是链接")
                        : error == EINVAL ? QStringLiteral("不是普通文件")
                                          : cause_of(error);
    return QStringLiteral("无法读取本机同步缓存中此目录磁盘的记录（%1），未同步").arg(why);
}
QString cache_unwritable(int error)
{
    return QStringLiteral("无法写入本机的同步缓存（%1），下次同步再试").arg(cause_of(error));
}

QString disk_gone(const char* why)
{
    return QString::fromUtf8(why) + QStringLiteral("（若不再使用该磁盘，删除并重新添加此同步目录）");
}

QString not_yet_known()
{
    return QStringLiteral("本机没有此处磁盘的记录（同步缓存丢失或刚升级），未同步"
                          "（确认挂载的是原来的磁盘后，删除并重新添加此同步目录）");
}

QString skipped_names_text(const QList<StoreSyncSkippedName>& skipped)
{
    if (skipped.isEmpty())
        return {};
    QString text = QStringLiteral("有%1个条目未同步").arg(skipped.size());
    constexpr int kShown = 20;
    for (int i = 0; i < skipped.size() && i < kShown; ++i)
        text += QStringLiteral("\n跳过 %1：%2").arg(skipped[i].path, skipped[i].reason);
    if (skipped.size() <= kShown)
        return text;
    QStringList folders;
    int deepest = 0;
    // The path a/b/c.txt gives folder a/b and depth 2; a name without a slash gives an empty
    // folder and depth 0.
    for (int i = kShown; i < skipped.size(); ++i) {
        const QString& path = skipped[i].path;
        const int at = path.lastIndexOf('/');
        folders << (at < 0 ? QString() : path.left(at));
        deepest = std::max(deepest, folders.back().isEmpty() ? 0 : int(folders.back().count('/')) + 1);
    }
    // The folder at most depth names deep above each name.
    auto group = [&folders](int depth) {
        QMap<QString, int> counts;
        for (const QString& folder : folders)
            ++counts[folder.isEmpty() ? folder : folder.section('/', 0, depth - 1)];
        return counts;
    };
    // Starts with full folder names and cuts one level at a time until at most 20 lines remain.
    // With 30 folders a/1 to a/30, the 30 lines at depth 2 become the single line a at depth 1.
    // Depth 1 is the floor, so more than 20 top folders still give a line each.
    QMap<QString, int> counts = group(deepest);
    for (int depth = deepest - 1; depth >= 1 && counts.size() > kShown; --depth)
        counts = group(depth);
    // QMap iterates in key order, so the empty key, which is the root line, comes first.
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        text += it.key().isEmpty() ? QStringLiteral("\n根目录下%1个文件…").arg(it.value())
                                   : QStringLiteral("\n%1/ 下%2个文件…").arg(it.key()).arg(it.value());
    return text;
}


} // namespace synctext
