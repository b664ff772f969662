// Other local users against every writer: links and files planted in a
// sticky directory that everyone may write, lock files made by those who may
// not write the database, and lock files with the wrong group or mode. Runs
// as root and acts as unprivileged users in forked children (set up with
// setresuid, which works under a user-mode emulator too); the kernel checks
// numbers, so the users need no accounts. What the kernel's own setting for
// such directories says does not matter: the library's rule holds anyway.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qelvo.hpp"
#include "qelvo_test.h"

namespace {

// Three users and two groups: alice and bob may write the cfg group's
// database; mallory shares alice's primary group and nothing else.
constexpr gid_t kCfg = 4401, kShare = 4402, kBobGroup = 4403;
// gid is the primary group and groups the supplementary ones; asUser hands both to the kernel, so
// membership holds by number alone.
struct User {
    const char *name;
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};
// The empty group list matters for root too: setgroups then drops whatever supplementary groups
// the test process was started with.
const User kRoot{"root", 0, 0, {}};
const User kAlice{"alice", 4301, kShare, {kCfg}};
const User kBob{"bob", 4302, kBobGroup, {kCfg}};
const User kMallory{"mallory", 4303, kShare, {}};

// The order is shared: a value indexes kActorNames and is the actor's bit in kReplacers and
// kLockers. kActors must stay last, as it is the count that the loops and the said array use.
enum Actor { kLibStore, kLibLoad, kUpdate, kToolSet, kToolImport, kLuaStore, kLuaUpdate, kActors };
const char *const kActorNames[] = {"library store", "library load", "qelvo::update", "qelvo set",
                                   "qelvo import",  "Lua store",    "Lua update"};
// Those that write the list as a whole rather than change the loaded one.
constexpr unsigned kReplacers = 1u << kLibStore | 1u << kToolImport | 1u << kLuaStore;
// The actors that take DATABASE.lock. The bits are 2, 3, 4 and 6, so the mask is 4 + 8 + 16 + 64 =
// 92; an actor outside it must leave no lock file behind.
constexpr unsigned kLockers = 1u << kUpdate | 1u << kToolSet | 1u << kToolImport | 1u << kLuaUpdate;

// The C++ actors and the tool's set take the object name from here, but kJson, the Lua text and
// the strings the tests search for spell it out again; change them together.
const char kChange[] = "Device.Test.";
// The import's input. Scene puts it in root's directory with mode 0644, so that the unprivileged
// users can read it as well.
const char kJson[] = R"({"objects": [{"name": "Device.Test.", "parameters": [{"name": "p", "value": "1"}]}]})";

// The command's words, or none when the build has no Lua command. The last word has to be script
// text, since act appends its own statements to it.
std::vector<std::string> lua() {
#ifdef QELVO_LUA_COMMAND
    return QELVO_LUA_COMMAND;
#else
    return {};
#endif
}

// The tool's leading words, or none when it is not built; act adds the subcommand and its
// arguments as further words.
std::vector<std::string> tool() {
#ifdef QELVO_TOOL_COMMAND
    return QELVO_TOOL_COMMAND;
#else
    return {};
#endif
}

// Takes the words by value because argv points into their buffers, which must live until execv
// replaces the process. execv does not search PATH, so the first word has to be a path. Status 127
// means the program could not be started, and matches no result the tests expect.
[[noreturn]] void execute(std::vector<std::string> words) {
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// What one actor does in the child, as its user; its exit status is 0 when
// it wrote (or, for the load, read) the database.
[[noreturn]] void act(Actor actor, const std::string &path, const std::string &json) {
    // Edits the parameter if the object is there, else adds the object and edits again, so one
    // function serves both a new list and a loaded one.
    const std::string luaSet =
        "local function set(db) if not db:edit('Device.Test.', 'p', '1') then "
        "db:add('Device.Test.') db:edit('Device.Test.', 'p', '1') end return true end ";
    // The path goes into Lua source between single quotes, so scene names must hold no quote or
    // backslash.
    const std::string luaPath = "'" + path + "'";
    // A failure prints its message and ends with 3, the status the C++ actors use for a refusal,
    // so that one check fits them all.
    const std::string luaEnd = " if not ok then io.write(err) os.exit(3) end";
    switch (actor) {
        case kLibStore:
        case kLibLoad: {
            qt::ObjRoot root;
            const bool loading = actor == kLibLoad;
            if (!loading) {
                ObjNode *obj = qelvo_addObjList(root, kChange, 0, 0, 0, 0);
                // Status 2 marks a list that could not be built, apart from 3 for a store or load
                // that failed.
                if (obj == nullptr || qelvo_addParamList(obj, "p", 0, "1", 0) == nullptr) _exit(2);
            }
            const int32_t result =
                loading ? qelvo_loadLocalDB(root, path.c_str()) : qelvo_storeLocalDB(root, path.c_str());
            // The reports gathered so far live in the child's memory and would be lost with it;
            // printed to stdout, they reach the parent through the output file.
            for (const std::string &text : qt::syslogTexts()) fputs(text.c_str(), stdout);
            fflush(stdout);
            // _exit skips the exit handlers and stream buffers inherited from the test process,
            // which is why stdout is flushed just before.
            _exit(result == 0 ? 0 : 3);
        }
        case kUpdate: {
            // The longest path plus \".lock\" and a terminator: the suffix needs at most 6 of the
            // 8 extra bytes.
            char lockPath[PATH_MAX + 8] = "";
            // Used in place of qelvo::update because its outcome tells at which step the update
            // ended, and for a lock failure also the reason and the lock's owner.
            const auto outcome = qelvo::detail::updateSteps(
                path.c_str(), 0,
                [](qelvo::ObjectList &db) {
                    // The chain stops at the first success: an existing object is edited at once,
                    // a missing one is added and then edited. It gives false if the add or the
                    // second edit fails.
                    return db.edit(kChange, "p", "1") || (db.add(kChange) != nullptr && db.edit(kChange, "p", "1"));
                },
                lockPath);
            // The lock table's test searches for this form, the reason followed by \"(user N)\"; a
            // change here must be made in kUntrusted as well.
            if (outcome.step == qelvo::detail::UpdateOutcome::kLock)
                printf("%s: %s (user %u)\n", lockPath, qelvo::WriterLock::reasonOf(outcome.lockError),
                       static_cast<unsigned>(outcome.lockOwner));
            for (const std::string &text : qt::syslogTexts()) fputs(text.c_str(), stdout);
            fflush(stdout);
            _exit(outcome.step == qelvo::detail::UpdateOutcome::kStored ? 0 : 3);
        }
        case kToolSet: {
            std::vector<std::string> words = tool();
            // The scenes' databases start without Device.Test., hence --create. The wait of 0
            // keeps a refusal within the time limit of the lock test.
            for (const char *word : {"set", path.c_str(), kChange, "p", "1", "--create", "--wait", "0"})
                words.emplace_back(word);
            execute(words);
        }
        case kToolImport: {
            std::vector<std::string> words = tool();
            for (const char *word : {"import", path.c_str(), json.c_str(), "--wait", "0"}) words.emplace_back(word);
            execute(words);
        }
        case kLuaStore: {
            std::vector<std::string> words = lua();
            // Fills a fresh list and stores it without loading the database first, which is why
            // this actor counts among kReplacers.
            words.back() +=
                luaSet + "local db = qelvo.new() set(db) local ok, err = db:store(" + luaPath + ")" + luaEnd;
            execute(words);
        }
        case kLuaUpdate: {
            std::vector<std::string> words = lua();
            // set itself is the callback here: it works on the list it is given, and its true
            // result asks for the store.
            words.back() += luaSet + "local ok, err = qelvo.update(" + luaPath + ", set, 0)" + luaEnd;
            execute(words);
        }
        // Listed instead of a default, so that a compiler that checks switches can point out an
        // actor added to the enum but not handled here.
        case kActors: break;
    }
    _exit(2);
}

// code is the child's exit status, or -1 when the fork failed or the child did not exit by itself,
// as after a signal.
struct Result {
    int code;
    std::string output;
};

// Runs fn in a child as user with that umask, its output in outFile.
Result asUser(const User &user, mode_t mask, const std::string &outFile, const std::function<void()> &fn) {
    // Without this the child would inherit unwritten text in its stream buffers, and its own flush
    // would write that text a second time, into the output file.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Opened while still root, so the user needs no right to the file or its directory. The
        // copies that dup2 makes on 1 and 2 do not carry O_CLOEXEC, so a program started by
        // execute keeps them.
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(125);
        // The umask outlives execv, so the tool and Lua run under the row's mask too.
        umask(mask);
        // The order is needed: once the user id is no longer root's, the process may not change
        // its groups. Setting the real, effective and saved ids leaves no way back to root.
        if (setgroups(user.groups.size(), user.groups.data()) != 0 || setresgid(user.gid, user.gid, user.gid) != 0 ||
            setresuid(user.uid, user.uid, user.uid) != 0)
            _exit(126);
        // Set in the child, so the test process keeps its own log settings; a program started by
        // execute does not inherit them.
        unlibqelvoLogType = 1;
        unlibqelvoLogLevel = 5;
        fn();
        // Reached only when fn returns; act ends the process itself.
        _exit(0);
    }
    int status = 0;
    // The -1 equals neither 0 nor 3, so a crashed child fails the test instead of passing for a
    // refusal.
    if (pid < 0 || qt::waitChild(pid, &status) != pid || !WIFEXITED(status)) return {-1, ""};
    return {WEXITSTATUS(status), qt::readFile(outFile)};
}

// A file's owner, group and mode; kMissing when there is none.
struct Attr {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool operator==(const Attr &) const = default;
};
// An id of -1 belongs to no file, being the value chown reads as \"leave unchanged\", so this
// cannot equal the attributes of a real file.
constexpr Attr kMissing{static_cast<uid_t>(-1), static_cast<gid_t>(-1), 0};
// As a row's lock file: a character device (the null device's numbers).
constexpr Attr kDevice{0, 0, 0};
// Stands for the acting user's id in an expected owner.
constexpr uid_t kActorsUid = 99999;

// lstat describes a link itself, not its target. The mask drops the file type but keeps the
// setuid, setgid and sticky bits beside the permissions; a device therefore has to be told by
// S_ISCHR.
Attr attrOf(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return kMissing;
    return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

// GoogleTest finds this by its name and argument type and uses it in failure messages: {0, 4401,
// 0664} shows as \"0:4401 0664\".
void PrintTo(const Attr &a, std::ostream *out) {
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(a.mode));
    *out << (a == kMissing ? std::string("missing") : std::to_string(a.uid) + ":" + std::to_string(a.gid) + " " + mode);
}

// The names come unsorted and include \".\" and \"..\"; a directory that cannot be opened gives an
// empty list.
std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d)) names.emplace_back(e->d_name);
        closedir(d);
    }
    return names;
}

