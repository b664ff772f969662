// Diagnostics: which settings let a report through, what reaches the system
// log, and the console line byte for byte.
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <functional>
#include <optional>
#include <regex>
#include <string>

#include "qelvo_sys.h"
#include "qelvo_test.h"

namespace {

// These equal the syslog priorities LOG_CRIT and LOG_ERR, so they can be compared with the
// priority of a logged record. A lower number is more severe.
constexpr int kCritical = 2;
constexpr int kError = 3;

// One report of each severity, caused through the public interface.
struct Trigger {
    const char *what;
    int severity;
    // The escape sequence that opens the console line; the system-log record does not carry it.
    const char *colour;
    const char *label;
    // The function expected inside the braces of the prefix, which is the one that reports and not
    // the test that calls it.
    std::string function;
    std::string message;  // text after the "libqelvo{name, line}:" prefix
    // Must provoke exactly one report, since the tests expect a single log record per call. It
    // also checks that the provoking call returned null.
    std::function<void(ObjNode *)> cause;
};

// Too long for an object name, and repeated in full in the report. It must stand before the
// trigger that uses it, because objects in one source file are initialised in order of definition.
const std::string kLongName = qt::text(256, 'o');

const Trigger kCriticalReport{
    "critical",
    kCritical,
    "\x1b[31m",
    "CRITICAL",
    "qelvo_addObjList",
    "Object Name Buffer OverFlow [" + kLongName + "]\n",
    [](ObjNode *root) { EXPECT_EQ(qelvo_addObjList(root, kLongName.c_str(), 0, 0, 0, 0), nullptr); }};

const Trigger kErrorReport{"error",
                           kError,
                           "\x1b[38;5;214m",
                           "ERROR",
                           "qelvo_getObjPtr",
                           "Requested object ptr can't find since paramName is NULL\n",
                           [](ObjNode *root) { EXPECT_EQ(qelvo_getObjPtr(root, nullptr, nullptr), nullptr); }};

const Trigger *const kTriggers[] = {&kCriticalReport, &kErrorReport};

// Swaps the local-time conversion for the scope.
class ClockSwap {
public:
    // Saves the whole clock table but replaces only the conversion, so the current time still
    // comes from the original source.
    explicit ClockSwap(struct tm *(*localtime)(const time_t *, struct tm *)) : saved_(qelvo::sys::clock) {
        qelvo::sys::clock.localtime = localtime;
    }
    ~ClockSwap() { qelvo::sys::clock = saved_; }
    // Not copyable, because a copy would restore the saved table a second time, possibly over a
    // later swap.
    ClockSwap(const ClockSwap &) = delete;
    ClockSwap &operator=(const ClockSwap &) = delete;

private:
    qelvo::sys::Clock saved_;
};

// Ignores the time passed in. tm_year counts from 1900 and tm_mon from 0, so month 2 is March and
// the console must show 05-03-2024 14:07:09.
struct tm *fixedTime(const time_t *, struct tm *out) {
    *out = tm{};
    out->tm_year = 2024 - 1900;
    out->tm_mon = 2;
    out->tm_mday = 5;
    out->tm_hour = 14;
    out->tm_min = 7;
    out->tm_sec = 9;
    return out;
}

// Mimics localtime_r, which returns null when it cannot convert a time.
struct tm *failingTime(const time_t *, struct tm *) {
    return nullptr;
}

// The line number the report carried, from its system-log record.
std::string reportedLine(const std::string &text, const std::string &function) {
    // The braces are escaped because they would otherwise be read as a repeat count. Without a
    // match the result is "?", which makes the caller's comparison fail with a visible mark.
    const std::regex prefix("^libqelvo\\{" + function + ", ([0-9]+)\\}:");
    std::smatch match;
    return std::regex_search(text, match, prefix) ? match[1].str() : std::string("?");
}

TEST(Diagnostics, DefaultsSendEverythingToTheSystemLogOnly) {
    // Read before this test changes any setting, so these are the values in force when an agent
    // sets nothing.
    EXPECT_EQ(unlibqelvoLogLevel, 5);
    EXPECT_EQ(unlibqelvoLogType, QELVO_LOG_SYSLOG);
    qt::ObjRoot root;
    for (const Trigger *t : kTriggers) {
        SCOPED_TRACE(t->what);
        // Records pile up from one report to the next; without this the count of one would fail on
        // the second trigger.
        qt::clearSyslog();
        EXPECT_EQ(qt::captureStdout([&] { t->cause(root); }), "");
        ASSERT_EQ(qt::syslogEntries().size(), 1u);
        EXPECT_EQ(qt::syslogEntries()[0].priority, t->severity);
        // The line number is cut out before comparing: "libqelvo{name, 123}:text" becomes
        // "{name}text". Moving code in the library then does not break the test.
        EXPECT_EQ(qt::withoutLine(qt::syslogEntries()[0].text), "{" + t->function + "}" + t->message);
    }
}

TEST(Diagnostics, LevelAndSinkMaskGateEveryReport) {
    struct Level {
        uint16_t level;
        bool critical, error;
    };
    // A report passes when its severity is not above the level. Level 2 admits critical (2) but
    // not error (3), and level 3 admits both.
    const Level levels[] = {{0, false, false}, {1, false, false}, {2, true, false},
                            {3, true, true},   {5, true, true},   {0xFFFF, true, true}};
    struct Sinks {
        uint16_t type;
        bool syslog, console;
    };
    // Only bits 0x1 and 0x2 mean anything: the header's names stand for
    // them, and agents built with the bare numbers rely on them.
    static_assert(QELVO_LOG_SYSLOG == 0x1 && QELVO_LOG_CONSOLE == 0x2);
    // Unknown bits neither open a sink nor close one: 5 is 0x1 with a stray 0x4 and still means
    // the system log alone, while 0xFFFC lacks both known bits and gives silence.
    const Sinks sinks[] = {{0, false, false}, {1, true, false}, {2, false, true},       {3, true, true},
                           {4, false, false}, {5, true, false}, {0xFFFC, false, false}, {0xFFFF, true, true}};

    qt::ObjRoot root;
    for (const Level &l : levels) {
        for (const Sinks &s : sinks) {
            for (const Trigger *t : kTriggers) {
                SCOPED_TRACE(testing::Message() << "level " << l.level << ", type " << s.type << ", " << t->what);
                qt::LogSettings settings(l.level, s.type);
                qt::clearSyslog();
                const std::string out = qt::captureStdout([&] { t->cause(root); });
                // The level decides by severity and the mask by sink, and a report needs both. The
                // loops cover 6 levels, 8 masks and 2 triggers, 96 combinations.
                const bool admitted = t->severity == kCritical ? l.critical : l.error;

                if (admitted && s.syslog) {
                    ASSERT_EQ(qt::syslogEntries().size(), 1u);
                    EXPECT_EQ(qt::syslogEntries()[0].priority, t->severity);
                    EXPECT_EQ(qt::withoutLine(qt::syslogEntries()[0].text), "{" + t->function + "}" + t->message);
                } else {
                    EXPECT_TRUE(qt::syslogEntries().empty());
                }
                if (admitted && s.console) {
                    // Searches for the middle of the line only, because the time before it and the
                    // line number after it vary. The exact text is checked with a fixed clock in
                    // the next test.
                    EXPECT_NE(out.find(std::string("[") + t->label + "] libqelvo{" + t->function + ", "),
                              std::string::npos)
                        << out;
                } else {
                    EXPECT_EQ(out, "");
                }
            }
        }
    }
}

TEST(Diagnostics, ConsoleLineByteForByte) {
    struct Clock {
        struct tm *(*localtime)(const time_t *, struct tm *);
        const char *shown;
    };
    // A failed conversion leaves the brackets empty.
    const Clock clocks[] = {{fixedTime, "05-03-2024 14:07:09"}, {failingTime, ""}};

    qt::ObjRoot root;
    for (const Clock &c : clocks) {
        for (const Trigger *t : kTriggers) {
            SCOPED_TRACE(testing::Message() << t->what << ", time '" << c.shown << "'");
            ClockSwap clock(c.localtime);
            qt::LogSettings settings(5, QELVO_LOG_SYSLOG | QELVO_LOG_CONSOLE);
            qt::clearSyslog();
            const std::string out = qt::captureStdout([&] { t->cause(root); });

            ASSERT_EQ(qt::syslogEntries().size(), 1u);
            // The line number is taken from the system-log record and then required in the console
            // line too, so both sinks must name the same place without the test fixing a number.
            const std::string line = reportedLine(qt::syslogEntries()[0].text, t->function);
            const std::string message = "libqelvo{" + t->function + ", " + line + "}:" + t->message;
            EXPECT_EQ(qt::syslogEntries()[0].text, message);
            // The message already ends with a newline, so the colour reset follows it. With the
            // fixed clock an error begins, after its colour, with "<05-03-2024 14:07:09> [ERROR]
            // libqelvo{".
            EXPECT_EQ(out, std::string(t->colour) + "<" + c.shown + "> [" + t->label + "] " + message + "\x1b[0m");
        }
    }
}

// A zone far from UTC for the scope, so that local time shows.
class TimeZone {
public:
    explicit TimeZone(const char *zone) {
        // The old value is copied before setenv, which may invalidate the pointer from getenv. An
        // empty optional records that TZ was not set at all.
        if (const char *old = getenv("TZ")) saved_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone() {
        // A variable that was unset before is removed again and not set to an empty text, which is
        // a different setting. tzset then makes the C library take up the change.
        if (saved_) setenv("TZ", saved_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    TimeZone(const TimeZone &) = delete;
    TimeZone &operator=(const TimeZone &) = delete;

private:
    std::optional<std::string> saved_;
};

TEST(Diagnostics, ConsoleTimeIsTheLocalTimeOfTheReport) {
    // POSIX zones count the offset towards UTC, so -05:30 lies 5 hours 30 minutes ahead: 12:00 UTC
    // shows as 17:30. A line printed in UTC could therefore not pass.
    TimeZone zone("QLV-05:30");
    qt::ObjRoot root;
    qt::LogSettings settings(5, QELVO_LOG_CONSOLE);
    auto localText = [](time_t when) {
        struct tm local;
        // Starts empty, so a failed conversion yields an empty text that cannot match the time in
        // the line.
        char text[32] = "";
        if (localtime_r(&when, &local) != nullptr) strftime(text, sizeof text, "%d-%m-%Y %H:%M:%S", &local);
        return std::string(text);
    };
    // The clock may tick while the report is made, so its time is bracketed by two readings.
    const time_t before = time(nullptr);
    const std::string out = qt::captureStdout([&] { kCriticalReport.cause(root); });
    const time_t after = time(nullptr);

    std::smatch match;
    const std::regex form("^\x1b\\[31m<([0-9]{2}-[0-9]{2}-[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2})> \\[CRITICAL\\] ");
    ASSERT_TRUE(std::regex_search(out, match, form)) << out;
    bool seen = false;
    // Tries each second from the first reading to the second, both included; usually that is one
    // or two values.
    for (time_t when = before; when <= after; ++when) seen = seen || match[1].str() == localText(when);
    EXPECT_TRUE(seen) << match[1].str() << " is not the local time between " << localText(before) << " and "
                      << localText(after);
}

TEST(Diagnostics, ConsoleLineIsFlushedWithTheResetLast) {
    qt::ObjRoot root;
    qt::LogSettings settings(5, QELVO_LOG_CONSOLE);
    for (const Trigger *t : kTriggers) {
        SCOPED_TRACE(t->what);
        size_t pendingBefore = 0, pendingAfter = 0;
        const std::string out = qt::captureStdout([&] {
            // Leaves text in the output buffer on purpose. Only with something pending before the
            // report does an empty buffer afterwards prove a flush.
            fputs("earlier ", stdout);
            pendingBefore = __fpending(stdout);
            t->cause(root);
            pendingAfter = __fpending(stdout);
        });
        ASSERT_GT(pendingBefore, 0u) << "standard output is not buffered, so a missing flush would not show";
        EXPECT_EQ(pendingAfter, 0u);
        ASSERT_GE(out.size(), 5u);
        // Five bytes: the newline that ends the message, then the four bytes of the reset
        // sequence. Nothing may follow the reset, or the flush could leave the terminal coloured.
        EXPECT_EQ(out.substr(out.size() - 5), "\n\x1b[0m");
        // Text written earlier must still come first, which shows that the report goes through the
        // same buffered stream.
        EXPECT_EQ(out.rfind("earlier ", 0), 0u);
    }
}

TEST(Diagnostics, SystemLogComesBeforeTheConsoleLine) {
    // The console line starts by reading the clock; count the system-log
    // records at that moment.
    static size_t recordsWhenConsoleStarted;
    // A value that one report cannot produce, so the check below fails if the clock was never
    // read.
    recordsWhenConsoleStarted = 99;
    // The replacement must convert to a plain function pointer, which only a lambda without
    // captures can do; that is why the counter is static.
    ClockSwap clock([](const time_t *when, struct tm *out) {
        recordsWhenConsoleStarted = qt::syslogEntries().size();
        return localtime_r(when, out);
    });
    qt::ObjRoot root;
    qt::LogSettings settings(5, QELVO_LOG_SYSLOG | QELVO_LOG_CONSOLE);
    for (const Trigger *t : kTriggers) {
        SCOPED_TRACE(t->what);
        qt::clearSyslog();
        const std::string out = qt::captureStdout([&] { t->cause(root); });
        // The log was cleared just before, so 1 here means the record was already written when the
        // console line began. A count of 0 would mean the order was reversed.
        EXPECT_EQ(recordsWhenConsoleStarted, 1u);
        EXPECT_EQ(qt::syslogEntries().size(), 1u);
        EXPECT_NE(out, "");
    }
}

TEST(Diagnostics, TextArgumentsAreShownWholeAndNeverAsFormat) {
    // Far longer than the console prefix area, with conversions that would
    // misbehave if the text were ever used as a format.
    const std::string name = "%s%n%d" + qt::text(3000, 'n') + "%p%s";
    const std::string value = "%n%s" + qt::text(2000, 'v');
    struct Case {
        const char *what;
        // Receives both an object-type root and a parameter-only root, and each case uses the one
        // its function needs.
        std::function<void *(ObjNode *, ParamNode *)> cause;
        std::string message;
    };
    // In the value cases the name is the short "p%s", so the value alone is refused while the name
    // still tests that its conversion is shown as text. The uneven spacing in the expected
    // messages is part of what is compared.
    const Case cases[] = {
        {"object name", [&](ObjNode *root, ParamNode *) { return qelvo_addObjList(root, name.c_str(), 1, 2, 3, 4); },
         "{qelvo_addObjList}Object Name Buffer OverFlow [" + name + "]\n"},
        {"parameter name", [&](ObjNode *obj, ParamNode *) { return qelvo_addParamList(obj, name.c_str(), 1, "v", 0); },
         "{qelvo_addParamList}Param Name Buffer OverFlow ParamName[" + name + "]: ParamNameLen[" +
             std::to_string(name.size()) + "]\n"},
        {"parameter-only name",
         [&](ObjNode *, ParamNode *root) { return qelvo_paramListOnly(root, name.c_str(), 1, "v", 0); },
         "{qelvo_paramListOnly} Param Name Buffer OverFlow [" + name + "] \n"},
        {"parameter value",
         [&](ObjNode *obj, ParamNode *) { return qelvo_addParamList(obj, "p%s", 1, value.c_str(), 0); },
         "{qelvo_addParamList}Param Value Buffer OverFlow ParamName [p%s] ParamValue[" + value + "]: ParamValueLen[" +
             std::to_string(value.size()) + "]\n"},
        {"parameter-only value",
         [&](ObjNode *, ParamNode *root) { return qelvo_paramListOnly(root, "p%s", 1, value.c_str(), 0); },
         "{qelvo_paramListOnly}Param Value Buffer OverFlow ParamName [p%s] ParamValue[" + value + "]: ParamValueLen[" +
             std::to_string(value.size()) + "]\n"},
    };

    qt::ObjRoot root;
    qt::ParamRoot paramRoot;
    ObjNode *obj = qelvo_addObjList(root, "Device.", 0, 0, 0, 0);
    ASSERT_NE(obj, nullptr);
    qt::LogSettings settings(5, QELVO_LOG_SYSLOG | QELVO_LOG_CONSOLE);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        qt::clearSyslog();
        void *result = nullptr;
        const std::string out = qt::captureStdout([&] { result = c.cause(root, paramRoot); });
        // An overlong text is refused outright: the call returns null and makes one report.
        EXPECT_EQ(result, nullptr);
        ASSERT_EQ(qt::syslogEntries().size(), 1u);
        const std::string logged = qt::syslogEntries()[0].text;
        EXPECT_EQ(qt::withoutLine(logged), c.message);
        // The console must end with the complete system-log text and the reset. Because that text
        // was compared in full above, this also shows that a name of more than 3000 characters is
        // not cut on the console.
        const std::string tail = logged + "\x1b[0m";
        ASSERT_GE(out.size(), tail.size());
        EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
        EXPECT_EQ(out.rfind("\x1b[31m<", 0), 0u);
    }
}

TEST(Diagnostics, MemInfoWritesOneFixedLineWhateverTheSettings) {
    struct Settings {
        uint16_t level, type;
    };
    // Includes settings that silence every report, such as level 0 with no sink, and one that
    // opens both sinks. The line must come out the same each time.
    const Settings settings[] = {{5, 1}, {0, 0}, {0xFFFF, 3}, {2, 2}, {1, 4}};
    for (const Settings &s : settings) {
        SCOPED_TRACE(testing::Message() << "level " << s.level << ", type " << s.type);
        qt::LogSettings scope(s.level, s.type);
        qt::clearSyslog();
        // The function takes no arguments and is passed as the action itself. It writes to
        // standard output without the usual prefix, time or colour, and the space before the
        // newline belongs to the expected text.
        EXPECT_EQ(qt::captureStdout(qelvo_memInfo), "Debug not enabled \n");
        EXPECT_TRUE(qt::syslogEntries().empty());
    }
}

}  // namespace
