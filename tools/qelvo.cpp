// qelvo: inspect and change the configuration agent's local database files
// from a shell. Everything it does to a list goes through libqelvo's exported
// functions and qelvo.hpp. This file holds the command table, the help and
// the command line; each command lives in cmd_*.cpp.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "cli.h"

#ifndef QELVO_VERSION
#define QELVO_VERSION "unknown"
#endif

namespace cli {
namespace {

// ---- Help -------------------------------------------------------------------

const char kToolHelp[] =
    "Usage: qelvo [-v] COMMAND ARGS...\n"
    "Inspect and change a local database file of the configuration agent.\n"
    "\n"
    "Commands:\n"
    "  show FILE [OBJECT]             print the library's dump of the list\n"
    "  get FILE OBJECT PARAM          print one value (--occurrence N)\n"
    "  set FILE OBJECT PARAM VALUE    set a parameter and store FILE (--create)\n"
    "  del FILE OBJECT [PARAM]        delete an object or one parameter, store FILE\n"
    "  merge DEST SRC                 merge SRC into DEST and store DEST\n"
    "  export FILE [--json]           print the entries as lines, or as JSON\n"
    "  import FILE JSON               store the list a JSON export describes as FILE\n"
    "  check FILE                     report the first line the library cannot load\n"
    "  batch FILE [SCRIPT]            apply a script of set, del and merge lines\n"
    "  diff A B [--json]              print how B differs from A, object by object\n"
    "  help [COMMAND]                 this help, or a command's\n"
    "\n"
    "Options:\n"
    "  -v, --verbose   show the library's own diagnostics (on standard output)\n"
    "  -h, --help      show this help, or with a command that command's help\n"
    "  -V, --version   show the version\n"
    "  --              end of options: later arguments are taken as they are\n"
    "\n"
    "Writing commands never write when FILE (or SRC, or JSON) cannot be loaded,\n"
    "store FILE crash-safe, and hold the writers' lock FILE.lock (an flock) from\n"
    "load to store, waiting up to --wait SECONDS (default 10; 0 tries once).\n"
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  1  not found: no such object or parameter\n"
    "  2  usage: unknown command or option, missing argument, or a name or value\n"
    "     that the file cannot carry\n"
    "  3  file problem: a file cannot be opened, read, loaded, parsed or written\n";

// ---- Commands -----------------------------------------------------------------

const Command kCommands[] = {
    {"show", 1, 2, {},
     "show FILE [OBJECT]\n"
     "Load FILE and print the library's dump of the list, on standard output.\n"
     "With OBJECT, only the objects whose names begin with OBJECT are dumped.\n",
     "0 shown, 1 no object name begins with OBJECT, 2 usage,\n"
     "3 FILE cannot be loaded.\n",
     runShow, nullptr},
    {"get", 3, 3, {"--occurrence"},
     "get FILE OBJECT PARAM [--occurrence N]\n"
     "Print the value of the parameter named exactly PARAM, searching the objects\n"
     "whose names contain OBJECT in file order: the first of them that holds PARAM.\n"
     "\n"
     "  --occurrence N  search only the N-th object whose name contains OBJECT\n"
     "                  (from 1; 0, the default, searches them all)\n",
     "0 printed, 1 not there, 2 usage, 3 FILE cannot be loaded.\n",
     runGet, nullptr},
    {"set", 4, 4, {"--create", "--wait"},
     "set FILE OBJECT PARAM VALUE [--create] [--wait SECONDS]\n"
     "Set every parameter named PARAM of the first object named exactly OBJECT to\n"
     "VALUE, appending the parameter when the object has none, and store FILE.\n"
     "Names hold at most 255 bytes and values at most 127; none may hold a\n"
     "newline, and a parameter name may not be empty, hold '=' or be 'Object'.\n"
     "A VALUE that begins with '-' goes after '--'.\n"
     "\n"
     "  --create  append the object at the end of the list when there is none (and\n"
     "            start FILE when it is not there)\n",
     "0 stored, 1 no object named OBJECT, 2 usage or a text that the\n"
     "file cannot carry, 3 FILE cannot be loaded, locked or written (it is left as\n"
     "it was).\n",
     runSet, changeSet},
    {"del", 2, 3, {"--wait"},
     "del FILE OBJECT [PARAM] [--wait SECONDS]\n"
     "Delete the first object named exactly OBJECT, with its parameters, or only\n"
     "its parameters named PARAM, and store FILE.\n",
     "0 stored, 1 no such object or parameter, 2 usage, 3 FILE cannot\n"
     "be loaded, locked or written (it is left as it was).\n",
     runChange, changeDel},
    {"merge", 2, 2, {"--wait"},
     "merge DEST SRC [--wait SECONDS]\n"
     "Merge SRC's list into DEST's as the library merges, and store DEST: names of\n"
     "both first end in '.'; an object of DEST that SRC has takes SRC's values (and\n"
     "the parameters it lacks); objects DEST lacks are appended. SRC is only read.\n",
     "0 stored, 2 usage, 3 DEST or SRC cannot be loaded, or DEST cannot\n"
     "be locked or written (it is left as it was).\n",
     runChange, changeMerge},
    {"export", 1, 1, {"--json"},
     "export FILE [--json]\n"
     "Print the entries of FILE as the library stores them: objects numbered from 0\n"
     "in file order, each line 'Object_<i>=<name>' followed by its parameters'\n"
     "'<param>_<i>=<value>' lines.\n"
     "\n"
     "  --json  print JSON (RFC 8259, ASCII) instead, in file order: {\"objects\":\n"
     "          [{\"name\": N, \"parameters\": [{\"name\": N, \"value\": V}]}]}; a text\n"
     "          that is not UTF-8 also comes as \"nameHex\" or \"valueHex\", its bytes\n"
     "          in hexadecimal, which import reads back.\n",
     "0 printed, 2 usage, 3 FILE cannot be loaded.\n",
     runExport, nullptr},
    {"import", 2, 2, {"--wait"},
     "import FILE JSON [--wait SECONDS]\n"
     "Store as FILE (replacing it, or creating it) the list that JSON (a file, or\n"
     "'-' for standard input) describes in the shape 'export --json' writes.\n"
     "\"parameters\" may be left out; \"nameHex\" and \"valueHex\" win over \"name\"\n"
     "and \"value\"; other keys and keys given twice are refused. A parameter name\n"
     "given twice in one object keeps its last value, as in the file.\n",
     "0 stored, 2 usage, 3 JSON cannot be read, is malformed or holds\n"
     "a text that the file cannot carry, or FILE cannot be locked or written\n"
     "(nothing is written then).\n",
     runImport, nullptr},
    {"check", 1, 1, {},
     "check FILE\n"
     "Load FILE as the library does. A clean file prints\n"
     "'FILE: ok, N objects, M parameters'; otherwise the error names the line at\n"
     "which the library stops loading (-v shows the library's own reason).\n"
     "Lines without '=' are skipped by the library and are not problems; a file of\n"
     "no entry at all says how many lines it skipped.\n",
     "0 clean, 2 usage, 3 FILE cannot be opened, read or loaded.\n",
     runCheck, nullptr},
    {"batch", 1, 2, {"--wait"},
     "batch FILE [SCRIPT] [--wait SECONDS]\n"
     "Apply the lines of SCRIPT (a file; standard input for '-' or none) to FILE in\n"
     "one locked load and one store. Each line is 'set OBJECT PARAM VALUE\n"
     "[--create]', 'del OBJECT [PARAM]' or 'merge SRC', quoted as in a shell\n"
     "('single', \"double\", backslash); a word beginning with '#' starts a comment.\n"
     "The first line that fails stops the batch and is named; nothing is written.\n",
     "0 stored; else the failing line's (1 not found, 2 usage, 3 a file\n"
     "cannot be loaded, locked or written), and FILE is left as it was.\n",
     runBatch, nullptr},
    {"diff", 2, 2, {"--json"},
     "diff A B [--json]\n"
     "Print how B's list differs from A's, both loaded: the k-th object of a name in\n"
     "A meets the k-th of that name in B, and so do parameters within them. Lines\n"
     "in A's order, then B's extra objects, texts quoted: '- OBJECT' ('+ OBJECT') an\n"
     "object only A (B) has, its parameters following as '-' ('+') lines;\n"
     "'- OBJECT PARAM=VALUE' ('+ ...') a parameter only A's (B's) object has;\n"
     "'~ OBJECT PARAM: OLD -> NEW' a value that differs.\n"
     "\n"
     "  --json  a JSON array instead, one element per line: \"change\" (\"removed\",\n"
     "          \"added\" or \"changed\"), \"object\", and for a parameter\n"
     "          \"parameter\" with \"value\", or \"old\" and \"new\"; texts as export's.\n",
     "0 the same, 1 they differ, 2 usage, 3 A or B cannot be loaded.\n",
     runDiff, nullptr},
};

// ---- Arguments ----------------------------------------------------------------

const Command *findCommand(const char *name) {
    for (const Command &command : kCommands)
        if (strcmp(name, command.name) == 0) return &command;
    return nullptr;
}

bool hasOption(const Command &command, const char *option) {
    for (const char *own : command.options)
        if (own != nullptr && strcmp(own, option) == 0) return true;
    return false;
}

bool parseCount(const char *text, uint32_t max, uint32_t *out) {
    const size_t length = strlen(text);
    if (length == 0 || length > 10) return false;
    uint64_t value = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
        value = value * 10 + static_cast<uint64_t>(*text - '0');
    }
    if (value > max) return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

// Command options that take a value, as "--name VALUE" or "--name=VALUE".
struct ValueOption {
    const char *name;
    uint32_t max;
    const char *expects;
    uint32_t Args::*field;
};
const ValueOption kValueOptions[] = {
    {"--occurrence", UINT32_MAX, "a count from 0 to 4294967295", &Args::occurrence},
    {"--wait", 86400, "a number of seconds from 0 to 86400", &Args::wait},
};

// The value option that arg names (alone, or with "=VALUE": *value then
// points at VALUE), or null.
const ValueOption *valueOption(const char *arg, const char **value) {
    for (const ValueOption &option : kValueOptions) {
        const size_t length = strlen(option.name);
        if (strncmp(arg, option.name, length) != 0) continue;
        if (arg[length] == '\0') return &option;
        if (arg[length] != '=') continue;
        *value = arg + length + 1;
        return &option;
    }
    return nullptr;
}

bool isOneOf(const char *arg, const char *shortName, const char *longName) {
    return strcmp(arg, shortName) == 0 || strcmp(arg, longName) == 0;
}

}  // namespace

// The command line: options may stand anywhere, "--" ends them. Command
// options are checked once the command is known.
void parse(int argc, const char *const *argv, Args &a) {
    // Room for every word, option and option value; a.args points into it.
    const size_t room = static_cast<size_t>(argc) + 1;
    a.storage = static_cast<const char **>(calloc(3 * room, sizeof(char *)));
    if (a.storage == nullptr) outOfMemory();
    const char **words = a.storage, **given = a.storage + room, **values = a.storage + 2 * room;
    size_t wordCount = 0, givenCount = 0;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i], *value = nullptr;
        if (!options || arg[0] != '-' || arg[1] == '\0') {
            words[wordCount++] = arg;
        } else if (strcmp(arg, "--") == 0) {
            options = false;
        } else if (isOneOf(arg, "-v", "--verbose")) {
            a.verbose = true;
        } else if (isOneOf(arg, "-h", "--help")) {
            a.help = true;
        } else if (isOneOf(arg, "-V", "--version")) {
            a.version = true;
        } else if (const ValueOption *option = valueOption(arg, &value)) {
            if (value == nullptr) value = i + 1 < argc ? argv[++i] : "";
            values[givenCount] = value;
            given[givenCount++] = option->name;
        } else {
            given[givenCount++] = argv[i];
        }
    }
    if (wordCount > 0) {
        a.command = findCommand(words[0]);
        const bool helpCommand = strcmp(words[0], "help") == 0;
        if (a.command == nullptr && !helpCommand) usage(a, "unknown command %s", quoted(words[0]));
        if (helpCommand) {  // "help [COMMAND]"
            a.help = true;
            if (wordCount > 2) usage(a, "help takes at most one command");
            if (wordCount == 2) {
                a.command = findCommand(words[1]);
                if (a.command == nullptr) usage(a, "unknown command %s", quoted(words[1]));
            }
            return;
        }
        a.args = words + 1;
        a.count = wordCount - 1;
    }
    if (a.help || a.version) return;
    for (size_t i = 0; i < givenCount; ++i) {
        const char *option = given[i];
        if (a.command == nullptr || !hasOption(*a.command, option)) {
            const bool negative = option[1] >= '0' && option[1] <= '9';
            usage(a, "unknown option %s%s", quoted(option),
                  negative ? "; values that begin with '-' go after '--'" : "");
        }
        a.json = a.json || strcmp(option, "--json") == 0;
        a.create = a.create || strcmp(option, "--create") == 0;
        const char *value = nullptr;
        if (const ValueOption *valued = valueOption(option, &value)) {
            if (!parseCount(values[i], valued->max, &(a.*valued->field)))
                usage(a, "%s expects %s, not %s", valued->name, valued->expects, quoted(values[i]));
        }
    }
    if (a.command == nullptr) usage(a, "no command given");
    if (a.count < a.command->minArgs) usage(a, "missing arguments");
    if (a.count > a.command->maxArgs) usage(a, "too many arguments");
}

