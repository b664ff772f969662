// End-to-end tests of the qelvo tool: the built binary (through the target's
// emulator when cross-compiling) runs on small fixture files, and each case
// checks standard output, standard error, the exit status and, for writing
// commands, the file left behind.
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_test_config.h"
#include "qelvo.hpp"
#include "qelvo_test.h"

// start() passes these entries on to the tool.
extern char **environ;

namespace {

// What one run leaves behind. code is what waitFor() returns: the exit status, 128 plus a signal,
// or -1 when the tool could not be started.
struct Outcome {
    std::string out, err;
    int code;
};

// How to start the tool besides its arguments.
struct Setting {
    std::string shell;             // sh commands run first (limits, traps), then the tool
    std::vector<std::string> env;  // NAME=VALUE entries added to the environment
};

// An environment variable's words, split at spaces.
std::vector<std::string> wordsOf(const char *variable) {
    std::vector<std::string> words;
    const char *given = std::getenv(variable);
    std::istringstream text(given != nullptr ? given : "");
    for (std::string word; text >> word;) words.push_back(word);
    return words;
}

// The tool's command: the one built here, unless QELVO_CLI_UNDER_TEST names
// another build of it, in words (an emulator, its options, the tool), as the
// stages of the device's C libraries run it.
std::vector<std::string> toolCommand() {
    std::vector<std::string> words = wordsOf("QELVO_CLI_UNDER_TEST");
    return words.empty() ? std::vector<std::string>(QELVO_CLI_COMMAND) : words;
}

// What a memory checker's or a sanitizer's report ends the tool with: the
// exit status the checker in QELVO_TOOL_WRAPPER is given for its errors
// (the valgrind stage's --error-exitcode), or SIGABRT (the sanitizer stage's
// abort_on_error). The tool itself never ends so.
constexpr int kCheckerFound = 86;

// Starts the tool with args, its standard streams on the files in, out and err.
pid_t start(const std::vector<std::string> &args, const std::string &in, const std::string &out, const std::string &err,
            const Setting &setting = {}) {
    // QELVO_TOOL_WRAPPER (a memory checker, in words) goes before the tool,
    // but for runs through a shell: those end the tool by signals and
    // limits, which leave its lists behind by design.
    std::vector<std::string> words = wordsOf("QELVO_TOOL_WRAPPER");
    if (!setting.shell.empty()) words = {"/bin/sh", "-c", setting.shell + "\nexec \"$@\"", "sh"};
    const std::vector<std::string> tool = toolCommand();
    words.insert(words.end(), tool.begin(), tool.end());
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText = setting.env;
    for (char **entry = environ; *entry != nullptr; ++entry) envText.push_back(*entry);
    std::vector<char *> envp;
    for (std::string &entry : envText) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot run " << argv[0];
        return -1;
    }
    return pid;
}

// The exit status, or 128 plus the signal that ended the process; a
// checker's report fails the test whatever the test expects.
int waitFor(pid_t pid) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    EXPECT_NE(code, kCheckerFound) << "the memory checker found an error in the tool (its report is in its stderr)";
    EXPECT_NE(code, 128 + SIGABRT) << "the tool aborted: a sanitizer's report (in its stderr), or a failed check";
    return code;
}

// Runs the tool with args, input on its standard input.
Outcome qelvo(const std::vector<std::string> &args, const std::string &input = "", const Setting &setting = {}) {
    // The directory is made once and its three files are overwritten by each run, so two runs
    // through this function must not overlap. Tests that need several processes at a time call
    // start() with files of their own.
    static const qt::TempDir capture;
    const std::string in = capture.file("stdin"), out = capture.file("stdout"), err = capture.file("stderr");
    qt::writeFile(in, input);
    const int code = waitFor(start(args, in, out, err, setting));
    return {qt::readFile(out), qt::readFile(err), code};
}

