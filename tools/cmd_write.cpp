// The commands that write: set, del, merge, import. Each is a change to a
// list, run by rewrite() between the load and the store of FILE.
#include <cerrno>
#include <cstring>

#include "cli.h"

namespace cli {
namespace {

void checkText(const Args &a, const char *what, std::string_view text, const char *problem) {
    if (problem == nullptr) return;
    const bool cut = text.size() > 40;
    usage(a, "%s '%s%s' %s", what, shown(cut ? slice(text, 0, 37) : text), cut ? "..." : "", problem);
}

void checkSetTexts(const Args &a) {
    static const struct {
        const char *what;
        const char *(*problem)(std::string_view);
    } kTexts[] = {{"object name", objectNameProblem}, {"parameter name", paramNameProblem}, {"value", valueProblem}};
    for (size_t i = 0; i < 3; ++i) checkText(a, kTexts[i].what, a.args[i + 1], kTexts[i].problem(a.args[i + 1]));
}

}  // namespace

void changeSet(const Args &a, qelvo::ObjectList &list) {
    checkSetTexts(a);
    const char *path = a.args[0], *object = a.args[1], *param = a.args[2], *value = a.args[3];
    if (qelvo_editNode(list.root(), object, param, value, 0, 0) != 0) {
        if (findObject(list, object) != nullptr)
            fail(kFileProblem, "%s: the library refused the value", shown(path));
        if (!a.create)
            fail(kNotFound, "%s: no object named %s (--create appends it)", shown(path),
                 quoted(object));
        if (qelvo_addObjList(list.root(), object, 0, 0, 0, 0) == nullptr ||
            qelvo_editNode(list.root(), object, param, value, 0, 0) != 0)
            fail(kFileProblem, "%s: the library refused the object", shown(path));
    }
    // An edit reports success even when its append was refused.
    ObjNode *obj = findObject(list, object);
    const ParamNode *stored = obj == nullptr ? nullptr : findParam(*obj, param);
    if (stored == nullptr || qelvo::text(stored->value) != value)
        fail(kFileProblem, "%s: the library refused the parameter", shown(path));
}

namespace {

// The list without target's parameters named name. The library has no call
// for one parameter, so the objects move one by one, in order, into a new
// list, target as a copy without them. A move reports a failed copy; the
// front object is the first of its name, so the move takes that one.
qelvo::ObjectList withoutParam(qelvo::ObjectList &list, const ObjNode &target, std::string_view name) {
    qelvo::ObjectList rebuilt = newList();
    while (!list.empty()) {
        ObjNode &obj = *list.objects().begin();
        if (&obj != &target) {
            if (qelvo_moveObjList(rebuilt.root(), list.root(), obj.name, QELVO_OBJ_KIND) != 0) outOfMemory();
            continue;
        }
        ObjNode *copy = qelvo_addObjList(rebuilt.root(), obj.name, obj.sid, obj.oid, obj.objOper, obj.flag);
        if (copy == nullptr) outOfMemory();
        for (ParamNode &param : qelvo::params(obj)) {
            if (name != qelvo::text(param.name) &&
                qelvo_addParamList(copy, param.name, param.paramId, param.value, param.paramFlag) == nullptr)
                outOfMemory();
        }
        qelvo_delObjPtr(list.root(), &obj);
    }
    return rebuilt;
}

}  // namespace

void changeDel(const Args &a, qelvo::ObjectList &list) {
    const char *path = a.args[0], *object = a.args[1];
    ObjNode *obj = findObject(list, object);
    if (obj == nullptr) fail(kNotFound, "%s: no object named %s", shown(path), quoted(object));
    if (a.count == 2) {
        qelvo_delObjPtr(list.root(), obj);
        return;
    }
    const char *param = a.args[2];
    if (findParam(*obj, param) == nullptr)
        fail(kNotFound, "%s: object %s has no parameter %s", shown(path), quoted(object),
             quoted(param));
    list = withoutParam(list, *obj, param);
}

void changeMerge(const Args &a, qelvo::ObjectList &list) {
    qelvo::ObjectList source = loaded(a.args[1]);
    list.merge(source);
}

namespace {

void importFrom(const Args &a, qelvo::ObjectList &list) {
    const char *source = a.args[1];
    const Text json = readAll(source);
    importJson(list, json, strcmp(source, "-") == 0 ? "standard input" : source);
}

}  // namespace

// Texts that the file cannot carry are refused before anything is loaded.
int runSet(const Args &a) {
    checkSetTexts(a);
    return runChange(a);
}

int runImport(const Args &a) { return rewrite(a, false, importFrom); }

}  // namespace cli