// One scene, made afresh for each row and actor: "shared" (sticky, everyone
// may write, root's), "cfg" (cfg's group may write, setgid), "private"
// (root's alone) holding victim.db, the file a planted link aims at.
class Scene {
public:
    Scene() {
        // The other users must be able to pass through the top directory to reach the ones below.
        chmod(dir_.path().c_str(), 0755);
        make("shared", 01777, 0, 0);
        make("cfg", 02775, 0, kCfg);
        make("private", 0755, 0, 0);
        put("private/victim.db", "Object_0=Victim.\n", 0, 0, 0644);
        put("private/import.json", kJson, 0, 0, 0644);
    }
    // The mode is set last and by chmod, because mkdir's mode is cut by the umask; the sticky and
    // setgid bits must come out exactly as the row wants.
    void make(const std::string &name, mode_t mode, uid_t uid, gid_t gid) {
        EXPECT_EQ(mkdir(at(name).c_str(), 0700), 0);
        EXPECT_EQ(chown(at(name).c_str(), uid, gid), 0);
        EXPECT_EQ(chmod(at(name).c_str(), mode), 0);
    }
    // Written first and given away afterwards, so the content is in place before the owner and
    // mode that the row describes.
    void put(const std::string &name, const std::string &content, uid_t uid, gid_t gid, mode_t mode) {
        qt::writeFile(at(name), content);
        EXPECT_EQ(chown(at(name).c_str(), uid, gid), 0);
        EXPECT_EQ(chmod(at(name).c_str(), mode), 0);
    }
    // lchown gives away the link itself; chown would follow it and change the target's owner. The
    // group id of -1 leaves the group alone. A relative target is resolved from the link's own
    // directory.
    void link(const std::string &name, const std::string &to, uid_t uid) {
        EXPECT_EQ(symlink(to.c_str(), at(name).c_str()), 0);
        EXPECT_EQ(lchown(at(name).c_str(), uid, static_cast<gid_t>(-1)), 0);
    }
    // l1 points to victim.db, l2 to l1, and so on, so opening l40 follows exactly 40 links before
    // it reaches the file.
    void chain(int links) {
        for (int i = 1; i <= links; ++i)
            link("private/l" + std::to_string(i), i == 1 ? "victim.db" : "l" + std::to_string(i - 1), 0);
    }
    std::string at(const std::string &name) const { return dir_.file(name); }