std::string replaceAll(std::string text, const std::string &from, const std::string &to) {
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. from must not be empty, since an empty text is found at each
    // position and the loop would not end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Makes a label for failure messages. The arguments are not quoted, so the result is not meant to
// be run.
std::string joined(const std::vector<std::string> &args) {
    std::string out;
    for (const std::string &arg : args) out += (out.empty() ? "" : " ") + arg;
    return out;
}

// One byte more than a value may have (127) and one more than a name may have (255): the shortest
// texts that the limits refuse.
const std::string kLong128(128, 'x');
const std::string kLong256(256, 'o');

// Written exactly as the store writes a list, with indexes from 0 and no gaps, so export must give
// it back byte for byte. It holds 4 objects and 4 parameters (Name, SSID, Enable, SSID), the
// counts that check reports. The last object has no parameter, so one added to it appears at the
// very end of the file.
const char kSmall[] =
    "Object_0=Device.\n"
    "Name_0=box\n"
    "Object_1=Device.WiFi.SSID.1.\n"
    "SSID_1=home\n"
    "Enable_1=true\n"
    "Object_2=Device.WiFi.SSID.2.\n"
    "SSID_2=guest\n"
    "Object_3=Device.Users.\n";

// Merged into small.db: a name without its final '.', and a new object.
const char kOther[] =
    "Object_0=Device.WiFi.SSID.2\n"
    "SSID_0=office\n"
    "Channel_0=6\n"
    "Object_1=Device.NAT.\n"
    "Enable_1=false\n";

// The third line names another object than the one before it.
const char kBad[] = "Object_0=A\np_0=1\nq_1=2\nObject_1=B\n";

// Texts that JSON must escape, and bytes that are not UTF-8.
const char kOdd[] =
    "Object_0=q\"uote\\back\\slash\n"
    "tab\there_0=a\tb\"c\\d\n"
    "utf8_0=\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\n"
    "Object_1=\n"
    "empty_1=\n"
    "eq_1=a=b==c\n"
    "Object_2=raw\xff\xc3 bytes\n"
    "bad_2=\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80\n"
    "ctl\x01_2=\x7f\r\x1b\n"
    "under_score_x_2=1\n";

// A command that writes no file: its outputs and exit status.
struct ReadCase {
    // Like out and err, the arguments may contain "{d}", which expectOutcomes() fills in.
    std::vector<std::string> args;
    std::string out, err;
    int code;
};

// Files every test starts from, in its own directory ("{d}" in the tables).
class Cli : public ::testing::Test {
protected:
    void SetUp() override { writeFixtures(); }

    // Tests also call this between cases, to put back whatever the last case changed. It
    // overwrites the files listed here and leaves others in the directory alone.
    void writeFixtures() {
        const std::map<std::string, std::string> files = {
            {"small.db", kSmall},
            {"other.db", kOther},
            {"bad.db", kBad},
            {"odd.db", kOdd},
            {"empty.db", ""},
            {"one.db", "Object_0=A\nv_0=a\"b\\c\td\x01\xc3\xa9\xf0\x9f\x98\x80\xff\n"},
            {"messy.db", "Object_5=A\njunk without equals\np_5=1\np_5=2\nObject_9=B\nq_9=\n"},
        };
        for (const auto &[name, content] : files) qt::writeFile(dir.file(name), content);
        // A null device of the test's own, which no store may replace.
        haveDevice = mknod(dir.file("null.dev").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 || errno == EEXIST;
    }

    // The cases run one after another on the same fixtures, which are not written again in
    // between, so commands that change a file do not belong in these tables. Taking the array by
    // reference lets the compiler count its cases.
    template <size_t N>
    void expectOutcomes(const ReadCase (&cases)[N]) const {
        for (const ReadCase &c : cases) {
            SCOPED_TRACE(joined(c.args));
            const Outcome run = qelvo(fill(c.args));
            EXPECT_EQ(run.out, fill(c.out));
            EXPECT_EQ(run.err, fill(c.err));
            EXPECT_EQ(run.code, c.code);
        }
    }

    // The test's directory is known only at run time, while the tables are written with "{d}" in
    // its place.
    std::string fill(const std::string &text) const { return replaceAll(text, "{d}", dir.path()); }
    std::vector<std::string> fill(std::vector<std::string> args) const {
        for (std::string &arg : args) arg = fill(arg);
        return args;
    }

    qt::TempDir dir;
    // Making a device node takes privileges that a test run may lack. The case that needs the node
    // looks here and then fails with a message of its own.
    bool haveDevice = false;
};

// ---- Commands that only read ----------------------------------------------------

const char kDumpSsid2[] =
    "\n @@@ PRINT OBJLIST START @@@\n"
    " \t \"Device.WiFi.SSID.2.\": { \n"
    " \t\t \"Sid\" :\"0\",\n"
    " \t\t \"Oid\" : \"0\",\n"
    " \t\t \"ObjOper\" : \"0\",\n"
    " \t\t \"Flag\" : \"0x0\",\n"
    " \t\t \"SSID\": { \n"
    " \t\t\t \"paramId\" : \"0\",\n"
    " \t\t\t \"paramValue\" : \"guest\",\n"
    " \t\t\t \"paramFlag\" : \"0x0\"\n"
    " \t\t },\n"
    " \t },\n"
    " }\n"
    "\n"
    "\n @@@@@@ PRINT OBJLIST END @@@@@@\n";

const char kJsonOne[] =
    "{\n"
    "  \"objects\": [\n"
    "    {\n"
    "      \"name\": \"A\",\n"
    "      \"parameters\": [\n"
    "        { \"name\": \"v\", \"value\": \"a\\\"b\\\\c\\u0009d\\u0001\\u00e9\\ud83d\\ude00\\ufffd\", "
    "\"valueHex\": \"6122625c63096401c3a9f09f9880ff\" }\n"
    "      ]\n"
    "    }\n"
    "  ]\n"
    "}\n";

TEST_F(Cli, ReadingCommandsPrintWhatTheLibraryFinds) {
    // In bad.db the third line carries index 1 while the object being filled has index 0.
    const std::string cannotLoadBad = "qelvo: {d}/bad.db:3: the library stops loading at this line: q_1=2\n";
    // Two objects of small.db have a name containing "SSID", so --occurrence 2 finds "guest" and 3
    // finds nothing. messy.db shows what a load keeps: its objects 5 and 9 are written back as 0
    // and 1, the second p replaces the first, and the line without '=' is gone.
    const ReadCase cases[] = {
        // get: object by a piece of its name, parameter by its exact name.
        {{"get", "{d}/small.db", "SSID", "SSID"}, "home\n", "", 0},
        {{"get", "{d}/small.db", "SSID", "SSID", "--occurrence", "2"}, "guest\n", "", 0},
        {{"get", "--occurrence=2", "{d}/small.db", "SSID", "SSID"}, "guest\n", "", 0},
        {{"get", "{d}/small.db", "", "Name"}, "box\n", "", 0},
        {{"get", "{d}/odd.db", "uote", "tab\there"}, "a\tb\"c\\d\n", "", 0},
        {{"get", "{d}/odd.db", "", "utf8"}, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\n", "", 0},
        {{"get", "{d}/small.db", "SSID", "SSID", "--occurrence", "3"},
         "",
         "qelvo: {d}/small.db: no parameter 'SSID' in object 3 whose name contains 'SSID'\n",
         1},
        {{"get", "{d}/small.db", "WiFi", "Name"},
         "",
         "qelvo: {d}/small.db: no parameter 'Name' in an object whose name contains 'WiFi'\n",
         1},
        {{"get", "{d}/small.db", "A\nB", "p\t"},
         "",
         "qelvo: {d}/small.db: no parameter $'p\\t' in an object whose name contains $'A\\nB'\n",
         1},
        {{"get", "{d}/bad.db", "A", "p"}, "", cannotLoadBad, 3},
        {{"get", "{d}/missing.db", "A", "p"}, "", "qelvo: {d}/missing.db: cannot open: No such file or directory\n", 3},
        {{"get", "{d}", "A", "p"}, "", "qelvo: {d}: cannot read: Is a directory\n", 3},
        // show: the library's dump, on standard output.
        {{"show", "{d}/small.db", "Device.WiFi.SSID.2"}, kDumpSsid2, "", 0},
        {{"show", "{d}/empty.db"}, "\n @@@ PRINT OBJLIST START @@@\n }\n\n\n @@@@@@ PRINT OBJLIST END @@@@@@\n", "", 0},
        {{"show", "{d}/small.db", "Device.X"},
         "",
         "qelvo: {d}/small.db: no object whose name begins with 'Device.X'\n",
         1},
        {{"show", "{d}/bad.db"}, "", cannotLoadBad, 3},
        // export: the lines the store writes, or JSON.
        {{"export", "{d}/small.db"}, kSmall, "", 0},
        {{"export", "{d}/messy.db"}, "Object_0=A\np_0=2\nObject_1=B\nq_1=\n", "", 0},
        {{"export", "{d}/empty.db", "--json"}, "{\n  \"objects\": []\n}\n", "", 0},
        {{"export", "{d}/one.db", "--json"}, kJsonOne, "", 0},
        {{"export", "{d}/bad.db", "--json"}, "", cannotLoadBad, 3},
        // check: the library's verdict.
        {{"check", "{d}/small.db"}, "{d}/small.db: ok, 4 objects, 4 parameters\n", "", 0},
        {{"check", "{d}/bad.db"}, "", cannotLoadBad, 3},
        // Diagnostics reach the console only with -v.
        {{"-v", "check", "{d}/small.db"}, "{d}/small.db: ok, 4 objects, 4 parameters\n", "", 0},
        // Usage.
        {{}, "", "qelvo: no command given (see 'qelvo --help')\n", 2},
        {{"-v"}, "", "qelvo: no command given (see 'qelvo --help')\n", 2},
        {{"frobnicate", "{d}/small.db"}, "", "qelvo: unknown command 'frobnicate' (see 'qelvo --help')\n", 2},
        {{"get", "{d}/small.db", "A"}, "", "qelvo: get: missing arguments (see 'qelvo get --help')\n", 2},
        {{"check", "{d}/small.db", "extra"}, "", "qelvo: check: too many arguments (see 'qelvo check --help')\n", 2},
        {{"get", "{d}/small.db", "A", "p", "--json"},
         "",
         "qelvo: get: unknown option '--json' (see 'qelvo get --help')\n",
         2},
        {{"show", "--bogus", "{d}/small.db"},
         "",
         "qelvo: show: unknown option '--bogus' (see 'qelvo show --help')\n",
         2},
        {{"get", "{d}/small.db", "A", "p", "--occurrence", "x"},
         "",
         "qelvo: get: --occurrence expects a count from 0 to 4294967295, not 'x' (see 'qelvo get --help')\n",
         2},
        {{"get", "{d}/small.db", "A", "p", "--occurrence=4294967296"},
         "",
         "qelvo: get: --occurrence expects a count from 0 to 4294967295, not '4294967296' (see 'qelvo get --help')\n",
         2},
        {{"get", "{d}/small.db", "A", "p", "--occurrence"},
         "",
         "qelvo: get: --occurrence expects a count from 0 to 4294967295, not '' (see 'qelvo get --help')\n",
         2},
        {{"help", "frobnicate"}, "", "qelvo: unknown command 'frobnicate' (see 'qelvo --help')\n", 2},
        {{"--version"}, "qelvo " QELVO_CLI_VERSION "\n", "", 0},
        {{"get", "-V"}, "qelvo " QELVO_CLI_VERSION "\n", "", 0},
    };
    expectOutcomes(cases);
}

TEST_F(Cli, HelpDescribesEveryCommandAndTheExitStatuses) {
    const char *commands[] = {"show", "get", "set", "del", "merge", "export", "import", "check", "batch", "diff"};
    // The three spellings take different ways through parse(): two are options of the tool, the
    // third is a command word. They must lead to the same page.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--help"}, {"-h"}, {"help"}}) {
        SCOPED_TRACE(joined(args));
        const Outcome run = qelvo(args);
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(run.err, "");
        // rfind() with position 0 can match only at the start, so a result of 0 means "begins
        // with". The other tests use the same form.
        EXPECT_EQ(run.out.rfind("Usage: qelvo [-v] COMMAND", 0), 0u);
        for (const char *command : commands)
            EXPECT_NE(run.out.find(std::string("  ") + command + " "), std::string::npos);
        for (const char *status : {"0  success", "1  not found", "2  usage", "3  file problem"})
            EXPECT_NE(run.out.find(status), std::string::npos) << status;
    }
    for (const char *command : commands) {
        // Help needs none of the command's arguments.
        for (const std::vector<std::string> &args : {std::vector<std::string>{command, "--help"}, {"help", command}}) {
            SCOPED_TRACE(joined(args));
            const Outcome run = qelvo(args);
            EXPECT_EQ(run.code, 0);
            EXPECT_EQ(run.err, "");
            // The blank after the command keeps the help of one command from passing for that of
            // another whose name merely begins alike.
            EXPECT_EQ(run.out.rfind(std::string("Usage: qelvo ") + command + " ", 0), 0u);
            EXPECT_NE(run.out.find("Exit status: 0"), std::string::npos);
        }
    }
    // The commands that find an object say how, each its own way.
    const std::map<std::string, std::string> rules = {{"show", "whose names begin with OBJECT"},
                                                      {"get", "whose name contains OBJECT"},
                                                      {"set", "named exactly OBJECT"},
                                                      {"del", "named exactly OBJECT"}};
    // Keeps the help in step with the lookups, which differ: show goes by the beginning of a name,
    // get by a piece of it, set and del by the whole name.
    for (const auto &[command, rule] : rules)
        EXPECT_NE(qelvo({command, "--help"}).out.find(rule), std::string::npos) << command << ": " << rule;
}

// ---- check: where the load stops ----------------------------------------------

TEST_F(Cli, CheckNamesTheFirstLineTheLibraryRefuses) {
    std::string manyParams = "Object_0=A\n";
    for (int i = 0; i < 3000; ++i) manyParams.append("p").append(std::to_string(i)).append("_0=v\n");
    struct Case {
        const char *what;
        std::string content;
        // Both are what follows the file's path. Empty means that nothing may be printed on that
        // stream.
        std::string out, err;
        int code;
    };
    // The quoted line is cut to 77 bytes before "...", which gives the odd lengths: "v_0=" and 73
    // bytes, "Object_0=" and 68, "p5_0=" and 72. The text with a NUL byte is given its length, 11
    // + 7 + 6 = 24, because a string built from the bare literal would end at the NUL. Skipped
    // lines are counted in the verdict only when the file yields no entry at all.
    const Case cases[] = {
        {"parameter before any object", "p_0=1\nObject_0=A\n", "", ":1: the library stops loading at this line: p_0=1",
         3},
        {"index of another object", kBad, "", ":3: the library stops loading at this line: q_1=2", 3},
        {"object line without index", "Object_0=A\np_0=1\nObject=B\n", "",
         ":3: the library stops loading at this line: Object=B", 3},
        {"value too long for the list", "Object_0=A\nv_0=" + kLong128 + "\n", "",
         ":2: the library stops loading at this line: v_0=" + std::string(73, 'x') + "...", 3},
        {"object name too long", "Object_0=" + kLong256 + "\n", "",
         ":1: the library stops loading at this line: Object_0=" + std::string(68, 'o') + "...", 3},
        {"last line of '=' alone", "Object_0=A\nno equals\n===", "",
         ":3: the library stops loading at this line: ===", 3},
        {"control bytes shown as escapes", "Object_0=A\nb\x01\t_7=x\n", "",
         ":2: the library stops loading at this line: b\\x01\\t_7=x", 3},
        {"lines without '=' are skipped", "Object_0=A\nno equals\np_0=\n===\n", ": ok, 1 objects, 1 parameters\n", "",
         0},
        {"empty file", "", ": ok, 0 objects, 0 parameters\n", "", 0},
        {"a file of no entry says how many lines it skipped", "junk\nmore junk\n===\n",
         ": ok, 0 objects, 0 parameters, 3 lines skipped for having no '='\n", "", 0},
        {"one line without its newline", "junk", ": ok, 0 objects, 0 parameters, 1 line skipped for having no '='\n",
         "", 0},
        // Where the kept records end and the bad line lie apart.
        {"a repeated name with another index", "Object_0=A\np_0=1\np_1=2\n", "",
         ":3: the library stops loading at this line: p_1=2", 3},
        {"after lines that add nothing", "Object_0=A\np_0=1\njunk\n\np_0=1\nq_1=2\nObject_1=B\n", "",
         ":6: the library stops loading at this line: q_1=2", 3},
        {"a NUL byte ends what the loader reads of a line", std::string("Object_0=A\np\0_0=1\nq_1=2\n", 24), "",
         ":3: the library stops loading at this line: q_1=2", 3},
        {"a value too long for a parameter deep in a large object", manyParams + "p5_0=" + kLong128 + "\np6_0=1\n", "",
         ":3002: the library stops loading at this line: p5_0=" + std::string(72, 'x') + "...", 3},
    };
    const std::string path = dir.file("check.db");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        qt::writeFile(path, c.content);
        const Outcome run = qelvo({"check", path});
        EXPECT_EQ(run.out, c.out.empty() ? "" : path + c.out);
        EXPECT_EQ(run.err, c.err.empty() ? "" : "qelvo: " + path + c.err + "\n");
        EXPECT_EQ(run.code, c.code);
        // check has to leave the file it judges as it was, byte for byte.
        EXPECT_EQ(qt::readFile(path), c.content);
    }
}

// A failure of check's own scratch file is no verdict on the file.
TEST_F(Cli, CheckTellsItsOwnScratchFailureFromABadLine) {
    // The bad line ends an object larger than the limit below, so that the
    // scratch copy of that object cannot be written.
    std::string content = "Object_0=A\n";
    // Each of the 5000 lines has at least 7 bytes, so the object comes to 35000 bytes or more, far
    // above the file size that the first case allows.
    for (int i = 0; i < 5000; ++i) content.append("p").append(std::to_string(i)).append("_0=v\n");
    content += "q_1=2\n";
    const std::string path = dir.file("check.db");
    qt::writeFile(path, content);
    const qt::TempDir scratch;
    // ulimit -f 1 limits a file to one block. A write beyond it normally ends the process with
    // SIGXFSZ; with that signal ignored, the write fails instead, with the error "File too large"
    // that the tool has to report.
    const struct {
        const char *what;
        Setting setting;
        std::string err;  // after "qelvo: FILE cannot be loaded, and the line is not known: "
    } cases[] = {
        {"a full scratch directory",
         {"trap '' XFSZ; ulimit -f 1", {"TMPDIR=" + scratch.path()}},
         "cannot write a scratch file: File too large"},
        // Set by the shell, so that a memory checker running the tool keeps its own.
        {"no scratch directory",
         {"export TMPDIR='" + scratch.file("missing") + "'", {}},
         "cannot make a scratch file: No such file or directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome run = qelvo({"check", path}, "", c.setting);
        EXPECT_EQ(run.code, 3);
        EXPECT_EQ(run.out, "");
        // The message must open by saying that the line is not known. Naming a line here would
        // blame the file for a fault of the scratch directory.
        EXPECT_EQ(run.err.rfind("qelvo: " + path + " cannot be loaded, and the line is not known: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.err + "\n"), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // Whatever was begun in the scratch directory must be gone after the failure too.
        EXPECT_EQ(scratch.entries(), std::vector<std::string>{});
    }
    EXPECT_EQ(qt::readFile(path), content);
}

// SIGTERM, SIGINT and SIGHUP wait for a store to finish, and take the tool's
// own scratch file with them; the tool then ends as the signal asks. The
// signals are sent at spread moments of a run, so that some arrive while the
// file is stored or the scratch file is in use.
TEST_F(Cli, EndingSignalsLeaveAWholeDatabaseAndNoScratchFile) {
    // 40000 objects of three parameters each make a file of several megabytes, so that a run lasts
    // long enough for signals to arrive during its different stages.
    std::string good;
    for (int i = 0; i < 40000; ++i) {
        const std::string index = std::to_string(i);
        good.append("Object_").append(index).append("=Device.X.").append(index).append(".\n");
        for (const char *param : {"Enable_", "Name_", "Alias_"}) good.append(param).append(index).append("=value\n");
    }
    // Its last object, which check copies to find the line, is large too.
    std::string bad = good + "Object_40000=Device.Last.\n";
    // With the 3000 lines of object 40000 behind it, the line with index 1 is refused, and check
    // has a large object to copy while a signal may arrive.
    for (int i = 0; i < 3000; ++i) bad.append("p").append(std::to_string(i)).append("_40000=v\n");
    bad += "q_1=2\n";
    // The tool's standard streams go to a directory of their own, so that the
    // two that are checked hold only what the tool leaves.
    const qt::TempDir work, scratch, streams;
    const std::string db = work.file("work.db");
    // Through a shell, which a memory checker does not follow: a process that
    // a signal ends while it releases its lists leaves them behind by design.
    const Setting setting{"export TMPDIR='" + scratch.path() + "'", {}};
    const struct {
        std::vector<std::string> args;
        // A reference, so that the table does not copy texts of several megabytes.
        const std::string &content;
        int code;  // when no signal arrives
    } cases[] = {
        {{"set", db, "Device.X.20000.", "Name", "changed"}, good, 0},
        {{"check", db}, bad, 3},
    };
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    const std::string in = streams.file("in"), out = streams.file("out"), err = streams.file("err");
    qt::writeFile(in, "");
    for (const auto &c : cases) {
        SCOPED_TRACE(joined(c.args));
        qt::writeFile(db, c.content);
        const auto began = std::chrono::steady_clock::now();
        // One undisturbed run sets the measure for the others: how long it takes, what the
        // database holds afterwards and which files stay beside it. If it goes wrong there is
        // nothing to compare with, hence the ASSERT.
        ASSERT_EQ(waitFor(start(c.args, in, out, err, setting)), c.code) << qt::readFile(err);
        const auto took = std::chrono::steady_clock::now() - began;
        const std::string after = qt::readFile(db);
        const std::vector<std::string> entries = work.entries();  // the lock file stays
        // k % 3 spreads the signals over the run, three moments for each: SIGINT at 1, 4 and 7
        // tenths, SIGHUP at 2, 5 and 8, SIGTERM at 3, 6 and 9.
        for (int k = 1; k <= 9; ++k) {
            const int signal = signals[k % 3];
            SCOPED_TRACE("signal " + std::to_string(signal) + " at " + std::to_string(k) + "/10 of the run");
            // The previous round may have stored its change, so each round starts again from the
            // original content.
            qt::writeFile(db, c.content);
            const pid_t pid = start(c.args, in, out, err, setting);
            // If the undisturbed run took 200 ms, round 3 sends its signal after 60 ms.
            std::this_thread::sleep_for(took * k / 10);
            kill(pid, signal);
            const int code = waitFor(pid);
            // Either ending is right, depending on timing: the run may be over before the signal
            // comes, or the signal ends it.
            EXPECT_TRUE(code == c.code || code == 128 + signal) << code;
            EXPECT_EQ(work.entries(), entries);
            EXPECT_EQ(scratch.entries(), std::vector<std::string>{});
            const std::string now = qt::readFile(db);
            // The file may hold the old list or the new one, but no part or mixture of them. For
            // check the two are the same text, as it writes nothing.
            EXPECT_TRUE(now == c.content || now == after) << "the database is not whole";
        }
    }
}

// A signal that lands inside mkstemp, once the scratch file exists, still
// takes the file with it: the tool holds the signals back until it knows the
// file. The preloaded mkstemp sends SIGTERM at that very moment.
TEST_F(Cli, ASignalAsTheScratchFileIsMadeTakesTheFileWithIt) {
    const char *other = std::getenv("QELVO_CLI_UNDER_TEST");
    if (other != nullptr && *other != '\0')
        GTEST_SKIP() << "the preloaded library is built for this build's tool, not for QELVO_CLI_UNDER_TEST's";
    const qt::TempDir scratch;
    // More than one word means that an emulator stands before the tool. LD_PRELOAD would then
    // apply to the emulator itself; QEMU_SET_ENV hands the setting to the program that it runs.
    const bool emulated = std::vector<std::string>(QELVO_CLI_COMMAND).size() > 1;
    const std::string preload =
        std::string(emulated ? "QEMU_SET_ENV=LD_PRELOAD=" : "LD_PRELOAD=") + QELVO_CLI_SIGNAL_IN_MKSTEMP;
    // Through a shell, as the other signal test; a sanitizer's run time may
    // then come after the preloaded library.
    const Setting setting{"export TMPDIR='" + scratch.path() + "' '" + preload +
                              "' ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\"",
                          {}};
    // bad.db is used because a refused line is what makes check write a scratch file and so call
    // mkstemp().
    const Outcome run = qelvo({"check", dir.file("bad.db")}, "", setting);
    // Without the signal the run would end with 3 for the bad line, so 143 proves that the
    // preloaded function was really called.
    EXPECT_EQ(run.code, 128 + SIGTERM) << "the signal did not come from inside mkstemp: " << run.err;
    EXPECT_EQ(scratch.entries(), std::vector<std::string>{});
}

// -v adds the library's console lines to standard error alone: standard
// output is the same with and without it, dumps included.
TEST_F(Cli, VerboseShowsTheLibrarysReasonOnStandardError) {
    // The first three fail on bad.db and so make the library give a reason. The others succeed and
    // must print the same on both streams, with -v and without.
    const std::vector<std::string> commands[] = {
        {"check", "{d}/bad.db"},
        {"export", "{d}/bad.db"},
        {"diff", "{d}/small.db", "{d}/bad.db"},
        {"show", "{d}/small.db"},
        {"export", "{d}/small.db", "--json"},
        {"get", "{d}/small.db", "SSID", "SSID"},
    };
    for (const std::vector<std::string> &args : commands) {
        SCOPED_TRACE(joined(args));
        const Outcome quiet = qelvo(fill(args));
        std::vector<std::string> verboseArgs = fill(args);
        verboseArgs.insert(verboseArgs.begin(), "-v");
        const Outcome verbose = qelvo(verboseArgs);
        // With -v, descriptor 1 leads to standard error. If the tool printed a result there
        // instead of through its duplicate, the text would be absent here.
        EXPECT_EQ(verbose.out, quiet.out);
        EXPECT_EQ(verbose.code, quiet.code);
        if (quiet.code == 0) {
            EXPECT_EQ(verbose.err, quiet.err);
            continue;
        }
        // The library's reason, then the tool's message.
        EXPECT_NE(verbose.err.find("libqelvo{qelvo_loadLocalDB, "), std::string::npos) << verbose.err;
        // The library's own reason for refusing the third line of bad.db.
        EXPECT_NE(verbose.err.find("}:Parameter Index not equal to Object Index"), std::string::npos) << verbose.err;
        EXPECT_GT(verbose.err.size(), quiet.err.size());
        // Compares the tail: the last bytes of the verbose output, as many as the quiet run
        // printed, must be the quiet message. This shows that the library's lines come before it
        // and that the message itself is unchanged.
        EXPECT_EQ(verbose.err.substr(verbose.err.size() - quiet.err.size()), quiet.err);
    }
}

// Output that cannot be written is a file problem, whatever the command
// would have answered: "they differ" (1) included.
TEST_F(Cli, AFullStandardOutputIsExitThree) {
    // Opening this device works and each write to it fails as on a full disk, so the error shows
    // up only when the tool's buffered output is flushed.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    qt::writeFile(dir.file("a.db"), kSmall);
    const std::vector<std::string> commands[] = {
        {"diff", "{d}/a.db", "{d}/other.db"},
        {"diff", "{d}/a.db", "{d}/other.db", "--json"},
        {"export", "{d}/small.db"},
        {"export", "{d}/small.db", "--json"},
        {"show", "{d}/small.db"},
        {"-v", "show", "{d}/small.db"},
        {"get", "{d}/small.db", "SSID", "SSID"},
        {"check", "{d}/small.db"},
        {"--help"},
    };
    const qt::TempDir streams;
    const std::string in = streams.file("in"), err = streams.file("err");
    qt::writeFile(in, "");
    for (const std::vector<std::string> &args : commands) {
        SCOPED_TRACE(joined(args));
        // Runs through start(), because qelvo() sends standard output to a file of its own.
        // Without the write error the two diffs would end with 1 and the other commands with 0.
        EXPECT_EQ(waitFor(start(fill(args), in, "/dev/full", err)), 3);
        EXPECT_EQ(qt::readFile(err), "qelvo: standard output: write error\n");
    }
}

// ---- Commands that write ---------------------------------------------------------

struct WriteCase {
    std::vector<std::string> args;
    // The same statuses as for reading: 1 when no object or parameter is found, 2 for usage and
    // texts that cannot be stored, 3 for files.
    int code;
    std::string err;
    std::string file;      // the file to look at afterwards
    const char *expected;  // its content then; null: as it was
};

// merge is looser about names than set. "Device.WiFi.SSID.2" of other.db meets small.db's object
// with the final '.', which keeps its own spelling and place; SSID is replaced and Channel
// appended. "Device.NAT." has no partner and becomes object 4, its parameter's index changing from
// 1 to 4.
const char kMerged[] =
    "Object_0=Device.\n"
    "Name_0=box\n"
    "Object_1=Device.WiFi.SSID.1.\n"
    "SSID_1=home\n"
    "Enable_1=true\n"
    "Object_2=Device.WiFi.SSID.2.\n"
    "SSID_2=office\n"
    "Channel_2=6\n"
    "Object_3=Device.Users.\n"
    "Object_4=Device.NAT.\n"
    "Enable_4=false\n";

TEST_F(Cli, WritingCommandsStoreTheChangedListOrNothing) {
    const std::string smallWith = std::string(kSmall);
    // Replaces each occurrence, so the text to change must occur just once in kSmall, as
    // "Name_0=box" does.
    const auto changed = [&](const std::string &from, const std::string &to) {
        return replaceAll(smallWith, from, to);
    };
    const std::string badLoad = "qelvo: {d}/bad.db:3: the library stops loading at this line: q_1=2\n";
    const std::vector<WriteCase> cases = {
        // set: the first object of exactly that name; the parameter is appended when missing.
        {{"set", "{d}/small.db", "Device.", "Name", "router"}, 0, "", "small.db", nullptr},
        {{"set", "{d}/small.db", "Device.Users.", "Count", "2"}, 0, "", "small.db", nullptr},
        {{"set", "{d}/small.db", "Device.WiFi.SSID.1.", "SSID", "q\"\\\t\xe2\x82\xac\xff"}, 0, "", "small.db", nullptr},
        {{"set", "{d}/small.db", "Device.", "Name", "--", "-5"}, 0, "", "small.db", nullptr},
        {{"set", "{d}/small.db", "Device.", "Name", ""}, 0, "", "small.db", nullptr},
        {{"set", "{d}/small.db", "Device.X.", "a", "1", "--create"}, 0, "", "small.db", nullptr},
        {{"set", "--create", "{d}/small.db", "Device.", "Name", "again"}, 0, "", "small.db", nullptr},
        {{"set", "{d}/small.db", "Device.X.", "a", "1"},
         1,
         "qelvo: {d}/small.db: no object named 'Device.X.' (--create appends it)\n",
         "small.db",
         nullptr},
        // A name that differs from an object's by its final '.' alone names
        // that object, and no second object is suggested.
        {{"set", "{d}/small.db", "Device", "Name", "1"},
         1,
         "qelvo: {d}/small.db: no object named 'Device'; did you mean 'Device.'?\n",
         "small.db",
         nullptr},
        {{"set", "{d}/small.db", "Device.WiFi.SSID.2", "SSID", "x"},
         1,
         "qelvo: {d}/small.db: no object named 'Device.WiFi.SSID.2'; did you mean 'Device.WiFi.SSID.2.'?\n",
         "small.db",
         nullptr},
        {{"set", "{d}/other.db", "Device.WiFi.SSID.2.", "SSID", "x"},
         1,
         "qelvo: {d}/other.db: no object named 'Device.WiFi.SSID.2.'; did you mean 'Device.WiFi.SSID.2'?\n",
         "other.db",
         nullptr},
        {{"set", "{d}/small.db", "Device.WiFi.", "SSID", "x"},
         1,
         "qelvo: {d}/small.db: no object named 'Device.WiFi.' (--create appends it)\n",
         "small.db",
         nullptr},
        {{"set", "{d}/small.db", "Device.", "Name", "-5"},
         2,
         "qelvo: set: unknown option '-5'; values that begin with '-' go after '--' (see 'qelvo set --help')\n",
         "small.db",
         nullptr},
        {{"set", "{d}/small.db", "Device.", "Name", kLong128},
         2,
         "qelvo: set: value '" + std::string(37, 'x') + "'... is longer than 127 bytes (see 'qelvo set --help')\n",
         "small.db",
         nullptr},
        {{"set", "{d}/small.db", "Device.", "a=b", "1"},
         2,
         "qelvo: set: parameter name 'a=b' contains '=', which the file cannot carry (see 'qelvo set --help')\n",
         "small.db",
         nullptr},
        {{"set", "{d}/small.db", "Device.", "Object", "1"},
         2,
         "qelvo: set: parameter name 'Object' is 'Object', which the file cannot carry (see 'qelvo set --help')\n",
         "small.db",
         nullptr},
        {{"set", "{d}/small.db", "Device.", "", "1"},
         2,
         "qelvo: set: parameter name '' is empty (see 'qelvo set --help')\n",
         "small.db",
         nullptr},
        {{"set", "{d}/small.db", "Device.", "Name", "a\nb"},
         2,
         "qelvo: set: value $'a\\nb' contains a newline, which the file cannot carry (see 'qelvo set --help')\n",
         "small.db",
         nullptr},
        {{"set", "{d}/small.db", kLong256, "p", "v", "--create"},
         2,
         "qelvo: set: object name '" + std::string(37, 'o') +
             "'... is longer than 255 bytes (see 'qelvo set --help')\n",
         "small.db",
         nullptr},
        // del: the first object of exactly that name, or its parameters of that name.
        {{"del", "{d}/small.db", "Device.WiFi.SSID.1."}, 0, "", "small.db", nullptr},
        {{"del", "{d}/small.db", "Device.WiFi.SSID.1.", "SSID"}, 0, "", "small.db", nullptr},
        {{"del", "{d}/small.db", "Device.X."},
         1,
         "qelvo: {d}/small.db: no object named 'Device.X.'\n",
         "small.db",
         nullptr},
        {{"del", "{d}/small.db", "Device.", "Nope"},
         1,
         "qelvo: {d}/small.db: object 'Device.' has no parameter 'Nope'\n",
         "small.db",
         nullptr},
        // merge: DEST takes SRC's values and objects; SRC is only read.
        {{"merge", "{d}/small.db", "{d}/other.db"}, 0, "", "small.db", kMerged},
        {{"merge", "{d}/small.db", "{d}/other.db"}, 0, "", "other.db", kOther},
        // Nothing is written when a load failed.
        {{"set", "{d}/bad.db", "A", "p", "2"}, 3, badLoad, "bad.db", nullptr},
        {{"set", "{d}/bad.db", "C", "p", "2", "--create"}, 3, badLoad, "bad.db", nullptr},
        {{"del", "{d}/bad.db", "A"}, 3, badLoad, "bad.db", nullptr},
        {{"del", "{d}/bad.db", "A", "p"}, 3, badLoad, "bad.db", nullptr},
        {{"merge", "{d}/bad.db", "{d}/small.db"}, 3, badLoad, "bad.db", nullptr},
        {{"merge", "{d}/small.db", "{d}/bad.db"}, 3, badLoad, "small.db", nullptr},
        {{"set", "{d}/missing.db", "A", "p", "v"},
         3,
         "qelvo: {d}/missing.db: cannot open: No such file or directory\n",
         "missing.db",
         nullptr},
        {{"del", "{d}/missing.db", "A"},
         3,
         "qelvo: {d}/missing.db: cannot open: No such file or directory\n",
         "missing.db",
         nullptr},
        // set --create starts a database that is not there, as qelvo::update does.
        {{"set", "{d}/new.db", "A", "p", "v", "--create"}, 0, "", "new.db", "Object_0=A\np_0=v\n"},
        // A database that is no regular file is refused before its lock is taken.
        {{"set", "{d}/null.dev", "A", "p", "v", "--create"},
         3,
         "qelvo: {d}/null.dev: not a regular file\n",
         "null.dev",
         nullptr},
    };
    // Expected contents of the successful cases, in order.
    const std::vector<std::string> stored = {
        changed("Name_0=box", "Name_0=router"),
        smallWith + "Count_3=2\n",
        changed("SSID_1=home", "SSID_1=q\"\\\t\xe2\x82\xac\xff"),
        changed("Name_0=box", "Name_0=-5"),
        changed("Name_0=box", "Name_0="),
        smallWith + "Object_4=Device.X.\na_4=1\n",
        changed("Name_0=box", "Name_0=again"),
        "Object_0=Device.\nName_0=box\nObject_1=Device.WiFi.SSID.2.\nSSID_1=guest\nObject_2=Device.Users.\n",
        changed("SSID_1=home\n", ""),
    };
    // Counts through stored. A successful case with a null expected takes the next entry, so a new
    // case of that kind needs its text at the same place in stored; a failing case or one with its
    // own expected text takes none.
    size_t next = 0;
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(joined(c.args));
        // Each case begins with fresh fixtures, so neither the changes of an earlier case nor
        // their order affects it.
        writeFixtures();
        std::remove(dir.file("missing.db").c_str());
        if (c.file == "null.dev" && !haveDevice) {
            ADD_FAILURE() << "cannot make a device node to store into";
            continue;
        }
        const std::string path = dir.file(c.file);
        // There is nothing to read for missing.db, which the line above has just made sure of.
        const std::string before = c.file == "missing.db" ? "" : qt::readFile(path);
        const Outcome run = qelvo(fill(c.args));
        EXPECT_EQ(run.err, fill(c.err));
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.code, c.code);
        if (c.file == "missing.db") {
            // A refused command must not leave an empty database behind either.
            EXPECT_NE(access(path.c_str(), F_OK), 0);
            continue;
        }
        std::string expected = before;
        if (c.expected != nullptr) {
            expected = c.expected;
        } else if (c.code == 0 && next < stored.size()) {
            expected = stored[next++];
        }
        const std::string after = qt::readFile(path);
        EXPECT_EQ(after, expected);
        // What the store wrote is what export prints for it.
        if (c.code == 0) {
            // Loading the stored file and printing it again must give the same bytes, so a store
            // followed by a load loses nothing.
            EXPECT_EQ(qelvo({"export", path}).out, after);
        }
    }
    // Fails when stored holds more texts than the cases used, which means that the two tables are
    // out of step.
    EXPECT_EQ(next, stored.size());
    struct stat device {};
    // A store that put a regular file in place of the device would show up here, as the path must
    // still be a character device.
    EXPECT_TRUE(stat(dir.file("null.dev").c_str(), &device) == 0 && S_ISCHR(device.st_mode));
}

// ---- Several writers -------------------------------------------------------------

// Writers of distinct parameters started together, through the tool and
// through qelvo::update, lose none of them.
// A store that a limit or the system refuses says why in its one line, with
// or without -v, and leaves the file and its directory as they were. Past a
// file size limit that is EFBIG: the signal the limit raises does not end
// the tool in the middle of the store.
TEST_F(Cli, AFailedStoreSaysTheSystemsReasonAndChangesNothing) {
    std::string big;
    for (int i = 0; i < 4000; ++i) {
        const std::string index = std::to_string(i);
        big.append("Object_").append(index).append("=Device.X.").append(index).append(".\n");
        big.append("Name_").append(index).append("=").append(std::string(60, 'v')).append("\n");
    }
    const std::string db = dir.file("big.db");
    const std::string tooLarge = "qelvo: " + db + ": cannot write the file; it is unchanged: File too large\n";
    const Setting limited{"ulimit -f 100", {}};  // blocks of 512 bytes: a fifth of the file
    qt::writeFile(dir.file("script"), "set Device.X.1. Name w\n");
    const std::vector<std::string> commands[] = {
        {"set", db, "Device.X.1.", "Name", "w"},
        {"-v", "set", db, "Device.X.1.", "Name", "w"},
        {"del", db, "Device.X.1."},
        {"merge", db, "{d}/other.db"},
        {"batch", db, "{d}/script"},
    };
    for (const std::vector<std::string> &args : commands) {
        SCOPED_TRACE(joined(args));
        qt::writeFile(db, big);
        qt::writeFile(db + ".lock", "");
        const std::vector<std::string> entries = dir.entries();
        const Outcome run = qelvo(fill(args), "", limited);
        EXPECT_EQ(run.code, 3);
        EXPECT_EQ(run.out, "");
        // -v puts the library's own line first.
        ASSERT_GE(run.err.size(), tooLarge.size()) << run.err;
        EXPECT_EQ(run.err.substr(run.err.size() - tooLarge.size()), tooLarge);
        EXPECT_EQ(run.err.size() > tooLarge.size(), args[0] == "-v") << run.err;
        EXPECT_TRUE(qt::readFile(db) == big) << "the database changed";
        EXPECT_EQ(dir.entries(), entries);
    }
}

// A closed standard stream is never taken for another file, and nothing
// meant for standard error reaches standard output: a command that prints
// nothing succeeds without standard output, one whose job is output fails.
TEST_F(Cli, ClosedStandardStreamsStayClosedToTheTool) {
    const std::string changed = replaceAll(kSmall, "Name_0=box", "Name_0=new");
    const std::string writeError = "qelvo: standard output: write error\n";
    const struct {
        const char *closes;
        std::vector<std::string> args;
        int code;
        std::string out, err;
        const char *file;  // small.db afterwards; null: as it was
    } cases[] = {
        {"2>&-", {"-v", "check", "{d}/bad.db"}, 3, "", "", nullptr},
        {"2>&-", {"-v", "set", "{d}/small.db", "Device.", "Name", "new"}, 0, "", "", changed.c_str()},
        {"2>&-", {"get", "{d}/small.db", "Nothing.", "p"}, 1, "", "", nullptr},
        {">&-", {"set", "{d}/small.db", "Device.", "Name", "new"}, 0, "", "", changed.c_str()},
        {">&-", {"-v", "set", "{d}/small.db", "Device.", "Name", "new"}, 0, "", "", changed.c_str()},
        {">&-",
         {"-v", "del", "{d}/small.db", "Device.Users."},
         0,
         "",
         "",
         "Object_0=Device.\nName_0=box\nObject_1=Device.WiFi.SSID.1.\nSSID_1=home\nEnable_1=true\n"
         "Object_2=Device.WiFi.SSID.2.\nSSID_2=guest\n"},
        {">&-", {"get", "{d}/small.db", "Device.", "Name"}, 3, "", writeError, nullptr},
        {">&-", {"-v", "get", "{d}/small.db", "Device.", "Name"}, 3, "", writeError, nullptr},
        {">&-", {"-v", "show", "{d}/small.db"}, 3, "", writeError, nullptr},
        {"<&-", {"batch", "{d}/small.db"}, 3, "", "qelvo: standard input: cannot read: Bad file descriptor\n", nullptr},
        {"<&-",
         {"batch", "{d}/small.db", "-"},
         3,
         "",
         "qelvo: standard input: cannot read: Bad file descriptor\n",
         nullptr},
        {"<&-",
         {"import", "{d}/small.db", "-"},
         3,
         "",
         "qelvo: standard input: cannot read: Bad file descriptor\n",
         nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.closes) + " " + joined(c.args));
        writeFixtures();
        const Outcome run = qelvo(fill(c.args), "set Device. Name new\n", {std::string("exec ") + c.closes, {}});
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(qt::readFile(dir.file("small.db")), c.file != nullptr ? std::string(c.file) : std::string(kSmall));
    }
}

// Writers of distinct parameters started together, through the tool and
// through qelvo::update, lose none of them.
TEST_F(Cli, ConcurrentWritersLoseNoChange) {
    const std::string db = dir.file("shared.db");
    qt::writeFile(db, "Object_0=Device.\n");
    // Each of the 4 rounds starts 6 runs of the tool and one child that updates 6 times itself: 28
    // processes at work on one file, and 48 parameters to be found at the end.
    constexpr int kWriters = 4, kWrites = 6;
    const qt::TempDir capture;
    const std::string in = capture.file("in"), out = capture.file("out");
    qt::writeFile(in, "");
    std::vector<pid_t> pids;
    for (int w = 0; w < kWriters; ++w) {
        for (int m = 0; m < kWrites; ++m) {
            const std::string name = "tool" + std::to_string(w) + "_" + std::to_string(m);
            // Each process has an error file numbered by its place in pids, by which the loop that
            // waits finds it again. The wait of 60 seconds is generous because the writers queue
            // for one lock.
            pids.push_back(start({"set", db, "Device.", name, "v", "--wait", "60"}, in, out,
                                 capture.file("err" + std::to_string(pids.size()))));
        }
        // The child calls qelvo::update directly. The tool and a program using the library must
        // respect the same lock for this test to pass.
        const pid_t child = fork();
        if (child == 0) {
            bool ok = true;
            for (int m = 0; m < kWrites; ++m) {
                const std::string name = "agent" + std::to_string(w) + "_" + std::to_string(m);
                // update() stands to the left of && so that each write is still tried after one
                // has failed; ok then remembers the failure.
                ok = qelvo::update(db.c_str(), 60u,
                                   [&](qelvo::ObjectList &list) { return list.edit("Device.", name.c_str(), "v"); }) &&
                     ok;
            }
            // _exit() skips exit handlers and static destructors, which the child inherited from
            // the test program and which are the parent's to run.
            _exit(ok ? 0 : 1);
        }
        pids.push_back(child);
    }
    // All processes are waited for before the file is read; the change of one still running would
    // look lost.
    for (size_t i = 0; i < pids.size(); ++i)
        EXPECT_EQ(waitFor(pids[i]), 0) << qt::readFile(capture.file("err" + std::to_string(i)));
    const std::string stored = qt::readFile(db);
    for (int w = 0; w < kWriters; ++w)
        for (int m = 0; m < kWrites; ++m)
            for (const char *who : {"tool", "agent"}) {
                // The index is 0 because the file has a single object.
                const std::string line = who + std::to_string(w) + "_" + std::to_string(m) + "_0=v\n";
                EXPECT_NE(stored.find(line), std::string::npos) << line;
            }
}

// A writer that holds the lock keeps the others out until it ends, even
// when it is killed.
TEST_F(Cli, AHeldLockKeepsWritersOutUntilItsHolderEnds) {
    const std::string db = dir.file("small.db");
    // Through the pipe the child reports that it has tried for the lock and whether it holds it.
    // Without this the first writer could run before the lock is taken.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        const qelvo::WriterLock lock(db.c_str(), 0);
        const char held = lock ? 'y' : 'n';
        if (write(ready[1], &held, 1) != 1) _exit(1);
        // Keeps the process, and with it the lock object, alive until the signal that ends it.
        pause();
        _exit(0);
    }
    char held = 0;
    // Blocks until the child has written its byte.
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    close(ready[0]);
    close(ready[1]);
    ASSERT_EQ(held, 'y');
    const std::string locked = "qelvo: " + db + ": locked by another writer (waited 0 s); nothing written\n";
    const std::vector<std::vector<std::string>> writers = {
        {"set", db, "Device.", "Name", "x", "--wait", "0"},
        {"del", db, "Device.", "--wait=0"},
        {"merge", db, dir.file("other.db"), "--wait", "0"},
        {"import", db, "-", "--wait", "0"},
        {"batch", db, "-", "--wait", "0"},
    };
    for (const auto &args : writers) {
        SCOPED_TRACE(joined(args));
        const auto began = std::chrono::steady_clock::now();
        // The text is there for the two commands that read standard input. To batch it is no valid
        // script, so its answer about the lock also shows that no line is run before the lock is
        // held.
        const Outcome run = qelvo(args, "{\"objects\": []}");
        // The limit lies below the default wait of 10 seconds, so a command that ignored --wait 0
        // would exceed it.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5)) << "--wait 0 tries once";
        EXPECT_EQ(run.code, 3);
        EXPECT_EQ(run.err, locked);
        EXPECT_EQ(qt::readFile(db), kSmall);
    }
    // Readers take no lock.
    EXPECT_EQ(qelvo({"get", db, "Device.", "Name"}).out, "box\n");
    // SIGKILL cannot be caught, so the child has no chance to unlock. The lock must end with the
    // process alone.
    kill(holder, SIGKILL);
    EXPECT_EQ(waitFor(holder), 128 + SIGKILL);
    // With no waiting allowed, this succeeds only if the lock is free at once.
    const Outcome after = qelvo({"set", db, "Device.", "Name", "x", "--wait", "0"});
    EXPECT_EQ(after.code, 0) << after.err;
    EXPECT_EQ(qelvo({"get", db, "Device.", "Name"}).out, "x\n");
    // One second above the most that the option accepts.
    const Outcome wrong = qelvo({"set", db, "Device.", "Name", "x", "--wait", "86401"});
    EXPECT_EQ(wrong.err,
              "qelvo: set: --wait expects a number of seconds from 0 to 86400, not '86401' (see 'qelvo set --help')\n");
    EXPECT_EQ(wrong.code, 2);
}

