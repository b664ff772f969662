// The commands that write: set, del, merge, import. Each is a change to a
// list, run by rewrite() between the load and the store of FILE.
#include <cerrno>
#include <cstring>

#include "cli.h"

namespace cli {
namespace {

// A null problem means that the file can carry the text, and nothing happens. Otherwise the
// message quotes the text, and one over 40 bytes is cut to its first 37 with "..." behind the
// closing quote: a value of 128 bytes shows 37 of them, one of exactly 40 shows whole.
void checkText(const Args &a, const char *what, std::string_view text, const char *problem) {
    if (problem == nullptr) return;
    const bool cut = text.size() > 40;
    usage(a, "%s %s%s %s", what, quoted(cut ? slice(text, 0, 37) : text), cut ? "..." : "", problem);
}

// The table's order is that of the command line behind FILE: entry i is checked against a.args[i +
// 1], so OBJECT, PARAM and VALUE must stay in this order. The first text that cannot be stored is
// the one reported.
void checkSetTexts(const Args &a) {
    static const struct {
        const char *what;
        qelvo::Field field;
    } kTexts[] = {{"object name", qelvo::Field::kObjectName},
                  {"parameter name", qelvo::Field::kParamName},
                  {"value", qelvo::Field::kValue}};
    for (size_t i = 0; i < 3; ++i)
        checkText(a, kTexts[i].what, a.args[i + 1], qelvo::unstorable(kTexts[i].field, a.args[i + 1]));
}

// The first object named name, which a batch may know already.
ObjNode *firstNamed(const Args &a, qelvo::ObjectList &list, const char *name) {
    ObjNode **found = a.found;
    if (found != nullptr && *found != nullptr && strcmp((*found)->name, name) == 0) return *found;
    ObjNode *obj = qelvo::named(list.objects(), name);
    if (found != nullptr) *found = obj;
    return obj;
}

}  // namespace

// Edits the first object of that name, as qelvo_editNode would after its own
// search.
void changeSet(const Args &a, qelvo::ObjectList &list) {
    checkSetTexts(a);
    const char *path = a.args[0], *object = a.args[1], *param = a.args[2], *value = a.args[3];
    ObjNode *obj = firstNamed(a, list, object);
    if (obj == nullptr || qelvo_editSelfNode(obj, object, param, value, 0, 0) != 0) {
        if (obj != nullptr) fail(kFileProblem, "%s: the library refused the value", shown(path));
        if (!a.create) {
            // The name with or without a final '.' is what is meant, rather
            // than a second object beside it.
            const std::string_view name = object;
            Text near;
            if (!name.empty() && name.back() == '.') near.add(slice(name, 0, name.size() - 1));
            else near.add(name).add('.');
            const bool meant = qelvo::named(list.objects(), near.view()) != nullptr;
            fail(
                kNotFound,
                meant ? "%s: no object named %s; did you mean %s?" : "%s: no object named %s%.0s (--create appends it)",
                shown(path), quoted(object), quoted(near.view()));
        }
        obj = qelvo_addObjList(list.root(), object, 0, 0, 0, 0);
        if (obj == nullptr || qelvo_editSelfNode(obj, object, param, value, 0, 0) != 0)
            fail(kFileProblem, "%s: the library refused the object", shown(path));
        if (a.found != nullptr) *a.found = obj;
    }
    // Every parameter of that name took the value: when the last one (an
    // append, mostly) has it, so has the first, without a walk.
    const ParamNode &last = qelvo::recordOf<ParamNode>(*obj->paramList.prev);
    const bool took = &last.link != &obj->paramList && strcmp(last.name, param) == 0 && strcmp(last.value, value) == 0;
    if (!took && !qelvo::holds(*obj, param, value))
        fail(kFileProblem, "%s: the library refused the parameter", shown(path));
}

void changeDel(const Args &a, qelvo::ObjectList &list) {
    const char *path = a.args[0], *object = a.args[1];
    ObjNode *obj = qelvo::named(list.objects(), object);
    if (obj == nullptr) fail(kNotFound, "%s: no object named %s", shown(path), quoted(object));
    // The count includes FILE, so 2 means that no PARAM was given and the whole object goes.
    if (a.count == 2) {
        qelvo_delObjPtr(list.root(), obj);
        return;
    }
    const char *param = a.args[2];
    // Looking first makes an absent parameter status 1 rather than a store without a change.
    if (qelvo::named(qelvo::params(*obj), param) == nullptr)
        fail(kNotFound, "%s: object %s has no parameter %s", shown(path), quoted(object), quoted(param));
    qelvo::removeParams(*obj, param);
}

void changeMerge(const Args &a, qelvo::ObjectList &list) {
    // The source is loaded in full before the merge begins; if that load fails, the command ends
    // with DEST's list unchanged.
    qelvo::ObjectList source = loaded(a.args[1]);
    list.merge(source);
}

namespace {

void importFrom(const Args &a, qelvo::ObjectList &list) {
    const char *source = a.args[1];
    const Text json = readAll(source);
    importJson(list, json, sourceName(source));
}

}  // namespace

// Texts that the file cannot carry are refused before anything is loaded.
int runSet(const Args &a) {
    checkSetTexts(a);
    return runChange(a);
}

int runImport(const Args &a) { return rewrite(a, false, importFrom); }

}  // namespace cli
