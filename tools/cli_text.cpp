// Growable text, message quoting, the name set, the scratch file and the
// failure that ends the tool.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "cli.h"

namespace cli {

// ---- Scratch file -------------------------------------------------------------

namespace {

// Where the scratch file is, for the signal handler: a plain array, since
// the handler may only call async-signal-safe functions.
char scratchPath[PATH_MAX];
volatile sig_atomic_t haveScratch = 0;
const int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

void removeScratchAndEnd(int signal) {
    if (haveScratch) unlink(scratchPath);
    // SA_RESETHAND put the default back: the signal now ends the tool.
    raise(signal);
}

sigset_t heldBefore;

void handleEndingSignals(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = handler == SIG_DFL ? 0 : SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (const int signal : kEndingSignals) sigaction(signal, &action, nullptr);
}

}  // namespace

void holdEndingSignals(bool hold) {
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signal : kEndingSignals) sigaddset(&ending, signal);
    sigprocmask(hold ? SIG_BLOCK : SIG_SETMASK, hold ? &ending : &heldBefore, hold ? &heldBefore : nullptr);
}

int makeScratch(Text *path) {
    const char *dir = getenv("TMPDIR");
    path->clear();
    path->add(dir != nullptr && *dir != '\0' ? dir : "/tmp").add("/qelvo-check-XXXXXX");
    if (path->size() >= sizeof scratchPath) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(scratchPath, path->c_str(), path->size() + 1);
    // Held back until the file is known to the handler: one that arrives as
    // mkstemp returns must still find it.
    holdEndingSignals(true);
    handleEndingSignals(removeScratchAndEnd);
    const int fd = mkstemp(scratchPath);
    if (fd >= 0) haveScratch = 1;
    else handleEndingSignals(SIG_DFL);
    holdEndingSignals(false);
    path->clear();
    path->add(scratchPath);
    return fd;
}

void dropScratch() {
    if (!haveScratch) return;
    unlink(scratchPath);
    haveScratch = 0;
    handleEndingSignals(SIG_DFL);
}

// ---- Failure --------------------------------------------------------------------

void printTo(FILE *out, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(out, format, args);
    va_end(args);
}

FILE *output = nullptr;

int flushOutput(int code, bool lost) {
    if (!lost && fflush(output) == 0 && !ferror(output)) return code;
    fputs("qelvo: standard output: write error\n", stderr);
    return kFileProblem;
}

namespace {
const char *contextName = nullptr;
size_t contextLine = 0;
}  // namespace

void failContext(const char *name, size_t line) {
    contextName = name;
    contextLine = line;
}

void failWith(int code, const char *format, va_list args, bool usage, const char *command) {
    dropScratch();
    fflush(output);
    fputs("qelvo: ", stderr);
    if (contextName != nullptr) printTo(stderr, "%s:%zu: ", contextName, contextLine);
    if (command != nullptr) printTo(stderr, "%s: ", command);
    vfprintf(stderr, format, args);
    // The line's end in the same call ("%.0s" takes an argument and prints
    // nothing).
    printTo(stderr, usage ? " (see 'qelvo %s%s--help')\n" : "%.0s%.0s\n", command != nullptr ? command : "",
            command != nullptr ? " " : "");
    exit(code);
}

void fail(int code, const char *format, ...) {
    va_list args;
    va_start(args, format);
    failWith(code, format, args);
}

const char *failureReason() { return strerror(errno != 0 ? errno : EIO); }

void failFile(const char *path, const char *what) {
    const char *reason = failureReason();
    fail(kFileProblem, "%s: cannot %s: %s", shown(path), what, reason);
}

void outOfMemory() { fail(kFileProblem, "out of memory"); }

// ---- Text -------------------------------------------------------------------------

Text::~Text() { free(data_); }

Text::Text(Text &&other) noexcept : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
}

char *Text::reserve(size_t more) {
    if (more >= SIZE_MAX / 2 - size_) outOfMemory();
    if (size_ + more >= capacity_) {
        size_t capacity = capacity_ < 64 ? 64 : capacity_;
        while (capacity <= size_ + more) capacity *= 2;
        char *grown = static_cast<char *>(realloc(data_, capacity));
        if (grown == nullptr) outOfMemory();
        data_ = grown;
        capacity_ = capacity;
    }
    char *end = data_ + size_;
    size_ += more;
    data_[size_] = '\0';
    return end;
}

