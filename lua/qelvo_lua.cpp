// The Lua module "qelvo" (Lua 5.1 and 5.4): object lists and the local
// database file for scripts and web interfaces, over the library's C
// interface and qelvo.hpp.
//
// Ordinary failures return nil and a message; only wrong argument types (and
// use of a closed list) raise. lua_error longjmps over C++ frames, so no
// object with a destructor may be live on the C stack when a Lua call that
// can raise runs: every function checks its arguments first, does the list
// work, and pushes its results last. Lists themselves live inside their
// userdata, where the collector releases them.
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <optional>
#include <utility>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "qelvo.hpp"

#if LUA_VERSION_NUM < 502
#define setFunctions(L, functions) luaL_register(L, nullptr, functions)
#else
#define lua_objlen(L, index)       lua_rawlen(L, index)
#define setFunctions(L, functions) luaL_setfuncs(L, functions, 0)
#endif

namespace {

const char kListType[] = "qelvo.list";
const char kWatchType[] = "qelvo.watch";
constexpr unsigned kDefaultWaitSeconds = 10;

// ---- List handles ---------------------------------------------------------

// The userdata behind a Lua list. An owned list stands in storage; the list
// that qelvo.update lends its function is the update's own.
struct Handle {
    qelvo::ObjectList *list;  // nullptr once closed or given back
    bool owned;
    unsigned long changes;  // calls that may have added or removed records
    alignas(qelvo::ObjectList) unsigned char storage[sizeof(qelvo::ObjectList)];
};

void release(Handle &handle) {
    if (handle.list != nullptr && handle.owned) handle.list->~ObjectList();
    handle.list = nullptr;
    handle.owned = false;
}

// Pushes a handle that holds no list yet.
Handle &pushHandle(lua_State *L) {
    auto *handle = static_cast<Handle *>(lua_newuserdata(L, sizeof(Handle)));
    handle->list = nullptr;
    handle->owned = false;
    handle->changes = 0;
    luaL_getmetatable(L, kListType);
    lua_setmetatable(L, -2);
    return *handle;
}

// Pushes a handle owning a new empty list; nullptr when memory ran out.
qelvo::ObjectList *pushNewList(lua_State *L) {
    Handle &handle = pushHandle(L);
    handle.list = new (handle.storage) qelvo::ObjectList();
    handle.owned = true;
    if (!*handle.list) {
        release(handle);
        return nullptr;
    }
    return handle.list;
}

Handle &checkHandle(lua_State *L, int index) {
    auto *handle = static_cast<Handle *>(luaL_checkudata(L, index, kListType));
    if (handle->list == nullptr) luaL_error(L, "attempt to use a closed qelvo list");
    return *handle;
}

qelvo::ObjectList &checkList(lua_State *L, int index) { return *checkHandle(L, index).list; }

// The list of a method that may add or remove records: loops over it find
// their place again.
qelvo::ObjectList &changingList(lua_State *L, int index) {
    Handle &handle = checkHandle(L, index);
    ++handle.changes;
    return *handle.list;
}

// ---- Arguments and results --------------------------------------------------

// A text argument (a number converts, as Lua does). A NUL byte would cut the
// text short inside the library, so such a text clears *clean.
const char *textArg(lua_State *L, int index, bool *clean) {
    size_t length = 0;
    const char *text = luaL_checklstring(L, index, &length);
    if (strlen(text) != length) *clean = false;
    return text;
}

// The text arguments of a list method, from index 2 on: the object's name
// (or a piece of it), then the parameter's name and the value where it takes
// them (null where not); clean while none of them holds a NUL byte.
struct Texts {
    const char *obj = nullptr, *param = nullptr, *value = nullptr;
    bool clean = true;
};

Texts textArgs(lua_State *L, int count) {
    Texts t;
    const char **slots[] = {&t.obj, &t.param, &t.value};
    for (int i = 0; i < count; ++i) *slots[i] = textArg(L, 2 + i, &t.clean);
    return t;
}

bool within(lua_Integer n, unsigned long long max) { return n >= 0 && static_cast<unsigned long long>(n) <= max; }

uint32_t occurrenceArg(lua_State *L, int index) {
    const lua_Integer n = luaL_optinteger(L, index, 0);
    luaL_argcheck(L, within(n, 0xffffffffull), index, "occurrence out of range");
    return static_cast<uint32_t>(n);
}

int fail(lua_State *L, const char *format, ...) {
    lua_pushnil(L);
    va_list args;
    va_start(args, format);
    lua_pushvfstring(L, format, args);
    va_end(args);
    return 2;
}

int succeed(lua_State *L) {
    lua_pushboolean(L, 1);
    return 1;
}

const char kNulByte[] = "a text argument holds a NUL byte";
const char kNoMemory[] = "out of memory";

// ---- Walks ---------------------------------------------------------------------

bool contains(const char *name, const char *piece) { return strstr(name, piece) != nullptr; }

// The n-th object (from 1) whose name contains piece.
ObjNode *nthContaining(const qelvo::ObjectList &list, const char *piece, lua_Integer n) {
    for (ObjNode &obj : list.objects())
        if (contains(obj.name, piece) && --n == 0) return &obj;
    return nullptr;
}

// Why a read or write by name piece and occurrence found no parameter.
int failNotFound(lua_State *L, const qelvo::ObjectList &list, const char *piece, uint32_t occurrence,
                 const char *param) {
    size_t candidates = 0;
    for (ObjNode &obj : list.objects()) candidates += contains(obj.name, piece) ? 1 : 0;
    if (candidates == 0) return fail(L, "no object whose name contains \"%s\"", piece);
    if (occurrence > candidates)
        return fail(L, "no object number %d whose name contains \"%s\" (there are %d)", static_cast<int>(occurrence),
                    piece, static_cast<int>(candidates));
    if (occurrence == 0) return fail(L, "no object whose name contains \"%s\" has a parameter \"%s\"", piece, param);
    return fail(L, "object number %d whose name contains \"%s\" has no parameter \"%s\"", static_cast<int>(occurrence),
                piece, param);
}

int failLoad(lua_State *L, const char *path) {
    if (access(path, R_OK) != 0) return fail(L, "cannot read \"%s\": %s", path, strerror(errno));
    return fail(L, "\"%s\" is not a database file the library can load", path);
}

// Why a store failed, found after the fact: the first text that the file
// cannot carry (the store refuses those whatever else is wrong), else what
// stands in the way of the file. Plain bytes, so that it may outlive the
// list and stand on the C stack while Lua raises.
struct StoreProblem {
    const char *text;  // unstorable()'s reason, or null
    qelvo::Field field;
    char object[QELVO_NAME_SIZE];
    char param[QELVO_NAME_SIZE];
    int error;  // errno as the failed store left it
};

void findTextProblem(const qelvo::ObjectList &list, StoreProblem &p) {
    const std::optional<qelvo::Unstorable> found = qelvo::firstUnstorable(list);
    p.text = found ? found->problem : nullptr;
    if (!found) return;
    p.field = found->field;
    memcpy(p.object, found->obj->name, sizeof p.object);
    p.param[0] = '\0';
    if (found->param != nullptr) memcpy(p.param, found->param->name, sizeof p.param);
}

// The system's reason the file at path cannot be replaced: the path does not
// resolve, the target or its directory cannot be written, else the error the
// failed call left.
const char *fileProblem(const char *path, int error) {
    auto *target = static_cast<char *>(qelvo_malloc(2 * PATH_MAX));
    if (target == nullptr) return kNoMemory;
    char *dir = target + PATH_MAX;
    mode_t mode = 0;
    int problem = qelvo::detail::resolveDatabaseTarget(path, target, dir, &mode);
    if (problem == 0 && access(target, W_OK) != 0 && errno != ENOENT) problem = errno;
    if (problem == 0) {
        const char *slash = strrchr(target, '/');
        const size_t length = slash == nullptr ? 0 : slash == target ? 1 : static_cast<size_t>(slash - target);
        memcpy(dir, length == 0 ? "." : target, length == 0 ? 2 : length);
        dir[length == 0 ? 1 : length] = '\0';
        if (access(dir, W_OK | X_OK) != 0) problem = errno;
    }
    qelvo_free(target, "qelvo_lua.cpp", __LINE__);
    if (problem == 0) problem = error;
    return problem != 0 ? qelvo::WriterLock::reasonOf(problem) : "the file could not be written";
}

int failStore(lua_State *L, const char *path, const StoreProblem &p) {
    switch (p.text == nullptr ? -1 : static_cast<int>(p.field)) {
        case static_cast<int>(qelvo::Field::kObjectName):
            return fail(L, "cannot store to \"%s\": object name \"%s\" %s", path, p.object, p.text);
        case static_cast<int>(qelvo::Field::kParamName):
            return fail(L, "cannot store to \"%s\": parameter name \"%s\" of object \"%s\" %s", path, p.param, p.object,
                        p.text);
        case static_cast<int>(qelvo::Field::kValue):
            return fail(L, "cannot store to \"%s\": the value of parameter \"%s\" of object \"%s\" %s", path, p.param,
                        p.object, p.text);
    }
    return fail(L, "cannot store to \"%s\": %s", path, fileProblem(path, p.error));
}

// Past a file size limit a write raises SIGXFSZ, whose default action would
// end the host in the middle of a store, its temporary file left behind.
// Ignored for the store alone, the write fails with EFBIG and the store with
// it; the host's own disposition comes back after it.
void ignoreFileSizeSignal(struct sigaction *before) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, before);
}