// Anything but a regular file at the lock path is refused at once, whatever
// the wait: a FIFO there would hold every writer's open for ever.
TEST_F(Cli, ALockPathThatIsNoRegularFileIsRefusedAtOnce) {
    const std::string db = dir.file("small.db"), lock = db + ".lock";
    // Each of these returns 0 on success, like the system calls they wrap, so the table can treat
    // them alike.
    const auto fifo = [&] { return mkfifo(lock.c_str(), 0600); };
    const auto directory = [&] { return mkdir(lock.c_str(), 0700); };
    const auto socket = [&] {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // A socket's path must fit sun_path together with its final NUL. A temporary directory
        // with a very long name therefore fails the ASSERT below instead of being cut short.
        if (lock.size() >= sizeof address.sun_path) return -1;
        memcpy(address.sun_path, lock.c_str(), lock.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const int bound = bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
        // Closing the descriptor leaves the socket's name in the file system, which is all that
        // the test needs.
        close(fd);
        return bound;
    };
    // The link leads to a regular file and is refused all the same: it is the lock path itself
    // that has to be a regular file.
    const auto link = [&] { return symlink("small.db", lock.c_str()); };
    const struct {
        const char *name;
        std::function<int()> make;
    } cases[] = {{"FIFO", fifo}, {"directory", directory}, {"socket", socket}, {"symbolic link", link}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.make(), 0) << strerror(errno);
        const std::string out = dir.file("out"), err = dir.file("err");
        // The allowed wait of 30 seconds is longer than the test's patience, so a writer that goes
        // on trying is told apart from one that refuses at once.
        const pid_t pid = start({"set", db, "Device.", "Name", "x", "--wait", "30"}, "/dev/null", out, err);
        int status = 0;
        pid_t ended = 0;
        // Asks up to 100 times at intervals of 100 ms, about 10 seconds in all, instead of
        // blocking in waitpid(), which would hang the test along with a stuck writer.
        for (int tenths = 0; tenths < 100 && (ended = waitpid(pid, &status, WNOHANG)) == 0; ++tenths)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (ended == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the writer still waits after 10 s";
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
        EXPECT_EQ(qt::readFile(err), "qelvo: " + lock + ": not a regular file\n");
        EXPECT_EQ(qt::readFile(db), kSmall);
        // Frees the path for the next kind of file.
        if (remove(lock.c_str()) != 0) rmdir(lock.c_str());
    }
}

// set --create through a dangling link creates the link's target, as the
// store and qelvo::update do; the link stays a link.
TEST_F(Cli, SetCreateThroughADanglingLinkCreatesItsTarget) {
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
    const std::string link = dir.file("dangling");
    // The target is relative and so is resolved from the link's own directory. The directory sub
    // exists, the file in it does not.
    ASSERT_EQ(symlink("sub/new.db", link.c_str()), 0);
    // Without --create a dangling link is treated like any other file that is not there.
    const Outcome refused = qelvo({"set", link, "A", "p", "1"});
    EXPECT_EQ(refused.code, 3);
    EXPECT_EQ(refused.err, "qelvo: " + link + ": cannot open: No such file or directory\n");
    const Outcome created = qelvo({"set", link, "A", "p", "1", "--create"});
    EXPECT_EQ(created.code, 0) << created.err;
    EXPECT_EQ(qt::readFile(dir.file("sub/new.db")), "Object_0=A\np_0=1\n");
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // The lock file lies beside the target and not beside the link, so writers that come through
    // the link and writers that use the real path contend for the same lock.
    EXPECT_EQ(access(dir.file("sub/new.db.lock").c_str(), F_OK), 0);
}

TEST_F(Cli, BatchAppliesEveryLineOrNothing) {
    struct Case {
        const char *what;
        std::string script;
        int code;
        // With a nonzero code this text starts with the line number, and "{d}" in it is filled in
        // as in the scripts.
        std::string result;  // the stored file, or the error after "qelvo: standard input:"
    };
    const std::string other = dir.file("other.db");
    // In the first case indexes are given anew at the store: once "Device.Users." is deleted, the
    // created object takes 3 and the merged one 4. Comments count as lines, so the failing line
    // after "# two" is number 3. The cases with stray options show that help or version inside a
    // script is an error of that line and does not end the batch as a success.
    const Case cases[] = {
        {"sets, a delete and a merge in one store",
         "set Device. Name router\n"
         "set Device.X. a 1 --create\n"
         "del Device.WiFi.SSID.1. SSID\n"
         "del Device.Users.\n"
         "merge " +
             other + "\n",
         0,
         "Object_0=Device.\nName_0=router\nObject_1=Device.WiFi.SSID.1.\nEnable_1=true\n"
         "Object_2=Device.WiFi.SSID.2.\nSSID_2=office\nChannel_2=6\nObject_3=Device.X.\na_3=1\n"
         "Object_4=Device.NAT.\nEnable_4=false\n"},
        {"quoting, escapes, blanks and comments",
         "# a comment\n"
         "\n"
         "   \t \n"
         "set Device. Name 'two words'   # and a comment after\n"
         "set Device. \"a b\" \"say \\\"hi\\\" \\\\ \\$x\"\n"
         "set Device. c it\\'s\n"
         "set Device. d ''\n"
         "set Device. e '#not a comment'\n"
         "set Device. f -- -5\n",
         0,
         "Object_0=Device.\nName_0=two words\na b_0=say \"hi\" \\ $x\nc_0=it's\nd_0=\ne_0=#not a comment\nf_0=-5\n"
         "Object_1=Device.WiFi.SSID.1.\nSSID_1=home\nEnable_1=true\nObject_2=Device.WiFi.SSID.2.\nSSID_2=guest\n"
         "Object_3=Device.Users.\n"},
        {"an empty script stores the file as it is", "", 0, kSmall},
        // The first line that fails names its line and leaves the file.
        {"a missing object on the third line", "set Device. Name a\n# two\nset Device.X. a 1\nset Device. Name b\n", 1,
         "3: {d}/small.db: no object named 'Device.X.' (--create appends it)\n"},
        {"a text the file cannot carry", "set Device. Name a\nset Device. a=b 1\n", 2,
         "2: set: parameter name 'a=b' contains '=', which the file cannot carry (see 'qelvo set --help')\n"},
        {"a command that does not write", "get Device. Name\n", 2,
         "1: 'get' is not one of the commands of a batch: set, del, merge\n"},
        {"missing arguments", "del\n", 2, "1: del: missing arguments (see 'qelvo del --help')\n"},
        // The tool's own options belong to no line.
        {"a stray --help", "set Device. Name a\nset Device. Name b --help\n", 2,
         "2: set: unknown option '--help' (see 'qelvo set --help')\n"},
        {"a stray -V", "del Device.Users. -V\n", 2, "1: del: unknown option '-V' (see 'qelvo del --help')\n"},
        {"a stray -v", "set -v Device. Name b\n", 2, "1: set: unknown option '-v' (see 'qelvo set --help')\n"},
        {"an option for a command", "--help\n", 2,
         "1: '--help' is not one of the commands of a batch: set, del, merge\n"},
        {"an unclosed quote", "set Device. Name 'a\n", 2, "1: the line has a ' without its end\n"},
        {"an unclosed double quote", "set Device. Name \"a\n", 2, "1: the line has a \" without its end\n"},
        {"a trailing backslash", "set Device. Name a\\\n", 2, "1: the line ends in a backslash\n"},
        {"a source that cannot be loaded", "merge {d}/bad.db\n", 3,
         "1: {d}/bad.db:3: the library stops loading at this line: q_1=2\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeFixtures();
        const std::string db = dir.file("small.db");
        // No SCRIPT is given, so the lines come from standard input and the errors name it so.
        const Outcome run = qelvo({"batch", db}, fill(c.script));
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.out, "");
        if (c.code == 0) {
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(qt::readFile(db), c.result);
            continue;
        }
        EXPECT_EQ(run.err, "qelvo: standard input:" + fill(c.result));
        // The lines before the failing one were applied to the list in memory; none of their
        // changes may reach the file.
        EXPECT_EQ(qt::readFile(db), kSmall);
    }
    // A script from a file is named by its path.
    qt::writeFile(dir.file("script"), "set Device. Name a\nset Nope. a 1\n");
    // The message names two files: first the script with the line at fault, then the database in
    // which the object was not found.
    const Outcome named = qelvo({"batch", dir.file("small.db"), dir.file("script")});
    EXPECT_EQ(named.err, "qelvo: " + dir.file("script") + ":2: " + dir.file("small.db") +
                             ": no object named 'Nope.' (--create appends it)\n");
    EXPECT_EQ(named.code, 1);
}

// A line takes the object that the line before it found under the same name,
// but not after a line that removed it or, in a merge, renamed an object
// before it to that name.
TEST_F(Cli, BatchLinesAfterADeleteOrAMergeSearchAgain) {
    const struct {
        const char *what, *file, *script, *result;
    } cases[] = {
        {"a delete", "Object_0=A.\np_0=1\n", "set A. q 1\ndel A.\nset A. r 2 --create\n", "Object_0=A.\nr_0=2\n"},
        {"a merge", "Object_0=AB\np_0=1\nObject_1=AB.\nq_1=2\n", "set AB. r 1\nmerge {d}/z.db\nset AB. r 2\n",
         "Object_0=AB.\np_0=1\nr_0=2\nObject_1=AB.\nq_1=2\nr_1=1\nObject_2=Z.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string db = dir.file("memo.db");
        qt::writeFile(db, c.file);
        qt::writeFile(dir.file("z.db"), "Object_0=Z.\n");
        const Outcome run = qelvo({"batch", db}, fill(c.script));
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(qt::readFile(db), c.result);
    }
}

// ---- JSON ------------------------------------------------------------------------

// A JSON text as the export carries it: hexadecimal bytes when given, else
// the string's own UTF-8.
std::string textOf(const nlohmann::json &object, const std::string &key) {
    if (!object.contains(key + "Hex")) return object.at(key).get<std::string>();
    const std::string hex = object.at(key + "Hex").get<std::string>();
    std::string bytes;
    // Two digits make one byte: "41ff" gives 'A' and 0xff.
    for (size_t at = 0; at + 1 < hex.size(); at += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
    return bytes;
}

TEST_F(Cli, JsonExportParsesAndImportGivesBackTheSameBytes) {
    // bytes is compared after decoding; utf8 tells whether the export may carry the text without a
    // hexadecimal key.
    struct Text {
        std::string bytes;
        bool utf8;  // carried by the string alone
    };
    // The texts of kOdd in file order, objects each followed by their parameters' names and values.
    const std::vector<std::vector<Text>> expected = {
        {{"q\"uote\\back\\slash", true},
         {"tab\there", true},
         {"a\tb\"c\\d", true},
         {"utf8", true},
         {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true}},
        {{"", true}, {"empty", true}, {"", true}, {"eq", true}, {"a=b==c", true}},
        {{"raw\xff\xc3 bytes", false},
         {"bad", true},
         {"\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80", false},
         {"ctl\x01", true},
         {"\x7f\r\x1b", true},
         {"under_score_x", true},
         {"1", true}},
    };
    const Outcome exported = qelvo({"export", dir.file("odd.db"), "--json"});
    ASSERT_EQ(exported.code, 0) << exported.err;
    // Works whether char is signed or not: a byte of 0x80 or more is negative in the one case and
    // fails the lower bound, and in the other it fails the upper.
    EXPECT_TRUE(std::all_of(exported.out.begin(), exported.out.end(), [](char c) {
        return c == '\n' || (c >= 0x20 && c < 0x7f);
    })) << "only printable ASCII and newlines";

    const nlohmann::json doc = nlohmann::json::parse(exported.out);
    const nlohmann::json &objects = doc.at("objects");
    ASSERT_EQ(objects.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("object " + std::to_string(i));
        // Puts an object's texts in the flat order of the expected table, its name and then a name
        // and a value for each parameter. The first object, with two parameters, gives 5 texts.
        std::vector<std::pair<std::string, bool>> got = {{textOf(objects[i], "name"), !objects[i].contains("nameHex")}};
        for (const nlohmann::json &param : objects[i].at("parameters")) {
            got.push_back({textOf(param, "name"), !param.contains("nameHex")});
            got.push_back({textOf(param, "value"), !param.contains("valueHex")});
        }
        // The loop below indexes both lists alike, so they must have the same length.
        ASSERT_EQ(got.size(), expected[i].size());
        for (size_t t = 0; t < got.size(); ++t) {
            EXPECT_EQ(got[t].first, expected[i][t].bytes) << "text " << t;
            EXPECT_EQ(got[t].second, expected[i][t].utf8) << "text " << t;
        }
    }

    // Back through a file and through standard input.
    qt::writeFile(dir.file("odd.json"), exported.out);
    // The same text is imported from a named file and from standard input, which is "-" on the
    // command line.
    const struct {
        std::vector<std::string> args;
        std::string input;
    } imports[] = {
        {{"import", dir.file("new.db"), dir.file("odd.json")}, ""},
        {{"import", dir.file("new.db"), "-"}, exported.out},
    };
    for (const auto &import : imports) {
        SCOPED_TRACE(joined(import.args));
        // The target is removed first, so the second import cannot pass on what the first one
        // left. import therefore has to start a database that is not there.
        std::remove(dir.file("new.db").c_str());
        const Outcome run = qelvo(import.args, import.input);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // kOdd is written in the form of the store, so the round trip through JSON can be compared
        // byte for byte, bytes that are not UTF-8 included.
        EXPECT_EQ(qt::readFile(dir.file("new.db")), kOdd);
    }
}

// Texts that fill the tool's growing buffers exactly (64, 128, 256 bytes as
// read, quoted, escaped or written in hexadecimal): each must end inside its
// block, which only a memory checker sees (the valgrind and sanitizer stages
// run the tool under one); here they also come back whole.
TEST_F(Cli, TextsFillingTheirBuffersExactlyComeBackWhole) {
    const std::string values[] = {qt::text(63, 'v'), qt::text(64, 'v'), qt::text(127, 'v'), qt::text(32, '"'),
                                  qt::text(64, '\xff')};
    std::string db;
    int index = 0;
    for (const size_t length : {63, 64, 65, 127, 128, 255}) {
        const std::string at = std::to_string(index++);
        db += "Object_" + at + "=" + qt::text(length, 'n') + "\n";
        for (size_t v = 0; v < std::size(values); ++v)
            db += "p" + std::to_string(v) + "_" + at + "=" + values[v] + "\n";
    }
    qt::writeFile(dir.file("full.db"), db);
    const Outcome json = qelvo({"export", dir.file("full.db"), "--json"});
    ASSERT_EQ(json.code, 0) << json.err;
    const Outcome imported = qelvo({"import", dir.file("copy.db"), "-"}, json.out);
    EXPECT_EQ(imported.code, 0) << imported.err;
    EXPECT_EQ(qt::readFile(dir.file("copy.db")), db);
    EXPECT_EQ(qelvo({"export", dir.file("full.db")}).out, db);
    for (size_t v = 0; v < std::size(values); ++v) {
        const Outcome got = qelvo({"get", dir.file("full.db"), qt::text(64, 'n'), "p" + std::to_string(v)});
        EXPECT_EQ(got.out, values[v] + "\n") << got.err;
    }
    const Outcome missing = qelvo({"get", dir.file("full.db"), qt::text(62, 'm'), "p0"});
    EXPECT_EQ(missing.err, "qelvo: " + dir.file("full.db") + ": no parameter 'p0' in an object whose name contains '" +
                               qt::text(62, 'm') + "'\n");
    EXPECT_EQ(missing.code, 1);
}

TEST_F(Cli, SampleDatabaseSurvivesAJsonRoundTrip) {
    const std::string sample = QELVO_CLI_EXAMPLE_DB;
    const Outcome checked = qelvo({"check", sample});
    ASSERT_EQ(checked.code, 0) << checked.err;
    const Outcome lines = qelvo({"export", sample});
    const Outcome json = qelvo({"export", sample, "--json"});
    ASSERT_EQ(json.code, 0) << json.err;
    const nlohmann::json doc = nlohmann::json::parse(json.out);
    // Each line of the plain export is an object or a parameter, so the parameters are the lines
    // less the objects: for small.db that would be 8 - 4 = 4. The counts of check are thus
    // compared with two other commands.
    EXPECT_EQ(checked.out, sample + ": ok, " + std::to_string(doc.at("objects").size()) + " objects, " +
                               std::to_string(std::count(lines.out.begin(), lines.out.end(), '\n') -
                                              static_cast<long>(doc.at("objects").size())) +
                               " parameters\n");
    const Outcome imported = qelvo({"import", dir.file("copy.db"), "-"}, json.out);
    ASSERT_EQ(imported.code, 0) << imported.err;
    // Compared with the plain export and not with the sample itself, whose lines need not be in
    // the form that the store writes.
    EXPECT_EQ(qt::readFile(dir.file("copy.db")), lines.out);
}

TEST_F(Cli, ImportStoresOnlyWhatFitsTheFile) {
    struct Case {
        const char *what;
        std::string json;
        int code;
        std::string result;  // the stored file, or the beginning of the error after "qelvo: <json>"
    };
    const std::string longValue =
        "{\"objects\": [{\"name\": \"A\", \"parameters\": [{\"name\": \"p\", \"value\": \"" + kLong128 + "\"}]}]}";
    const Case cases[] = {
        {"parameters left out", R"({"objects": [{"name": "A"}, {"name": ""}]})", 0, "Object_0=A\nObject_1=\n"},
        {"no objects", R"({"objects": []})", 0, ""},
        {"a repeated name keeps the last value",
         R"({"objects": [{"name": "A", "parameters": [{"name": "p", "value": "1"}, {"name": "q", "value": ""},
            {"name": "p", "value": "2"}]}]})",
         0, "Object_0=A\np_0=2\nq_0=\n"},
        {"a repeated name's shorter value keeps nothing of the longer one",
         R"({"objects": [{"name": "A", "parameters": [{"name": "p", "value": "long"}, {"name": "p", "value": "ab"}]}]})",
         0, "Object_0=A\np_0=ab\n"},
        {"hexadecimal wins", R"({"objects": [{"name": "shown", "nameHex": "41ff", "parameters": [
            {"nameHex": "70", "value": "x", "valueHex": "C3A9"}]}]})",
         0, "Object_0=A\xff\np_0=\xc3\xa9\n"},
        {"escapes", R"({"objects": [{"name": "\u00e9\ud83d\ude00\"\\\/\t"}]})", 0,
         "Object_0=\xc3\xa9\xf0\x9f\x98\x80\"\\/\t\n"},
        {"malformed", "{\"objects\": [\n  {\"name\": \"A\",}\n]}", 3, ":2: "},
        {"not UTF-8", "{\"objects\": [{\"name\": \"\xff\"}]}", 3, ":1: "},
        {"lone surrogate", R"({"objects": [{"name": "\udc80"}]})", 3, ":1: "},
        {"not an object", "[]", 3, ": expected an object holding \"objects\"\n"},
        {"objects not an array", R"({"objects": {}})", 3, ": objects: expected an array\n"},
        {"no objects key", R"({})", 3, ": objects: expected an array\n"},
        {"unknown top key", R"({"objects": [], "extra": 1})", 3, ": extra: unknown key\n"},
        {"misspelt key", R"({"objects": [{"name": "A", "parameter": []}]})", 3,
         ": objects[0].parameter: unknown key\n"},
        {"object not an object", R"({"objects": ["A"]})", 3, ": objects[0]: expected an object\n"},
        {"missing name", R"({"objects": [{"parameters": []}]})", 3, ": objects[0]: missing \"name\"\n"},
        {"name not a string", R"({"objects": [{"name": 5}]})", 3, ": objects[0].name: expected a string\n"},
        {"parameters not an array", R"({"objects": [{"name": "A", "parameters": {}}]})", 3,
         ": objects[0].parameters: expected an array\n"},
        {"missing value", R"({"objects": [{"name": "A", "parameters": [{"name": "p"}]}]})", 3,
         ": objects[0].parameters[0]: missing \"value\"\n"},
        {"value too long", longValue, 3, ": objects[0].parameters[0].value: is longer than 127 bytes\n"},
        {"odd hexadecimal", R"({"objects": [{"nameHex": "414"}]})", 3,
         ": objects[0].nameHex: odd number of hexadecimal digits\n"},
        {"not hexadecimal", R"({"objects": [{"nameHex": "zz"}]})", 3,
         ": objects[0].nameHex: expected a string of hexadecimal digits\n"},
        {"NUL byte", R"({"objects": [{"name": "a\u0000b"}]})", 3, ": objects[0].name: contains a NUL byte\n"},
        {"parameter named Object", R"({"objects": [{"name": "A", "parameters": [{"name": "Object", "value": "1"}]}]})",
         3, ": objects[0].parameters[0].name: is 'Object', which the file cannot carry\n"},
        {"newline in a value", R"({"objects": [{"name": "A", "parameters": [{"name": "p", "value": "a\nb"}]}]})", 3,
         ": objects[0].parameters[0].value: contains a newline, which the file cannot carry\n"},
        // Numbers are checked, never converted: none beyond the double range ends the tool.
        {"a number beyond the double range", R"({"objects":[],"n":1e400})", 3, ": n: unknown key\n"},
        {"a huge number as a name", R"({"objects": [{"name": -1E+99999}]})", 3,
         ": objects[0].name: expected a string\n"},
        {"a huge integer as an object", R"({"objects": [123456789012345678901234567890]})", 3,
         ": objects[0]: expected an object\n"},
        {"a huge number as a value", R"({"objects": [{"name": "A", "parameters": [{"name": "p", "value": 1e-400}]}]})",
         3, ": objects[0].parameters[0].value: expected a string\n"},
        // A key given twice would drop one of its values.
        {"objects twice", R"({"objects": [], "objects": [{"name": "A"}]})", 3, ": objects: repeated key\n"},
        {"parameters twice",
         R"({"objects": [{"name": "A", "parameters": [], "parameters": [{"name": "p", "value": "1"}]}]})", 3,
         ": objects[0].parameters: repeated key\n"},
        {"name twice", R"({"objects": [{"name": "A", "name": "B"}]})", 3, ": objects[0].name: repeated key\n"},
        {"value twice", R"({"objects": [{"name": "A", "parameters": [{"name": "p", "value": "1", "value": "2"}]}]})", 3,
         ": objects[0].parameters[0].value: repeated key\n"},
        {"a key repeated through an escape", R"({"objects": [], "obj\u0065cts": []})", 3, ": objects: repeated key\n"},
        // Faults of the text itself name its line.
        {"a comma before a closing bracket", "{\"objects\": [{\"name\": \"A\"},\n]}", 3, ":1: "},
        {"no comma between values", R"({"objects": [{"name": "A"} {"name": "B"}]})", 3, ":1: "},
        {"two commas", R"({"objects": [{"name": "A"},, {"name": "B"}]})", 3, ":1: "},
        {"no colon", R"({"objects" []})", 3, ":1: "},
        {"a key without its value", "{\n\"objects\"}", 3, ":2: "},
        {"a colon in an array", R"({"objects": ["a": 1]})", 3, ":1: "},
        {"a leading zero", R"({"objects": [], "n": 01})", 3, ":1: "},
        {"a minus alone", R"({"objects": [], "n": -})", 3, ":1: "},
        {"a fraction without digits", R"({"objects": [], "n": 1.})", 3, ":1: "},
        {"an exponent without digits", R"({"objects": [], "n": 1e+})", 3, ":1: "},
        {"a plus sign", R"({"objects": [], "n": +1})", 3, ":1: "},
        {"NaN", R"({"objects": [], "n": NaN})", 3, ":1: "},
        {"a misspelt literal", R"({"objects": [], "n": tru})", 3, ":1: "},
        {"single quotes", R"({'objects': []})", 3, ":1: "},
        {"an unknown escape", R"({"objects": [{"name": "\x41"}]})", 3, ":1: "},
        {"a short \\u escape", R"({"objects": [{"name": "\u41"}]})", 3, ":1: "},
        {"a raw control character", "{\"objects\": [{\"name\": \"a\tb\"}]}", 3, ":1: "},
        {"an unterminated string", "{\"objects\": [{\"name\": \"A}]}\n", 3, ":1: "},
        {"an unclosed array", "{\"objects\": [\n", 3, ":"},
        {"mismatched brackets", R"({"objects": [}])", 3, ":1: "},
        {"text after the value", "{\"objects\": []}\nx", 3, ":2: "},
        {"two values", R"({"objects": []} {})", 3, ":1: "},
        {"a NUL byte after the value", std::string("{\"objects\": []}\0", 16), 3, ":1: "},
        {"no value", "", 3, ":1: "},
        {"blanks alone", " \n ", 3, ":2: "},
        {"nesting deeper than the shape needs", "[\n" + std::string(100000, '[') + std::string(100000, ']') + "]", 3,
         ":2: nested deeper than 64 levels\n"},
    };
    const std::string json = dir.file("in.json"), target = dir.file("small.db");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeFixtures();
        qt::writeFile(json, c.json);
        const Outcome run = qelvo({"import", target, json});
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.code, c.code);
        if (c.code == 0) {
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(qt::readFile(target), c.result);
            continue;
        }
        EXPECT_EQ(run.err.rfind("qelvo: " + json + c.result, 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(qt::readFile(target), kSmall);
    }
    const Outcome missing = qelvo({"import", target, dir.file("missing.json")});
    EXPECT_EQ(missing.err, "qelvo: " + dir.file("missing.json") + ": cannot open: No such file or directory\n");
    EXPECT_EQ(missing.code, 3);
    EXPECT_EQ(qt::readFile(target), kSmall);
}

