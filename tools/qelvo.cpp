// qelvo: inspect and change the configuration agent's local database files
// from a shell. Everything it does to a list goes through libqelvo's exported
// functions and qelvo.hpp. This file holds the command table, the help and
// the command line; each command lives in cmd_*.cpp.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "cli.h"

#ifndef QELVO_VERSION
// Used when the build defines no version; --version then prints "qelvo unknown".
#define QELVO_VERSION "unknown"
#endif

namespace cli {
namespace {

// ---- Help -------------------------------------------------------------------

// The tool's help: these lines around each command's usage line.
const char kToolHelp[] =
    "Usage: qelvo [-v] COMMAND ARGS...\n"
    "Inspect and change a local database file of the configuration agent.\n"
    "\n"
    "Commands: 'qelvo help COMMAND' describes each.\n";
// Follows the usage lines that main() takes from kCommands. The help command has its line here
// because it is no entry of that table: parse() recognises it by name.
const char kToolHelpEnd[] =
    "  help [COMMAND]\n"
    "\n"
    "Options: -v, --verbose (the library's diagnostics, on standard error);\n"
    "-h, --help; -V, --version; -- ends them.\n"
    "Writers hold FILE.lock from load to store, never write after a failed\n"
    "load and store crash-safe. See qelvo(1).\n"
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  1  not found: no such object or parameter\n"
    "  2  usage, or a name or value that the file cannot carry\n"
    "  3  file problem: a file cannot be opened, read, loaded, parsed, locked or\n"
    "     written\n";

// ---- Commands -----------------------------------------------------------------

const Command kCommands[] = {
    {"show",
     1,
     2,
     {},
     "show FILE [OBJECT]\n"
     "The library's dump of FILE, or of the objects whose names begin with OBJECT.\n",
     "0, 1 no such object, 2, 3.\n",
     runShow,
     nullptr},
    {"get",
     3,
     3,
     {"--occurrence"},
     "get FILE OBJECT PARAM [--occurrence N]\n"
     "PARAM's value in the first object whose name contains OBJECT and holds it.\n"
     "  --occurrence N  search only the N-th such object (from 1; 0: all)\n",
     "0, 1 not there, 2, 3.\n",
     runGet,
     nullptr},
    {"set",
     4,
     4,
     {"--create", "--wait"},
     "set FILE OBJECT PARAM VALUE [--create] [--wait SECONDS]\n"
     "Set PARAM (appended when missing) of the object named exactly OBJECT; store\n"
     "FILE. Names take 255 bytes, values 127, no newline; a parameter name no '='\n"
     "and not 'Object'. A VALUE beginning with '-' goes after '--'.\n"
     "  --create  append a missing object (and start a missing FILE)\n",
     "0, 1 no such object, 2, 3 (FILE is left as it was).\n",
     runSet,
     changeSet},
    {"del",
     2,
     3,
     {"--wait"},
     "del FILE OBJECT [PARAM] [--wait SECONDS]\n"
     "Delete the first object named exactly OBJECT, or its parameters PARAM;\n"
     "store FILE.\n",
     "0, 1 no such object or parameter, 2, 3 (FILE is left as it was).\n",
     runChange,
     changeDel},
    {"merge",
     2,
     2,
     {"--wait"},
     "merge DEST SRC [--wait SECONDS]\n"
     "Merge SRC's list into DEST's as the library merges; store DEST.\n",
     "0, 2, 3 (DEST is left as it was).\n",
     runChange,
     changeMerge},
    {"export",
     1,
     1,
     {"--json"},
     "export FILE [--json]\n"
     "The entries of FILE as the library stores them.\n"
     "  --json  as JSON: {\"objects\": [{\"name\", \"parameters\": [{\"name\",\n"
     "          \"value\"}]}]}, ASCII; bytes not UTF-8 also as \"nameHex\"/\"valueHex\"\n",
     "0, 2, 3.\n",
     runExport,
     nullptr},
    {"import",
     2,
     2,
     {"--wait"},
     "import FILE JSON [--wait SECONDS]\n"
     "Store as FILE the list JSON ('-': standard input) describes as export --json\n"
     "does; unknown or repeated keys are refused.\n",
     "0, 2, 3 (nothing is written).\n",
     runImport,
     nullptr},
    {"check",
     1,
     1,
     {},
     "check FILE\n"
     "Load FILE: 'ok' and its counts, or the line the library stops at.\n",
     "0 clean, 2, 3.\n",
     runCheck,
     nullptr},
    {"batch",
     1,
     2,
     {"--wait"},
     "batch FILE [SCRIPT] [--wait SECONDS]\n"
     "Apply SCRIPT's lines ('-' or none: standard input), 'set OBJECT PARAM VALUE\n"
     "[--create]', 'del OBJECT [PARAM]' or 'merge SRC', shell-quoted, # comments,\n"
     "in one locked load and store; a failing line is named, nothing written.\n",
     "0, or the failing line's status.\n",
     runBatch,
     nullptr},
    {"diff",
     2,
     2,
     {"--json"},
     "diff A B [--json]\n"
     "A line per difference, the k-th object of a name in A against the k-th in B:\n"
     "'- OBJECT', '+ OBJECT' (and its parameters), '- OBJECT PARAM=VALUE', '+ ...',\n"
     "'~ OBJECT PARAM: OLD -> NEW'.\n"
     "  --json  a JSON array of {\"change\", \"object\", \"parameter\", \"value\" or\n"
     "          \"old\" and \"new\"}\n",
     "0 the same, 1 they differ, 2, 3.\n",
     runDiff,
     nullptr},
#ifdef QELVO_TOOL_WATCH
    {"watch",
     1,
     1,
     {"--json", "--initial", "--timeout", "--count"},
     "watch FILE [--json] [--initial] [--timeout SECONDS] [--count N]\n"
     "Each set of changes to FILE as it is replaced, as diff lines and an empty\n"
     "line, or '! MESSAGE' and an empty line for a version that does not load.\n"
     "  --json     a line per set: {\"changes\": [diff --json's elements with\n"
     "             \"occurrence\"]}, or {\"error\": MESSAGE}\n"
     "  --initial  first the whole of FILE as added\n"
     "  --timeout SECONDS  end after that many seconds\n"
     "  --count N  end after N sets\n",
     "0 ended (signal, timeout, count), 2, 3 FILE's directory\n"
     "went away or cannot be watched.\n",
     runWatch,
     nullptr},
#endif
};

// ---- Arguments ----------------------------------------------------------------

const Command *findCommand(const char *name) {
    // The name must match in full, so an abbreviation such as "exp" finds nothing. Null leaves the
    // wording of the message to the caller.
    for (const Command &command : kCommands)
        if (strcmp(name, command.name) == 0) return &command;
    return nullptr;
}

// Expects the bare option name, without "=VALUE". Slots that a command does not fill are null and
// must be passed over before strcmp().
bool hasOption(const Command &command, const char *option) {
    for (const char *own : command.options)
        if (own != nullptr && strcmp(own, option) == 0) return true;
    return false;
}

// Takes decimal digits alone, without sign or blanks, and sets *out only on success. Ten digits at
// most keep the sum below 10^10, which uint64_t holds, so the comparison with max is exact:
// "4294967296" is read correctly and then refused for exceeding UINT32_MAX by one. Leading zeros
// count towards the ten.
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
    // Completes the message "NAME expects ..., not ...", so its upper bound has to change together
    // with max.
    const char *expects;
    // A pointer to member lets the one loop in parse() store each option's number in its own field
    // of Args.
    uint32_t Args::*field;
};
const ValueOption kValueOptions[] = {
    {"--occurrence", UINT32_MAX, "a count from 0 to 4294967295", &Args::occurrence},
    {"--wait", 86400, "a number of seconds from 0 to 86400", &Args::wait},
#ifdef QELVO_TOOL_WATCH
    {"--timeout", 2000000, "a number of seconds from 0 to 2000000", &Args::timeout},
    {"--count", UINT32_MAX, "a count from 0 to 4294967295", &Args::sets},
#endif
};

// The value option that arg names (alone, or with "=VALUE": *value then
// points at VALUE), or null.
const ValueOption *valueOption(const char *arg, const char **value) {
    for (const ValueOption &option : kValueOptions) {
        const size_t length = strlen(option.name);
        if (!startsWith(arg, option.name)) continue;
        if (arg[length] == '\0') return &option;
        if (arg[length] != '=') continue;
        *value = arg + length + 1;
        return &option;
    }
    return nullptr;
}

// The tool's own options, each a flag of Args.
const struct {
    const char *shortName, *longName;
    bool Args::*flag;
} kToolOptions[] = {
    {"-v", "--verbose", &Args::verbose}, {"-h", "--help", &Args::help}, {"-V", "--version", &Args::version}};

// The flag that arg names, or null.
bool Args::*toolOption(const char *arg) {
    for (const auto &option : kToolOptions)
        if (strcmp(arg, option.shortName) == 0 || strcmp(arg, option.longName) == 0) return option.flag;
    return nullptr;
}

}  // namespace

