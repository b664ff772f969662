// qelvo: inspect and change the configuration agent's local database files
// from a shell. Everything it does to a list goes through libqelvo's exported
// functions; it only walks the lists itself to print them.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cli_list.h"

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

// ---- Arguments ----------------------------------------------------------------

struct Command;

struct Args {
    const Command *command = nullptr;
    std::vector<std::string> args;  // positional, after the command
    bool verbose = false;
    bool help = false;
    bool version = false;
    bool json = false;
    bool create = false;
    uint32_t occurrence = 0;
    std::vector<std::string> given;  // command options as given, in order
};

struct Command {
    const char *name;
    size_t minArgs, maxArgs;  // positional arguments after the command
    const char *options;      // the command's own options, blank-separated
    const char *help;
    int (*run)(const Args &);
};

[[noreturn]] void usage(const Args &a, const std::string &what) {
    if (a.command == nullptr) throw Failure{kUsage, what + " (see 'qelvo --help')"};
    throw Failure{kUsage, std::string(a.command->name) + ": " + what + " (see 'qelvo " + a.command->name + " --help')"};
}

bool parseCount(const std::string &text, uint32_t *out) {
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

// ---- Loading, storing, printing -------------------------------------------------

// A scratch file that a file's first lines are copied into, to find the
// line at which the library's load stops.
class Probe {
public:
    Probe() {
        const char *dir = std::getenv("TMPDIR");
        path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/qelvo-check-XXXXXX";
        fd_ = mkstemp(path_.data());
    }
    ~Probe() {
        if (fd_ < 0) return;
        close(fd_);
        unlink(path_.c_str());
    }
    Probe(const Probe &) = delete;
    Probe &operator=(const Probe &) = delete;

    bool usable() const { return fd_ >= 0; }

    // Whether the library loads these bytes; its diagnostics stay off, the
    // real load has given them already.
    bool loads(const std::string &bytes, size_t length) {
        if (ftruncate(fd_, 0) != 0) return false;
        for (size_t at = 0; at < length;) {
            const ssize_t written = pwrite(fd_, bytes.data() + at, length - at, static_cast<off_t>(at));
            if (written <= 0) return false;
            at += static_cast<size_t>(written);
        }
        const uint16_t logType = unlibqelvoLogType;
        unlibqelvoLogType = 0;
        List list;
        const bool ok = qelvo_loadLocalDB(list.root(), path_.c_str()) == 0;
        unlibqelvoLogType = logType;
        return ok;
    }

private:
    std::string path_;
    int fd_;
};

// One line naming the file, and the line of it where the load stops. The
// verdict was the library's; this only finds where, by loading ever longer
// beginnings of the file (each line is read as in the whole file, and a load
// stops at the first line it refuses, so the search can halve).
std::string whyNotLoaded(const std::string &path) {
    const std::string name = printable(path);
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return name + ": cannot open: " + std::strerror(errno);
    std::string bytes;
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
    const int readError = std::ferror(file) ? (errno != 0 ? errno : EIO) : 0;
    std::fclose(file);
    if (readError != 0) return name + ": cannot read: " + std::strerror(readError);

    std::vector<size_t> lineEnds;  // one past each line's newline (or the end)
    for (size_t at = 0; at < bytes.size();) {
        const size_t newline = bytes.find('\n', at);
        at = newline == std::string::npos ? bytes.size() : newline + 1;
        lineEnds.push_back(at);
    }
    Probe probe;
    if (lineEnds.empty() || !probe.usable() || probe.loads(bytes, bytes.size())) return name + ": cannot be loaded";
    size_t low = 0, high = lineEnds.size() - 1;  // indexes; line high fails
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (probe.loads(bytes, lineEnds[mid]))
            low = mid + 1;
        else
            high = mid;
    }
    const size_t start = high == 0 ? 0 : lineEnds[high - 1];
    std::string line = bytes.substr(start, lineEnds[high] - start);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.size() > 80) line = line.substr(0, 77) + "...";
    return name + ":" + std::to_string(high + 1) + ": the library stops loading at this line: " + printable(line);
}

void load(List &list, const std::string &path) {
    if (qelvo_loadLocalDB(list.root(), path.c_str()) != 0) throw Failure{kFileProblem, whyNotLoaded(path)};
}

void store(List &list, const std::string &path) {
    if (qelvo_storeLocalDB(list.root(), path.c_str()) != 0)
        throw Failure{kFileProblem, printable(path) + ": cannot write the file; it is unchanged"};
}

