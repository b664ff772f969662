// What both fuzz targets share: roots, the tests' shape check made to trap,
// and a scratch directory on tmpfs. The library's reports go through the tests'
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

#include "list_shape.h"
#include "qelvo.hpp"
#include "temp_dir.h"

namespace fz {

#define FZ_CHECK(condition)                                                                \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            abort();                                                                       \
        }                                                                                  \
    } while (0)

// Straight from the C heap, so that a failing heap seam never reaches it.
template <class Root>
Root *newRoot() {
    auto *root = static_cast<Root *>(calloc(1, sizeof(Root)));
    FZ_CHECK(root != nullptr);
    qelvo_initList(&root->link);
    return root;
}

// Checks a whole list's shape; returns the records it holds.
template <class Root>
size_t checkList(Root *root) {
    size_t records = 0;
    const std::string fault = qt::shapeFault(root, &records);
    if (!fault.empty()) {
        fprintf(stderr, "check failed: %s\n", fault.c_str());
        abort();
    }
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