// ---- diff ------------------------------------------------------------------------

// Every kind of difference, and a name that repeats in both files in another
// order: the k-th object of a name meets the k-th of that name.
const char kDiffA[] =
    "Object_0=Device.\n"
    "Name_0=box\n"
    "Object_1=Device.WiFi.SSID.\n"
    "SSID_1=home\n"
    "Enable_1=true\n"
    "Object_2=Device.WiFi.SSID.\n"
    "SSID_2=guest\n"
    "Object_3=Device.Gone.\n"
    "X_3=1\n"
    "Object_4=Device.Users.\n";
// Object 0 here pairs with object 1 of A, and object 3 with A's object 2; object 4 is a third of
// that name with no partner in A, so it counts as added. "Device." has moved from first to second
// place, and Name stands behind Mode: neither change of order is a difference.
const char kDiffB[] =
    "Object_0=Device.WiFi.SSID.\n"
    "SSID_0=home\n"
    "Enable_0=false\n"
    "Object_1=Device.\n"
    "Mode_1=\n"
    "Name_1=box\n"
    "Object_2=Device.Users.\n"
    "Object_3=Device.WiFi.SSID.\n"
    "SSID_3=guest\n"
    "Object_4=Device.WiFi.SSID.\n"
    "SSID_4=third\n"
    "Object_5=Device.New.\n"
    "Y_5=a\tb\n";

