#include "storehouse/SyncPlanRules.h"

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace syncplan {

using syncscan::LocalScan;
using syncscan::local_form;

// The free space a store reports ("12.34GB", "500 MB") in bytes, at the least the text can mean: the number
// less half its last digit. -1 when the text gives no size.
qint64 free_space_bytes(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^\\s*([0-9]{1,15})(?:\\.([0-9]{1,6}))?\\s*([KMGT]?)B\\s*$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return -1;
    const QString fraction = m.captured(2);
    const long double digit = std::pow(10.0L, -static_cast<int>(fraction.size()));
    const long double number = m.captured(1).toLongLong() + (fraction.isEmpty() ? 0.0L : fraction.toLongLong() * digit);
    const int power = QStringLiteral("KMGT").indexOf(m.captured(3).toUpper()) + 1;
    const long double bytes = (number - digit / 2) * std::pow(1024.0L, power);
    if (bytes <= 0)
        return 0;
    return bytes >= 4e18L ? std::numeric_limits<qint64>::max() : static_cast<qint64>(bytes);
}

// What the store has no room for, by the free space it reported: the files to upload or to patch go in path
// order while they fit; each one that does not is taken from its list and returned. Nothing with no space known.
QStringList take_what_does_not_fit(qint64 free, const QMap<QString, SyncLocalEntry>& local,
                                   const StoreRecordMap& remote, QMap<QString, QFileInfo>& uploads,
                                   QMap<QString, QFileInfo>& deltas)
{
    QStringList left;
    if (free < 0)
        return left;
    QStringList files = uploads.keys() + deltas.keys();
    files.sort();
    for (const QString& path : files) {
        const SyncLocalEntry entry = local.value(path);
        if (entry.folder)
            continue;
        // A patched file is written whole beside the store's copy before it takes its place.
        if (entry.size > free) {
            left << path;
            uploads.remove(path);
            deltas.remove(path);
            continue;
        }
        free -= std::max<qint64>(0, entry.size - (deltas.contains(path) ? remote.value(path).size : 0));
    }
    return left;
}

// Takes from deletes what must go before the uploads: on a store that folds case, a name that differs only by
// case from an upload, or from a folder that holds one, is the upload's own entry, which a delete after the
// upload would remove.
StoreRecordMap take_case_twins(StoreRecordMap& deletes, const QMap<QString, QFileInfo>& uploads)
{
    QSet<QString> folded;
    for (auto it = uploads.constBegin(); it != uploads.constEnd(); ++it) {
        const QString path = it.key().toCaseFolded();
        folded.insert(path);
        for (int at = path.lastIndexOf('\\'); at > 0; at = path.lastIndexOf('\\', at - 1))
            folded.insert(path.left(at));
    }
    StoreRecordMap twins;
    for (auto it = deletes.begin(); it != deletes.end();) {
        if (folded.contains(it.key().toCaseFolded())) {
            twins.insert(it.key(), it.value());
            it = deletes.erase(it);
        } else {
            ++it;
        }
    }
    return twins;
}

// Files whose names differ only by case, each of them (store form). On a store known to fold case (folds; learnt
// here when such a file that went to the store is missing from its listing while another of its group is there)
// the first of each group in name order is kept and the others are set aside and named; the store's one entry of
// the group, in whatever case, stands for the kept file.
QSet<QString> set_case_twins_aside(LocalScan& scan, StoreRecordMap& remote, QSet<QString>& sent, bool& folds)
{
    QMap<QString, QStringList> groups;
    for (auto it = scan.entries.constBegin(); it != scan.entries.constEnd(); ++it)
        if (!it->folder)
            groups[it.key().toCaseFolded()] << it.key();
    QSet<QString> twins;
    for (auto it = groups.constBegin(); it != groups.constEnd(); ++it)
        if (it->size() > 1)
            for (const QString& name : *it)
                twins.insert(name);
    if (twins.isEmpty())
        return twins;
    QHash<QString, QString> stored; // folded name -> the store's
    for (auto it = remote.constBegin(); it != remote.constEnd(); ++it)
        if (!it->isFolder)
            stored.insert(it.key().toCaseFolded(), it.key());
    for (const QString& name : sent)
        folds = folds || (scan.entries.contains(name) && !remote.contains(name) && stored.contains(name.toCaseFolded()));
    if (!folds)
        return twins;
    sent.clear();
    for (auto it = groups.constBegin(); it != groups.constEnd(); ++it) {
        if (it->size() < 2)
            continue;
        const QString kept = it->first();
        const QString kept_name = QFileInfo(local_form(kept)).fileName();
        for (int i = 1; i < it->size(); ++i) {
            scan.entries.remove(it->at(i));
            scan.skipped.append({local_form(it->at(i)),
                                 QStringLiteral("与“%1”仅大小写不同，仓库不区分大小写，未同步").arg(kept_name)});
        }
        const QString there = stored.value(it.key());
        if (!there.isEmpty() && !remote.contains(kept))
            remote.insert(kept, remote.take(there));
    }
    return twins;
}

} // namespace syncplan
