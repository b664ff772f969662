// The platform seams as a whole: one reset puts back every default, and the
// reports take the log and clock tables' way, not the C library's directly.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "qelvo_sys.h"
#include "qelvo_test.h"

namespace {

namespace sys = qelvo::sys;

// Every table, to compare all their entries at once (pointers only, so no
// padding).
struct Tables {
    sys::Heap heap;
    sys::Files files;
    sys::Clock clock;
    sys::Process process;
    sys::Log log;

    static Tables now() { return {sys::heap, sys::files, sys::clock, sys::process, sys::log}; }
    bool operator==(const Tables &other) const { return memcmp(this, &other, sizeof *this) == 0; }
};

TEST(SeamDefaults, ResetPutsBackEveryEntryOfEveryTable) {
    sys::reset();
    const Tables defaults = Tables::now();
    EXPECT_EQ(defaults.heap.calloc, &calloc);
    EXPECT_EQ(defaults.log.console(), stdout);

    // Nothing may call into the library while the tables hold garbage.
    memset(&sys::heap, 0x5a, sizeof sys::heap);
    memset(&sys::files, 0x5a, sizeof sys::files);
    memset(&sys::clock, 0x5a, sizeof sys::clock);
    memset(&sys::process, 0x5a, sizeof sys::process);
    memset(&sys::log, 0x5a, sizeof sys::log);
    sys::reset();
    EXPECT_TRUE(Tables::now() == defaults);
}

// What reached the swapped sinks.
FILE *consoleStream = nullptr;
std::vector<std::string> systemLog;

__attribute__((format(printf, 2, 0))) void systemSink(int priority, const char *format, va_list args) {
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    systemLog.push_back(std::to_string(priority) + " " + qt::withoutLine(text));
}

TEST(SeamDefaults, ReportsTakeTheLogAndClockTables) {
    char *console = nullptr;
    size_t consoleSize = 0;
    consoleStream = open_memstream(&console, &consoleSize);
    ASSERT_NE(consoleStream, nullptr);
    systemLog.clear();
    qt::clearSyslog();
    sys::log = {systemSink, [] { return consoleStream; }};
    // A day after the epoch, shown in UTC whatever the zone.
    sys::clock = {[](time_t *out) { return out != nullptr ? *out = 86400 : time_t{86400}; }, gmtime_r};

    qt::ObjRoot root;
    qt::LogSettings settings(5, QELVO_LOG_SYSLOG | QELVO_LOG_CONSOLE);
    const std::string out = qt::captureStdout([&] { EXPECT_EQ(qelvo_getObjPtr(root, nullptr, nullptr), nullptr); });
    sys::reset();
    ASSERT_EQ(fclose(consoleStream), 0);
    const std::string line(console, consoleSize);
    free(console);

    const std::string message = "Requested object ptr can't find since paramName is NULL\n";
    EXPECT_EQ(out, "");
    EXPECT_TRUE(qt::syslogEntries().empty());
    EXPECT_EQ(systemLog, std::vector<std::string>{"3 {qelvo_getObjPtr}" + message});
    EXPECT_EQ(qt::withoutLine(line.substr(line.find("libqelvo{"))), "{qelvo_getObjPtr}" + message + "\x1b[0m");
    EXPECT_EQ(line.substr(0, line.find("libqelvo{")), "\x1b[38;5;214m<02-01-1970 00:00:00> [ERROR] ");
}

}  // namespace
