// The platform calls the library makes go through these tables (heap, files,
// clock, process id, the reports' sinks), so that tests can make the heap or
// the file layer fail at a chosen step, fix the clock or catch the reports.
// Production never changes them; they are constant-initialised to the C
// library, and reset() puts every default back. Only the printer's lines and
// qelvo_memInfo's write to the standard streams directly: tests read those
// streams as they are.
#ifndef QELVO_SYS_H
#define QELVO_SYS_H

#include <dirent.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

namespace qelvo::sys {

// The C library's heap or a wrapper of it: free() also gets blocks the
// caller made (the roots it deletes).
struct Heap {
    void *(*calloc)(size_t count, size_t size);
    void *(*realloc)(void *block, size_t size);
    void (*free)(void *block);
};

struct Files {
    int (*open)(const char *path, int flags, mode_t mode);
    ssize_t (*write)(int fd, const void *data, size_t size);
    int (*fchmod)(int fd, mode_t mode);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*fsync)(int fd);
    int (*close)(int fd);
    int (*rename)(const char *from, const char *to);
    int (*unlink)(const char *path);
    FILE *(*fopen)(const char *path, const char *mode);
    char *(*fgets)(char *line, int size, FILE *file);
    int (*fclose)(FILE *file);
    int (*lstat)(const char *path, struct stat *st);
    ssize_t (*readlink)(const char *path, char *out, size_t size);
    int (*faccessat)(int dirFd, const char *path, int mode, int flags);
    ssize_t (*randomBytes)(void *out, size_t size);  // the kernel's, without waiting
    int (*flock)(int fd, int operation);
    DIR *(*opendir)(const char *path);
    const char *(*readName)(DIR *dir);  // the next entry's name, or null at the end
    int (*closedir)(DIR *dir);
};

struct Clock {
    time_t (*now)(time_t *out);
    struct tm *(*localtime)(const time_t *when, struct tm *out);
};

// With the clock, what seeds a temporary name when the kernel gives no
// random bytes; the effective user, whose links and files a shared
// directory's rule trusts.
struct Process {
    pid_t (*pid)();
    uid_t (*euid)();
};

// Where reports go: the system log, and the stream of console lines.
struct Log {
    void (*system)(int priority, const char *format, va_list args);
    FILE *(*console)();  // standard output
};

extern Heap heap;
extern Files files;
extern Clock clock;
extern Process process;
extern Log log;

// Every table back to the C library.
void reset();

}  // namespace qelvo::sys

#endif
