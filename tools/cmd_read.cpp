// The commands that only read: show, get, export, check.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli.h"

namespace cli {
namespace {

// The library writes its dump to standard error and the closing banner to
// standard output; both go to standard output here, so a dump can be piped.
void dumpToStdout(const qelvo::ObjectList &list) {
    fflush(stdout);
    const int saved = dup(STDERR_FILENO);
    const bool routed = saved >= 0 && dup2(STDOUT_FILENO, STDERR_FILENO) >= 0;
    list.print();
    fflush(stderr);
    fflush(stdout);
    if (routed) dup2(saved, STDERR_FILENO);
    if (saved >= 0) close(saved);
}

// Lines of path, for a file that loads as no entry at all.
size_t countLines(const char *path) {
    FILE *file = fopen(path, "rb");
    if (file == nullptr) fail(kFileProblem, "%s: cannot open: %s", printable(path).c_str(), strerror(errno));
    char chunk[16384];
    size_t lines = 0, got;
    bool open = false;  // a last line without its newline
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
        for (size_t i = 0; i < got; ++i) lines += chunk[i] == '\n';
        open = chunk[got - 1] != '\n';
    }
    const bool failed = ferror(file) != 0;
    fclose(file);
    if (failed) fail(kFileProblem, "%s: cannot read: %s", printable(path).c_str(), strerror(errno));
    return lines + (open ? 1 : 0);
}

}  // namespace

int runShow(const Args &a) {
    qelvo::ObjectList list = newList();
    load(list, a.args[0]);
    if (a.count == 1) {
        dumpToStdout(list);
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
    if (chosen == 0)
        fail(kNotFound, "%s: no object whose name begins with %s", printable(a.args[0]).c_str(), quoted(prefix).c_str());
    dumpToStdout(part);
    return kOk;
}

int runGet(const Args &a) {
    qelvo::ObjectList list = newList();
    load(list, a.args[0]);
    char value[QELVO_VALUE_SIZE];
    if (qelvo_getValueNameBased(list.root(), a.args[1], a.occurrence, a.args[2], value) != 0) {
        Text which;
        if (a.occurrence == 0) which.add("an object");
        else which.add("object ").addNumber(a.occurrence);
        fail(kNotFound, "%s: no parameter %s in %s whose name contains %s", printable(a.args[0]).c_str(),
             quoted(a.args[2]).c_str(), which.c_str(), quoted(a.args[1]).c_str());
    }
    puts(value);
    return kOk;
}

int runExport(const Args &a) {
    qelvo::ObjectList list = newList();
    load(list, a.args[0]);
    if (a.json) {
        exportJson(list);
        return kOk;
    }
    // The lines the library's store writes for this list.
    Text out;
    size_t index = 0;
    for (ObjNode &obj : list.objects()) {
        Text suffix;
        suffix.add('_').addNumber(index++).add('=');
        out.add("Object").add(suffix.view()).add(qelvo::text(obj.name)).add('\n');
        for (ParamNode &param : qelvo::params(obj))
            out.add(qelvo::text(param.name)).add(suffix.view()).add(qelvo::text(param.value)).add('\n');
        out.flushTo(stdout);
    }
    return kOk;
}

int runCheck(const Args &a) {
    qelvo::ObjectList list = newList();
    load(list, a.args[0]);
    size_t objects = 0, params = 0;
    for (ObjNode &obj : list.objects()) {
        ++objects;
        params += countParams(obj);
    }
    printf("%s: ok, %zu objects, %zu parameters", printable(a.args[0]).c_str(), objects, params);
    // A file of no entry loads; say so, so that a wrong file is seen at once.
    if (objects == 0) {
        const size_t lines = countLines(a.args[0]);
        if (lines > 0) printf(", %zu line%s skipped for having no '='", lines, lines == 1 ? "" : "s");
    }
    putchar('\n');
    return kOk;
}

}  // namespace cli