void restoreFileSizeSignal(const struct sigaction &before) {
    const int error = errno;
    sigaction(SIGXFSZ, &before, nullptr);
    errno = error;
}

int failLong(lua_State *L, const char *what, int limit) {
    return fail(L, "the %s is longer than %d characters", what, limit);
}

// ---- List methods ----------------------------------------------------------------

// db:get(obj, param [, occurrence]) -> value | nil, message
int listGet(lua_State *L) {
    const qelvo::ObjectList &list = checkList(L, 1);
    const Texts t = textArgs(L, 2);
    const uint32_t occurrence = occurrenceArg(L, 4);
    if (!t.clean) return fail(L, kNulByte);
    char value[QELVO_VALUE_SIZE];
    if (qelvo_getValueNameBased(list.root(), t.obj, occurrence, t.param, value) != 0)
        return failNotFound(L, list, t.obj, occurrence, t.param);
    lua_pushstring(L, value);
    return 1;
}

// db:set(obj, param, value [, occurrence]) -> true | nil, message
int listSet(lua_State *L) {
    qelvo::ObjectList &list = checkList(L, 1);
    const Texts t = textArgs(L, 3);
    const uint32_t occurrence = occurrenceArg(L, 5);
    if (!t.clean) return fail(L, kNulByte);
    if (qelvo_setValueNameBased(list.root(), t.obj, occurrence, t.param, t.value) == 0) return succeed(L);
    char current[QELVO_VALUE_SIZE];
    if (strlen(t.value) >= QELVO_VALUE_SIZE &&
        qelvo_getValueNameBased(list.root(), t.obj, occurrence, t.param, current) == 0)
        return failLong(L, "value", QELVO_VALUE_SIZE - 1);
    return failNotFound(L, list, t.obj, occurrence, t.param);
}

