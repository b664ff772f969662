// The commands that only read: show, get, export, check.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli.h"

namespace cli {
namespace {

// The library writes its dump to standard error and the closing banner to
// standard output; both go to the tool's output here, so a dump can be piped.
void dumpToOutput(const qelvo::ObjectList &list) {
    fflush(output);
    const int to = fileno(output), savedOut = dup(STDOUT_FILENO), savedErr = dup(STDERR_FILENO);
    dup2(to, STDOUT_FILENO);
    dup2(to, STDERR_FILENO);
    list.print();
    // The banner comes last: when it could not be written, nor could the dump.
    fflush(stdout);
    const bool lost = ferror(stdout);
    dup2(savedOut, STDOUT_FILENO);
    dup2(savedErr, STDERR_FILENO);
    close(savedOut);
    close(savedErr);
    if (lost) exit(flushOutput(kFileProblem, true));
}

// Lines of path, for a file that loads as no entry at all.
size_t countLines(const char *path) {
    FILE *file = fopen(path, "rb");
    if (file == nullptr) failFile(path, "open");
    char *line = nullptr;
    size_t capacity = 0, lines = 0;
    while (getline(&line, &capacity, file) >= 0) ++lines;
    if (ferror(file)) failFile(path, "read");
    free(line);
    fclose(file);
    return lines;
}

}  // namespace

int runShow(const Args &a) {
    const qelvo::ObjectList list = loaded(a.args[0]);
    if (a.count == 1) {
        dumpToOutput(list);
        return kOk;
    }
    const std::string_view prefix = a.args[1];
    qelvo::ObjectList part = newList();
    size_t chosen = 0;
    for (ObjNode &obj : list.objects()) {
        if (!startsWith(qelvo::text(obj.name), prefix)) continue;
        qelvo_copyObjList(part.root(), QELVO_OBJ_KIND, &obj);
        ++chosen;
    }
    if (chosen == 0) fail(kNotFound, "%s: no object whose name begins with %s", shown(a.args[0]), quoted(prefix));
    dumpToOutput(part);
    return kOk;
}

int runGet(const Args &a) {
    const qelvo::ObjectList list = loaded(a.args[0]);
    char value[QELVO_VALUE_SIZE];
    // One call for both messages: "%.0u" takes the occurrence, 0, and prints nothing.
    if (qelvo_getValueNameBased(list.root(), a.args[1], a.occurrence, a.args[2], value) != 0)
        fail(kNotFound,
             a.occurrence == 0 ? "%s: no parameter %s in an object%.0u whose name contains %s"
                               : "%s: no parameter %s in object %u whose name contains %s",
             shown(a.args[0]), quoted(a.args[2]), static_cast<unsigned>(a.occurrence), quoted(a.args[1]));
    printTo(output, "%s\n", value);
    return kOk;
}

int runExport(const Args &a) {
    const qelvo::ObjectList list = loaded(a.args[0]);
    if (a.json) {
        exportJson(list);
        return kOk;
    }
    // The lines the library's store writes for this list (its fields are
    // NUL-terminated).
    size_t index = 0;
    for (ObjNode &obj : list.objects()) {
        printTo(output, "Object_%zu=%s\n", index, obj.name);
        for (ParamNode &param : qelvo::params(obj)) printTo(output, "%s_%zu=%s\n", param.name, index, param.value);
        ++index;
    }
    return kOk;
}

int runCheck(const Args &a) {
    const qelvo::ObjectList list = loaded(a.args[0]);
    size_t params = 0;
    const size_t objects = countRecords(list, &params);
    printTo(output, "%s: ok, %zu objects, %zu parameters", shown(a.args[0]), objects, params);
    // A file of no entry loads; say so, so that a wrong file is seen at once.
    const size_t lines = objects == 0 ? countLines(a.args[0]) : 0;
    if (lines > 0) printTo(output, ", %zu line%s skipped for having no '='", lines, lines == 1 ? "" : "s");
    printTo(output, "\n");
    return kOk;
}

}  // namespace cli