TEST_F(Cli, DiffPrintsEachDifferenceOfTheLoadedLists) {
    qt::writeFile(dir.file("a.db"), kDiffA);
    qt::writeFile(dir.file("b.db"), kDiffB);
    // The same list as messy.db, in the lines the store writes.
    qt::writeFile(dir.file("clean.db"), "Object_0=A\np_0=2\nObject_1=B\nq_1=\n");
    const std::string cannotLoadBad = "qelvo: {d}/bad.db:3: the library stops loading at this line: q_1=2\n";
    // The differences come in the order of the first file, followed by the objects that only the
    // second one has. Swapping the files therefore changes the order of the lines as well as their
    // signs. messy.db equals its clean form because the loaded lists are compared, not the lines.
    const ReadCase cases[] = {
        {{"diff", "{d}/small.db", "{d}/small.db"}, "", "", 0},
        {{"diff", "{d}/messy.db", "{d}/clean.db"}, "", "", 0},
        {{"diff", "{d}/empty.db", "{d}/empty.db", "--json"}, "[]\n", "", 0},
        {{"diff", "{d}/a.db", "{d}/b.db"},
         "+ 'Device.' 'Mode'=''\n"
         "~ 'Device.WiFi.SSID.' 'Enable': 'true' -> 'false'\n"
         "- 'Device.Gone.'\n"
         "- 'Device.Gone.' 'X'='1'\n"
         "+ 'Device.WiFi.SSID.'\n"
         "+ 'Device.WiFi.SSID.' 'SSID'='third'\n"
         "+ 'Device.New.'\n"
         "+ 'Device.New.' 'Y'=$'a\\tb'\n",
         "",
         1},
        {{"diff", "{d}/b.db", "{d}/a.db"},
         "~ 'Device.WiFi.SSID.' 'Enable': 'false' -> 'true'\n"
         "- 'Device.' 'Mode'=''\n"
         "- 'Device.WiFi.SSID.'\n"
         "- 'Device.WiFi.SSID.' 'SSID'='third'\n"
         "- 'Device.New.'\n"
         "- 'Device.New.' 'Y'=$'a\\tb'\n"
         "+ 'Device.Gone.'\n"
         "+ 'Device.Gone.' 'X'='1'\n",
         "",
         1},
        {{"diff", "{d}/empty.db", "{d}/other.db"},
         "+ 'Device.WiFi.SSID.2'\n"
         "+ 'Device.WiFi.SSID.2' 'SSID'='office'\n"
         "+ 'Device.WiFi.SSID.2' 'Channel'='6'\n"
         "+ 'Device.NAT.'\n"
         "+ 'Device.NAT.' 'Enable'='false'\n",
         "",
         1},
        // Either file unloadable: the message other commands give, nothing printed.
        {{"diff", "{d}/bad.db", "{d}/small.db"}, "", cannotLoadBad, 3},
        {{"diff", "{d}/small.db", "{d}/bad.db", "--json"}, "", cannotLoadBad, 3},
        {{"diff", "{d}/small.db", "{d}/missing.db"},
         "",
         "qelvo: {d}/missing.db: cannot open: No such file or directory\n",
         3},
        {{"diff", "{d}/small.db"}, "", "qelvo: diff: missing arguments (see 'qelvo diff --help')\n", 2},
        {{"diff", "{d}/small.db", "{d}/small.db", "--wait", "1"},
         "",
         "qelvo: diff: unknown option '--wait' (see 'qelvo diff --help')\n",
         2},
    };
    expectOutcomes(cases);
}