// db:edit(obj, param, value) -> true | nil, message
int listEdit(lua_State *L) {
    qelvo::ObjectList &list = changingList(L, 1);
    const Texts t = textArgs(L, 3);
    if (!t.clean) return fail(L, kNulByte);
    if (strlen(t.value) >= QELVO_VALUE_SIZE) return failLong(L, "value", QELVO_VALUE_SIZE - 1);
    if (strlen(t.param) >= QELVO_NAME_SIZE) return failLong(L, "parameter name", QELVO_NAME_SIZE - 1);
    ObjNode *obj = qelvo::named(list.objects(), t.obj);
    if (obj == nullptr) return fail(L, "no object named \"%s\"", t.obj);
    qelvo_editNode(list.root(), t.obj, t.param, t.value, 0, 0);
    if (!qelvo::holds(*obj, t.param, t.value)) return fail(L, kNoMemory);
    return succeed(L);
}

// db:add(obj) -> true | nil, message
int listAdd(lua_State *L) {
    qelvo::ObjectList &list = changingList(L, 1);
    const Texts t = textArgs(L, 1);
    if (!t.clean) return fail(L, kNulByte);
    if (strlen(t.obj) >= QELVO_NAME_SIZE) return failLong(L, "object name", QELVO_NAME_SIZE - 1);
    if (qelvo_addObjList(list.root(), t.obj, 0, 0, 0, 0) == nullptr) return fail(L, kNoMemory);
    return succeed(L);
}

