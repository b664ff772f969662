#include "qelvo_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "qelvo_sys.h"
#include "qelvo_text.h"

namespace qelvo {
namespace {

// Length of path's directory part with its final '/'; 0 for a bare name.
size_t directoryLength(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash == nullptr ? 0 : static_cast<size_t>(slash - path) + 1;
}

const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Unpredictable letters for the temporary name (not terminated); O_EXCL
// keeps a clash or a planted link from ever being written through.
void randomLetters(char *out, size_t count) {
    unsigned char bytes[32];
    if (count > sizeof bytes) count = sizeof bytes;
    if (sys::files.randomBytes(bytes, count) != static_cast<ssize_t>(count)) {
        // Guessable, so O_EXCL is all that keeps it safe: the time and the
        // process id mixed in 32-bit steps (a 64-bit step is several
        // instructions on the device), never from 0, which the shifts keep.
        static uint32_t counter;
        uint32_t mix = (static_cast<uint32_t>(sys::clock.now(nullptr)) ^
                        (static_cast<uint32_t>(sys::process.pid()) << 16) ^ (++counter * 0x9e3779b9u)) |
                       1u;
        for (size_t i = 0; i < count; ++i) {
            mix ^= mix << 13;
            mix ^= mix >> 17;
            mix ^= mix << 5;
            bytes[i] = static_cast<unsigned char>(mix >> 24);
        }
    }
    for (size_t i = 0; i < count; ++i) out[i] = kLetters[bytes[i] % (sizeof kLetters - 1)];
}

// The kernel's rule for a shared directory (sticky and writable by all, a
// /tmp): a link there is followed, and a regular file there replaced, only
// when it is this process's user's or the directory owner's. Another user's
// link could aim the store at any file; another user's file would receive
// the content and stay theirs to read. The store follows links itself, so
// it applies the rule itself, whatever the system's setting. dirLength is
// that of path's directory part.
bool trustedInDirectory(char *path, size_t dirLength, uid_t owner) {
    if (owner == sys::process.euid()) return true;
    // The directory with its final '/', so that a linked directory is
    // followed; path is put back as it was.
    const char kept = path[dirLength];
    path[dirLength] = '\0';
    struct stat dir;
    const bool found = sys::files.lstat(dirLength == 0 ? "." : path, &dir) == 0;
    path[dirLength] = kept;
    return found && ((dir.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH) || dir.st_uid == owner);
}

// The kernel follows this many links in one path, and refuses one more.
constexpr int kMaxLinks = 40;

// Resolves path into r.target, link by link.
bool followLinks(const char *path, Replacement &r) {
    const size_t pathLength = strlen(path);
    r.refused = nullptr;
    if (pathLength == 0 || pathLength >= sizeof r.target) return false;
    memcpy(r.target, path, pathLength + 1);
    for (int links = 0;; ++links) {
        struct stat st;
        if (sys::files.lstat(r.target, &st) != 0) {
            r.targetExists = false;
            return errno == ENOENT;
        }
        const bool regular = S_ISREG(st.st_mode);
        if (!regular && !S_ISLNK(st.st_mode)) return false;
        size_t dirLength = directoryLength(r.target);
        if (!trustedInDirectory(r.target, dirLength, st.st_uid)) {
            r.refused = regular ? "file" : "link";
            return false;
        }
        if (regular) {
            // A file this process could not open for writing (a read-only
            // one) must not be replaced behind its back by the rename.
            if (sys::files.faccessat(AT_FDCWD, r.target, W_OK, AT_EACCESS) != 0) return false;
            r.targetExists = true;
            r.targetMode = st.st_mode & 07777;
            r.targetOwner = st.st_uid;
            r.targetGroup = st.st_gid;
            return true;
        }
        if (links == kMaxLinks) return false;
        const ssize_t length = sys::files.readlink(r.target, r.link, sizeof r.link - 1);
        if (length < 0) return false;
        r.link[length] = '\0';
        // A relative link is relative to the directory that holds the link.
        if (r.link[0] == '/') dirLength = 0;
        if (dirLength + static_cast<size_t>(length) >= sizeof r.target) return false;
        memcpy(r.target + dirLength, r.link, static_cast<size_t>(length) + 1);
    }
}

constexpr size_t kStemLength = 16;  // ".qelvo-<8 hex digits>-"
constexpr size_t kRandom = 16;
constexpr size_t kTempNameLength = kStemLength + kRandom + 4;

// The temporary names of one target share a stem: the target's own name
// hashed (FNV-1a) into eight hex digits, so that the name stays short
// whatever the target's length, and a store finds its target's leftovers
// among other databases' files. Written into r.temp after the directory.
void makeStem(Replacement &r) {
    const uint32_t hash = nameHash(r.target + r.dirLength);
    char *stem = r.temp + r.dirLength;
    memcpy(stem, ".qelvo-", 7);
    for (int i = 0; i < 8; ++i) {
        const unsigned digit = (hash >> (28 - 4 * i)) & 0xf;
        stem[7 + i] = static_cast<char>(digit < 10 ? '0' + digit : 'a' - 10 + digit);
    }
    stem[15] = '-';
}

// Takes the new file's lock. False when a removeStaleTemps took the file
// first (it holds the lock, or has removed the name already, which nobody
// else can have taken again): the name is lost to this writer. Where the
// file system has no locks the file stays unlocked, and no cleaner can take
// it either.
bool claimTemp(int fd, const Replacement &r) {
    if (sys::files.flock(fd, LOCK_EX | LOCK_NB) != 0) return errno != EWOULDBLOCK;
    struct stat st;
    return sys::files.lstat(r.temp, &st) == 0 || errno != ENOENT;
}

// A name createTemp gives r's target: the name of r.temp (which holds one)
// but for its 16 letters or digits. Reads name no further than its end.
bool isTempOf(const char *name, const Replacement &r) {
    const char *own = r.temp + r.dirLength;
    for (size_t i = 0; i <= kTempNameLength; ++i) {
        if (i - kStemLength < kRandom ? memchr(kLetters, name[i], sizeof kLetters - 1) == nullptr : name[i] != own[i])
            return false;
    }
    return true;
}

}  // namespace

// Leaves the directory's name, without its final '/' ("/" stays itself), in
// r.link for its sync and its scan.
bool resolveTarget(const char *path, Replacement &r) {
    if (!followLinks(path, r)) return false;
    r.dirLength = directoryLength(r.target);
    if (r.dirLength == 0) {
        memcpy(r.link, ".", 2);
    } else {
        const size_t length = r.dirLength == 1 ? 1 : r.dirLength - 1;
        memcpy(r.link, r.target, length);
        r.link[length] = '\0';
    }
    return true;
}

// A file that replaces nothing gets what fopen would give it (0666 less the
// umask, which the kernel applies).
int createTemp(Replacement &r) {
    if (r.dirLength + kTempNameLength >= sizeof r.temp) return -1;
    memcpy(r.temp, r.target, r.dirLength);
    makeStem(r);
    char *random = r.temp + r.dirLength + kStemLength;
    memcpy(random + kRandom, ".tmp", 5);
    for (int attempt = 0; attempt < 16; ++attempt) {
        randomLetters(random, kRandom);
        const int fd =
            sys::files.open(r.temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, r.targetExists ? 0600 : 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        if (claimTemp(fd, r)) return fd;
        sys::files.close(fd);
    }
    return -1;
}

// A target that does not exist yet fails the open, which costs less flash
// than asking first.
int holdReplaced(const Replacement &r) {
#ifdef O_PATH
    return sys::files.open(r.target, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
#else
    (void)r;
    return -1;
#endif
}

// The new file is in place already when this runs.
void syncDirectory(Replacement &r) {
    const int fd = sys::files.open(r.link, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return;
    sys::files.fsync(fd);
    sys::files.close(fd);
}

// A lock that can be taken at once belongs to no live writer: a lock goes
// with its process, and with every process at boot. Only a regular file is
// opened, without following a link or blocking on what took its place.
void removeStaleTemps(Replacement &r) {
    DIR *dir = sys::files.opendir(r.link);
    if (dir == nullptr) return;
    while (const char *name = sys::files.readName(dir)) {
        if (!isTempOf(name, r)) continue;
        memcpy(r.temp + r.dirLength, name, kTempNameLength);  // differs only in the letters
        struct stat st;
        if (sys::files.lstat(r.temp, &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const int fd = sys::files.open(r.temp, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
        if (fd < 0) continue;
        if (sys::files.flock(fd, LOCK_EX | LOCK_NB) == 0) sys::files.unlink(r.temp);
        sys::files.close(fd);
    }
    sys::files.closedir(dir);
}

}  // namespace qelvo
