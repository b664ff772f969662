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
    "  help [COMMAND]                 this help, or a command's\n"
    "\n"
    "Options:\n"
    "  -v, --verbose   show the library's own diagnostics (on standard output)\n"
    "  -h, --help      show this help, or with a command that command's help\n"
    "  -V, --version   show the version\n"
    "  --              end of options: later arguments are taken as they are\n"
    "\n"
    "Writing commands store FILE with the library's crash-safe store, and never\n"
    "write when FILE (or SRC, or JSON) cannot be loaded.\n"
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  1  not found: no such object or parameter\n"
    "  2  usage: unknown command or option, missing argument, or a name or value\n"
    "     that the file cannot carry\n"
    "  3  file problem: a file cannot be opened, read, loaded, parsed or written\n";

// ---- Commands -----------------------------------------------------------------

const Command kCommands[] = {
    {"show", 1, 2, "",
     "Usage: qelvo show FILE [OBJECT]\n"
     "Load FILE and print the library's dump of the list, on standard output.\n"
     "With OBJECT, only the objects whose names begin with OBJECT are dumped.\n"
     "\n"
     "Exit status: 0 shown, 1 no object name begins with OBJECT, 2 usage,\n"
     "3 FILE cannot be loaded.\n",
     runShow},
    {"get", 3, 3, "--occurrence",
     "Usage: qelvo get FILE OBJECT PARAM [--occurrence N]\n"
     "Print the value of the parameter named exactly PARAM, searching the objects\n"
     "whose names contain OBJECT in file order: the first of them that holds PARAM.\n"
     "\n"
     "  --occurrence N  search only the N-th object whose name contains OBJECT\n"
     "                  (from 1; 0, the default, searches them all)\n"
     "\n"
     "Exit status: 0 printed, 1 not there, 2 usage, 3 FILE cannot be loaded.\n",
     runGet},
    {"set", 4, 4, "--create",
     "Usage: qelvo set FILE OBJECT PARAM VALUE [--create]\n"
     "Set every parameter named PARAM of the first object named exactly OBJECT to\n"
     "VALUE, appending the parameter when the object has none, and store FILE.\n"
     "Names hold at most 255 bytes and values at most 127; none may hold a\n"
     "newline, and a parameter name may not be empty, hold '=' or be 'Object'.\n"
     "A VALUE that begins with '-' goes after '--'.\n"
     "\n"
     "  --create  append the object at the end of the list when there is none\n"
     "\n"
     "Exit status: 0 stored, 1 no object named OBJECT, 2 usage or a text that the\n"
     "file cannot carry, 3 FILE cannot be loaded or written (it is left as it was).\n",
     runSet},
    {"del", 2, 3, "",
     "Usage: qelvo del FILE OBJECT [PARAM]\n"
     "Delete the first object named exactly OBJECT, with its parameters, or only\n"
     "its parameters named PARAM, and store FILE.\n"
     "\n"
     "Exit status: 0 stored, 1 no such object or parameter, 2 usage, 3 FILE cannot\n"
     "be loaded or written (it is left as it was).\n",
     runDel},
    {"merge", 2, 2, "",
     "Usage: qelvo merge DEST SRC\n"
     "Merge the list of SRC into the list of DEST, as the library merges, and store\n"
     "DEST. Object names of both are first made to end in '.'; an object of DEST\n"
     "that SRC also has takes SRC's parameter values (and the parameters it lacks);\n"
     "objects that DEST lacks are appended with all their parameters. SRC is only\n"
     "read.\n"
     "\n"
     "Exit status: 0 stored, 2 usage, 3 DEST or SRC cannot be loaded, or DEST cannot\n"
     "be written (it is left as it was).\n",
     runMerge},
    {"export", 1, 1, "--json",
     "Usage: qelvo export FILE [--json]\n"
     "Print the entries of FILE as the library stores them: objects numbered from 0\n"
     "in file order, each line 'Object_<i>=<name>' followed by its parameters'\n"
     "'<param>_<i>=<value>' lines.\n"
     "\n"
     "  --json  print JSON (RFC 8259) instead, objects and parameters in file order:\n"
     "          {\"objects\": [{\"name\": N, \"parameters\": [{\"name\": N, \"value\": V}]}]}\n"
     "          The output is ASCII: '\"' and '\\' are escaped, control characters\n"
     "          and non-ASCII characters are written as \\uXXXX. A text that is not\n"
     "          UTF-8 shows U+FFFD for each stray byte and comes with \"nameHex\" or\n"
     "          \"valueHex\" beside it, its exact bytes in hexadecimal, which import\n"
     "          reads back.\n"
     "\n"
     "Exit status: 0 printed, 2 usage, 3 FILE cannot be loaded.\n",
     runExport},
    {"import", 2, 2, "",
     "Usage: qelvo import FILE JSON\n"
     "Build a list from JSON (a file, or '-' for standard input) in the shape that\n"
     "'export --json' writes, through the library's appends, and store it as FILE,\n"
     "replacing what FILE held (a missing FILE is created). \"parameters\" may be\n"
     "left out; \"nameHex\" or \"valueHex\" may stand for \"name\" or \"value\" (and\n"
     "win when both are there); any other key, and a key given twice, is refused.\n"
     "A parameter name given twice in one object keeps its last value, as it\n"
     "would in the file.\n"
     "\n"
     "Exit status: 0 stored, 2 usage, 3 JSON cannot be read, is malformed or holds\n"
     "a text that the file cannot carry, or FILE cannot be written (nothing is\n"
     "written then).\n",
     runImport},
    {"check", 1, 1, "",
     "Usage: qelvo check FILE\n"
     "Load FILE as the library does. A clean file prints\n"
     "'FILE: ok, N objects, M parameters'; otherwise the error names the line at\n"
     "which the library stops loading (-v shows the library's own reason).\n"
     "Lines without '=' are skipped by the library and are not problems; a file of\n"
     "no entry at all says how many lines it skipped.\n"
     "\n"
     "Exit status: 0 clean, 2 usage, 3 FILE cannot be opened, read or loaded.\n",
     runCheck},
};