// The command line: options may stand anywhere, "--" ends them. Command
// options are checked once the command is known.
void parse(int argc, const char *const *argv, Args &a, bool scriptLine) {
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
        } else if (const ValueOption *option = valueOption(arg, &value)) {
            if (value == nullptr) value = i + 1 < argc ? argv[++i] : "";
            values[givenCount] = value;
            given[givenCount++] = option->name;
        } else if (scriptLine) {
            given[givenCount++] = arg;  // the tool's own options too: none belongs to a line
        } else if (bool Args::*flag = toolOption(arg)) {
            a.*flag = true;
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
#ifdef QELVO_TOOL_WATCH
        a.initial = a.initial || strcmp(option, "--initial") == 0;
#endif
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

// With a known command the message begins with its name and points to that command's help, as in
// "qelvo: get: missing arguments (see 'qelvo get --help')"; without one it points to the general
// help.
void usage(const Args &a, const char *format, ...) {
    va_list args;
    va_start(args, format);
    failWith(kUsage, format, args, true, a.command != nullptr ? a.command->name : nullptr);
}

namespace {

// command.help starts with the usage line without the tool's name, which is why "Usage: qelvo " is
// printed straight before it.
void printHelp(const Command &command) {
    fputs("Usage: qelvo ", output);
    fputs(command.help, output);
    // Every writing command waits for the lock alike.
    if (hasOption(command, "--wait"))
        fputs("  --wait SECONDS  wait for another writer's lock (default 10; 0: once)\n", output);
    fputs("\nExit status: ", output);
    fputs(command.exits, output);
}

// A closed standard stream gets /dev/null in the direction it cannot be
// used, so that no file the tool opens takes its number (a lock read as the
// script, the library's lines in a database) and every use still fails as
// on the closed one. open takes the lowest free number: below 3, a closed
// stream's. True when standard output was closed.
bool openStandardStreams() {
    bool closedOutput = false;
    for (int fd; (fd = open("/dev/null", O_WRONLY)) >= 0;) {
        if (fd > STDERR_FILENO) {
            close(fd);
            break;
        }
        if (fd == STDIN_FILENO) continue;
        closedOutput = closedOutput || fd == STDOUT_FILENO;
        close(fd);
        open("/dev/null", O_RDONLY);  // the same number, read-only
    }
    return closedOutput;
}

}  // namespace
}  // namespace cli

