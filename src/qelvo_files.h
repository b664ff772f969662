// The file-system steps of replacing a file crash-safely: resolving the
// target through symbolic links, creating the new file beside it, making
// the rename durable, and removing what writers that died left behind.
#ifndef QELVO_FILES_H
#define QELVO_FILES_H

#include <limits.h>
#include <stddef.h>
#include <sys/types.h>

namespace qelvo {

// Working memory of one replacement, from the heap rather than a caller's stack.
struct Replacement {
    char target[PATH_MAX];  // the regular file that receives the content
    char temp[PATH_MAX];    // the new file, renamed over the target at the end; then stale ones
    char link[PATH_MAX];    // a link's content while resolving, then the directory
    size_t dirLength;       // the target's directory part, final '/' included
    bool targetExists;
    mode_t targetMode;
    uid_t targetOwner;
    gid_t targetGroup;
    const char *refused;  // "link" or "file" when a shared directory's rule refused target, else null
};

// Follows symbolic links at path, so that a link keeps naming the file that
// holds the new content. False when the path names something other than a
// regular file that this process may write (or nothing that can be resolved),
// or when a link or file that another user planted in a shared directory
// stands in the way (r.refused says which, r.target names it).
bool resolveTarget(const char *path, Replacement &r);

// Opens a new file beside the target for writing and holds a lock on it
// while it stays open, which tells removeStaleTemps that its writer lives:
// its descriptor, or -1.
int createTemp(Replacement &r);

// Holds the file the rename is about to replace, without following a link
// or needing read access: FAT frees a file's clusters when its last holder
// goes, so the replaced clusters stay allocated until the sync after the
// rename has written the new entry. Its descriptor, to close before the
// directory's sync, or -1 (nothing replaced, or a platform without O_PATH,
// where FAT frees the clusters at the rename).
int holdReplaced(const Replacement &r);

// Syncs the target's directory; a failure is not one of the replacement.
void syncDirectory(Replacement &r);

// Removes the target's temporary files whose lock nobody holds, left by
// writers that died (or by a power cut). Runs before syncDirectory, which
// makes the removals durable; a failure is not one of the replacement.
void removeStaleTemps(Replacement &r);

}  // namespace qelvo

#endif
