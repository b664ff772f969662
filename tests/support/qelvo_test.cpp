/*
 * Gives the tests their shared helpers: a reset of the library's seams before each test, scoped
 * log settings, stream capture, walks over lists, and builders that fill lists from plain specs.
 * Reports travel from captureReports() through record() into one static vector, shared by the
 * whole process, which the syslog functions read. The builders report a failed add as a test
 * failure and carry on, and listImage() turns an object list into text lines that two tests'
 * results can be compared by.
 */
#include "qelvo_test.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstring>
#include <regex>

#include "list_shape.h"
#include "qelvo_sys.h"
#include "report_capture.h"

namespace {

void record(int priority, const std::string &text) { qt::syslogEntries().push_back({priority, text}); }

// Every test starts from the library's own tables, whatever an earlier test
// left swapped, with the reports recorded.
class FreshSeams : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &) override {
        // The reset comes first so that it cannot undo the capture set up after it.
        qelvo::sys::reset();
        qt::captureReports(record);
    }
};

// Registers the listener while the program's statics are set up, so no main() has to do it; the
// comma expression merely gives the constant a value. The listener list owns the object and
// deletes it.
[[maybe_unused]] const bool installed = (::testing::UnitTest::GetInstance()->listeners().Append(new FreshSeams), true);

}  // namespace

namespace qt {

std::vector<LogEntry> &syslogEntries() {
    // Made on first use, so a report that arrives during another file's static initialization
    // finds it ready.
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
    // Drops the line number, which moves with every edit of the source: "libqelvo{add, 120}: no
    // memory" becomes "{add} no memory". A text without this prefix comes back unchanged.
    static const std::regex prefix(R"(^libqelvo\{([^,]*), -?[0-9]+\}:)");
    return std::regex_replace(text, prefix, "{$1}", std::regex_constants::format_first_only);
}

std::vector<std::string> syslogTextsWithoutLines() {
    std::vector<std::string> out;
    for (const auto &e : syslogEntries()) out.push_back(withoutLine(e.text));
    return out;
}

// The members take the old values before the body overwrites them. These are process-wide
// variables, so nested settings must end in reverse order, as scopes do.
LogSettings::LogSettings(uint16_t level, uint16_t type) : level_(unlibqelvoLogLevel), type_(unlibqelvoLogType) {
    unlibqelvoLogLevel = level;
    unlibqelvoLogType = type;
}

LogSettings::~LogSettings() {
    unlibqelvoLogLevel = level_;
    unlibqelvoLogType = type_;
}

namespace {

// What fn writes to the stream, through gtest's capture of it; the flushes
// keep buffered text on its own side of the capture.
std::string captured(FILE *stream, void (*start)(), std::string (*finish)(), const std::function<void()> &fn) {
    // gtest allows one capture of a stream at a time, so fn must not capture the same one. The
    // descriptor itself is redirected, so output of a child process started in fn is caught too.
    fflush(stream);
    start();
    fn();
    fflush(stream);
    return finish();
}

}  // namespace

std::string captureStdout(const std::function<void()> &fn) {
    return captured(stdout, ::testing::internal::CaptureStdout, ::testing::internal::GetCapturedStdout, fn);
}

std::string captureStderr(const std::function<void()> &fn) {
    return captured(stderr, ::testing::internal::CaptureStderr, ::testing::internal::GetCapturedStderr, fn);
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

::testing::AssertionResult asResult(const std::string &fault) {
    // An empty fault means a good list; otherwise its text becomes the message that the failed
    // expectation prints.
    if (fault.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << fault;
}

}  // namespace

::testing::AssertionResult wellFormed(ObjNode *root) { return asResult(shapeFault(root)); }
::testing::AssertionResult wellFormed(ObjAttrNode *root) { return asResult(shapeFault(root)); }
::testing::AssertionResult wellFormed(AcsObjNode *root) { return asResult(shapeFault(root)); }
::testing::AssertionResult wellFormed(ParamNode *root) { return asResult(shapeFault(root)); }

// Counts one for each object and one for each parameter, the root left out: two objects with 3 and
// 0 parameters give 5.
size_t recordBlocks(ObjNode *root) {
    size_t blocks = 0;
    for (ObjNode *o : objects(root)) blocks += 1 + params(o).size();
    return blocks;
}

// ---- Texts and files ------------------------------------------------------

bool underValgrind() {
    // Valgrind loads its own vgpreload libraries into the program through this variable, so it can
    // be recognised without its headers.
    const char *preload = getenv("LD_PRELOAD");
    return preload != nullptr && strstr(preload, "vgpreload") != nullptr;
}

// The variable counts by being set, whatever its value, so even "0" turns this on.
bool slowTarget() { return getenv("QELVO_SLOW_TARGET") != nullptr || underValgrind(); }

int waitChild(int pid, int *status) {
    pid_t got;
    // A signal may interrupt the wait before the child has ended, so EINTR means try again; any
    // other error is returned as -1.
    do got = waitpid(pid, status, 0);
    while (got < 0 && errno == EINTR);
    return got;
}

// The count includes ".", ".." and the descriptor opendir() itself uses, so 3 open descriptors
// give 6. Compare two results rather than reading one alone; 0 means the directory could not be
// opened.
size_t openDescriptors() {
    size_t count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count;
}

}  // namespace qt

// ---- Building lists and comparing object lists ------------------------------

namespace qt {

std::vector<ObjNode *> addObjects(ObjNode *root, const std::vector<ObjDef> &specs) {
    std::vector<ObjNode *> out;
    for (const ObjDef &o : specs) {
        ObjNode *obj = qelvo_addObjList(root, o.name.c_str(), o.sid, o.oid, o.objOper, o.flag);
        EXPECT_NE(obj, nullptr) << "object " << o.name;
        // A refused object is skipped with its parameters, so the result can be shorter than the
        // specs and its positions then no longer match theirs.
        if (obj == nullptr) continue;
        for (const ParamDef &p : o.params)
            EXPECT_NE(qelvo_addParamList(obj, p.name.c_str(), p.paramId, p.value.c_str(), p.paramFlag), nullptr)
                << "parameter " << p.name << " of " << o.name;
        out.push_back(obj);
    }
    return out;
}

namespace {

// Lets a spec tell a null argument from an empty text. The pointer leads into the spec's own
// string and is good only while that lives.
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
            EXPECT_NE(
                qelvo_addParamAttrList(obj, orNull(p.name), orNull(p.profile), orNull(p.webName), orNull(p.validVal),
                                       orNull(p.value), p.minVal, p.maxVal, p.minLen, p.maxLen, p.flag),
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
    // Bounded by the field's size, as a field without a terminator must not be read past its end.
    const size_t length = strnlen(field, N);
    out.push_back('\'');
    out.append(field, length);
    out.push_back('\'');
    // Looks for leftovers behind the terminator: in a char[8] holding "ab", bytes 3 to 7 should be
    // zero like byte 2. The first other byte adds the mark, and one mark is enough.
    for (size_t i = length; i < N; ++i)
        if (field[i] != '\0') {
            out.append("[bytes after end]");
            return;
        }
}

}  // namespace

// Leaves out addresses and the root's own fields, so lists built separately compare equal when
// their records match in order and content.
std::vector<std::string> listImage(ObjNode *root) {
    std::vector<std::string> out;
    char numbers[96];
    for (ObjNode *o : objects(root)) {
        std::string line = "obj ";
        appendImage(line, o->name);
        // The braces refuse a narrowing conversion, so a field made wider than the format fails to
        // compile. With 32-bit extremes the text takes 63 characters, well within the buffer.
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