    // Runs actor as user on name.
    Result run(Actor actor, const User &user, const std::string &name, mode_t mask = 022) {
        // Both paths are built before the fork; the lambda's references stay valid in the child,
        // which has its own copy of this frame.
        const std::string path = at(name), json = at("private/import.json");
        return asUser(user, mask, out_.file("out"), [&] { act(actor, path, json); });
    }

    // Temporary files left in the scene's directories.
    std::vector<std::string> leftovers() const {
        // Matches the \".qelvo-\" in a temporary file's name. The directory is put before the name
        // so that a failure shows where the file was left.
        std::vector<std::string> found;
        for (const char *sub : {"private", "shared", "cfg"})
            for (const std::string &name : entries(at(sub)))
                if (name.find(".qelvo-") != std::string::npos) found.push_back(std::string(sub) + "/" + name);
        return found;
    }

private:
    // out_ holds the actors' output, apart from the tree the actors work in; asUser truncates the
    // file on each run.
    qt::TempDir dir_, out_;
};

// Whether this build runs the actor; says once why not.
bool runs(Actor actor) {
    // Static, so the reason is printed once per actor for the whole process and not for each row.
    static bool said[kActors];
    const bool luaActor = actor == kLuaStore || actor == kLuaUpdate;
    // Picks the command that the actor depends on. The C++ actors need none, so a one-word list
    // stands in for them and they count as runnable.
    if (!(luaActor                                    ? lua()
          : actor == kToolSet || actor == kToolImport ? tool()
                                                      : std::vector<std::string>{"x"})
             .empty())
        return true;
    if (!said[actor])
        printf("%s skipped: %s\n", kActorNames[actor],
               luaActor ? "the Lua module runs on the build machine alone (it has no interpreter for the target)"
                        : "the tool is not built");
    said[actor] = true;
    return false;
}

