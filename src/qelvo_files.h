// The file-system steps of replacing a file crash-safely: resolving the
// target through symbolic links, creating the new file beside it, and
// making the rename durable.
#ifndef QELVO_FILES_H
#define QELVO_FILES_H

#include <limits.h>
#include <stddef.h>
#include <sys/types.h>

namespace qelvo {

// Working memory of one replacement, from the heap rather than a caller's stack.
struct Replacement {
    char target[PATH_MAX];  // the regular file that receives the content
    char temp[PATH_MAX];    // the new file, renamed over the target at the end
    char link[PATH_MAX];    // a link's content while resolving
    size_t dirLength;       // the target's directory part, final '/' included
    bool targetExists;
    mode_t targetMode;
    uid_t targetOwner;
    gid_t targetGroup;
};

// Follows symbolic links at path, so that a link keeps naming the file that
// holds the new content. False when the path names something other than a
// regular file that this process may write (or nothing that can be resolved).
bool resolveTarget(const char *path, Replacement &r);

// Opens a new file beside the target for writing: its descriptor, or -1.
int createTemp(Replacement &r);

// Syncs the target's directory; a failure is not one of the replacement.
void syncDirectory(Replacement &r);

}  // namespace qelvo

#endif