// Every line reads back, as a shell reads it, as exactly the texts it was
// printed from: no two differences can print the same line.
TEST_F(Cli, DiffLinesReadBackAsExactlyTheirTexts) {
    // The first two entries belong together: printed without escaping, the odd object name of the
    // second would look like the object, parameter and value of the first.
    const struct {
        std::string object, param, value;  // no parameter when param is empty
    } cases[] = {
        {"A", "p", "v"},
        {"A' 'p'='v", "", ""},  // would print as the line above without escaping
        {"it's", "don't", "'"},
        {"back\\slash\\", "b\\", "\\'\\"},
        {"a = b", "x y", "=v=w= "},
        {"\xc3\xa9t\xc3\xa9 \xff", "\xe2\x82\xac", "\xf0\x9f\x98\x80\xfe"},
        {"tab\there'", "c\x01", "\x7f'\t\\x41"},
        {"$(touch pwned) `touch pwned`", "\"q\"", "$HOME ${x} !!"},
    };
    std::string db;
    std::vector<std::vector<std::string>> expected;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string index = std::to_string(i);
        db += "Object_" + index + "=" + cases[i].object + "\n";
        // The comparison is with an empty file, so each object is reported as removed, with "-" as
        // the first word.
        expected.push_back({"-", cases[i].object});
        if (cases[i].param.empty()) continue;
        db += cases[i].param + "_" + index + "=" + cases[i].value + "\n";
        // The line '- 'A' 'p'='v'' reads as three words, since a shell joins quoted parts that
        // touch: "-", "A" and "p=v".
        expected.push_back({"-", cases[i].object, cases[i].param + "=" + cases[i].value});
    }
    qt::writeFile(dir.file("quoted.db"), db);
    const Outcome run = qelvo({"diff", dir.file("quoted.db"), dir.file("empty.db")});
    ASSERT_EQ(run.code, 1) << run.err;
    // Each line's words, each ended by a NUL, and a newline after the line.
    qt::writeFile(dir.file("lines"), run.out);
    const std::string words = dir.file("words");
    // bash is needed because a text with control characters is printed as $'...', which a plain sh
    // need not know. IFS= and -r hand each line over with its blanks and backslashes intact, eval
    // then reads it as a shell would, and "--" keeps the leading "-" from being taken for an
    // option of set.
    const std::string read = "cd '" + dir.path() +
                             "' && bash -c 'while IFS= read -r line; do eval \"set -- $line\"; "
                             "printf \"%s\\0\" \"$@\"; echo; done' <lines >words";
    ASSERT_EQ(std::system(read.c_str()), 0);
    // Starts with one empty line of words, and each newline opens another, so one remains too many
    // at the end and is dropped before the comparison.
    std::vector<std::vector<std::string>> got(1);
    const std::string text = qt::readFile(words);
    for (size_t at = 0; at < text.size();) {
        // Looked at only where a word would begin. A newline cannot belong to a text, because the
        // file cannot carry one.
        if (text[at] == '\n') {
            got.emplace_back();
            ++at;
            continue;
        }
        // The NUL marks the end of a word, so blanks within a text stay part of it, and an empty
        // word would still be counted.
        const size_t end = text.find('\0', at);
        ASSERT_NE(end, std::string::npos);
        got.back().push_back(text.substr(at, end - at));
        at = end + 1;
    }
    got.pop_back();
    EXPECT_EQ(got, expected) << run.out;
    // The last case holds two commands that would create this file in the directory where bash
    // read the lines. Its absence shows that the quoting kept them as text.
    EXPECT_NE(access(dir.file("pwned").c_str(), F_OK), 0);
}

