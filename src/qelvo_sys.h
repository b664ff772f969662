// The platform calls the library makes through a table, so that tests can
// make the heap or the file layer fail at a chosen step. Production never
// changes these tables; they are constant-initialised to the C library.
// Only the reports (syslog, standard output) and the clock's time() bypass
// them: a failure there changes no result that a test could check.
#ifndef QELVO_SYS_H
#define QELVO_SYS_H

#include <stddef.h>
#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

namespace qelvo::sys {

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
    ssize_t (*getline)(char **line, size_t *capacity, FILE *file);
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
    struct tm *(*localtime)(const time_t *when, struct tm *out);
};

extern Heap heap;
extern Files files;
extern Clock clock;

}  // namespace qelvo::sys

#endif