// The library writes its dump to standard error and the closing banner to
// standard output; both go to standard output here, so a dump can be piped.
void dumpToStdout(List &list) {
    std::fflush(stdout);
    const int saved = dup(STDERR_FILENO);
    const bool routed = saved >= 0 && dup2(STDOUT_FILENO, STDERR_FILENO) >= 0;
    qelvo_printObj(list.root(), QELVO_OBJ_KIND);
    std::fflush(stderr);
    std::fflush(stdout);
    if (routed) dup2(saved, STDERR_FILENO);
    if (saved >= 0) close(saved);
}

void write(const std::string &text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void checkText(const Args &a, const char *what, const std::string &text, const char *problem) {
    if (problem == nullptr) return;
    const std::string shown = text.size() > 40 ? text.substr(0, 37) + "..." : text;
    usage(a, std::string(what) + " " + quoted(shown) + " " + problem);
}

// ---- Commands -------------------------------------------------------------------

int show(const Args &a) {
    List list;
    load(list, a.args[0]);
    if (a.args.size() == 1) {
        dumpToStdout(list);
        return kOk;
    }
    const std::string &prefix = a.args[1];
    List part;
    size_t chosen = 0;
    for (ObjNode &obj : list.objects()) {
        if (std::string_view(obj.name).substr(0, prefix.size()) != prefix) continue;
        qelvo_copyObjList(part.root(), QELVO_OBJ_KIND, &obj);
        ++chosen;
    }
    if (chosen == 0)
        throw Failure{kNotFound, printable(a.args[0]) + ": no object whose name begins with " + quoted(prefix)};
    dumpToStdout(part);
    return kOk;
}

int get(const Args &a) {
    List list;
    load(list, a.args[0]);
    char value[QELVO_VALUE_SIZE];
    if (qelvo_getValueNameBased(list.root(), a.args[1].c_str(), a.occurrence, a.args[2].c_str(), value) != 0) {
        const std::string which = a.occurrence == 0 ? "an object" : "object " + std::to_string(a.occurrence);
        throw Failure{kNotFound, printable(a.args[0]) + ": no parameter " + quoted(a.args[2]) + " in " + which +
                                     " whose name contains " + quoted(a.args[1])};
    }
    write(std::string(value) + "\n");
    return kOk;
}

int set(const Args &a) {
    const std::string &path = a.args[0], &object = a.args[1], &param = a.args[2], &value = a.args[3];
    checkText(a, "object name", object, objectNameProblem(object));
    checkText(a, "parameter name", param, paramNameProblem(param));
    checkText(a, "value", value, valueProblem(value));
    List list;
    load(list, path);
    if (qelvo_editNode(list.root(), object.c_str(), param.c_str(), value.c_str(), 0, 0) != 0) {
        if (findObject(list, object) != nullptr)
            throw Failure{kFileProblem, printable(path) + ": the library refused the value"};
        if (!a.create)
            throw Failure{kNotFound, printable(path) + ": no object named " + quoted(object) + " (--create appends it)"};
        if (qelvo_addObjList(list.root(), object.c_str(), 0, 0, 0, 0) == nullptr ||
            qelvo_editNode(list.root(), object.c_str(), param.c_str(), value.c_str(), 0, 0) != 0)
            throw Failure{kFileProblem, printable(path) + ": the library refused the object"};
    }
    // An edit reports success even when its append was refused.
    ObjNode *obj = findObject(list, object);
    const ParamNode *stored = obj == nullptr ? nullptr : findParam(*obj, param);
    if (stored == nullptr || value != stored->value)
        throw Failure{kFileProblem, printable(path) + ": the library refused the parameter"};
    store(list, path);
    return kOk;
}

// Removes every parameter named name from obj. The library has no call for
// one parameter, so the list is rebuilt around it through the appends.
void deleteParam(List &list, ObjNode &target, const std::string &name, List &rebuilt) {
    size_t objects = 0, params = 0;
    for (ObjNode &obj : list.objects()) {
        ++objects;
        if (&obj != &target) {
            qelvo_copyObjList(rebuilt.root(), QELVO_OBJ_KIND, &obj);
            params += countParams(obj);
            continue;
        }
        ObjNode *copy = qelvo_addObjList(rebuilt.root(), obj.name, obj.sid, obj.oid, obj.objOper, obj.flag);
        if (copy == nullptr) break;
        for (ParamNode &param : paramsOf(obj)) {
            if (name == param.name) continue;
            ++params;
            if (qelvo_addParamList(copy, param.name, param.paramId, param.value, param.paramFlag) == nullptr) break;
        }
    }
    // Copies report nothing, so count what arrived.
    size_t gotObjects = 0, gotParams = 0;
    for (ObjNode &obj : rebuilt.objects()) {
        ++gotObjects;
        gotParams += countParams(obj);
    }
    if (gotObjects != objects || gotParams != params) throw Failure{kFileProblem, "out of memory"};
}

int del(const Args &a) {
    const std::string &path = a.args[0], &object = a.args[1];
    List list;
    load(list, path);
    ObjNode *obj = findObject(list, object);
    if (obj == nullptr) throw Failure{kNotFound, printable(path) + ": no object named " + quoted(object)};
    if (a.args.size() == 2) {
        qelvo_delObjPtr(list.root(), obj);
        store(list, path);
        return kOk;
    }
    const std::string &param = a.args[2];
    if (findParam(*obj, param) == nullptr)
        throw Failure{kNotFound, printable(path) + ": object " + quoted(object) + " has no parameter " + quoted(param)};
    List rebuilt;
    deleteParam(list, *obj, param, rebuilt);
    store(rebuilt, path);
    return kOk;
}

int merge(const Args &a) {
    List dest, src;
    load(dest, a.args[0]);
    load(src, a.args[1]);
    qelvo_mergeObjList(dest.root(), src.root());
    store(dest, a.args[0]);
    return kOk;
}

int exportFile(const Args &a) {
    List list;
    load(list, a.args[0]);
    std::string out;
    const auto flush = [](std::string &text) {
        write(text);
        text.clear();
    };
    if (a.json) {
        exportJson(list, out, flush);
        return kOk;
    }
    // The lines the library's store writes for this list.
    size_t index = 0;
    for (ObjNode &obj : list.objects()) {
        std::string suffix(1, '_');
        suffix.append(std::to_string(index++)).append(1, '=');
        out.append("Object").append(suffix).append(obj.name).append("\n");
        for (ParamNode &param : paramsOf(obj)) out.append(param.name).append(suffix).append(param.value).append("\n");
        flush(out);
    }
    return kOk;
}

std::string readJson(const std::string &source) {
    const bool standardInput = source == "-";
    std::FILE *file = standardInput ? stdin : std::fopen(source.c_str(), "rb");
    if (file == nullptr) throw Failure{kFileProblem, printable(source) + ": cannot open: " + std::strerror(errno)};
    std::string text;
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    const int readError = std::ferror(file) ? (errno != 0 ? errno : EIO) : 0;
    if (!standardInput) std::fclose(file);
    if (readError != 0) throw Failure{kFileProblem, printable(source) + ": cannot read: " + std::strerror(readError)};
    return text;
}

int import(const Args &a) {
    List list;
    if (!canImportJson()) importJson(list, "", "");  // says why, before reading anything
    const std::string json = readJson(a.args[1]);
    importJson(list, json, a.args[1] == "-" ? "standard input" : a.args[1]);
    store(list, a.args[0]);
    return kOk;
}

int check(const Args &a) {
    List list;
    load(list, a.args[0]);
    size_t objects = 0, params = 0;
    for (ObjNode &obj : list.objects()) {
        ++objects;
        params += countParams(obj);
    }
    write(printable(a.args[0]) + ": ok, " + std::to_string(objects) + " objects, " + std::to_string(params) +
          " parameters\n");
    return kOk;
}

const Command kCommands[] = {
    {"show", 1, 2, "",
     "Usage: qelvo show FILE [OBJECT]\n"
     "Load FILE and print the library's dump of the list, on standard output.\n"
     "With OBJECT, only the objects whose names begin with OBJECT are dumped.\n"
     "\n"
     "Exit status: 0 shown, 1 no object name begins with OBJECT, 2 usage,\n"
     "3 FILE cannot be loaded.\n",
     show},
    {"get", 3, 3, "--occurrence",
     "Usage: qelvo get FILE OBJECT PARAM [--occurrence N]\n"
     "Print the value of the parameter named exactly PARAM, searching the objects\n"
     "whose names contain OBJECT in file order: the first of them that holds PARAM.\n"
     "\n"
     "  --occurrence N  search only the N-th object whose name contains OBJECT\n"
     "                  (from 1; 0, the default, searches them all)\n"
     "\n"
     "Exit status: 0 printed, 1 not there, 2 usage, 3 FILE cannot be loaded.\n",
     get},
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
     set},
    {"del", 2, 3, "",
     "Usage: qelvo del FILE OBJECT [PARAM]\n"
     "Delete the first object named exactly OBJECT, with its parameters, or only\n"
     "its parameters named PARAM, and store FILE.\n"
     "\n"
     "Exit status: 0 stored, 1 no such object or parameter, 2 usage, 3 FILE cannot\n"
     "be loaded or written (it is left as it was).\n",
     del},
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
     merge},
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
     exportFile},
    {"import", 2, 2, "",
     "Usage: qelvo import FILE JSON\n"
     "Build a list from JSON (a file, or '-' for standard input) in the shape that\n"
     "'export --json' writes, through the library's appends, and store it as FILE,\n"
     "replacing what FILE held (a missing FILE is created). \"parameters\" may be\n"
     "left out; \"nameHex\" or \"valueHex\" may stand for \"name\" or \"value\" (and\n"
     "win when both are there); any other key is refused. A parameter name given\n"
     "twice in one object keeps its last value, as it would in the file.\n"
     "\n"
     "Exit status: 0 stored, 2 usage, 3 JSON cannot be read, is malformed or holds\n"
     "a text that the file cannot carry, or FILE cannot be written (nothing is\n"
     "written then).\n",
     import},
    {"check", 1, 1, "",
     "Usage: qelvo check FILE\n"
     "Load FILE as the library does. A clean file prints\n"
     "'FILE: ok, N objects, M parameters'; otherwise the error names the line at\n"
     "which the library stops loading (-v shows the library's own reason).\n"
     "Lines without '=' are skipped by the library and are not problems.\n"
     "\n"
     "Exit status: 0 clean, 2 usage, 3 FILE cannot be opened, read or loaded.\n",
     check},
};