// The kernel's own rule for links in such directories, which the load meets
// as it opens the path itself: 1 on, 0 off, -1 unknown.
int kernelProtectsLinks() {
    const std::string setting = qt::readFile("/proc/sys/fs/protected_symlinks");
    // An unreadable setting reads as empty and gives -1. Just the first character is compared, as
    // the file's text ends with a newline.
    return setting.empty() ? -1 : setting[0] == '1';
}

// ---- Links and files that others planted --------------------------------------------

TEST(SharedDirectory, PlantedLinksAndFilesAreRefusedByEveryWriter) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as other users";
    // Decides what the load is expected to do; whether the writers succeed is told by the row's
    // header instead.
    enum Kind { kPlantedLink, kDanglingLink, kOthersFile, kFollowed, kTooManyLinks };
    struct Row {
        const char *name;
        Kind kind;
        std::function<void(Scene &)> plant;
        const char *path;     // what the actor names
        const char *header;   // the tool's, Lua's and qelvo::update's message, in part ("": written)
        const char *library;  // the library store's report, in part
        const char *target;   // the file that would receive the content
        // readFile gives \"\" for a missing file, so one comparison covers both an untouched and a
        // still missing target.
        std::string before;   // what it held before ("": missing), and holds after a refusal
    };
    // Must equal what Scene writes into victim.db, since the rows compare the target with it.
    const std::string victim = "Object_0=Victim.\n";
    // Two texts for one refusal: the library store is checked by its log report, the other writers
    // by the message they show their caller.
    const char *const kLink = "another user's link in a sticky directory";
    const char *const kLinkReport = "Refused link of another user in sticky directory : ";
    // clang-format off
    const Row rows[] = {
        {"another user's link to root's file", kPlantedLink, [](Scene &s) { s.link("shared/agent.db", s.at("private/victim.db"), kMallory.uid); },
         "shared/agent.db", kLink, kLinkReport, "private/victim.db", victim},
        {"another user's dangling link", kDanglingLink, [](Scene &s) { s.link("shared/agent.db", s.at("private/made.db"), kMallory.uid); },
         "shared/agent.db", kLink, kLinkReport, "private/made.db", ""},
        {"another user's file", kOthersFile, [](Scene &s) { s.put("shared/agent.db", "Object_0=Mallory.\n", kMallory.uid, kShare, 0666); },
         "shared/agent.db", "another user's file in a sticky directory", "Refused file of another user in sticky directory : ", "shared/agent.db", "Object_0=Mallory.\n"},
        {"root's own link", kFollowed, [](Scene &s) { s.link("shared/agent.db", s.at("private/victim.db"), 0); },
         "shared/agent.db", "", "", "private/victim.db", victim},
        {"the directory owner's link", kFollowed, [](Scene &s) { s.make("shared/alice", 01777, kAlice.uid, kShare); s.link("shared/alice/agent.db", s.at("private/victim.db"), kAlice.uid); },
         "shared/alice/agent.db", "", "", "private/victim.db", victim},
        {"40 links, as many as the kernel follows", kFollowed, [](Scene &s) { s.chain(40); },
         "private/l40", "", "", "private/victim.db", victim},
        {"41 links, one more", kTooManyLinks, [](Scene &s) { s.chain(41); },
         "private/l41", "Too many levels of symbolic links", "Failed to open file for writing : ", "private/victim.db", victim},
    };
    // clang-format on
    const int kernel = kernelProtectsLinks();
    for (const Row &row : rows) {
        for (int a = 0; a < kActors; ++a) {
            const Actor actor = static_cast<Actor>(a);
            if (!runs(actor)) continue;
            SCOPED_TRACE(std::string(row.name) + ", " + kActorNames[a]);
            // A fresh scene for each pair, as a successful write changes the target and may add a
            // lock file.
            Scene scene;
            row.plant(scene);
            // Root is the actor in every row, so file permissions alone would stop none of these
            // writes; a refusal has to come from the rules under test.
            const Result r = scene.run(actor, kRoot, row.path);
            const std::string target = scene.at(row.target);
            const bool written = row.header[0] == '\0';
            if (actor == kLibLoad) {
                // The load opens the path itself: the kernel's rule and its
                // limit of links hold there, and it writes nothing.
                const bool loads =
                    row.kind == kFollowed || row.kind == kOthersFile || (row.kind == kPlantedLink && kernel == 0);
                // With the kernel's setting unknown, the result for a planted link cannot be
                // foretold and is not checked. A dangling link and 41 links fail either way, and
                // another user's file is still readable.
                if (row.kind != kPlantedLink || kernel >= 0) {
                    EXPECT_EQ(r.code, loads ? 0 : 3) << r.output;
                }
                EXPECT_EQ(qt::readFile(target), row.before);
            } else if (written) {
                EXPECT_EQ(r.code, 0) << r.output;
                // An actor that changes the loaded list leaves the old text at the start of the
                // file, position 0; one that replaces the list drops it, so find gives npos. For
                // qelvo::update, bit 2 of kReplacers is 0 and position 0 is expected.
                EXPECT_EQ(qt::readFile(target).find(row.before), (kReplacers >> a & 1) ? std::string::npos : 0);
                // The object's line followed by its parameter's; the search stops before the
                // index, which depends on how many objects precede it.
                EXPECT_NE(qt::readFile(target).find("Device.Test.\np_"), std::string::npos) << r.output;
                EXPECT_EQ(attrOf(target), (Attr{0, 0, 0644}));
                // The lock lies beside the file the link leads to, not beside the link. The group
                // may not write a 0644 database, so its lock is 0600 and has no group bits.
                EXPECT_EQ(attrOf(target + ".lock"), (kLockers >> a & 1) ? (Attr{0, 0, 0600}) : kMissing);
            } else {
                EXPECT_EQ(r.code, 3) << r.output;
                EXPECT_NE(r.output.find(actor == kLibStore ? row.library : row.header), std::string::npos) << r.output;
                // The target must be byte for byte as before; for the dangling link that means it
                // was not created.
                EXPECT_EQ(qt::readFile(target), row.before);
                EXPECT_EQ(attrOf(target + ".lock"), kMissing) << "a lock file was made";
                // Checked beside the named path as well as the target, since for a link these are
                // two different places.
                EXPECT_EQ(attrOf(scene.at(row.path) + ".lock"), kMissing) << "a lock file was made";
                if (row.kind == kOthersFile) {
                    // The refused file must also keep its owner, group and mode, not just its
                    // content.
                    EXPECT_EQ(attrOf(target), (Attr{kMallory.uid, kShare, 0666}));
                }
            }
            EXPECT_EQ(scene.leftovers(), std::vector<std::string>{});
        }
    }
}

