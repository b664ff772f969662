#include "qelvo_test.h"

#include <dirent.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <unordered_map>

#include "qelvo_sys.h"

// ---- System log interposition ---------------------------------------------
// The test binary defines the C library's syslog entry points, so the
// library's reports land here instead of the real log.

namespace {

std::string format(const char *fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int length = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out(static_cast<size_t>(length > 0 ? length : 0), '\0');
    vsnprintf(out.data(), out.size() + 1, fmt, args);
    return out;
}

void record(int priority, const char *fmt, va_list args) {
    qt::syslogEntries().push_back({priority, format(fmt, args)});
}

}  // namespace

extern "C" {
void syslog(int priority, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    record(priority, fmt, args);
    va_end(args);
}
void vsyslog(int priority, const char *fmt, va_list args) { record(priority, fmt, args); }
void __syslog_chk(int priority, int, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    record(priority, fmt, args);
    va_end(args);
}
void __vsyslog_chk(int priority, int, const char *fmt, va_list args) { record(priority, fmt, args); }
}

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

// ---- Roots ----------------------------------------------------------------

ParamRoot::ParamRoot() : root_(static_cast<ParamNode *>(qelvo_calloc(1, sizeof(ParamNode), "test", __LINE__))) {
    root_->link.next = root_->link.prev = &root_->link;
}

ParamRoot::~ParamRoot() {
    if (root_ != nullptr) qelvo_delParam(root_, QELVO_OBJ_KIND);
}

ParamNode *ParamRoot::release() {
    ParamNode *r = root_;
    root_ = nullptr;
    return r;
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

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qelvo-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::entries() const {
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(path_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace qt

// ---- Building and comparing object lists ------------------------------------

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
