// The line at which the library's load of a file stops, found at about the
// cost of one more load.
//
// The load that failed kept every record it had read. Reading the file once
// more and counting the records each line adds (an object line an object, a
// parameter line a parameter whose name its object does not hold yet) shows
// the line that added the last kept record; the load stopped after it, and
// no later than the first line whose record is missing. Which of the lines in
// between stopped it is the library's own verdict: it loads beginnings of the
// current object's lines from a scratch file. Those begin with an object
// line, so each line loads there as it did in the whole file.
//
// Every path through here ends the tool in fail(), deep in the stack: the
// finder's working memory hangs from a static pointer (below) and is never
// freed, so that it stays reachable, and leak checkers quiet, until the
// process ends, whatever the optimiser kept of the frames.
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "cli.h"

namespace cli {
namespace {

enum class LineKind { kOther, kObject, kParam };

// What the loader makes of a line: the key runs from the first character
// that is not '=' to the next '=', and a parameter's name is the key up to
// its last underscore (not the first character). Lines that add no record,
// or that stop the load without one, are kOther.
LineKind classify(const char *line, size_t length, std::string_view *name) {
    length = strnlen(line, length);  // the loader reads a line as a C string
    if (length > 0 && line[length - 1] == '\n') --length;
    const std::string_view text(line, length);
    const size_t start = text.find_first_not_of('=');
    if (start == std::string_view::npos) return LineKind::kOther;
    const size_t equals = text.find('=', start);
    if (equals == std::string_view::npos) return LineKind::kOther;
    std::string_view key = slice(text, start, equals - start);
    const size_t underscore = key.rfind('_');
    if (underscore != std::string_view::npos && underscore > 0) key = slice(key, 0, underscore);
    *name = key;
    return key == "Object" ? LineKind::kObject : LineKind::kParam;
}

// A growable array of file offsets.
class Offsets {
public:
    ~Offsets() { free(items_); }
    void push(off_t offset) {
        if (size_ == capacity_) {
            capacity_ = capacity_ == 0 ? 64 : capacity_ * 2;
            auto *grown = static_cast<off_t *>(realloc(items_, capacity_ * sizeof(off_t)));
            if (grown == nullptr) outOfMemory();
            items_ = grown;
        }
        items_[size_++] = offset;
    }
    void clear() { size_ = 0; }
    size_t size() const { return size_; }
    off_t operator[](size_t i) const { return items_[i]; }

private:
    off_t *items_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
};

// The candidate lines: first..first+ends.size()-1, the last of which is
// certainly not loaded, and the current object's line, where probes begin.
struct Candidates {
    size_t first = 1;
    off_t start = 0;        // where line `first` begins
    off_t objectStart = 0;  // where the current object's line begins
    Offsets ends;           // one past each candidate line
};

// The finder's working memory (see above); the finder runs once at most.
struct Finder {
    Candidates candidates;
    NameSet lineNames;
    char *lineBuffer = nullptr;
    size_t lineCapacity = 0;
    Text pathShown, scratchPath;
};
Finder *finder = nullptr;

void findCandidates(FILE *file, const char *path, const qelvo::ObjectList &partial, Candidates *c) {
    size_t keptParams = 0;
    const size_t keptObjects = countRecords(partial, &keptParams);
    NameSet &names = finder->lineNames;
    size_t objects = 0, params = 0, number = 0;
    off_t offset = 0;
    for (ssize_t length; (length = getline(&finder->lineBuffer, &finder->lineCapacity, file)) >= 0; offset += length) {
        ++number;
        std::string_view key;
        const LineKind kind = classify(finder->lineBuffer, static_cast<size_t>(length), &key);
        bool adds = kind == LineKind::kObject;
        if (kind == LineKind::kParam) names.findOrAdd(key, &adds);
        c->ends.push(offset + length);
        if (!adds) continue;
        if (kind == LineKind::kObject ? objects == keptObjects : params == keptParams) break;  // missing
        if (kind == LineKind::kObject) {
            ++objects;
            c->objectStart = offset;
            names.clear();
        } else {
            ++params;
        }
        c->first = number + 1;
        c->start = offset + length;
        c->ends.clear();
    }
    if (ferror(file)) failFile(path, "read");
}

// Copies the file's bytes [from, to) into the scratch file and loads it.
class Probe {
public:
    Probe(int source, const char *path, const char *name) : source_(source), path_(path), name_(name) {
        fd_ = makeScratch(&finder->scratchPath);
        if (fd_ < 0) cannot("make");
    }
    ~Probe() {
        close(fd_);
        dropScratch();
    }
    Probe(const Probe &) = delete;
    Probe &operator=(const Probe &) = delete;