// db:delete(obj [, param]) -> true | nil, message
int listDelete(lua_State *L) {
    qelvo::ObjectList &list = changingList(L, 1);
    const Texts t = textArgs(L, lua_isnoneornil(L, 3) ? 1 : 2);
    if (!t.clean) return fail(L, kNulByte);
    ObjNode *obj = qelvo::named(list.objects(), t.obj);
    if (obj == nullptr) return fail(L, "no object named \"%s\"", t.obj);
    if (t.param == nullptr) {
        if (qelvo_delObjPtr(list.root(), obj) != 0) return fail(L, "no object named \"%s\"", t.obj);
        return succeed(L);
    }
    if (qelvo::named(qelvo::params(*obj), t.param) == nullptr)
        return fail(L, "object \"%s\" has no parameter \"%s\"", t.obj, t.param);
    qelvo::removeParams(*obj, t.param);
    return succeed(L);
}

// db:merge(other) -> true
int listMerge(lua_State *L) {
    qelvo::ObjectList &list = changingList(L, 1);
    qelvo::ObjectList &other = checkList(L, 2);
    qelvo_mergeObjList(list.root(), other.root());
    return succeed(L);
}

// db:store(path) -> true | nil, message
int listStore(lua_State *L) {
    const qelvo::ObjectList &list = checkList(L, 1);
    bool clean = true;
    const char *path = textArg(L, 2, &clean);
    if (!clean) return fail(L, kNulByte);
    struct sigaction before;
    ignoreFileSizeSignal(&before);
    const bool stored = list.store(path);
    restoreFileSizeSignal(before);
    if (stored) return succeed(L);
    StoreProblem problem;
    problem.error = errno;
    findTextProblem(list, problem);
    return failStore(L, path, problem);
}

// ---- Loops -----------------------------------------------------------------------

// Where a loop stands: the link of the record it gave last (or the head), in
// the list headed by head, and how many it gave. While no call has added or
// removed records since, the next record follows that link; after one, the
// loop finds its place again by position, as a walk from the head would, so
// it never holds a released record.
struct LoopPlace {
    ListLink *head;  // null: to be found again
    ListLink *at;
    lua_Integer given;
    unsigned long changes;
};

void pushLoop(lua_State *L, lua_CFunction step, int upvalues) {
    auto *place = static_cast<LoopPlace *>(lua_newuserdata(L, sizeof(LoopPlace)));
    *place = LoopPlace{nullptr, nullptr, 0, 0};
    lua_pushcclosure(L, step, upvalues + 1);
}