// ---- Arguments ----------------------------------------------------------------

const Command *findCommand(const char *name) {
    for (const Command &command : kCommands)
        if (strcmp(name, command.name) == 0) return &command;
    return nullptr;
}

bool hasOption(const Command &command, std::string_view option) {
    for (std::string_view list = command.options; !list.empty();) {
        const size_t blank = list.find(' ');
        if (blank == std::string_view::npos) return list == option;
        if (slice(list, 0, blank) == option) return true;
        list.remove_prefix(blank + 1);
    }
    return false;
}

bool parseCount(std::string_view text, uint32_t *out) {
    if (text.empty() || text.size() > 10) return false;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > UINT32_MAX) return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

constexpr std::string_view kOccurrence = "--occurrence";

// The command line: options may stand anywhere, "--" ends them. argv keeps
// the positional words, moved to its front; command options are checked
// once the command is known.
void parse(int argc, char **argv, Args &a) {
    // Room for every word and option; a.args points into it.
    a.storage = static_cast<const char **>(calloc(2 * static_cast<size_t>(argc) + 2, sizeof(char *)));
    if (a.storage == nullptr) outOfMemory();
    const char **words = a.storage, **given = a.storage + argc + 1;
    size_t wordCount = 0, givenCount = 0;
    const char *occurrence = "";
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!options || arg.size() < 2 || arg[0] != '-') {
            words[wordCount++] = argv[i];
        } else if (arg == "--") {
            options = false;
        } else if (arg == "-v" || arg == "--verbose") {
            a.verbose = true;
        } else if (arg == "-h" || arg == "--help") {
            a.help = true;
        } else if (arg == "-V" || arg == "--version") {
            a.version = true;
        } else if (startsWith(arg, "--occurrence=")) {
            given[givenCount++] = "--occurrence";
            occurrence = argv[i] + kOccurrence.size() + 1;
        } else if (arg == kOccurrence) {
            given[givenCount++] = argv[i];
            occurrence = i + 1 < argc ? argv[++i] : "";
        } else {
            given[givenCount++] = argv[i];
        }
    }
    if (wordCount > 0) {
        a.command = findCommand(words[0]);
        const bool helpCommand = strcmp(words[0], "help") == 0;
        if (a.command == nullptr && !helpCommand) usage(a, "unknown command %s", quoted(words[0]).c_str());
        if (helpCommand) {  // "help [COMMAND]"
            a.help = true;
            if (wordCount > 2) usage(a, "help takes at most one command");
            if (wordCount == 2) {
                a.command = findCommand(words[1]);
                if (a.command == nullptr) usage(a, "unknown command %s", quoted(words[1]).c_str());
            }
            return;
        }
        a.args = words + 1;
        a.count = wordCount - 1;
    }
    if (a.help || a.version) return;
    for (size_t i = 0; i < givenCount; ++i) {
        const std::string_view option = given[i];
        if (a.command == nullptr || !hasOption(*a.command, option)) {
            const bool negative = option.size() > 1 && option[1] >= '0' && option[1] <= '9';
            usage(a, "unknown option %s%s", quoted(option).c_str(),
                  negative ? "; values that begin with '-' go after '--'" : "");
        }
        if (option == "--json") a.json = true;
        if (option == "--create") a.create = true;
        if (option == kOccurrence && !parseCount(occurrence, &a.occurrence))
            usage(a, "--occurrence expects a count from 0 to 4294967295, not %s", quoted(occurrence).c_str());
    }
    if (a.command == nullptr) usage(a, "no command given");
    if (a.count < a.command->minArgs) usage(a, "missing arguments");
    if (a.count > a.command->maxArgs) usage(a, "too many arguments");
}

}  // namespace

void usage(const Args &a, const char *format, ...) {
    char what[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(what, sizeof what, format, args);
    va_end(args);
    if (a.command == nullptr) fail(kUsage, "%s (see 'qelvo --help')", what);
    fail(kUsage, "%s: %s (see 'qelvo %s --help')", a.command->name, what, a.command->name);
}

}  // namespace cli

int main(int argc, char **argv) {
    using namespace cli;
    Args a;
    parse(argc, argv, a);
    int code = kOk;
    if (a.help) {
        fputs(a.command != nullptr ? a.command->help : kToolHelp, stdout);
    } else if (a.version) {
        puts("qelvo " QELVO_VERSION);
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
