// diff and watch: the differences between two versions of a list, object by
// object and parameter by parameter, as qelvo::diff finds them: between two
// files, or between each version of one file and the one before.
#include <poll.h>
#include <signal.h>
#include <time.h>  // not <ctime>: uClibc-ng has no timespec_get for it
#include <unistd.h>

#include <cerrno>

#include "cli.h"

namespace cli {
namespace {

// What comes before the first difference, between two, after the last, and
// in place of all when there is none.
struct Frame {
    const char *first, *next, *last, *none;
};
const Frame kDiffLines = {"", "", "", ""};
const Frame kDiffJson = {"[\n  ", ",\n  ", "\n]\n", "[]\n"};

// Writes differences: lines, or elements of a JSON array.
class Report {
public:
    Report(bool json, const Frame &frame, bool occurrence = false)
        : frame_(frame), json_(json), occurrence_(occurrence) {}

    void add(const qelvo::Change &c) {
        // By kind: object removed, added, parameter removed, added, changed.
        const int side = c.kind == qelvo::Change::kParamChanged ? 2 : c.kind & 1;
        out_.add(any_ ? frame_.next : frame_.first);
        any_ = true;
        static const char *const kJson[] = {"{\"change\": \"removed\"", "{\"change\": \"added\"",
                                            "{\"change\": \"changed\""};
        if (json_) out_.add(kJson[side]);
        else out_.add("-+~"[side]);
        text(" ", "object", c.obj->name);
#ifdef QELVO_TOOL_WATCH
        if (json_ && occurrence_) out_.add(", \"occurrence\": ").addNumber(c.occurrence);
#endif
        if (const ParamNode *param = c.was != nullptr ? c.was : c.now) {
            text(" ", "parameter", param->name);
            if (side != 2) {
                text("=", "value", param->value);
            } else {
                text(": ", "old", c.was->value);
                text(" -> ", "new", c.now->value);
            }
        }
        out_.add(json_ ? "}" : "\n");
        if (out_.size() >= 16384) out_.flushTo(output);
    }
    // Ends a set of differences and writes it out; whether it had any.
    bool finish() {
        out_.add(any_ ? frame_.last : frame_.none);
        out_.flushTo(output);
        return std::exchange(any_, false);
    }

private:
    void text(const char *separator, const char *key, const char *value) {
        if (json_) jsonField(out_.add(", "), key, value);
        else out_.add(separator).add(quoted(value));
    }

    Text out_;
    const Frame &frame_;
    bool json_, occurrence_, any_ = false;
};

}  // namespace

int runDiff(const Args &a) {
    const qelvo::ObjectList listA = loaded(a.args[0]), listB = loaded(a.args[1]);
    Report report(a.json, a.json ? kDiffJson : kDiffLines);
    if (!qelvo::diff(listA, listB, [&](const qelvo::Change &c) { report.add(c); })) outOfMemory();
    return report.finish() ? kNotFound : kOk;
}

#ifdef QELVO_TOOL_WATCH

namespace {

// A set ends with an empty line, or as one JSON line.
const Frame kWatchLines = {"", "", "\n", "\n"};
const Frame kWatchJson = {"{\"changes\": [", ", ", "]}\n", "{\"changes\": []}\n"};

volatile sig_atomic_t ending = 0;
void noteEnding(int) { ending = 1; }

// The signals that end the watch, held back except while it waits, so that
// one arriving between two waits is seen at the next.
void catchEndingSignals(sigset_t *waiting) {
    sigset_t caught;
    sigemptyset(&caught);
    struct sigaction action {};
    action.sa_handler = noteEnding;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        sigaction(signal, &action, nullptr);
        sigaddset(&caught, signal);
    }
    sigprocmask(SIG_BLOCK, &caught, waiting);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigdelset(waiting, signal);
}

// Writes out what the set printed. A reader that went away ends the watch as
// a signal does: its SIGPIPE, held back, is pending.
void flushSet() {
    if (fflush(output) == 0 && !ferror(output)) return;
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) _exit(kOk);
    fail(kFileProblem, "standard output: write error");
}

// A version that does not load: "! MESSAGE" and the end of the set, or
// {"error": MESSAGE}.
void notLoaded(bool json, const char *path) {
    Text message, out;
    message.add(path).add(": cannot be loaded");
    if (json) jsonField(out.add('{'), "error", message.view());
    else out.add("! ").add(printable(message.view()).view()).add('\n');
    out.add(json ? "}\n" : "\n").flushTo(output);
}

}  // namespace

// A failure exits without running the watch's destructor: its address kept
// where the process can reach it, its lists are no leak to a checker.
static const qelvo::Watch *volatile heldWatch;

int runWatch(const Args &a) {
    const char *path = a.args[0];
    qelvo::Watch watch(path);
    heldWatch = &watch;
    if (!watch) {
        if (watch.error() == ENOMEM) outOfMemory();
        fail(kFileProblem, "%s: cannot watch: %s", shown(path), strerror(watch.error()));
    }
    sigset_t waiting;
    catchEndingSignals(&waiting);
    Report report(a.json, a.json ? kWatchJson : kWatchLines, true);
    const auto add = [&](const qelvo::Change &c) { report.add(c); };
    uint32_t sets = 0;
    if (a.initial) {
        const qelvo::ObjectList none = newList();
        if (!qelvo::diff(none, watch.view(), add)) outOfMemory();
        report.finish();
        flushSet();
        ++sets;
    }
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(a.timeout);
    while (!ending && (a.sets == 0 || sets < a.sets)) {
        switch (watch.changes(add)) {
            case qelvo::Watch::kNone: break;
            case qelvo::Watch::kChanged:
                report.finish();
                flushSet();
                ++sets;
                continue;
            case qelvo::Watch::kNotLoaded:
                notLoaded(a.json, path);
                flushSet();
                ++sets;
                continue;
            case qelvo::Watch::kGone: fail(kFileProblem, "%s: its directory went away", shown(path));
            case qelvo::Watch::kNoMemory: outOfMemory();
            case qelvo::Watch::kFailed:
                fail(kFileProblem, "%s: cannot watch: %s", shown(path), strerror(watch.error()));
        }
        timespec now{}, left{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (a.timeout != UINT32_MAX) {
            left.tv_sec = deadline.tv_sec - now.tv_sec;
            left.tv_nsec = deadline.tv_nsec - now.tv_nsec;
            if (left.tv_nsec < 0) {
                left.tv_nsec += 1000000000;
                --left.tv_sec;
            }
            if (left.tv_sec < 0) break;
        }
        pollfd ready{watch.fd(), POLLIN, 0};
        if (ppoll(&ready, 1, a.timeout != UINT32_MAX ? &left : nullptr, &waiting) < 0 && errno != EINTR)
            failFile(path, "watch");
    }
    return kOk;
}

#endif

}  // namespace cli