// The next link of the loop whose list is the first upvalue and whose place
// the last, or null at its end; headOf gives the head of the list it walks
// (null when there is none).
ListLink *nextInLoop(lua_State *L, int placeIndex, ListLink *(*headOf)(lua_State *L, qelvo::ObjectList &list)) {
    Handle &handle = checkHandle(L, lua_upvalueindex(1));
    LoopPlace &place = *static_cast<LoopPlace *>(lua_touserdata(L, lua_upvalueindex(placeIndex)));
    if (place.head == nullptr || place.changes != handle.changes) {
        place.changes = handle.changes;
        place.head = place.at = headOf(L, *handle.list);
        for (lua_Integer i = 0; place.head != nullptr && i < place.given; ++i)
            if ((place.at = place.at->next) == place.head) place.head = nullptr;  // fewer than given now
        if (place.head == nullptr) return nullptr;
    }
    ListLink *next = place.at->next;
    if (next == place.head) return nullptr;
    place.at = next;
    ++place.given;
    return next;
}

ListLink *objectsHead(lua_State *, qelvo::ObjectList &list) { return &list.root()->link; }

int objectsStep(lua_State *L) {
    ListLink *link = nextInLoop(L, 2, objectsHead);
    if (link == nullptr) return 0;
    lua_pushstring(L, qelvo::recordOf<ObjNode>(*link).name);
    return 1;
}

// for name in db:objects() do ... end
int listObjects(lua_State *L) {
    checkList(L, 1);
    lua_settop(L, 1);
    pushLoop(L, objectsStep, 1);
    return 1;
}

ListLink *paramsHead(lua_State *L, qelvo::ObjectList &list) {
    ObjNode *obj = nthContaining(list, lua_tostring(L, lua_upvalueindex(2)), lua_tointeger(L, lua_upvalueindex(3)));
    return obj != nullptr ? &obj->paramList : nullptr;
}

int paramsStep(lua_State *L) {
    ListLink *link = nextInLoop(L, 4, paramsHead);
    if (link == nullptr) return 0;
    const ParamNode &param = qelvo::recordOf<ParamNode>(*link);
    lua_pushstring(L, param.name);
    lua_pushstring(L, param.value);
    return 2;
}

// for param, value in db:params(obj [, n]) do ... end
int listParams(lua_State *L) {
    checkList(L, 1);
    bool clean = true;
    textArg(L, 2, &clean);
    const lua_Integer n = luaL_optinteger(L, 3, 1);
    luaL_argcheck(L, n >= 1, 3, "the first object is number 1");
    // A for loop cannot take nil and a message: this text raises.
    luaL_argcheck(L, clean, 2, kNulByte);
    lua_settop(L, 2);
    lua_pushinteger(L, n);
    pushLoop(L, paramsStep, 3);
    return 1;
}

// db:totable() -> { {name = ..., params = { {name = ..., value = ...}, ... }}, ... }
int listToTable(lua_State *L) {
    const qelvo::ObjectList &list = checkList(L, 1);
    lua_newtable(L);
    int objects = 0;
    for (ObjNode &obj : list.objects()) {
        lua_createtable(L, 0, 2);
        lua_pushstring(L, obj.name);
        lua_setfield(L, -2, "name");
        lua_newtable(L);
        int params = 0;
        for (ParamNode &param : qelvo::params(obj)) {
            lua_createtable(L, 0, 2);
            lua_pushstring(L, param.name);
            lua_setfield(L, -2, "name");
            lua_pushstring(L, param.value);
            lua_setfield(L, -2, "value");
            lua_rawseti(L, -2, ++params);
        }
        lua_setfield(L, -2, "params");
        lua_rawseti(L, -2, ++objects);
    }
    return 1;
}

// db:close(): releases the list now; closing again does nothing. Also the
// collector's and a to-be-closed variable's way out.
int listClose(lua_State *L) {
    release(*static_cast<Handle *>(luaL_checkudata(L, 1, kListType)));
    return 0;
}

