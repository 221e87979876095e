#pragma once
// Removing a folder tree: used by the local file browser's delete and by the peer engine when a friend deletes
// a folder in one of the user's shares. A symbolic link inside the tree is unlinked, never followed, so the
// removal stays inside the tree whatever the tree holds. Any thing left behind makes the result false.

#include <QString>
#include <functional>

class FileTreeOps {
public:
    // True when the folder and everything in it were removed, or the folder did not exist. A path that is a
    // link or a plain file is removed as such. What resists removal is left in place and the walk goes on.
    static bool remove_tree(const QString& folder);
    // True when the file (or link) was removed; an empty path counts as removed.
    static bool remove_file(const QString& path);

    // Tests make chosen removals fail (root removes read-only files anyway); null restores the real ones.
    using RemoveHook = std::function<bool(const QString& path, bool is_folder)>;
    static void set_remove_hook(RemoveHook hook);
};
