// batch: many writing commands in one locked load and one store.
#include <cstring>

#include "cli.h"

namespace cli {
namespace {

bool isDoubleQuoteEscape(char c) { return c == '"' || c == '\\' || c == '$' || c == '`'; }

// Splits line into words as a shell does: blanks separate words, 'single
// quotes' keep every byte, "double quotes" keep every byte but the escapes
// \" \\ \$ and \`, a backslash outside quotes keeps the next byte, and a word
// that begins with '#' starts a comment. Each word goes into words ended by
// a NUL. Null, or what is wrong with the line.
const char *splitWords(std::string_view line, Text &words, size_t *count) {
    *count = 0;
    size_t at = 0;
    for (;;) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        if (at == line.size() || line[at] == '#') return nullptr;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t') {
            const char c = line[at++];
            if (c == '\\') {
                if (at == line.size()) return "ends in a backslash";
                words.add(line[at++]);
            } else if (c == '\'') {
                const size_t end = line.find('\'', at);
                if (end == std::string_view::npos) return "has a ' without its end";
                words.add(slice(line, at, end - at));
                at = end + 1;
            } else if (c == '"') {
                for (;; ++at) {
                    if (at == line.size()) return "has a \" without its end";
                    if (line[at] == '"') break;
                    if (line[at] == '\\' && at + 1 < line.size() && isDoubleQuoteEscape(line[at + 1])) ++at;
                    words.add(line[at]);
                }
                ++at;
            } else {
                words.add(c);
            }
        }
        words.add('\0');
        ++*count;
    }
}

// Applies one script line to the list, as its command would to FILE.
void applyLine(const char *path, std::string_view line, qelvo::ObjectList &list, ObjNode *&found) {
    if (line.find('\0') != std::string_view::npos) fail(kUsage, "the line holds a NUL byte");
    Text words;
    size_t count = 0;
    if (const char *problem = splitWords(line, words, &count)) fail(kUsage, "the line %s", problem);
    if (count == 0) return;
    // The line's words with FILE after the command, as the command line
    // of that command would have them.
    const size_t argc = count + 2;
    const char **argv = static_cast<const char **>(calloc(argc + 1, sizeof(char *)));
    if (argv == nullptr) outOfMemory();
    argv[0] = "qelvo";
    const char *word = words.c_str();
    argv[1] = word;
    argv[2] = path;
    for (size_t i = 3; i < argc; ++i) argv[i] = word += strlen(word) + 1;
    Args a;
    // An option first would make FILE the command.
    const bool command = *argv[1] != '-';
    if (command) parse(static_cast<int>(argc), argv, a, true);
    if (!command || a.help || a.command->change == nullptr)
        fail(kUsage, "%s is not one of the commands of a batch: set, del, merge", quoted(argv[1]));
    a.found = &found;
    a.command->change(a, list);
    // Only a set keeps the objects as they are (or appends the one it names).
    if (a.command->change != changeSet) found = nullptr;
    free(argv);
}

void applyScript(const Args &a, qelvo::ObjectList &list) {
    const char *source = a.count > 1 ? a.args[1] : "-";
    const Text script = readAll(source);
    const Text name = printable(sourceName(source));
    size_t number = 0;
    ObjNode *found = nullptr;
    for (std::string_view rest = script.view(); !rest.empty();) {
        const size_t end = rest.find('\n');
        const std::string_view line = slice(rest, 0, end == std::string_view::npos ? rest.size() : end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        failContext(name.c_str(), ++number);
        applyLine(a.args[0], line, list, found);
    }
    failContext(nullptr, 0);
}

}  // namespace

int runBatch(const Args &a) { return rewrite(a, true, applyScript); }

}  // namespace cli