const Command *findCommand(const std::string &name) {
    for (const Command &command : kCommands)
        if (name == command.name) return &command;
    return nullptr;
}

bool hasOption(const Command &command, const std::string &option) {
    const std::string list = std::string(" ") + command.options + " ";
    return list.find(" " + option + " ") != std::string::npos;
}

Args parse(int argc, char **argv) {
    Args a;
    std::vector<std::string> words;
    std::string occurrence;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!options || arg.size() < 2 || arg[0] != '-') {
            words.push_back(arg);
        } else if (arg == "--") {
            options = false;
        } else if (arg == "-v" || arg == "--verbose") {
            a.verbose = true;
        } else if (arg == "-h" || arg == "--help") {
            a.help = true;
        } else if (arg == "-V" || arg == "--version") {
            a.version = true;
        } else if (arg == "--json" || arg == "--create") {
            a.given.push_back(arg);
        } else if (arg == "--occurrence" || arg.rfind("--occurrence=", 0) == 0) {
            a.given.push_back("--occurrence");
            if (arg != "--occurrence") {
                occurrence = arg.substr(std::string("--occurrence=").size());
            } else if (i + 1 < argc) {
                occurrence = argv[++i];
            } else {
                occurrence.clear();
            }
        } else {
            a.given.push_back(arg);
        }
    }
    if (!words.empty()) {
        a.command = findCommand(words[0]);
        if (a.command == nullptr && words[0] != "help") usage(a, "unknown command " + quoted(words[0]));
        if (a.command == nullptr) {  // "help [COMMAND]"
            a.help = true;
            if (words.size() > 2) usage(a, "help takes at most one command");
            if (words.size() == 2) {
                a.command = findCommand(words[1]);
                if (a.command == nullptr) usage(a, "unknown command " + quoted(words[1]));
            }
            return a;
        }
        a.args.assign(words.begin() + 1, words.end());
    }
    if (a.help || a.version) return a;
    for (const std::string &option : a.given) {
        if (a.command == nullptr || !hasOption(*a.command, option)) {
            const bool negative = option.size() > 1 && option[1] >= '0' && option[1] <= '9';
            usage(a, "unknown option " + quoted(option) + (negative ? "; values that begin with '-' go after '--'" : ""));
        }
        if (option == "--json") a.json = true;
        if (option == "--create") a.create = true;
        if (option == "--occurrence" && !parseCount(occurrence, &a.occurrence))
            usage(a, "--occurrence expects a count from 0 to 4294967295, not " + quoted(occurrence));
    }
    if (a.command == nullptr) usage(a, "no command given");
    const size_t count = a.args.size();
    if (count < a.command->minArgs) usage(a, "missing arguments");
    if (count > a.command->maxArgs) usage(a, "too many arguments");
    return a;
}

int run(int argc, char **argv) {
    const Args a = parse(argc, argv);
    if (a.help) {
        std::fputs(a.command != nullptr ? a.command->help : kToolHelp, stdout);
        return kOk;
    }
    if (a.version) {
        std::puts("qelvo " QELVO_VERSION);
        return kOk;
    }
    // The library's diagnostics are off unless asked for.
    unlibqelvoLogType = a.verbose ? 2 : 0;
    return a.command->run(a);
}

}  // namespace
}  // namespace cli

int main(int argc, char **argv) {
    int code;
    try {
        code = cli::run(argc, argv);
    } catch (const cli::Failure &failure) {
        std::fflush(stdout);
        std::fprintf(stderr, "qelvo: %s\n", failure.message.c_str());
        code = failure.code;
    } catch (const std::bad_alloc &) {
        std::fflush(stdout);
        std::fputs("qelvo: out of memory\n", stderr);
        code = cli::kFileProblem;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("qelvo: standard output: write error\n", stderr);
        if (code == cli::kOk) code = cli::kFileProblem;
    }
    return code;
}