int main(int argc, char **argv) {
    using namespace cli;
    const bool closedOutput = openStandardStreams();
    // Past a file size limit a write fails (EFBIG) and the store with it,
    // instead of the signal ending the tool in the middle of the store.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, nullptr);
    output = stdout;
    Args a;
    parse(argc, argv, a);
    int code = kOk;
    if (a.help && a.command == nullptr) {
        fputs(kToolHelp, output);
        for (const Command &command : kCommands)
            printTo(output, "  %.*s", int(std::string_view(command.help).find('\n') + 1), command.help);
        fputs(kToolHelpEnd, output);
    } else if (a.help) {
        printHelp(*a.command);
    } else if (a.version) {
        fputs("qelvo " QELVO_VERSION "\n", output);
    } else {
        // The library's diagnostics are off unless asked for; its console
        // lines go to standard output, which then points at standard error.
        // A closed standard output stays one that takes nothing.
        if (a.verbose) {
            const int fd = dup(STDOUT_FILENO);
            FILE *own = fd >= 0 ? fdopen(fd, closedOutput ? "r" : "w") : nullptr;
            if (own == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) failFile("standard output", "redirect");
            output = own;
        }
        unlibqelvoLogType = a.verbose ? QELVO_LOG_CONSOLE : 0;
        code = a.command->run(a);
    }
    return flushOutput(code);
}
