// The tool's common parts: exit statuses, the failure that ends a command,
// growable text, the exact name set, and the steps
// that load, store and rewrite a database.
//
// The tool carries no C++ run time (it runs on devices that have none): no
// exceptions, no RTTI, nothing of the standard library that is not inline.
// Memory comes from malloc; a failure ends the process through fail().
#ifndef QELVO_CLI_H
#define QELVO_CLI_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string_view>

#include "qelvo.hpp"

namespace cli {

// Exit statuses, as the help text documents them.
enum Exit : int { kOk = 0, kNotFound = 1, kUsage = 2, kFileProblem = 3 };

// Prints "qelvo: <message>" (printf format) on standard error, removes the
// tool's own scratch file and exits with code.
[[noreturn]] void fail(int code, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The same for a usage error of command (null: none known): the message
// after "COMMAND: " and before " (see 'qelvo COMMAND --help')".
[[noreturn]] void failWith(int code, const char *format, va_list args, bool usage = false,
                           const char *command = nullptr) __attribute__((format(printf, 2, 0)));
[[noreturn]] void outOfMemory();
// A T in memory that is never freed, for what the tool keeps until it ends:
// it stays reachable (leak checkers see it), and no destructor of a static
// object is registered to run at exit.
template <class T>
T *lasting() {
    void *memory = calloc(1, sizeof(T));
    if (memory == nullptr) outOfMemory();
    return new (memory) T();
}
// "PATH: cannot WHAT: <the C library's reason>", the reason taken from errno
// before anything else can change it.
[[noreturn]] void failFile(const char *path, const char *what);
// The C library's reason for the call that just failed: errno's text, EIO's
// when it left errno 0.
const char *failureReason();
// The place put before every later failure's message, "name:line: " (null
// name: none), such as the script line a batch is at.
void failContext(const char *name, size_t line);

// Where the command's own output goes: standard output, kept apart from
// the library's console lines, which -v sends to standard error.
extern FILE *output;
// code, or kFileProblem (said on standard error) when output could not be
// written in full (or was lost elsewhere): every command alike.
int flushOutput(int code, bool lost = false);

// fprintf, through the one formatted-output call the tool imports.
void printTo(FILE *out, const char *format, ...) __attribute__((format(printf, 2, 3)));

// ---- Text -------------------------------------------------------------------

// A growable byte buffer over malloc, always NUL-terminated.
class Text {
public:
    Text() = default;
    ~Text();
    Text(Text &&other) noexcept;
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;

    Text &add(std::string_view text);
    Text &add(char c);
    Text &addNumber(size_t value);
    void clear() {
        size_ = 0;
        if (data_ != nullptr) data_[0] = '\0';
    }

    const char *c_str() const { return data_ != nullptr ? data_ : ""; }
    char *data() { return data_; }
    size_t size() const { return size_; }
    std::string_view view() const { return std::string_view(c_str(), size_); }
    // Writes the text to out and empties it.
    void flushTo(FILE *out);

private:
    char *reserve(size_t more);

    char *data_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
};

// text[at, at + length), which the caller knows to lie inside text (unlike
// string_view::substr, it has no out-of-range path into the C++ run time).
inline std::string_view slice(std::string_view text, size_t at, size_t length) {
    return std::string_view(text.data() + at, length);
}
inline bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && slice(text, 0, prefix.size()) == prefix;
}

// A text for a one-line message: controls, bytes that are not UTF-8 and
// the marks that reorder text written as escapes.
Text printable(std::string_view text);
// The same for a message's arguments, kept until four more are made (no
// message takes more); quoted() quotes as a shell reads back, the one rule
// of every quoted text the tool prints.
const char *shown(std::string_view text);
const char *quoted(std::string_view text);

// Length of the valid UTF-8 sequence at text[at] and its code point, or 0.
size_t utf8Sequence(std::string_view text, size_t at, uint32_t *codePoint);

// ---- Name set ---------------------------------------------------------------

// An exact set of names, each with a pointer of the caller's beside it, so
// that one object's parameters are told apart in constant time however many
// it has. Names are copied in.
class NameSet {
public:
    // The caller's pointer kept for name (valid until the next call), added
    // as null when name is new; *added says which.
    void **findOrAdd(std::string_view name, bool *added);
    void clear();

private:
    qelvo::detail::NameTable table_;  // the names are offsets into names_
    Text names_;
};

// ---- The database file --------------------------------------------------------

// An empty list, or the end of the tool when its root cannot be allocated.
qelvo::ObjectList newList();
// The list's objects; *params receives its parameters.
size_t countRecords(const qelvo::ObjectList &list, size_t *params);

// Loads path into list, or fails naming the line at which the library stops.
void load(qelvo::ObjectList &list, const char *path);
// A new list loaded from path, the same way.
qelvo::ObjectList loaded(const char *path);
// Stores list as path with these signals held back, so that the store
// finishes (its own temporary file renamed or removed) before one ends the
// tool; fails when the library cannot write the file.
void store(const qelvo::ObjectList &list, const char *path);
// The message for a file the library refused, naming the line it stops at:
// "FILE:LINE: the library stops loading at this line: TEXT". The partial list
// is what that load kept.
[[noreturn]] void failNotLoaded(const char *path, const qelvo::ObjectList &partial);

// The scratch file the tool may hold in $TMPDIR (one at a time): removed by
// fail(), and by a handler when SIGTERM, SIGINT or SIGHUP ends the tool.
int makeScratch(Text *path);
void dropScratch();
// Holds SIGTERM, SIGINT and SIGHUP back (hold), or lets one that arrived
// meanwhile act now; not nested.
void holdEndingSignals(bool hold);

// ---- JSON ---------------------------------------------------------------------

// Appends "KEY": TEXT, and "KEYHex": BYTES when text is not UTF-8.
void jsonField(Text &out, const char *key, std::string_view text);
// The JSON export of list to standard output, one object at a time.
void exportJson(const qelvo::ObjectList &list);
// Builds the list that a JSON export describes; failures name source.
void importJson(qelvo::ObjectList &list, const Text &json, const char *source);

// ---- Commands -------------------------------------------------------------------

struct Command;
struct Args;

// A change to a loaded list, which fails through fail() when it cannot be made.
using Change = void (*)(const Args &a, qelvo::ObjectList &list);

// A command line, once parsed.
struct Args {
    Args() = default;
    ~Args() { free(storage); }
    Args(const Args &) = delete;
    Args &operator=(const Args &) = delete;

