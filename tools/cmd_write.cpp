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
// for one parameter, so the list is rebuilt around them through the appends.
qelvo::ObjectList withoutParam(const qelvo::ObjectList &list, ObjNode &target, std::string_view name) {
    qelvo::ObjectList rebuilt = newList();
    size_t objects = 0, params = 0;
    for (ObjNode &obj : list.objects()) {
        ++objects;
        if (&obj != &target) {
            qelvo_copyObjList(rebuilt.root(), QELVO_OBJ_KIND, &obj);
            params += countParams(obj);
            continue;
        }
        ObjNode *copy = qelvo_addObjList(rebuilt.root(), obj.name, obj.sid, obj.oid, obj.objOper, obj.flag);
        if (copy == nullptr) outOfMemory();
        for (ParamNode &param : qelvo::params(obj)) {
            if (name == qelvo::text(param.name)) continue;
            ++params;
            if (qelvo_addParamList(copy, param.name, param.paramId, param.value, param.paramFlag) == nullptr)
                outOfMemory();
        }
    }
    // Copies report nothing, so count what arrived.
    size_t gotObjects = 0, gotParams = 0;
    for (ObjNode &obj : rebuilt.objects()) {
        ++gotObjects;
        gotParams += countParams(obj);
    }
    if (gotObjects != objects || gotParams != params) outOfMemory();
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
    qelvo::ObjectList source = newList();
    load(source, a.args[1]);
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
