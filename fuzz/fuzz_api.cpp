// Drives a sequence of calls chosen by the input over several lists of all
// three families, with heap and file failures armed at chosen steps. After
// every call each list must be well formed; at the end everything is
// released, and LeakSanitizer reports what was not.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>

#include "fuzz_support.h"
#include "qelvo_sys.h"

namespace {

constexpr size_t kObjRoots = 3, kAttrRoots = 2, kAcsRoots = 2, kOnlyRoots = 2;
// Copies double lists; past this many records nothing grows any more.
constexpr size_t kMaxRecords = 3000;
constexpr size_t kMaxDumped = 300;

// ---- Faults ------------------------------------------------------------------------

// The n-th allocation from now fails; with `onwards` every later one too.
struct HeapFaults {
    static inline long countdown = -1;
    static inline bool onwards = false;
    static bool fails() {
        if (countdown < 0) return false;
        if (countdown > 0) {
            --countdown;
            return false;
        }
        if (!onwards) countdown = -1;
        return true;
    }
    static void *calloc(size_t n, size_t size) { return fails() ? nullptr : ::calloc(n, size); }
    static void *realloc(void *block, size_t size) { return fails() ? nullptr : ::realloc(block, size); }
};

// The n-th call of one file step fails.
struct FileFaults {
    enum Step { kOpen, kWrite, kFsync, kClose, kRename, kSteps };
    static inline long countdown[kSteps] = {-1, -1, -1, -1, -1};
    static inline qelvo::sys::Files real = qelvo::sys::files;
    static bool fails(Step step) {
        long &n = countdown[step];
        if (n < 0) return false;
        if (n-- > 0) return false;
        errno = EIO;
        return true;
    }
    static int open(const char *path, int flags, mode_t mode) {
        return fails(kOpen) ? -1 : real.open(path, flags, mode);
    }
    static ssize_t write(int fd, const void *data, size_t size) {
        return fails(kWrite) ? -1 : real.write(fd, data, size);
    }
    static int fsync(int fd) { return fails(kFsync) ? -1 : real.fsync(fd); }
    static int close(int fd) {
        if (fails(kClose)) {
            real.close(fd);
            return -1;
        }
        return real.close(fd);
    }
    static int rename(const char *from, const char *to) { return fails(kRename) ? -1 : real.rename(from, to); }
};

void disarm() {
    HeapFaults::countdown = -1;
    for (long &n : FileFaults::countdown) n = -1;
}

void installSeams() {
    static bool done = false;
    if (done) return;
    done = true;
    qelvo::sys::heap.calloc = HeapFaults::calloc;
    qelvo::sys::heap.realloc = HeapFaults::realloc;
    qelvo::sys::files.open = FileFaults::open;
    qelvo::sys::files.write = FileFaults::write;
    qelvo::sys::files.fsync = FileFaults::fsync;
    qelvo::sys::files.close = FileFaults::close;
    qelvo::sys::files.rename = FileFaults::rename;
}

// ---- Arguments -----------------------------------------------------------------------

class Args {
public:
    explicit Args(FuzzedDataProvider &in) : in_(in) {}

    bool more() const { return in_.remaining_bytes() > 0; }
    template <class T>
    T number() {
        return in_.ConsumeIntegral<T>();
    }
    unsigned below(unsigned n) { return n <= 1 ? 0 : in_.ConsumeIntegralInRange<unsigned>(0, n - 1); }
    bool flip() { return in_.ConsumeBool(); }

