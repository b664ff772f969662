// What both fuzz targets share: a system log that only formats, roots, a
// cheap shape check that traps, and a scratch directory on tmpfs.
#ifndef QELVO_FUZZ_SUPPORT_H
#define QELVO_FUZZ_SUPPORT_H

#include <dirent.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "qelvo.h"
#include "qelvo_link.h"

// Reports are formatted (so the sanitizers see every argument) and dropped.
extern "C" {
__attribute__((format(printf, 1, 0))) inline void fuzzLog(const char *format, va_list args) {
    char line[2048];
    vsnprintf(line, sizeof line, format, args);
}
__attribute__((format(printf, 2, 0))) void vsyslog(int, const char *format, va_list args) { fuzzLog(format, args); }
__attribute__((format(printf, 2, 3))) void syslog(int, const char *format, ...) {
    va_list args;
    va_start(args, format);
    fuzzLog(format, args);
    va_end(args);
}
__attribute__((format(printf, 3, 0))) void __vsyslog_chk(int, int, const char *format, va_list args) { fuzzLog(format, args); }
__attribute__((format(printf, 3, 4))) void __syslog_chk(int, int, const char *format, ...) {
    va_list args;
    va_start(args, format);
    fuzzLog(format, args);
    va_end(args);
}
}

namespace fz {

#define FZ_CHECK(condition)                                                             \
    do {                                                                                \
        if (!(condition)) {                                                             \
            fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            abort();                                                                    \
        }                                                                               \
    } while (0)

// Straight from the C heap, so that a failing heap seam never reaches it.
template <class Root>
Root *newRoot() {
    auto *root = static_cast<Root *>(calloc(1, sizeof(Root)));
    FZ_CHECK(root != nullptr);
    root->link.next = root->link.prev = &root->link;
    return root;
}

template <class Record>
Record *recordOf(ListLink *link) {
    return reinterpret_cast<Record *>(reinterpret_cast<char *>(link) - offsetof(Record, link));
}

template <size_t N>
void terminated(const char (&field)[N]) {
    FZ_CHECK(memchr(field, '\0', N) != nullptr);
}

// Every next/prev pair consistent; returns the number of links on the list.
inline size_t checkLinks(ListLink &head) {
    size_t count = 0;
    for (ListLink *at = head.next;; at = at->next) {
        FZ_CHECK(at != nullptr && at->next != nullptr && at->prev != nullptr);
        FZ_CHECK(at->prev->next == at);
        if (at == &head) return count;
        ++count;
    }
}

inline void texts(const ObjNode &o) { terminated(o.name); }
inline void texts(const ParamNode &p) {
    terminated(p.name);
    terminated(p.value);
}
inline void texts(const ObjAttrNode &o) {
    terminated(o.name);
    terminated(o.webName);
}
inline void texts(const ParamAttrNode &p) {
    terminated(p.name);
    terminated(p.profile);
    terminated(p.webName);
    terminated(p.validVal);
    terminated(p.value);
}
inline void texts(const AcsObjNode &o) { terminated(o.name); }
inline void texts(const AcsParamNode &p) {
    terminated(p.name);
    terminated(p.accessList);
}

// Checks a whole list; returns the records it holds.
template <class Obj>
size_t checkList(Obj *root) {
    using Param = qelvo::ParamOfT<Obj>;
    size_t records = checkLinks(root->link);
    for (ListLink *at = root->link.next; at != &root->link; at = at->next) {
        Obj *obj = recordOf<Obj>(at);
        texts(*obj);
        records += checkLinks(obj->paramList);
        for (ListLink *p = obj->paramList.next; p != &obj->paramList; p = p->next) texts(*recordOf<Param>(p));
    }
    return records;
}

inline size_t checkParamOnly(ParamNode *root) {
    const size_t records = checkLinks(root->link);
    for (ListLink *p = root->link.next; p != &root->link; p = p->next) texts(*recordOf<ParamNode>(p));
    return records;
}

// Names and values of an object list, in order.
using Contents = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;
inline Contents contentsOf(ObjNode *root) {
    Contents out;
    for (ListLink *at = root->link.next; at != &root->link; at = at->next) {
        ObjNode *obj = recordOf<ObjNode>(at);
        out.push_back({obj->name, {}});
        for (ListLink *p = obj->paramList.next; p != &obj->paramList; p = p->next) {
            ParamNode *param = recordOf<ParamNode>(p);
            out.back().second.emplace_back(param->name, param->value);
        }
    }
    return out;
}

// A directory for stored files, on tmpfs when there is one; made once and
// removed with what the stores left in it when the process exits.
inline const std::string &scratchDir() {
    static const std::string dir = [] {
        const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/qelvo-fuzz-XXXXXX";
        FZ_CHECK(mkdtemp(pattern.data()) != nullptr);
        return pattern;
    }();
    static const bool cleanup = atexit([] {
        if (DIR *d = opendir(dir.c_str())) {
            while (const dirent *e = readdir(d))
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) unlink((dir + "/" + e->d_name).c_str());
            closedir(d);
        }
        rmdir(dir.c_str());
    }) == 0;
    (void)cleanup;
    return dir;
}

// Runs fn with standard output and standard error going nowhere.
template <class Fn>
void quietly(Fn fn) {
    static const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    fflush(stdout);
    fflush(stderr);
    const int out = dup(1), err = dup(2);
    dup2(devNull, 1);
    dup2(devNull, 2);
    fn();
    fflush(stdout);
    fflush(stderr);
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
}

}  // namespace fz

#endif