    const char **storage = nullptr;  // what args points into
    const Command *command = nullptr;
    const char *const *args = nullptr;  // positional, after the command
    size_t count = 0;
    bool verbose = false, help = false, version = false;
    bool json = false, create = false;
    uint32_t occurrence = 0;
    uint32_t wait = 10;  // seconds a writer waits for the lock
    // A batch's memory of the object its last line found (the first of its
    // name), which the next line of that name takes without a search, as
    // long as no line has added or removed objects since.
    ObjNode **found = nullptr;
#ifdef QELVO_TOOL_WATCH
    bool initial = false;
    uint32_t timeout = UINT32_MAX, sets = 0;  // watch's --timeout (none) and --count (no end)
#endif
};

// Parses a command line (argv[0] is the program) into a, or ends the tool
// with a usage error; a batch script's line (scriptLine) takes only its
// command's own options.
void parse(int argc, const char *const *argv, Args &a, bool scriptLine = false);

// The most options of one command: watch's, where it is built.
#ifdef QELVO_TOOL_WATCH
constexpr size_t kMostOptions = 4;
#else
constexpr size_t kMostOptions = 2;
#endif

// One row of the command table.
struct Command {
    const char *name;
    uint8_t minArgs, maxArgs;           // positional arguments after the command
    const char *options[kMostOptions];  // the command's own options
    const char *help;                   // after "Usage: qelvo ", up to its options
    const char *exits;                  // after "Exit status: "
    int (*run)(const Args &);
    Change change;  // what a writing command does to the list, for batch
};

// Ends the tool with a usage error of a's command.
[[noreturn]] void usage(const Args &a, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The read-modify-write step of every writing command: takes the writers'
// lock on FILE (the first argument), loads FILE (or starts from an empty
// list when load is false), applies change and stores FILE.
int rewrite(const Args &a, bool load, Change change);
// rewrite() with the command's own change.
int runChange(const Args &a);

// The whole of a file, or of standard input for "-".
Text readAll(const char *source);
// How messages name a source that readAll reads.
const char *sourceName(const char *source);

int runShow(const Args &a);
int runGet(const Args &a);
int runExport(const Args &a);
int runCheck(const Args &a);
int runSet(const Args &a);
int runImport(const Args &a);
int runBatch(const Args &a);
int runDiff(const Args &a);
int runWatch(const Args &a);
void changeSet(const Args &a, qelvo::ObjectList &list);
void changeDel(const Args &a, qelvo::ObjectList &list);
void changeMerge(const Args &a, qelvo::ObjectList &list);

}  // namespace cli

#endif