// True when every byte of text is printable ASCII (or a newline) or part of
// a valid UTF-8 sequence of a character that is neither a control nor a mark
// that reorders text.
bool terminalSafe(const std::string &text) {
    for (size_t at = 0; at < text.size();) {
        const auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
        const unsigned lead = byte(at);
        if (lead == '\n' || (lead >= 0x20 && lead < 0x7f)) {
            ++at;
            continue;
        }
        const size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                              : lead >= 0xe0 && lead <= 0xef ? 3
                              : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                             : 0;
        if (length == 0 || at + length > text.size()) return false;
        uint32_t point = lead & (0x7f >> length);
        for (size_t i = 1; i < length; ++i) {
            if ((byte(at + i) & 0xc0) != 0x80) return false;
            point = point << 6 | (byte(at + i) & 0x3f);
        }
        const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < least[length] || point > 0x10ffff || (point >= 0xd800 && point < 0xe000)) return false;
        if (point < 0xa0 || point == 0x200e || point == 0x200f || (point >= 0x202a && point <= 0x202e) ||
            (point >= 0x2066 && point <= 0x2069))
            return false;
        at += length;
    }
    return true;
}

// Every quoted text, in a message or a diff line: what a terminal could take
// for a control, bytes that are not UTF-8 and the marks that reorder text
// are escapes inside $'...'; printable UTF-8 stays as it is; the shell reads
// each form back as exactly the text.
TEST_F(Cli, QuotedTextsHoldNothingATerminalCouldMisread) {
    const struct {
        std::string text, printed;
    } cases[] = {
        {"Device.Name", "'Device.Name'"},
        {"a\x7f"
         "b",
         "$'a\\x7fb'"},                        // DEL
        {"a\x1b[31mred", "$'a\\x1b[31mred'"},  // C0
        {"csi\xc2\x9b"
         "31m",
         "$'csi\\xc2\\x9b31m'"},                                     // C1: U+009B
        {"\xc2\x85nel\xc2\x9f", "$'\\xc2\\x85nel\\xc2\\x9f'"},       // C1: U+0085, U+009F
        {"raw\xff\xfe", "$'raw\\xff\\xfe'"},                         // not UTF-8
        {"cut\xe2\x82", "$'cut\\xe2\\x82'"},                         // a sequence cut short
        {"long\xc0\xaf", "$'long\\xc0\\xaf'"},                       // an overlong form
        {"half\xed\xa0\x80", "$'half\\xed\\xa0\\x80'"},              // a surrogate
        {"txt\xe2\x80\xaegpj.exe", "$'txt\\xe2\\x80\\xaegpj.exe'"},  // U+202E
        {"\xe2\x80\xaa\xe2\x80\xac\xe2\x80\xad", "$'\\xe2\\x80\\xaa\\xe2\\x80\\xac\\xe2\\x80\\xad'"},
        {"i\xe2\x81\xa6"
         "so\xe2\x81\xa9",
         "$'i\\xe2\\x81\\xa6so\\xe2\\x81\\xa9'"},  // U+2066, U+2069
        {"lrm\xe2\x80\x8erlm\xe2\x80\x8f", "$'lrm\\xe2\\x80\\x8erlm\\xe2\\x80\\x8f'"},
        {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0",
         "'\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0'"},
        {"\xc3\xa9\xc2\x9b\xe2\x80\xae'\\", "$'\xc3\xa9\\xc2\\x9b\\xe2\\x80\\xae\\'\\\\'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.printed);
        qt::writeFile(dir.file("q.db"), "Object_0=" + c.text + "\n");
        const Outcome message = qelvo({"get", dir.file("q.db"), c.text, "p"});
        EXPECT_EQ(message.code, 1);
        EXPECT_EQ(message.err, "qelvo: " + dir.file("q.db") + ": no parameter 'p' in an object whose name contains " +
                                   c.printed + "\n");
        const Outcome diff = qelvo({"diff", dir.file("q.db"), dir.file("empty.db")});
        EXPECT_EQ(diff.code, 1);
        EXPECT_EQ(diff.out, "- " + c.printed + "\n");
        EXPECT_TRUE(terminalSafe(message.err)) << message.err;
        EXPECT_TRUE(terminalSafe(diff.out)) << diff.out;
        qt::writeFile(dir.file("read.sh"), "printf %s " + c.printed + " >'" + dir.file("read") + "'\n");
        ASSERT_EQ(std::system(("bash '" + dir.file("read.sh") + "'").c_str()), 0);
        EXPECT_EQ(qt::readFile(dir.file("read")), c.text);
    }
}

TEST_F(Cli, DiffJsonParsesAsTheSameDifferences) {
    qt::writeFile(dir.file("a.db"), kDiffA);
    qt::writeFile(dir.file("b.db"), kDiffB);
    const Outcome run = qelvo({"diff", dir.file("a.db"), dir.file("b.db"), "--json"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "");
    // The differences and their order are those of the printed lines. Comparing parsed values
    // ignores layout and the order of keys within an object, but not the order of the array.
    const nlohmann::json expected = nlohmann::json::parse(R"([
        {"change": "added", "object": "Device.", "parameter": "Mode", "value": ""},
        {"change": "changed", "object": "Device.WiFi.SSID.", "parameter": "Enable", "old": "true", "new": "false"},
        {"change": "removed", "object": "Device.Gone."},
        {"change": "removed", "object": "Device.Gone.", "parameter": "X", "value": "1"},
        {"change": "added", "object": "Device.WiFi.SSID."},
        {"change": "added", "object": "Device.WiFi.SSID.", "parameter": "SSID", "value": "third"},
        {"change": "added", "object": "Device.New."},
        {"change": "added", "object": "Device.New.", "parameter": "Y", "value": "a\tb"}
    ])");
    EXPECT_EQ(nlohmann::json::parse(run.out), expected);

    // Bytes that are not UTF-8 come as export carries them, hexadecimal beside.
    const Outcome odd = qelvo({"diff", dir.file("one.db"), dir.file("empty.db"), "--json"});
    EXPECT_EQ(odd.code, 1);
    const nlohmann::json removed = nlohmann::json::parse(odd.out);
    ASSERT_EQ(removed.size(), 2u);
    // Equality with the whole object shows that a removed object has no "parameter" or "value"
    // key, not even an empty one.
    EXPECT_EQ(removed[0], nlohmann::json::parse(R"({"change": "removed", "object": "A"})"));
    EXPECT_EQ(removed[1].at("parameter"), "v");
    // Read through textOf(), because the last byte of this value survives only in "valueHex".
    EXPECT_EQ(textOf(removed[1], "value"), "a\"b\\c\td\x01\xc3\xa9\xf0\x9f\x98\x80\xff");
}

// ---- watch ------------------------------------------------------------------------

// The lines of file once it holds at least n (or what it holds after 20 s).
std::vector<std::string> linesOnce(const std::string &file, size_t n) {
    std::vector<std::string> lines;
    for (int tries = 0; tries < 2000; ++tries) {
        lines.clear();
        std::istringstream text(qt::readFile(file));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        if (lines.size() >= n) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
}

class CliWatch : public Cli {
protected:
    void SetUp() override {
        Cli::SetUp();
        // Another build of the tool may leave watch out (the device's does).
        if (qelvo({"help", "watch"}).code != 0) GTEST_SKIP() << "this build of the tool has no watch";
        qt::writeFile(in, "");
    }
    // out is emptied first: under an emulator the spawn may return before
    // the tool has opened it, and old lines must not read as its own.
    pid_t watch(const std::vector<std::string> &args) {
        qt::writeFile(out, "");
        return start(fill(args), in, out, err);
    }

    const qt::TempDir streams;
    const std::string in = streams.file("in"), out = streams.file("out"), err = streams.file("err");
};

TEST_F(CliWatch, JsonGivesALinePerSetAndAnErrorForAVersionThatDoesNotLoad) {
    const pid_t pid = watch({"watch", "{d}/small.db", "--json", "--initial", "--count", "4", "--timeout", "60"});
    ASSERT_EQ(linesOnce(out, 1).size(), 1u);  // the initial set: the watch is in place
    const nlohmann::json initial = nlohmann::json::parse(linesOnce(out, 1)[0]).at("changes");
    ASSERT_EQ(initial.size(), 8u);
    EXPECT_EQ(initial[2], nlohmann::json::parse(R"({"change": "added", "object": "Device.WiFi.SSID.1.",
                                                   "occurrence": 1})"));
    ASSERT_EQ(qelvo(fill({"set", "{d}/small.db", "Device.WiFi.SSID.2.", "SSID", "lab"})).code, 0);
    ASSERT_EQ(linesOnce(out, 2).size(), 2u);
    qt::writeFile(dir.file("small.db"), kBad);  // in place, as a shell writes
    ASSERT_EQ(linesOnce(out, 3).size(), 3u);
    ASSERT_EQ(unlink(dir.file("small.db").c_str()), 0);
    EXPECT_EQ(waitFor(pid), 0) << qt::readFile(err);
    const std::vector<std::string> lines = linesOnce(out, 4);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(nlohmann::json::parse(lines[1]), nlohmann::json::parse(R"({"changes": [{"change": "changed",
        "object": "Device.WiFi.SSID.2.", "occurrence": 1, "parameter": "SSID", "old": "guest", "new": "lab"}]})"));
    EXPECT_EQ(nlohmann::json::parse(lines[2]),
              nlohmann::json::parse(R"({"error": ")" + dir.file("small.db") + R"(: cannot be loaded"})"));
    // The removal is compared with the last version that loaded.
    const nlohmann::json removed = nlohmann::json::parse(lines[3]).at("changes");
    ASSERT_EQ(removed.size(), 8u);
    EXPECT_EQ(removed[0], nlohmann::json::parse(R"({"change": "removed", "object": "Device.", "occurrence": 1})"));
    EXPECT_EQ(removed[6].at("value"), "lab");
    EXPECT_EQ(qt::readFile(err), "");
}