Text &Text::add(std::string_view text) {
    if (!text.empty()) memcpy(reserve(text.size()), text.data(), text.size());
    return *this;
}

Text &Text::add(char c) {
    *reserve(1) = c;
    return *this;
}

Text &Text::addNumber(size_t value) {
    char digits[24];
    char *at = digits + sizeof digits;
    do {
        *--at = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return add(std::string_view(at, static_cast<size_t>(digits + sizeof digits - at)));
}

void Text::flushTo(FILE *out) {
    fwrite(c_str(), 1, size_, out);
    clear();
}

namespace {

// What a terminal or a reader could take for something else: controls (C0,
// DEL, C1) and the marks that reorder text around them.
bool hidden(uint32_t codePoint) {
    // Unsigned differences: each range in one comparison.
    return codePoint < 0x20 || codePoint - 0x7f < 0x21 || (codePoint | 1) == 0x200f || codePoint - 0x202a < 5 ||
           codePoint - 0x2066 < 4;
}

// Those, bytes that are not UTF-8 and backslashes as escapes, and ' too
// inside $'...'; printable UTF-8 as it is.
void addPrintable(Text &out, std::string_view text, bool quoting = false) {
    static const char kDigits[] = "0123456789abcdef";
    for (size_t at = 0, length; at < text.size(); at += length) {
        uint32_t codePoint = 0;
        length = utf8Sequence(text, at, &codePoint);
        const char c = text[at];
        if (c == '\n' || c == '\t') {
            out.add('\\').add(c == '\n' ? 'n' : 't');
        } else if (c == '\\' || (quoting && c == '\'')) {
            out.add('\\').add(c);
        } else if (length == 0 || hidden(codePoint)) {
            for (const char byte : slice(text, at, length == 0 ? 1 : length)) {
                const auto b = static_cast<unsigned char>(byte);
                out.add("\\x").add(kDigits[b >> 4]).add(kDigits[b & 0xf]);
            }
        } else {
            out.add(slice(text, at, length));
        }
        if (length == 0) length = 1;
    }
}

// Message texts live until four later ones are made: no message takes more.
struct ShownRing {
    Text slots[4];
    unsigned next = 0;
};
ShownRing *shownRing = nullptr;

Text &nextShown() {
    if (shownRing == nullptr) shownRing = lasting<ShownRing>();
    Text &slot = shownRing->slots[shownRing->next++ % 4];
    slot.clear();
    return slot;
}

}  // namespace

Text printable(std::string_view text) {
    Text out;
    addPrintable(out, text);
    return out;
}

const char *shown(std::string_view text) {
    Text &out = nextShown();
    addPrintable(out, text);
    return out.c_str();
}

// As a shell reads it back: in single quotes, or as $'...' with backslash
// escapes once the text holds anything escaped.
const char *quoted(std::string_view text) {
    Text &out = nextShown();
    out.add("$'");
    addPrintable(out, text, true);
    out.add('\'');
    // Nothing escaped: the '$' is not needed.
    return out.c_str() + (out.size() == text.size() + 3);
}

size_t utf8Sequence(std::string_view text, size_t at, uint32_t *codePoint) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length;
    uint32_t value;
    unsigned char low = 0x80, high = 0xbf;  // allowed range of the second byte
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        value = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        value = lead & 0x0f;
        if (lead == 0xe0) low = 0xa0;   // no overlong forms
        if (lead == 0xed) high = 0x9f;  // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xbf)) return 0;
        value = (value << 6) | (next & 0x3f);
    }
    *codePoint = value;
    return length;
}

// ---- Name set ---------------------------------------------------------------------
//
// Open addressing over a power-of-two table. A clear starts a new round
// instead of wiping the table, so that an object of many parameters followed
// by many small ones costs no more than their names.

void NameSet::clear() {
    table_.clear();
    names_.clear();
}

void **NameSet::findOrAdd(std::string_view name, bool *added) {
    const size_t names = table_.size();
    if (!table_.reserve(names + 1)) outOfMemory();
    qelvo::detail::NameTable::Entry &entry =
        table_.find(name, reinterpret_cast<uintptr_t>(names_.data()), names_.size());
    *added = table_.size() != names;
    if (*added) names_.add(name);
    return &entry.links[0];
}

}  // namespace cli