int listToString(lua_State *L) {
    const auto *handle = static_cast<Handle *>(luaL_checkudata(L, 1, kListType));
    if (handle->list == nullptr) {
        lua_pushliteral(L, "qelvo list (closed)");
        return 1;
    }
    lua_Integer objects = 0;
    for (ObjNode &obj : handle->list->objects()) {
        (void)obj;
        ++objects;
    }
    lua_pushfstring(L, "qelvo list (%d objects)", static_cast<int>(objects));
    return 1;
}

// ---- Module functions --------------------------------------------------------------

// qelvo.new() -> an empty list | nil, message
int moduleNew(lua_State *L) {
    if (pushNewList(L) == nullptr) return fail(L, kNoMemory);
    return 1;
}

// qelvo.load(path) -> list | nil, message
int moduleLoad(lua_State *L) {
    bool clean = true;
    const char *path = textArg(L, 1, &clean);
    if (!clean) return fail(L, kNulByte);
    qelvo::ObjectList *list = pushNewList(L);
    if (list == nullptr) return fail(L, kNoMemory);
    if (!list->load(path)) {
        // The records read before the failure go at once.
        release(*static_cast<Handle *>(lua_touserdata(L, -1)));
        return failLoad(L, path);
    }
    return 1;
}

// qelvo.update(path, function(db) ... return true end [, waitSeconds])
//   -> true | nil, message
// The function runs holding the writers' lock; an error it raises is raised
// again once the lock is released, with nothing written.
int moduleUpdate(lua_State *L) {
    bool clean = true;
    const char *path = textArg(L, 1, &clean);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    const lua_Integer wait = luaL_optinteger(L, 3, kDefaultWaitSeconds);
    luaL_argcheck(L, within(wait, 0xffffffffull), 3, "wait out of range");
    if (!clean) return fail(L, kNulByte);
    lua_settop(L, 3);
    Handle &lent = pushHandle(L);
    const int lentIndex = lua_gettop(L);
    // Collected with the call's stack: nothing to release before a raise.
    auto *lockPath = static_cast<char *>(lua_newuserdata(L, PATH_MAX + 8));
    lockPath[0] = '\0';

    bool raised = false, ignoring = false;
    struct sigaction before;
    StoreProblem problem;
    problem.text = nullptr;
    const char *reason = nullptr;  // the second result of a function that did not return true
    const auto outcome = qelvo::detail::updateSteps(
        path, static_cast<unsigned>(wait),
        [&](qelvo::ObjectList &db) {
            lent.list = &db;
            lua_pushvalue(L, 2);
            lua_pushvalue(L, lentIndex);
            const int status = lua_pcall(L, 1, 2, 0);
            lent.list = nullptr;  // a db kept past the function is closed
            if (status != 0) {
                raised = true;  // the error stays on the stack
                return false;
            }
            const bool store = lua_toboolean(L, -2) != 0;
            // The second result stays on the stack: a failed call's message
            // (return db:edit(...)) goes into the update's own.
            lua_remove(L, -2);
            if (!store && lua_isstring(L, -1)) reason = lua_tostring(L, -1);
            if (!store) return false;
            findTextProblem(db, problem);
            ignoreFileSizeSignal(&before);  // the store comes next
            ignoring = true;
            return true;
        },
        lockPath);
    problem.error = errno;
    if (ignoring) restoreFileSizeSignal(before);
    if (raised) return lua_error(L);

    using Outcome = qelvo::detail::UpdateOutcome;
    switch (outcome.step) {
        case Outcome::kStored: return succeed(L);
        case Outcome::kLock:
            if (outcome.lockError == EWOULDBLOCK) return fail(L, "\"%s\" is locked by another writer", path);
            if (outcome.lockError == qelvo::WriterLock::kUntrustedLock)
                return fail(L, "cannot lock \"%s\": %s: %s (user %d)", path, lockPath,
                            qelvo::WriterLock::reasonOf(outcome.lockError), static_cast<int>(outcome.lockOwner));
            if (outcome.lockError < 0)
                return fail(L, "cannot lock \"%s\": %s: %s", path, lockPath,
                            qelvo::WriterLock::reasonOf(outcome.lockError));
            return fail(L, "cannot lock \"%s\": %s", path, strerror(outcome.lockError));
        case Outcome::kMemory: return fail(L, kNoMemory);
        case Outcome::kLoad: return failLoad(L, path);
        case Outcome::kChange:
            if (reason != nullptr) return fail(L, "the function did not return true: nothing stored: %s", reason);
            return fail(L, "the function did not return true: nothing stored");
        case Outcome::kStore: return failStore(L, path, problem);
    }
    return fail(L, "unknown failure");
}