    // Texts that collide, sit at the limits of the fields, or come from the input.
    std::string text() {
        static const char *const kPool[] = {"A",      "A.", "B",        "Dev", "Dev.", "", "x", "p", "q", "_",
                                            "Object", "ObjectCount", "a=b", "n\nl", "p_1", "Object_0"};
        static const size_t kLengths[] = {127, 128, 252, 253, 254, 255, 256, 1023, 1024, 1100};
        switch (below(4)) {
            case 0: return kPool[below(sizeof kPool / sizeof kPool[0])];
            case 1: {
                std::string s(kLengths[below(sizeof kLengths / sizeof kLengths[0])], static_cast<char>('a' + below(26)));
                if (flip()) s.back() = '.';
                return s;
            }
            default: return in_.ConsumeRandomLengthString(300);
        }
    }
    // Null now and then; the returned pointer lives until the next call.
    const char *maybeText() {
        if (below(6) == 0) return nullptr;
        held_ = text();
        return held_.c_str();
    }
    const char *someText() {
        held2_ = text();
        return held2_.c_str();
    }
    uint32_t listType() {
        static const uint32_t kTypes[] = {0x001, 0x002, 0x004, 0x040, 0x100, 0x008, 0x018, 0x010, 0, 0x020, 0x00C};
        return kTypes[below(sizeof kTypes / sizeof kTypes[0])];
    }

private:
    FuzzedDataProvider &in_;
    std::string held_, held2_;
};

// ---- Lists -------------------------------------------------------------------------

// The i-th object of a list (modulo its length), or null when it is empty.
template <class Obj>
Obj *nth(Obj *root, unsigned i) {
    const auto objects = qelvo::objects(*root);
    const size_t n = objects.size();
    if (n == 0) return nullptr;
    auto at = objects.begin();
    for (size_t k = i % n; k > 0; --k) ++at;
    return &*at;
}

bool holds(ObjNode *root, ObjNode *obj) {
    for (ObjNode &o : qelvo::objects(*root))
        if (&o == obj) return true;
    return false;
}

struct Lists {
    ObjNode *obj[kObjRoots];
    ObjAttrNode *attr[kAttrRoots];
    AcsObjNode *acs[kAcsRoots];
    ParamNode *only[kOnlyRoots];

    Lists() {
        for (auto &r : obj) r = fz::newRoot<ObjNode>();
        for (auto &r : attr) r = fz::newRoot<ObjAttrNode>();
        for (auto &r : acs) r = fz::newRoot<AcsObjNode>();
        for (auto &r : only) r = fz::newRoot<ParamNode>();
    }
    ~Lists() {
        for (auto *r : obj) qelvo_delObj(r, QELVO_OBJ_KIND, QELVO_DEL_WITH_ROOT);
        for (auto *r : attr) qelvo_delObj(r, QELVO_ATTR_KIND, QELVO_DEL_WITH_ROOT);
        for (auto *r : acs) qelvo_delObj(r, QELVO_ACS_KIND, QELVO_DEL_WITH_ROOT);
        for (auto *r : only) qelvo_delParam(r, QELVO_OBJ_KIND);
    }

