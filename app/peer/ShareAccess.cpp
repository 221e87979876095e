/*
 * Maps a path named by a peer to the user's own shares that hold it and reads the rights granted
 * there. find cleans the path, resolves its links and compares the result with each own share; the
 * right checks then work on the Lookup it returns. That Lookup points into the caller's share
 * list, so the list must outlive it unchanged. An unusable path gives a Lookup without shares,
 * which every right check answers with no.
 */
#include "peer/ShareAccess.h"

#include "core/records/FilePermission.h"
#include "qt/GbkCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

bool has_entry(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Other stored values count as no grant, so an unknown number cannot win the comparison in
// right_of.
bool is_usable_right(int right)
{
    return right == FilePermission::kAllRights || right == FilePermission::kBrowseOnly;
}

} // namespace

QString ShareAccess::clean_peer_path(const std::string& peer_path)
{
    QString path = from_gbk(peer_path);
    // Done before the checks, so that the leading slash and ".." are recognised with either
    // separator.
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)))
        return QString();
    const QString cleaned = QDir::cleanPath(path);
    // cleanPath already folds inner climbs, so "/a/../b" arrives as "/b"; a ".." still left would
    // climb above the root. Whole components are compared, so a name like "a..b" passes.
    for (const QString& component : cleaned.split(QLatin1Char('/'))) {
        if (component == QLatin1String(".."))
            return QString();
    }
    return cleaned;
}

QString ShareAccess::canonical_of(const QString& clean_path)
{
    if (clean_path.isEmpty())
        return QString();
    // lstat also sees a dangling link, which therefore ends here with an empty result and is not
    // taken for a new name under its parent.
    if (has_entry(clean_path))
        return QFileInfo(clean_path).canonicalFilePath(); // empty for a dangling link
    const int cut = clean_path.lastIndexOf(QLatin1Char('/'));
    if (cut < 0)
        return QString();
    // For "/new" the cut is at 0 and left(0) would be empty, so the root is named outright.
    const QString parent = cut == 0 ? QStringLiteral("/") : clean_path.left(cut);
    const QString name = clean_path.mid(cut + 1);
    const QFileInfo parent_info(parent);
    if (name.isEmpty() || !parent_info.isDir())
        return QString();
    const QString canonical_parent = parent_info.canonicalFilePath();
    if (canonical_parent.isEmpty())
        return QString();
    // Only the parent is resolved: with "/s" linking to "/data/s", a new "/s/x" becomes
    // "/data/s/x". The root case avoids a doubled slash.
    return canonical_parent == QLatin1String("/") ? QLatin1Char('/') + name : canonical_parent + QLatin1Char('/') + name;
}

bool ShareAccess::lies_within(const QString& path, const QString& base, Reach reach)
{
    if (path.isEmpty() || base.isEmpty())
        return false;
    // Equality is settled first, so the root branch below sees only paths under the root and
    // Reach::below still excludes the share itself.
    if (path == base)
        return reach == Reach::at_or_below;
    // A whole disk holds every path below its root.
    if (base == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path.startsWith(base + QLatin1Char('/'));
}

ShareAccess::Lookup ShareAccess::find(const std::list<ShareFile>& shares, const std::string& own_account,
                                      const std::string& peer_path, Reach reach)
{
    Lookup lookup;
    // An empty account would otherwise equal the owner of any share stored without one.
    if (own_account.empty())
        return lookup;
    lookup.path = clean_peer_path(peer_path);
    lookup.canonical = canonical_of(lookup.path);
    if (lookup.canonical.isEmpty())
        return lookup;
    for (const ShareFile& share : shares) {
        if (share.owner_email() != own_account)
            continue;
        const QString share_path = clean_peer_path(share.file().get_path());
        if (share_path.isEmpty())
            continue;
        // Shares are resolved like the peer's path, so both sides compare in canonical form. A
        // share whose folder is gone resolves to empty and holds nothing.
        const QString share_canonical = QFileInfo(share_path).canonicalFilePath();
        if (lies_within(lookup.canonical, share_canonical, reach))
            lookup.shares.push_back(&share);
    }
    return lookup;
}

int ShareAccess::right_of(const Lookup& lookup, const std::string& account)
{
    int best = 0;
    for (const ShareFile* share : lookup.shares) {
        for (const FilePermission& grant : share->permissions()) {
            if (grant.account() != account || !is_usable_right(grant.right()))
                continue;
            // The lower number is the stronger right, while 0 stands for none yet and needs its
            // own test. Grants of 2 and then 1 give 1, even when they come from different nested
            // shares.
            if (best == 0 || grant.right() < best)
                best = grant.right();
        }
    }
    return best;
}

bool ShareAccess::may_read(const Lookup& lookup, const std::string& account)
{
    return right_of(lookup, account) != 0;
}

bool ShareAccess::may_write(const Lookup& lookup, const std::string& account)
{
    return right_of(lookup, account) == FilePermission::kAllRights;
}

bool ShareAccess::grants_all_rights_to_someone(const Lookup& lookup)
{
    for (const ShareFile* share : lookup.shares) {
        for (const FilePermission& grant : share->permissions()) {
            // A grant without an account name is skipped, since it gives the right to nobody.
            if (grant.right() == FilePermission::kAllRights && !grant.account().empty())
                return true;
        }
    }
    return false;
}

bool ShareAccess::is_plain_name(const std::string& name)
{
    // Decoded first: a GBK character may carry the byte of "\\" as its second byte.
    const QString text = from_gbk(name);
    return !text.isEmpty() && text != QLatin1String(".") && text != QLatin1String("..")
        && !text.contains(QLatin1Char('/')) && !text.contains(QLatin1Char('\\')) && !text.contains(QChar(0));
}