// ---- Changes and watches -----------------------------------------------------------

void setText(lua_State *L, const char *key, std::string_view text) {
    lua_pushlstring(L, text.data(), text.size());
    lua_setfield(L, -2, key);
}

// Appends one change record to the array on top of the stack.
void pushChange(lua_State *L, const qelvo::Change &c) {
    using C = qelvo::Change;
    const bool removed = c.kind == C::kObjectRemoved || c.kind == C::kParamRemoved;
    const bool added = c.kind == C::kObjectAdded || c.kind == C::kParamAdded;
    lua_createtable(L, 0, 6);
    lua_pushstring(L, added ? "added" : removed ? "removed" : "changed");
    lua_setfield(L, -2, "change");
    setText(L, "object", c.object());
    lua_pushinteger(L, static_cast<lua_Integer>(c.occurrence));
    lua_setfield(L, -2, "occurrence");
    if (c.kind != C::kObjectRemoved && c.kind != C::kObjectAdded) {
        setText(L, "parameter", c.param());
        if (added || removed) {
            setText(L, "value", added ? c.after() : c.before());
        } else {
            setText(L, "old", c.before());
            setText(L, "new", c.after());
        }
    }
    lua_rawseti(L, -2, static_cast<int>(lua_objlen(L, -2)) + 1);
}

// qelvo.diff(a, b) -> { {change = ..., object = ..., occurrence = ..., ...}, ... }
//   | nil, message
int moduleDiff(lua_State *L) {
    const qelvo::ObjectList &before = checkList(L, 1);
    const qelvo::ObjectList &after = checkList(L, 2);
    lua_newtable(L);
    if (!qelvo::diff(before, after, [L](const qelvo::Change &c) { pushChange(L, c); })) return fail(L, kNoMemory);
    return 1;
}

// The userdata behind a watch: the watch itself, until closed.
struct WatchHandle {
    qelvo::Watch *watch;
    alignas(qelvo::Watch) unsigned char storage[sizeof(qelvo::Watch)];
};

qelvo::Watch &checkWatch(lua_State *L, int index) {
    auto *handle = static_cast<WatchHandle *>(luaL_checkudata(L, index, kWatchType));
    if (handle->watch == nullptr) luaL_error(L, "attempt to use a closed qelvo watch");
    return *handle->watch;
}

// qelvo.watch(path) -> watch | nil, message
int moduleWatch(lua_State *L) {
    bool clean = true;
    const char *path = textArg(L, 1, &clean);
    if (!clean) return fail(L, kNulByte);
    auto *handle = static_cast<WatchHandle *>(lua_newuserdata(L, sizeof(WatchHandle)));
    handle->watch = new (handle->storage) qelvo::Watch(path);
    luaL_getmetatable(L, kWatchType);
    lua_setmetatable(L, -2);
    if (!*handle->watch) {
        const int error = handle->watch->error();
        handle->watch->~Watch();
        handle->watch = nullptr;
        return fail(L, "cannot watch \"%s\": %s", path, strerror(error));
    }
    return 1;
}

// w:fd() -> the descriptor that is readable when w:changes() has work
int watchFd(lua_State *L) {
    lua_pushinteger(L, checkWatch(L, 1).fd());
    return 1;
}

