#include "qelvo_test.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <unordered_map>

#include "qelvo_sys.h"
#include "report_capture.h"

namespace {

void record(int priority, const std::string &text) { qt::syslogEntries().push_back({priority, text}); }

// Every test starts from the library's own tables, whatever an earlier test
// left swapped, with the reports recorded.
class FreshSeams : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &) override {
        qelvo::sys::reset();
        qt::captureReports(record);
    }
};

[[maybe_unused]] const bool installed =
    (::testing::UnitTest::GetInstance()->listeners().Append(new FreshSeams), true);

}  // namespace

namespace qt {

std::vector<LogEntry> &syslogEntries() {
    static std::vector<LogEntry> entries;
    return entries;
}

void clearSyslog() { syslogEntries().clear(); }

std::vector<std::string> syslogTexts() {
    std::vector<std::string> out;
    for (const auto &e : syslogEntries()) out.push_back(e.text);
    return out;
}

std::string withoutLine(const std::string &text) {
    static const std::regex prefix(R"(^libqelvo\{([^,]*), -?[0-9]+\}:)");
    return std::regex_replace(text, prefix, "{$1}", std::regex_constants::format_first_only);
}

std::vector<std::string> syslogTextsWithoutLines() {
    std::vector<std::string> out;
    for (const auto &e : syslogEntries()) out.push_back(withoutLine(e.text));
    return out;
}

LogSettings::LogSettings(uint16_t level, uint16_t type) : level_(unlibqelvoLogLevel), type_(unlibqelvoLogType) {
    unlibqelvoLogLevel = level;
    unlibqelvoLogType = type;
}

LogSettings::~LogSettings() {
    unlibqelvoLogLevel = level_;
    unlibqelvoLogType = type_;
}

std::string captureStdout(const std::function<void()> &fn) {
    fflush(stdout);
    ::testing::internal::CaptureStdout();
    fn();
    fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

std::string captureStderr(const std::function<void()> &fn) {
    fflush(stderr);
    ::testing::internal::CaptureStderr();
    fn();
    fflush(stderr);
    return ::testing::internal::GetCapturedStderr();
}

// ---- Heap -----------------------------------------------------------------

namespace {

struct HeapState {
    qelvo::sys::Heap saved{};
    size_t count = 0;
    size_t failAt = 0;
    bool failOnwards = false;
    std::unordered_map<void *, size_t> live;
};

HeapState *active = nullptr;

bool nextFails() {
    ++active->count;
    if (active->failAt == 0) return false;
    return active->failOnwards ? active->count >= active->failAt : active->count == active->failAt;
}

void *countingCalloc(size_t n, size_t size) {
    if (nextFails()) return nullptr;
    void *block = ::calloc(n, size);
    if (block != nullptr) active->live[block] = n * size;
    return block;
}

void *countingRealloc(void *block, size_t size) {
    if (nextFails()) return nullptr;
    void *grown = ::realloc(block, size);
    if (grown != nullptr) {
        if (block != nullptr) active->live.erase(block);
        active->live[grown] = size;
    }
    return grown;
}

void countingFree(void *block) {
    if (block != nullptr) active->live.erase(block);
    ::free(block);
}

}  // namespace

Heap::Heap() {
    active = new HeapState;
    active->saved = qelvo::sys::heap;
    qelvo::sys::heap = {countingCalloc, countingRealloc, countingFree};
}

Heap::~Heap() {
    qelvo::sys::heap = active->saved;
    delete active;
    active = nullptr;
}

void Heap::failAt(size_t n) {
    active->failAt = n == 0 ? 0 : active->count + n;
    active->failOnwards = false;
}

void Heap::failFrom(size_t n) {
    active->failAt = active->count + n;
    active->failOnwards = true;
}

void Heap::failNone() { active->failAt = 0; }
size_t Heap::allocations() const { return active->count; }
size_t Heap::liveBlocks() const { return active->live.size(); }

size_t Heap::liveBytes() const {
    size_t total = 0;
    for (const auto &[block, size] : active->live) total += size;
    return total;
}

// ---- Walking lists --------------------------------------------------------

std::vector<ObjNode *> objects(ObjNode *root) { return records<ObjNode>(root->link); }
std::vector<ParamNode *> params(ObjNode *obj) { return records<ParamNode>(obj->paramList); }

std::vector<std::string> objectNames(ObjNode *root) {
    std::vector<std::string> out;
    for (ObjNode *o : objects(root)) out.emplace_back(o->name);
    return out;
}

std::vector<std::string> paramNames(ObjNode *obj) {
    std::vector<std::string> out;
    for (ParamNode *p : params(obj)) out.emplace_back(p->name);
    return out;
}

namespace {

::testing::AssertionResult linksConsistent(ListLink &head, const char *what) {
    size_t steps = 0;
    for (ListLink *at = &head;; at = at->next) {
        if (at->next == nullptr || at->prev == nullptr)
            return ::testing::AssertionFailure() << what << ": null link after " << steps << " steps";
        if (at->next->prev != at)
            return ::testing::AssertionFailure() << what << ": next/prev mismatch after " << steps << " steps";
        if (at->next == &head) return ::testing::AssertionSuccess();
        if (++steps > 10'000'000) return ::testing::AssertionFailure() << what << ": list does not close";
    }
}

template <size_t N>
bool terminated(const char (&field)[N]) {
    return memchr(field, '\0', N) != nullptr;
}

template <class Obj, class Param, class CheckObj, class CheckParam>
::testing::AssertionResult shapeOf(Obj *root, CheckObj checkObj, CheckParam checkParam) {
    if (auto r = linksConsistent(root->link, "objects"); !r) return r;
    for (Obj *o : records<Obj>(root->link)) {
        if (!checkObj(*o)) return ::testing::AssertionFailure() << "unterminated text in object";
        if (auto r = linksConsistent(o->paramList, o->name); !r) return r;
        for (Param *p : records<Param>(o->paramList))
            if (!checkParam(*p)) return ::testing::AssertionFailure() << "unterminated text in a parameter of " << o->name;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult wellFormed(ObjNode *root) {
    return shapeOf<ObjNode, ParamNode>(
        root, [](ObjNode &o) { return terminated(o.name); },
        [](ParamNode &p) { return terminated(p.name) && terminated(p.value); });
}

::testing::AssertionResult wellFormed(ObjAttrNode *root) {
    return shapeOf<ObjAttrNode, ParamAttrNode>(
        root, [](ObjAttrNode &o) { return terminated(o.name) && terminated(o.webName); },
        [](ParamAttrNode &p) {
            return terminated(p.name) && terminated(p.profile) && terminated(p.webName) && terminated(p.validVal) &&
                   terminated(p.value);
        });
}

::testing::AssertionResult wellFormed(AcsObjNode *root) {
    return shapeOf<AcsObjNode, AcsParamNode>(
        root, [](AcsObjNode &o) { return terminated(o.name); },
        [](AcsParamNode &p) { return terminated(p.name) && terminated(p.accessList); });
}

::testing::AssertionResult wellFormed(ParamNode *root) {
    if (auto r = linksConsistent(root->link, "parameters"); !r) return r;
    for (ParamNode *p : records<ParamNode>(root->link))
        if (!terminated(p->name) || !terminated(p->value))
            return ::testing::AssertionFailure() << "unterminated text in a parameter";
    return ::testing::AssertionSuccess();
}

size_t recordBlocks(ObjNode *root) {
    size_t blocks = 0;
    for (ObjNode *o : objects(root)) blocks += 1 + params(o).size();
    return blocks;
}

// ---- Texts and files ------------------------------------------------------

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool slowTarget() {
    const char *preload = getenv("LD_PRELOAD");
    return getenv("QELVO_SLOW_TARGET") != nullptr || (preload != nullptr && strstr(preload, "vgpreload") != nullptr);
}

int waitChild(int pid, int *status) {
    pid_t got;
    do got = waitpid(pid, status, 0);
    while (got < 0 && errno == EINTR);
    return got;
}

void writeFile(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace qt

// ---- Building lists and comparing object lists ------------------------------

namespace qt {

std::vector<ObjNode *> addObjects(ObjNode *root, const std::vector<ObjDef> &specs) {
    std::vector<ObjNode *> out;
    for (const ObjDef &o : specs) {
        ObjNode *obj = qelvo_addObjList(root, o.name.c_str(), o.sid, o.oid, o.objOper, o.flag);
        EXPECT_NE(obj, nullptr) << "object " << o.name;
        if (obj == nullptr) continue;
        for (const ParamDef &p : o.params)
            EXPECT_NE(qelvo_addParamList(obj, p.name.c_str(), p.paramId, p.value.c_str(), p.paramFlag), nullptr)
                << "parameter " << p.name << " of " << o.name;
        out.push_back(obj);
    }
    return out;
}

namespace {

const char *orNull(const MaybeText &text) { return text ? text->c_str() : nullptr; }

std::string nameOf(const MaybeText &text) { return text ? *text : "(null)"; }

}  // namespace

std::vector<ObjAttrNode *> addObjects(ObjAttrNode *root, const std::vector<AttrObjDef> &specs) {
    std::vector<ObjAttrNode *> out;
    for (const AttrObjDef &o : specs) {
        ObjAttrNode *obj = qelvo_addObjAttrList(root, orNull(o.name), orNull(o.webName), o.objFlag);
        EXPECT_NE(obj, nullptr) << "object " << nameOf(o.name);
        if (obj == nullptr) continue;
        for (const AttrParamDef &p : o.params)
            EXPECT_NE(qelvo_addParamAttrList(obj, orNull(p.name), orNull(p.profile), orNull(p.webName),
                                             orNull(p.validVal), orNull(p.value), p.minVal, p.maxVal, p.minLen,
                                             p.maxLen, p.flag),
                      nullptr)
                << "parameter " << nameOf(p.name) << " of " << nameOf(o.name);
        out.push_back(obj);
    }
    return out;
}

std::vector<AcsObjNode *> addObjects(AcsObjNode *root, const std::vector<AcsObjDef> &specs) {
    std::vector<AcsObjNode *> out;
    for (const AcsObjDef &o : specs) {
        AcsObjNode *obj = qelvo_addAcsObjList(root, orNull(o.name), o.objOper, o.objFlag);
        EXPECT_NE(obj, nullptr) << "object " << nameOf(o.name);
        if (obj == nullptr) continue;
        for (const AcsParamDef &p : o.params)
            EXPECT_NE(qelvo_addAcsParamList(obj, orNull(p.name), orNull(p.accessList), p.flag), nullptr)
                << "parameter " << nameOf(p.name) << " of " << nameOf(o.name);
        out.push_back(obj);
    }
    return out;
}

namespace {

template <size_t N>
void appendImage(std::string &out, const char (&field)[N]) {
    const size_t length = strnlen(field, N);
    out.push_back('\'');
    out.append(field, length);
    out.push_back('\'');
    for (size_t i = length; i < N; ++i)
        if (field[i] != '\0') {
            out.append("[bytes after end]");
            return;
        }
}

}  // namespace

std::vector<std::string> listImage(ObjNode *root) {
    std::vector<std::string> out;
    char numbers[96];
    for (ObjNode *o : objects(root)) {
        std::string line = "obj ";
        appendImage(line, o->name);
        snprintf(numbers, sizeof numbers, " sid=%u oid=%u oper=%d flag=0x%x", unsigned{o->sid}, unsigned{o->oid},
                 int{o->objOper}, unsigned{o->flag});
        out.push_back(line.append(numbers));
        for (ParamNode *p : params(o)) {
            line = "  par ";
            appendImage(line, p->name);
            line.push_back('=');
            appendImage(line, p->value);
            snprintf(numbers, sizeof numbers, " id=%u flag=0x%x", unsigned{p->paramId}, unsigned{p->paramFlag});
            out.push_back(line.append(numbers));
        }
    }
    return out;
}

}  // namespace qt