void usage(const Args &a, const char *format, ...) {
    Text before, after;
    after.add(" (see 'qelvo ");
    if (a.command != nullptr) {
        before.add(a.command->name).add(": ");
        after.add(a.command->name).add(' ');
    }
    after.add("--help')");
    va_list args;
    va_start(args, format);
    failWith(kUsage, before.c_str(), format, args, after.c_str());
}

namespace {

void printHelp(const Command &command) {
    fputs("Usage: qelvo ", stdout);
    fputs(command.help, stdout);
    // Every writing command waits for the lock alike; alone, the line opens
    // the options.
    if (hasOption(command, "--wait")) {
        if (command.options[1] == nullptr) fputc('\n', stdout);
        fputs("  --wait SECONDS  wait that long for another writer's lock (default 10)\n", stdout);
    }
    fputs("\nExit status: ", stdout);
    fputs(command.exits, stdout);
}

}  // namespace
}  // namespace cli

int main(int argc, char **argv) {
    using namespace cli;
    Args a;
    parse(argc, argv, a);
    int code = kOk;
    if (a.help && a.command == nullptr) {
        fputs(kToolHelp, stdout);
    } else if (a.help) {
        printHelp(*a.command);
    } else if (a.version) {
        fputs("qelvo " QELVO_VERSION "\n", stdout);
    } else {
        // The library's diagnostics are off unless asked for.
        unlibqelvoLogType = a.verbose ? 2 : 0;
        code = a.command->run(a);
    }
    if (fflush(stdout) != 0 || ferror(stdout)) {
        if (code == kOk) fail(kFileProblem, "standard output: write error");
        fputs("qelvo: standard output: write error\n", stderr);
    }
    return code;
}