    // Whether the library loads those bytes; its diagnostics stay off, the
    // real load has given them already.
    bool loads(off_t from, off_t to) {
        if (ftruncate(fd_, 0) != 0) cannot("write");
        char chunk[16384];
        for (off_t at = from; at < to;) {
            const size_t want =
                to - at < static_cast<off_t>(sizeof chunk) ? static_cast<size_t>(to - at) : sizeof chunk;
            const ssize_t got = pread(source_, chunk, want, at);
            if (got < 0) failFile(path_, "read");
            if (got == 0) fail(kFileProblem, "%s: cannot read: it shrank", name_);
            for (ssize_t done = 0; done < got;) {
                const ssize_t written = pwrite(fd_, chunk + done, static_cast<size_t>(got - done), at - from + done);
                if (written <= 0) cannot("write");
                done += written;
            }
            at += got;
        }
        const uint16_t logType = unlibqelvoLogType;
        unlibqelvoLogType = 0;
        qelvo::ObjectList list = newList();
        const bool ok = list.load(finder->scratchPath.c_str());
        unlibqelvoLogType = logType;
        return ok;
    }

private:
    // The tool's own I/O failed: that is no verdict on the file.
    [[noreturn]] void cannot(const char *what) {
        const char *reason = failureReason();
        fail(kFileProblem, "%s cannot be loaded, and the line is not known: %s: cannot %s a scratch file: %s", name_,
             shown(finder->scratchPath.view()), what, reason);
    }

    int source_, fd_ = -1;
    const char *path_, *name_;
};

}  // namespace

void failNotLoaded(const char *path, const qelvo::ObjectList &partial) {
    finder = lasting<Finder>();
    const Text &name = finder->pathShown.add(shown(path));
    FILE *file = fopen(path, "rb");
    if (file == nullptr) failFile(path, "open");
    Candidates &c = finder->candidates;
    findCandidates(file, path, partial, &c);
    if (c.ends.size() == 0) fail(kFileProblem, "%s: cannot be loaded", name.c_str());
    size_t low = 0, high = c.ends.size() - 1;  // the first candidate that fails
    Probe probe(fileno(file), path, name.c_str());
    if (probe.loads(c.objectStart, c.ends[high])) fail(kFileProblem, "%s: cannot be loaded", name.c_str());
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (probe.loads(c.objectStart, c.ends[mid])) low = mid + 1;
        else high = mid;
    }
    const off_t start = high == 0 ? c.start : c.ends[high - 1];
    char text[82];
    const size_t want = c.ends[high] - start < 81 ? static_cast<size_t>(c.ends[high] - start) : 81;
    const ssize_t got = pread(fileno(file), text, want, start);
    size_t length = got > 0 ? static_cast<size_t>(got) : 0;
    if (length > 0 && text[length - 1] == '\n') --length;
    const bool cut = length > 80;
    fail(kFileProblem, "%s:%zu: the library stops loading at this line: %s%s", name.c_str(), c.first + high,
         shown(std::string_view(text, cut ? 77 : length)), cut ? "..." : "");
}

}  // namespace cli