TEST_F(CliWatch, LinesEndEachSetWithAnEmptyLine) {
    qt::writeFile(dir.file("a.db"), "Object_0=A\nv_0=1 2\n");
    const pid_t pid = watch({"watch", "{d}/a.db", "--initial", "--count", "2", "--timeout", "60"});
    ASSERT_EQ(linesOnce(out, 3).size(), 3u);
    ASSERT_EQ(qelvo(fill({"set", "{d}/a.db", "A", "w", "x y"})).code, 0);
    EXPECT_EQ(waitFor(pid), 0) << qt::readFile(err);
    EXPECT_EQ(qt::readFile(out), "+ 'A'\n+ 'A' 'v'='1 2'\n\n+ 'A' 'w'='x y'\n\n");
}

TEST_F(CliWatch, EndsOnASignalTheTimeoutOrTheDirectorysRemoval) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        const pid_t pid = watch({"watch", "{d}/small.db", "--initial"});
        ASSERT_GE(linesOnce(out, 1).size(), 1u);
        kill(pid, signal);
        EXPECT_EQ(waitFor(pid), 0) << signal;
    }
    // A reader that goes away: the tool's own status, through a shell.
    const std::string status = streams.file("status");
    const Setting piped{"{ \"$@\"; echo $? > '" + status + "'; } | head -c 5 > /dev/null; exit", {}};
    EXPECT_EQ(waitFor(start({"watch", QELVO_CLI_EXAMPLE_DB, "--initial"}, in, out, err, piped)), 0);
    EXPECT_EQ(qt::readFile(status), "0\n");
    EXPECT_EQ(qt::readFile(err), "");

    EXPECT_EQ(waitFor(watch({"watch", "{d}/small.db", "--timeout", "0"})), 0);
    EXPECT_EQ(qt::readFile(out), "");

    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
    qt::writeFile(dir.file("sub/x.db"), kSmall);
    const pid_t pid = watch({"watch", "{d}/sub/x.db", "--initial", "--timeout", "60"});
    ASSERT_GE(linesOnce(out, 1).size(), 1u);
    ASSERT_EQ(unlink(dir.file("sub/x.db").c_str()), 0);
    ASSERT_EQ(rmdir(dir.file("sub").c_str()), 0);
    EXPECT_EQ(waitFor(pid), 3);
    EXPECT_EQ(qt::readFile(err), fill("qelvo: {d}/sub/x.db: its directory went away\n"));

    const ReadCase refused[] = {
        {{"watch", "{d}/missing/x.db"}, "", "qelvo: {d}/missing/x.db: cannot watch: No such file or directory\n", 3},
        {{"watch", "{d}/small.db", "--count", "x"},
         "",
         "qelvo: watch: --count expects a count from 0 to 4294967295, not 'x' (see 'qelvo watch --help')\n",
         2},
    };
    expectOutcomes(refused);
}

}  // namespace