// ---- Who may take the lock ------------------------------------------------------------

TEST(SharedDirectory, TheLockFileBelongsToTheDatabasesWriters) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as other users";
    struct Row {
        const char *name;
        const char *db;   // in the scene
        Attr dbBefore;    // kMissing: no database
        Attr lockBefore;  // kMissing: no lock file; mode 0: a character device
        // A reference to one of the constants above, which outlive the table.
        const User &actor;
        mode_t umask;
        // Besides being searched for, this pointer is compared with kUntrusted below, so a row
        // expecting that refusal must use the constant itself and not an equal literal.
        const char *refused;  // the message, in part; null: written
        Attr dbAfter, lockAfter;
    };
    // The lock follows the database: its group is the database's, and it has group read and write
    // because the group may write the database. Others get nothing, so 0664 gives 0660.
    const Attr cfgDb{0, kCfg, 0664}, cfgLock{0, kCfg, 0660};
    // Ends before the number, so that the test can append the id of the lock's owner.
    const char *const kUntrusted = "another user's lock file, wrong group or mode (user ";
    // 251 characters fit the usual limit of 255 for a name, but with \".lock\" they make 256. The
    // string must outlive the rows, which keep a pointer into it.
    const std::string longName = "cfg/" + std::string(251, 'n');
    bool toldValgrind = false;
    // clang-format off
    const Row rows[] = {
        {"root makes the lock of a cfg database", "cfg/db", cfgDb, kMissing, kRoot, 022, nullptr, cfgDb, cfgLock},
        {"a cfg member whose primary group is share makes it", "cfg/db", cfgDb, kMissing, kAlice, 022, nullptr, {kAlice.uid, kCfg, 0664}, {kAlice.uid, kCfg, 0660}},
        {"another cfg member uses that lock", "cfg/db", cfgDb, {kAlice.uid, kCfg, 0660}, kBob, 022, nullptr, {kBob.uid, kCfg, 0664}, {kAlice.uid, kCfg, 0660}},
        {"root's lock with root's group refuses a cfg member", "cfg/db", cfgDb, {0, 0, 0660}, kBob, 022, kUntrusted, cfgDb, {0, 0, 0660}},
        {"and root puts it right", "cfg/db", cfgDb, {0, 0, 0660}, kRoot, 022, nullptr, cfgDb, cfgLock},
        {"a lock with alice's primary group refuses bob", "cfg/db", cfgDb, {kAlice.uid, kShare, 0660}, kBob, 022, kUntrusted, cfgDb, {kAlice.uid, kShare, 0660}},
        {"and alice puts it right", "cfg/db", cfgDb, {kAlice.uid, kShare, 0660}, kAlice, 022, nullptr, {kAlice.uid, kCfg, 0664}, {kAlice.uid, kCfg, 0660}},
        {"and root replaces it", "cfg/db", cfgDb, {kAlice.uid, kShare, 0660}, kRoot, 022, nullptr, cfgDb, cfgLock},
        {"a lock made before the database refuses another writer", "cfg/db", {kAlice.uid, kCfg, 0664}, {kAlice.uid, kCfg, 0600}, kBob, 022, kUntrusted, {kAlice.uid, kCfg, 0664}, {kAlice.uid, kCfg, 0600}},
        {"and its owner brings it in line", "cfg/db", {kAlice.uid, kCfg, 0664}, {kAlice.uid, kCfg, 0600}, kAlice, 022, nullptr, {kAlice.uid, kCfg, 0664}, {kAlice.uid, kCfg, 0660}},
        {"creating the database in a setgid directory", "cfg/db", kMissing, kMissing, kAlice, 002, nullptr, {kAlice.uid, kCfg, 0664}, {kAlice.uid, kCfg, 0660}},
        {"a lock made in advance by a user who may not write", "shared/db", cfgDb, {kMallory.uid, kShare, 0644}, kBob, 022, kUntrusted, cfgDb, {kMallory.uid, kShare, 0644}},
        {"root replaces it", "shared/db", cfgDb, {kMallory.uid, kShare, 0644}, kRoot, 022, nullptr, cfgDb, cfgLock},
        {"a device node at the lock path", "cfg/db", cfgDb, kDevice, kRoot, 022, ": not a regular file", cfgDb, kDevice},
        {"a name too long for NAME.lock", longName.c_str(), kMissing, kMissing, kRoot, 022, "name too long for NAME.lock", kMissing, kMissing},
    };
    // clang-format on
    for (const Row &row : rows) {
        for (int a = 0; a < kActors; ++a) {
            const Actor actor = static_cast<Actor>(a);
            if (!(kLockers >> a & 1) || !runs(actor)) continue;
            if ((actor == kToolSet || actor == kToolImport) && row.actor.uid != 0 && qt::underValgrind()) {
                if (!toldValgrind)
                    printf(
                        "the tool as another user skipped: under valgrind it would write valgrind's log, "
                        "which that user may not\n");
                toldValgrind = true;
                continue;
            }
            SCOPED_TRACE(std::string(row.name) + ", " + kActorNames[a]);
            Scene scene;
            const std::string db = scene.at(row.db), lock = db + ".lock";
            if (!(row.dbBefore == kMissing))
                scene.put(row.db, "Object_0=Device.\n", row.dbBefore.uid, row.dbBefore.gid, row.dbBefore.mode);
            // kDevice has to be tested before the general case: it differs from kMissing too, and
            // would otherwise be made as a regular file with mode 0.
            if (row.lockBefore == kDevice) {
                ASSERT_EQ(mknod(lock.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << strerror(errno);
            } else if (!(row.lockBefore == kMissing)) {
                scene.put(std::string(row.db) + ".lock", "", row.lockBefore.uid, row.lockBefore.gid,
                          row.lockBefore.mode);
            }
            // Read back from the disk rather than taken from the row, because kDevice is a marker
            // and not the attributes the device node really has.
            const Attr lockBefore = attrOf(lock);
            const auto start = std::chrono::steady_clock::now();
            const Result r = scene.run(actor, row.actor, row.db, row.umask);
            // A refusal must not wait for the lock to come free. Five seconds leave room for slow
            // machines while still catching a writer that hangs.
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "not refused at once";
            const auto actors = [&](Attr want) {
                if (want.uid == kActorsUid) want.uid = row.actor.uid;
                return want;
            };
            if (row.refused == nullptr) {
                EXPECT_EQ(r.code, 0) << r.output;
                EXPECT_NE(qt::readFile(db).find("Device.Test.\np_"), std::string::npos);
            } else {
                EXPECT_EQ(r.code, 3) << r.output;
                EXPECT_NE(r.output.find(row.refused), std::string::npos) << r.output;
                if (row.refused == kUntrusted) {
                    // The message must name the lock's owner, not the acting user: for the lock
                    // made by mallory the text ends in \"(user 4303)\" although bob runs the
                    // actor.
                    EXPECT_NE(r.output.find(kUntrusted + std::to_string(row.lockBefore.uid) + ")"), std::string::npos)
                        << r.output;
                }
                // A refused writer must leave the lock file's owner, group and mode as they were,
                // even where another user could put them right.
                EXPECT_EQ(attrOf(lock), lockBefore);
            }
            // A store makes the writer the owner but keeps the group and mode: after alice writes
            // root's 0:4401 0664, the file is 4301:4401 0664. After a refusal the row expects the
            // old attributes.
            EXPECT_EQ(attrOf(db), actors(row.dbAfter));
            if (row.lockAfter == kDevice) {
                struct stat st;
                // The node must still be a character device; comparing attributes would not show
                // the type, since attrOf masks it out.
                EXPECT_TRUE(lstat(lock.c_str(), &st) == 0 && S_ISCHR(st.st_mode));
            } else {
                EXPECT_EQ(attrOf(lock), actors(row.lockAfter));
            }
            // Holds for refusals as well as writes: neither may leave a temporary file behind.
            EXPECT_EQ(scene.leftovers(), std::vector<std::string>{});
        }
    }
}

}  // namespace