    size_t check() const {
        size_t records = 0;
        for (auto *r : obj) records += fz::checkList(r);
        for (auto *r : attr) records += fz::checkList(r);
        for (auto *r : acs) records += fz::checkList(r);
        for (auto *r : only) records += fz::checkParamOnly(r);
        return records;
    }
};

// Where stores and loads go: a file, the directory itself, a link to the
// file, and a path under a missing directory.
const char *dbPath(Args &args) {
    static const std::string dir = fz::scratchDir();
    static const std::string paths[] = {dir + "/api.db", dir, dir + "/link.db", dir + "/missing/api.db"};
    static const bool linked = symlink("api.db", paths[2].c_str()) == 0 || errno == EEXIST;
    (void)linked;
    return paths[args.below(4)].c_str();
}

// One call, its arguments taken from the input.
void call(Lists &l, Args &a, size_t records) {
    const bool full = records > kMaxRecords;
    const unsigned r = a.below(kObjRoots), s = a.below(kObjRoots);
    char value[160];
    switch (a.below(34)) {
        case 0:
            if (!full) qelvo_addObjList(l.obj[r], a.maybeText(), a.number<uint16_t>(), a.number<uint16_t>(),
                                        a.number<int32_t>(), a.number<uint32_t>());
            break;
        case 1:
            if (!full) {
                ObjNode *obj = nth(l.obj[r], a.number<uint8_t>());
                const char *name = a.maybeText();
                if (obj != nullptr)
                    qelvo_addParamList(obj, name, a.number<uint16_t>(), a.someText(), a.number<uint32_t>());
            }
            break;
        case 2:
            if (!full) {
                const char *name = a.maybeText();
                qelvo_paramListOnly(l.only[r % kOnlyRoots], name, a.number<uint16_t>(), a.someText(),
                                    a.number<uint32_t>());
            }
            break;
        case 3:
            if (!full) {
                const char *name = a.maybeText();
                qelvo_addObjAttrList(l.attr[r % kAttrRoots], name, a.someText(), a.number<uint32_t>());
            }
            break;
        case 4:
            if (!full) {
                ObjAttrNode *obj = nth(l.attr[r % kAttrRoots], a.number<uint8_t>());
                if (obj == nullptr) break;
                const std::string name = a.text(), profile = a.text(), web = a.text(), valid = a.text();
                const char *val = a.maybeText();
                qelvo_addParamAttrList(obj, name.c_str(), profile.c_str(), web.c_str(), valid.c_str(), val,
                                       a.number<int32_t>(), a.number<int32_t>(), a.number<int32_t>(),
                                       a.number<int32_t>(), a.number<uint32_t>());
            }
            break;
        case 5:
            if (!full) {
                const char *name = a.maybeText();
                qelvo_addAcsObjList(l.acs[r % kAcsRoots], name, a.number<int32_t>(), a.number<uint32_t>());
            }
            break;
        case 6:
            if (!full) {
                AcsObjNode *obj = nth(l.acs[r % kAcsRoots], a.number<uint8_t>());
                const char *name = a.maybeText();
                if (obj != nullptr) qelvo_addAcsParamList(obj, name, a.someText(), a.number<uint32_t>());
            }
            break;
        case 7: {
            const char *name = a.maybeText();
            ObjNode *found = qelvo_getObjPtr(l.obj[r], name, a.flip() ? nullptr : a.someText());
            FZ_CHECK(found == nullptr || holds(l.obj[r], found));
            break;
        }
        case 8: {
            memset(value, 0x5A, sizeof value);
            const int32_t got = qelvo_getValue(l.obj[r], a.number<uint32_t>() % 0x20000, a.below(4),
                                               a.number<uint32_t>() % 0x20000, value);
            FZ_CHECK(got == -1 || (got == 0 && value[127] == '\0' && static_cast<unsigned char>(value[128]) == 0x5A));
            break;
        }
        case 9: {
            memset(value, 0x5A, sizeof value);
            const std::string piece = a.text();
            const int32_t got = qelvo_getValueNameBased(l.obj[r], piece.c_str(), a.below(4), a.someText(), value);
            FZ_CHECK(got == -1 || (got == 0 && value[127] == '\0' && static_cast<unsigned char>(value[128]) == 0x5A));
            break;
        }
        case 10: {
            const uint32_t oid = a.number<uint32_t>() % 0x20000, occurrence = a.below(4);
            const uint32_t paramId = a.number<uint32_t>() % 0x20000;
            const int32_t got = qelvo_setValue(l.obj[r], oid, occurrence, paramId, a.maybeText());
            FZ_CHECK(got == 0 || got == -1);
            break;
        }
        case 11: {
            const std::string piece = a.text(), name = a.text();
            const int32_t got = qelvo_setValueNameBased(l.obj[r], piece.c_str(), a.below(4), name.c_str(), a.maybeText());
            FZ_CHECK(got == 0 || got == -1);
            break;
        }
        case 12:
            if (!full) {
                ObjNode *obj = nth(l.obj[r], a.number<uint8_t>());
                const std::string objName = obj != nullptr && a.flip() ? std::string(obj->name) : a.text();
                const std::string name = a.text();
                const int32_t got = qelvo_editNode(l.obj[r], objName.c_str(), name.c_str(), a.maybeText(),
                                                   a.number<uint16_t>(), a.number<uint32_t>());
                FZ_CHECK(got == 0 || got == -1);
            }
            break;
        case 13:
            if (!full) {
                ObjNode *obj = nth(l.obj[r], a.number<uint8_t>());
                if (obj == nullptr) break;
                const std::string objName = a.flip() ? std::string(obj->name) : a.text();
                const std::string name = a.text();
                const int32_t got = qelvo_editSelfNode(obj, objName.c_str(), name.c_str(), a.maybeText(),
                                                       a.number<uint16_t>(), a.number<uint32_t>());
                FZ_CHECK(got == 0 || got == -1);
            }
            break;
        case 14: {
            const unsigned family = a.below(3);
            const std::string name = a.text();
            if (family == 0) {
                ObjNode *obj = nth(l.obj[r], a.number<uint8_t>());
                qelvo_delCurObj(l.obj[r], obj != nullptr && a.flip() ? obj->name : name.c_str(), 0x004);
            } else if (family == 1) {
                ObjAttrNode *obj = nth(l.attr[r % kAttrRoots], a.number<uint8_t>());
                qelvo_delCurObj(l.attr[r % kAttrRoots], obj != nullptr && a.flip() ? obj->name : name.c_str(), 0x008);
            } else {
                AcsObjNode *obj = nth(l.acs[r % kAcsRoots], a.number<uint8_t>());
                qelvo_delCurObj(l.acs[r % kAcsRoots], obj != nullptr && a.flip() ? obj->name : name.c_str(), 0x010);
            }
            break;
        }
        case 15: {
            // Releasing the root too, a fresh one takes its place.
            const uint32_t mode = a.flip() ? QELVO_DEL_WITH_ROOT : a.below(5);
            const unsigned family = a.below(3);
            if (family == 0) {
                qelvo_delObj(l.obj[r], 0x040, mode);
                if (mode == QELVO_DEL_WITH_ROOT) l.obj[r] = fz::newRoot<ObjNode>();
            } else if (family == 1) {
                qelvo_delObj(l.attr[r % kAttrRoots], 0x018, mode);
                if (mode == QELVO_DEL_WITH_ROOT) l.attr[r % kAttrRoots] = fz::newRoot<ObjAttrNode>();
            } else {
                qelvo_delObj(l.acs[r % kAcsRoots], 0x010, mode);
                if (mode == QELVO_DEL_WITH_ROOT) l.acs[r % kAcsRoots] = fz::newRoot<AcsObjNode>();
            }
            break;
        }
        case 16:
            qelvo_delParam(l.only[r % kOnlyRoots], a.listType());
            l.only[r % kOnlyRoots] = fz::newRoot<ParamNode>();
            break;
        case 17: {
            // An object of this list, of another one, the root itself, or null.
            ObjNode *target = nullptr;
            switch (a.below(4)) {
                case 0: target = nth(l.obj[s], a.number<uint8_t>()); break;
                case 1: target = l.obj[r]; break;
                case 2: break;
                default: target = nth(l.obj[r], a.number<uint8_t>()); break;
            }
            const int32_t got = qelvo_delObjPtr(l.obj[r], target);
            FZ_CHECK(got == 0 || got == -1);
            FZ_CHECK(target != nullptr || got == -1);
            break;
        }
        case 18:
            if (!full) {
                const unsigned family = a.below(3);
                const uint32_t type = family == 0 ? 0x004 : family == 1 ? 0x008 : 0x010;
                if (family == 0) {
                    if (ObjNode *obj = nth(l.obj[s], a.number<uint8_t>())) qelvo_copyObjList(l.obj[r], type, obj);
                } else if (family == 1) {
                    if (ObjAttrNode *obj = nth(l.attr[s % kAttrRoots], a.number<uint8_t>()))
                        qelvo_copyObjList(l.attr[r % kAttrRoots], type, obj);
                } else {
                    if (AcsObjNode *obj = nth(l.acs[s % kAcsRoots], a.number<uint8_t>()))
                        qelvo_copyObjList(l.acs[r % kAcsRoots], type, obj);
                }
            }
            break;
        case 19:
            if (!full) {
                const unsigned family = a.below(3);
                if (family == 0)
                    qelvo_copyCompleteObjList(l.obj[r], a.flip() ? 0x001 : 0x100, l.obj[s]);
                else if (family == 1)
                    qelvo_copyCompleteObjList(l.attr[r % kAttrRoots], 0x008, l.attr[s % kAttrRoots]);
                else
                    qelvo_copyCompleteObjList(l.acs[r % kAcsRoots], 0x010, l.acs[s % kAcsRoots]);
            }
            break;
        case 20:
            if (!full) qelvo_copyParamList(l.only[r % kOnlyRoots], l.only[s % kOnlyRoots]);
            break;
        case 21: {
            ObjNode *obj = nth(l.obj[s], a.number<uint8_t>());
            const std::string name = obj != nullptr && a.flip() ? std::string(obj->name) : a.text();
            const int32_t got = qelvo_moveObjList(l.obj[r], l.obj[s], name.c_str(), a.listType());
            FZ_CHECK(got == 0 || got == -1);
            break;
        }
        case 22:
            if (!full && r != s) FZ_CHECK(qelvo_mergeObjList(l.obj[r], l.obj[s]) == 0);
            break;
        case 23: {
            const int32_t got = qelvo_storeLocalDB(l.obj[r], dbPath(a));
            FZ_CHECK(got == 0 || got == -1);
            break;
        }
        case 24:
            if (!full) {
                const int32_t got = qelvo_loadLocalDB(l.obj[r], dbPath(a));
                FZ_CHECK(got == 0 || got == -1);
            }
            break;
        case 25: {
            // Under ASan every enlargement of the dump buffer copies it whole,
            // so dumps of long lists would only make the run slow.
            if (records > kMaxDumped) break;
            const unsigned family = a.below(4);
            const uint32_t type = a.listType();
            fz::quietly([&] {
                if (family == 0)
                    qelvo_printObj(l.obj[r], (type & QELVO_OBJ_KIND_MASK) ? type : 0);
                else if (family == 1)
                    qelvo_printObj(l.attr[r % kAttrRoots], type == 0x008 || type == 0x018 ? type : 0x020);
                else if (family == 2)
                    qelvo_printObj(l.acs[r % kAcsRoots], type == 0x010 ? type : 0);
                else
                    qelvo_printParamList(l.only[r % kOnlyRoots]);
            });
            break;
        }
        case 26: FZ_CHECK(qelvo_isEmptyObj(l.obj[r]) == (qelvo::objects(*l.obj[r]).empty() ? 0 : -1)); break;
        case 27:
            // No console sink: it would write to standard output between calls.
            unlibqelvoLogLevel = a.number<uint16_t>();
            unlibqelvoLogType = a.number<uint16_t>() & ~QELVO_LOG_CONSOLE;
            break;
        case 28:
            HeapFaults::countdown = a.below(40);
            HeapFaults::onwards = a.flip();
            break;
        case 29: FileFaults::countdown[a.below(FileFaults::kSteps)] = a.below(8); break;
        case 30: disarm(); break;
        default: {
            // Null arguments where the library promises the failure result.
            const char *name = a.maybeText();
            FZ_CHECK(qelvo_addObjList(nullptr, name, 0, 0, 0, 0) == nullptr);
            FZ_CHECK(qelvo_editNode(nullptr, "A", "p", "v", 0, 0) == -1);
            FZ_CHECK(qelvo_storeLocalDB(nullptr, dbPath(a)) == -1);
            FZ_CHECK(qelvo_moveObjList(l.obj[r], l.obj[s], nullptr, 0x004) == -1);
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    installSeams();
    FuzzedDataProvider in(data, size);
    Args args(in);
    {
        Lists lists;
        size_t records = 0;
        for (int calls = 0; calls < 400 && args.more(); ++calls) {
            call(lists, args, records);
            records = lists.check();
        }
        disarm();
    }
    unlibqelvoLogLevel = 5;
    unlibqelvoLogType = QELVO_LOG_SYSLOG;
    return 0;
}
