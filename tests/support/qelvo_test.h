// Shared test fixtures: what reached the system log, owned roots and list
// shape checks; with faults.h, a heap and a file layer that fail on demand.
#ifndef QELVO_TEST_H
#define QELVO_TEST_H

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "faults.h"
#include "list_shape.h"
#include "qelvo.hpp"
#include "temp_dir.h"

namespace qt {

// ---- Diagnostics ----------------------------------------------------------

struct LogEntry {
    int priority;
    std::string text;  // formatted message, prefix included
};

// Every report that reached the system log seam (recorded in every test).
std::vector<LogEntry> &syslogEntries();
void clearSyslog();

// The formatted texts alone.
std::vector<std::string> syslogTexts();

// A message with its "libqelvo{name, line}:" prefix replaced by "{name}",
// so tests compare texts without depending on source lines.
std::string withoutLine(const std::string &text);
std::vector<std::string> syslogTextsWithoutLines();

// Sets both logging globals for the scope, and restores them after.
class LogSettings {
public:
    LogSettings(uint16_t level, uint16_t type);
    ~LogSettings();

private:
    uint16_t level_, type_;
};

// Runs fn with standard output / standard error captured.
std::string captureStdout(const std::function<void()> &fn);
std::string captureStderr(const std::function<void()> &fn);

// ---- Roots ----------------------------------------------------------------

// An owned root (from qelvo_calloc, released with its whole list at the end of
// the scope) that passes for the root pointer the C calls take.
template <class Record>
class Root : public qelvo::OwnedRoot<Record> {
public:
    Record *get() const { return this->root(); }
    operator Record *() const { return this->root(); }
    Record *operator->() const { return this->root(); }
};

using ObjRoot = Root<ObjNode>;
using AttrRoot = Root<ObjAttrNode>;
using AcsRoot = Root<AcsObjNode>;
using ParamRoot = Root<ParamNode>;

// ---- Walking lists --------------------------------------------------------

std::vector<ObjNode *> objects(ObjNode *root);
std::vector<ParamNode *> params(ObjNode *obj);
std::vector<std::string> objectNames(ObjNode *root);
std::vector<std::string> paramNames(ObjNode *obj);

// Every next/prev pair consistent and every text terminated in its field.
::testing::AssertionResult wellFormed(ObjNode *root);
::testing::AssertionResult wellFormed(ObjAttrNode *root);
::testing::AssertionResult wellFormed(AcsObjNode *root);
::testing::AssertionResult wellFormed(ParamNode *paramOnlyRoot);

// Bytes of all records a list holds (root excluded), as the heap counts them.
size_t recordBlocks(ObjNode *root);

// ---- Texts ----------------------------------------------------------------

inline std::string text(size_t length, char c = 'x') { return std::string(length, c); }

// ---- Processes --------------------------------------------------------------

// True under emulation (QELVO_SLOW_TARGET) or valgrind, where runs are many
// times slower and tests take smaller lists or fewer rounds.
bool slowTarget();

// True under valgrind, whose traced children write its log as they run.
bool underValgrind();

// waitpid that sees through EINTR.
int waitChild(int pid, int *status);

// How many descriptors the process holds open, to see that none is left.
size_t openDescriptors();

}  // namespace qt

// ---- Building lists and comparing object lists ------------------------------

namespace qt {

struct ParamDef {
    std::string name;
    uint16_t paramId = 0;
    std::string value;
    uint32_t paramFlag = 0;
};

struct ObjDef {
    std::string name;
    uint16_t oid = 0;
    std::vector<ParamDef> params;
    uint16_t sid = 0;
    int32_t objOper = 0;
    uint32_t flag = 0;
};

// Appends the objects with their parameters to root (failing the test when an
// append is refused) and returns the new objects in order; one for each family.
std::vector<ObjNode *> addObjects(ObjNode *root, const std::vector<ObjDef> &specs);

// The other two families. An absent text is passed as NULL, which the
// attribute appends leave empty and the ACS appends refuse for names.
using MaybeText = std::optional<std::string>;

struct AttrParamDef {
    MaybeText name = {};
    MaybeText profile = {};
    MaybeText webName = {};
    MaybeText validVal = {};
    MaybeText value = {};
    int32_t minVal = 0;
    int32_t maxVal = 0;
    int32_t minLen = 0;
    int32_t maxLen = 0;
    uint32_t flag = 0;
};

struct AttrObjDef {
    MaybeText name = {};
    MaybeText webName = {};
    uint32_t objFlag = 0;
    std::vector<AttrParamDef> params = {};
};

struct AcsParamDef {
    MaybeText name = {};
    MaybeText accessList = {};
    uint32_t flag = 0;
};

struct AcsObjDef {
    MaybeText name = {};
    int32_t objOper = 0;
    uint32_t objFlag = 0;
    std::vector<AcsParamDef> params = {};
};

std::vector<ObjAttrNode *> addObjects(ObjAttrNode *root, const std::vector<AttrObjDef> &specs);
std::vector<AcsObjNode *> addObjects(AcsObjNode *root, const std::vector<AcsObjDef> &specs);

// One readable line per object and per parameter with every field, and a
// mark wherever a text field holds non-zero bytes after its terminator, so
// that comparing two images shows any change a call made to the list.
std::vector<std::string> listImage(ObjNode *root);

}  // namespace qt

#endif