// w:changes([timeoutSeconds]) -> the changes since the last call (none when
// the time passed) | nil, message
int watchChanges(lua_State *L) {
    qelvo::Watch &watch = checkWatch(L, 1);
    const lua_Number timeout = luaL_optnumber(L, 2, -1);
    luaL_argcheck(L, timeout < 2000000, 2, "timeout out of range");
    lua_settop(L, 1);
    lua_newtable(L);
    const auto add = [L](const qelvo::Change &c) { pushChange(L, c); };
    qelvo::Watch::Status status;
    do status = watch.wait(timeout < 0 ? -1 : static_cast<int>(timeout * 1000), add);
    while (status == qelvo::Watch::kNone && timeout < 0);
    switch (status) {
        case qelvo::Watch::kNone:
        case qelvo::Watch::kChanged: return 1;
        case qelvo::Watch::kNotLoaded:
            return fail(L, "\"%s\" is not a database file the library can load", watch.path());
        case qelvo::Watch::kGone: return fail(L, "the directory of \"%s\" went away", watch.path());
        case qelvo::Watch::kNoMemory: return fail(L, kNoMemory);
        case qelvo::Watch::kFailed: break;
    }
    return fail(L, "cannot watch \"%s\": %s", watch.path(), strerror(watch.error()));
}

// w:close(): ends the watch now; closing again does nothing.
int watchClose(lua_State *L) {
    auto *handle = static_cast<WatchHandle *>(luaL_checkudata(L, 1, kWatchType));
    if (handle->watch != nullptr) handle->watch->~Watch();
    handle->watch = nullptr;
    return 0;
}

// qelvo.setlog(level, type) -> the previous level and type
int moduleSetLog(lua_State *L) {
    const lua_Integer level = luaL_checkinteger(L, 1);
    const lua_Integer type = luaL_checkinteger(L, 2);
    luaL_argcheck(L, within(level, 0xffff), 1, "level out of range");
    luaL_argcheck(L, within(type, 0xffff), 2, "type out of range");
    lua_pushinteger(L, unlibqelvoLogLevel);
    lua_pushinteger(L, unlibqelvoLogType);
    unlibqelvoLogLevel = static_cast<uint16_t>(level);
    unlibqelvoLogType = static_cast<uint16_t>(type);
    return 2;
}

const luaL_Reg kMethods[] = {
    {"get", listGet},       {"set", listSet},         {"edit", listEdit},   {"add", listAdd},
    {"delete", listDelete}, {"merge", listMerge},     {"store", listStore}, {"objects", listObjects},
    {"params", listParams}, {"totable", listToTable}, {"close", listClose}, {nullptr, nullptr},
};

const luaL_Reg kMetamethods[] = {
    {"__gc", listClose},
    {"__close", listClose},
    {"__tostring", listToString},
    {nullptr, nullptr},
};

const luaL_Reg kWatchMethods[] = {
    {"fd", watchFd},
    {"changes", watchChanges},
    {"close", watchClose},
    {nullptr, nullptr},
};

const luaL_Reg kWatchMetamethods[] = {
    {"__gc", watchClose},
    {"__close", watchClose},
    {nullptr, nullptr},
};

const luaL_Reg kFunctions[] = {
    {"load", moduleLoad}, {"new", moduleNew},     {"update", moduleUpdate}, {"setlog", moduleSetLog},
    {"diff", moduleDiff}, {"watch", moduleWatch}, {nullptr, nullptr},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int luaopen_qelvo(lua_State *L) {
    luaL_newmetatable(L, kListType);
    setFunctions(L, kMetamethods);
    lua_newtable(L);
    setFunctions(L, kMethods);
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);
    luaL_newmetatable(L, kWatchType);
    setFunctions(L, kWatchMetamethods);
    lua_newtable(L);
    setFunctions(L, kWatchMethods);
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);
    lua_newtable(L);
    setFunctions(L, kFunctions);
    return 1;
}
