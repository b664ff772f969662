// What both fuzz targets share: roots, a cheap shape check that traps, and a
// scratch directory on tmpfs. The library's reports go through the tests'
// report capture, which formats them (so the sanitizers see every argument)
// and, without a sink, drops them.
#ifndef QELVO_FUZZ_SUPPORT_H
#define QELVO_FUZZ_SUPPORT_H

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "qelvo.hpp"
#include "temp_dir.h"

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
    qelvo_initList(&root->link);
    return root;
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
    size_t records = checkLinks(root->link);
    for (Obj &obj : qelvo::objects(*root)) {
        texts(obj);
        records += checkLinks(obj.paramList);
        for (auto &param : qelvo::params(obj)) texts(param);
    }
    return records;
}

inline size_t checkParamOnly(ParamNode *root) {
    const size_t records = checkLinks(root->link);
    for (ParamNode &param : qelvo::entries(*root)) texts(param);
    return records;
}

// Names and values of an object list, in order.
using Contents = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;
inline Contents contentsOf(ObjNode *root) {
    Contents out;
    for (ObjNode &obj : qelvo::objects(*root)) {
        out.push_back({obj.name, {}});
        for (ParamNode &param : qelvo::params(obj)) out.back().second.emplace_back(param.name, param.value);
    }
    return out;
}

// A directory for stored files, on tmpfs when there is one; made once and
// removed with what the stores left in it when the process exits.
inline const std::string &scratchDir() {
    static const qt::TempDir dir(qt::memoryBase());
    return dir.path();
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
