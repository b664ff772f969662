// qelvo::diff against a plain reference and the tool's diff, and qelvo::Watch
// under every kind of writer: after each set of changes, the changes turn the
// watcher's previous view into exactly the file's content.
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "faults.h"
#include "model.h"
#include "qelvo.hpp"
#include "qelvo_test.h"
#include "temp_dir.h"

namespace {

using qt::model::Obj;
using qt::model::Objs;
using qt::model::Param;

// ---- Lists, their changes and their content -------------------------------------

qelvo::ObjectList listOf(const Objs &objs) {
    // Objects and parameters are appended in the order of objs, and repeated names are kept as
    // separate entries, because the tests pair equal names by position.
    qelvo::ObjectList list;
    for (const Obj &o : objs) {
        ObjNode *obj = list.add(o.name.c_str());
        // A non-fatal check, since googletest's ASSERT macros need a function that returns void.
        for (const Param &p : o.params) EXPECT_NE(list.addParam(*obj, p.name.c_str(), p.value.c_str()), nullptr);
    }
    return list;
}

// The way back from listOf: lists are compared as plain models, which View::shape can put in a
// common order.
Objs objsOf(const qelvo::ObjectList &list) { return qt::model::modelOf(list.root()); }

// A change as one line, the tool's diff line; quoted as the tool quotes
// texts that need no escapes.
std::string line(const qelvo::Change &c, bool quoted = false) {
    using C = qelvo::Change;
    // Returns an owned copy, so the pieces can be concatenated with + whether or not quotes are
    // added.
    const auto q = [quoted](std::string_view text) {
        return quoted ? "'" + std::string(text) + "'" : std::string(text);
    };
    const std::string obj = q(c.object()), param = q(c.param()), before = q(c.before()), after = q(c.after());
    switch (c.kind) {
        case C::kObjectRemoved: return "- " + obj;
        case C::kObjectAdded: return "+ " + obj;
        case C::kParamRemoved: return "- " + obj + " " + param + "=" + before;
        case C::kParamAdded: return "+ " + obj + " " + param + "=" + after;
        case C::kParamChanged: return "~ " + obj + " " + param + ": " + before + " -> " + after;
    }
    // Reached for a kind outside the five above; the odd line then fails the caller's comparison
    // with the expected lines.
    return "?";
}

std::vector<std::string> diffLines(const qelvo::ObjectList &a, const qelvo::ObjectList &b,
                                   std::vector<uint32_t> *occurrences = nullptr, bool quoted = false) {
    std::vector<std::string> out;
    // One line and at most one occurrence are pushed per change, so out[i] and (*occurrences)[i]
    // describe the same change.
    EXPECT_TRUE(qelvo::diff(a, b, [&](const qelvo::Change &c) {
        out.push_back(line(c, quoted));
        if (occurrences != nullptr) occurrences->push_back(c.occurrence);
    }));
    return out;
}

// The comparison written the plain way, quadratic: the k-th of a name with
// the k-th of that name.
template <class T>
const T *kth(const std::vector<T> &items, const std::string &name, size_t k) {
    // k counts from zero and goes down on a name match alone, because && skips k-- for other
    // names. With items p, q, p and k = 1, the first p lowers k to 0, q leaves it, and the second
    // p is returned.
    for (const T &item : items)
        if (item.name == name && k-- == 0) return &item;
    // No k-th item of that name: the callers read this as removed or added, depending on which
    // list was searched.
    return nullptr;
}
template <class T>
size_t rank(const std::vector<T> &items, size_t i) {
    // Counts the earlier items with the same name, which is the k that makes kth find item i
    // again. In p, q, p the ranks are 0, 0, 1.
    size_t k = 0;
    for (size_t j = 0; j < i; ++j) k += items[j].name == items[i].name ? 1 : 0;
    return k;
}

// Builds the lines in the order qelvo::diff must report them, since the test compares the
// sequences directly: first the objects of a in their order, each with its changed and removed
// parameters followed by its added ones, then the objects found in b alone. Unlike in diffLines,
// occurrences must not be null here.
std::vector<std::string> referenceDiff(const Objs &a, const Objs &b, std::vector<uint32_t> *occurrences) {
    std::vector<std::string> out;
    // k is zero-based while Change::occurrence starts at 1. For parameter lines too, k is the rank
    // of the object, not that of the parameter within it.
    const auto put = [&](std::string text, size_t k) {
        out.push_back(std::move(text));
        occurrences->push_back(static_cast<uint32_t>(k + 1));
    };
    // An object that is added or removed as a whole gives its own line first and then one line per
    // parameter, with the same sign and occurrence.
    const auto whole = [&](char sign, const Obj &o, size_t k) {
        put(std::string(1, sign) + " " + o.name, k);
        for (const Param &p : o.params) put(std::string(1, sign) + " " + o.name + " " + p.name + "=" + p.value, k);
    };
    for (size_t i = 0; i < a.size(); ++i) {
        // Pairs equal names by rank. If a holds X. twice and b holds it once, the first X. is
        // compared with b's, and the second, of rank 1, finds no partner and is reported as
        // removed with occurrence 2.
        const size_t k = rank(a, i);
        const Obj *match = kth(b, a[i].name, k);
        if (match == nullptr) {
            whole('-', a[i], k);
            continue;
        }
        const std::vector<Param> &was = a[i].params, &now = match->params;
        for (size_t j = 0; j < was.size(); ++j) {
            // Parameters are paired by rank as objects are, so p=1, p=2 against p=2 gives a change
            // from 1 to 2 and then the removal of p=2.
            const Param *p = kth(now, was[j].name, rank(was, j));
            if (p == nullptr) put("- " + a[i].name + " " + was[j].name + "=" + was[j].value, k);
            else if (p->value != was[j].value)
                put("~ " + a[i].name + " " + was[j].name + ": " + was[j].value + " -> " + p->value, k);
        }
        // Added parameters come last for their object, in the order of the new list; those with a
        // partner were dealt with in the loop above.
        for (size_t j = 0; j < now.size(); ++j)
            if (kth(was, now[j].name, rank(now, j)) == nullptr)
                put("+ " + a[i].name + " " + now[j].name + "=" + now[j].value, k);
    }
    for (size_t i = 0; i < b.size(); ++i)
        if (kth(a, b[i].name, rank(b, i)) == nullptr) whole('+', b[i], rank(b, i));
    return out;
}

// Random lists whose names repeat often, in objects and within objects.
Objs randomObjs(std::mt19937 &rng) {
    // Short tables make repeats likely: a list of six or seven objects must repeat one of the five
    // names.
    static const char *const kObjects[] = {"Device.A.", "Device.B.", "Device.C.1.", "Device.C.2.", "Device.D."};
    static const char *const kParams[] = {"Enable", "Name", "Port", "Mode"};
    static const char *const kValues[] = {"1", "2", "on", "off", "x"};
    // From 0 to 7 objects, so empty lists are drawn as well. Taking the remainder of the
    // generator's output, rather than using a standard distribution, gives the same lists for a
    // seed with every standard library.
    Objs objs(rng() % 8);
    for (Obj &o : objs) {
        o.name = kObjects[rng() % std::size(kObjects)];
        o.params.resize(rng() % 5);
        for (Param &p : o.params) {
            p.name = kParams[rng() % std::size(kParams)];
            p.value = kValues[rng() % std::size(kValues)];
        }
    }
    return objs;
}

// The view a watcher keeps: changes applied to it. Removed and added objects
// and parameters are the last of their name (the k-th is paired with the
// k-th); a changed parameter is taken to be the first of its name that holds
// the old value and is not changed yet, so the parameters of one name are
// compared as a set.
class View {
public:
    explicit View(Objs objs = {}) : objs_(std::move(objs)) {}

    // Returns void so that the ASSERT macros can be used. A failed one leaves this function alone,
    // and the test that called it goes on.
    void apply(const qelvo::Change &c) {
        using C = qelvo::Change;
        const std::string name(c.object()), param(c.param());
        if (c.kind == C::kObjectAdded) {
            // An added object must be the next of its name: with two X. in the view, the record
            // has to carry occurrence 3.
            ASSERT_EQ(count(name) + 1, c.occurrence) << line(c);
            // Starts without parameters; the records that follow carry the same occurrence, so nth
            // finds this new object for them.
            objs_.push_back({name, 0, 0, 0, 0, {}});
            return;
        }
        Obj *obj = nth(name, c.occurrence);
        ASSERT_NE(obj, nullptr) << line(c);
        if (c.kind == C::kObjectRemoved) {
            obj->flag = 1;  // gone once the set is applied; its parameters' records follow
            return;
        }
        // The whole object goes in settle, so the records for its parameters need no work.
        if (obj->flag != 0) return;
        std::vector<Param> &params = obj->params;
        if (c.kind == C::kParamAdded) {
            params.push_back({param, std::string(c.after()), 0, 0});
            return;
        }
        // Walks backwards and erases the last parameter of that name. For other kinds the loop
        // condition is false at once. A removal that finds nothing falls through to the failure at
        // the end, as the loop below cannot match the name either.
        for (size_t i = params.size(); c.kind == C::kParamRemoved && i-- > 0;)
            if (params[i].name == param) return (void)params.erase(params.begin() + static_cast<ptrdiff_t>(i));
        // The mark keeps one parameter from taking two records of a set. When p=1, p=2 becomes
        // p=2, p=3, the record 1 -> 2 changes and marks the first p, so the record 2 -> 3 passes
        // over it and takes the second.
        for (Param &p : params)
            if (p.name == param && p.value == c.before() && p.flag == 0) {
                p.value = std::string(c.after());
                p.flag = 1;
                return;
            }
        ADD_FAILURE() << "no parameter for " << line(c);
    }
    // Ends a set: removed objects go, marks are cleared.
    const Objs &settle() {
        // Erasing waits until the set is complete because occurrences refer to the old list. When
        // three X. shrink to one, the records name occurrences 2 and 3; erasing the second at once
        // would leave no third to find.
        objs_.erase(std::remove_if(objs_.begin(), objs_.end(), [](const Obj &o) { return o.flag != 0; }), objs_.end());
        // A mark left over would hide the parameter from the next set's records. With no marks
        // set, calling settle again changes nothing, which the tests rely on.
        for (Obj &o : objs_)
            for (Param &p : o.params) p.flag = 0;
        return objs_;
    }

    // Object order between names is not a change: each name's objects in
    // order, each object's parameters sorted.
    static std::map<std::string, std::vector<std::vector<std::pair<std::string, std::string>>>> shape(
        const Objs &objs) {
        std::map<std::string, std::vector<std::vector<std::pair<std::string, std::string>>>> out;
        for (const Obj &o : objs) {
            std::vector<std::pair<std::string, std::string>> params;
            for (const Param &p : o.params) params.emplace_back(p.name, p.value);
            // Sorting removes the order of parameters, including that among equal names, which
            // apply does not reproduce. The objects of one name stay in order, because their
            // occurrence is part of a change.
            std::sort(params.begin(), params.end());
            out[o.name].push_back(std::move(params));
        }
        return out;
    }

private:
    // Objects marked as removed are still counted, since they stay in the list until settle.
    size_t count(const std::string &name) const {
        return static_cast<size_t>(
            std::count_if(objs_.begin(), objs_.end(), [&](const Obj &o) { return o.name == name; }));
    }
    // occurrence is a one-based copy that is counted down on each match. An occurrence of 0 would
    // wrap round to the largest value and so find nothing.
    Obj *nth(const std::string &name, uint32_t occurrence) {
        for (Obj &o : objs_)
            if (o.name == name && --occurrence == 0) return &o;
        return nullptr;
    }

    Objs objs_;
};

::testing::AssertionResult sameContent(const Objs &view, const std::string &path) {
    qelvo::ObjectList file;
    // A missing file counts as an empty list, while one that exists and does not load is a
    // failure. Call this when no writer is at work, or the file may be newer than the view.
    if (access(path.c_str(), F_OK) == 0 && !file.load(path.c_str()))
        return ::testing::AssertionFailure() << path << " does not load";
    if (View::shape(view) != View::shape(objsOf(file)))
        return ::testing::AssertionFailure() << "view differs from file";
    return ::testing::AssertionSuccess();
}

// Waits for the next set of changes, applying them to view.
qelvo::Watch::Status nextSet(qelvo::Watch &watch, View &view, int timeoutMs = 10000) {
    // The callback applies the changes while wait runs, and settle ends the set afterwards. For a
    // status without changes settle has nothing to do, so it needs no condition.
    const qelvo::Watch::Status status = watch.wait(timeoutMs, [&](const qelvo::Change &c) { view.apply(c); });
    view.settle();
    return status;
}

// Adjacent literals are joined by the compiler, so QELVO_SOURCE_DIR must expand to a string
// literal.
std::string sampleDb() { return QELVO_SOURCE_DIR "/examples/tr181-device.db"; }

// ---- qelvo::diff ------------------------------------------------------------------------

TEST(Diff, MatchesThePlainComparisonOverRandomLists) {
    // A fixed seed makes the round number in a failure message enough to reproduce it.
    std::mt19937 rng(33);
    for (int round = 0; round < 2000; ++round) {
        const Objs a = randomObjs(rng), b = randomObjs(rng);
        std::vector<uint32_t> got, want;
        const std::vector<std::string> lines = diffLines(listOf(a), listOf(b), &got);
        // Compares the order of the lines as well as their text, and below it the occurrences,
        // which the lines do not show.
        ASSERT_EQ(lines, referenceDiff(a, b, &want)) << "round " << round;
        ASSERT_EQ(got, want) << "occurrences, round " << round;
        // A second, independent check: the reference tells whether the records are the expected
        // ones, the view whether they suffice to turn a into b.
        View view(a);
        ASSERT_TRUE(qelvo::diff(listOf(a), listOf(b), [&](const qelvo::Change &c) { view.apply(c); }));
        ASSERT_EQ(View::shape(view.settle()), View::shape(b)) << "round " << round;
    }
}

TEST(Diff, ReportsNothingAndFailsWhenItsIndexCannotBeAllocated) {
    // The lists are built before the Heap below, so their own allocations are neither made to fail
    // nor counted as live blocks. They share no object, so a partial report would be noticed.
    const qelvo::ObjectList a = listOf({{"A.", 0, 0, 0, 0, {{"p", "1"}}}}), b = listOf({{"B.", 0, 0, 0, 0, {}}});
    // Fails the first allocation and then the second. In the latter case the first has already
    // succeeded, and the live block count shows that it is released again.
    for (size_t failing : {1u, 2u}) {
        qt::Heap heap;
        heap.failAt(failing);
        size_t reported = 0;
        EXPECT_FALSE(qelvo::diff(a, b, [&](const qelvo::Change &) { ++reported; })) << "allocation " << failing;
        EXPECT_EQ(reported, 0u);
        EXPECT_EQ(heap.liveBlocks(), 0u);
    }
}

TEST(Diff, IsLinearInTheListSizes) {
    // One name repeated and one object with many parameters of one name: a
    // comparison that searched would take minutes here.
    Objs a(20000, Obj{"Device.X.", 0, 0, 0, 0, {}}), b = a;
    // The first objects pair up and differ in 20000 values; the object appended to b has no
    // partner in a. That makes 20000 + 1 = 20001 changes.
    a[0].params.assign(20000, Param{"p", "1", 0, 0});
    b[0].params.assign(20000, Param{"p", "2", 0, 0});
    b.push_back({"Device.X.", 0, 0, 0, 0, {}});
    size_t changes = 0;
    ASSERT_TRUE(qelvo::diff(listOf(a), listOf(b), [&](const qelvo::Change &) { ++changes; }));
    EXPECT_EQ(changes, 20001u);
}

#ifdef QELVO_TOOL_COMMAND
// The tool prints exactly qelvo::diff's differences between the lists as
// the files hold them.
std::string run(const std::vector<std::string> &args) {
    // The macro supplies the leading words of the command, which may be more than one.
    std::vector<std::string> words = QELVO_TOOL_COMMAND;
    std::string command;
    // Single quotes keep a path with spaces one word for the shell, so no word may itself contain
    // a single quote.
    for (const std::string &w : words) command += "'" + w + "' ";
    for (const std::string &w : args) command += "'" + w + "' ";
    FILE *pipe = popen(command.c_str(), "r");
    std::string out;
    char chunk[4096];
    // Reads to the end of the output before pclose, so the tool cannot block on a full pipe. The
    // exit status is dropped: callers judge by the output or by the file.
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, got);
    pclose(pipe);
    return out;
}

TEST(Diff, IsWhatTheToolsDiffPrints) {
    qt::TempDir dir;
    std::mt19937 rng(36);
    for (int round = 0; round < (qt::slowTarget() ? 10 : 60); ++round) {
        const Objs a = randomObjs(rng), b = randomObjs(rng);
        ASSERT_TRUE(listOf(a).store(dir.file("a.db").c_str()));
        ASSERT_TRUE(listOf(b).store(dir.file("b.db").c_str()));
        // Expected lines come from lists loaded from the files rather than from the models, so
        // both sides have gone through the same store and load.
        qelvo::ObjectList fileA, fileB;
        ASSERT_TRUE(fileA.load(dir.file("a.db").c_str()) && fileB.load(dir.file("b.db").c_str()));
        std::string want;
        for (const std::string &l : diffLines(fileA, fileB, nullptr, true)) want += l + "\n";
        ASSERT_EQ(run({"diff", dir.file("a.db"), dir.file("b.db")}), want) << "round " << round;
    }
}
#endif

// ---- qelvo::Watch under writers -----------------------------------------------------------

// One replacement of the database by one kind of writer; round makes each
// write differ from the last.
struct Writer {
    const char *name;
    // The writers return void to be able to use ASSERT. A failure inside one ends that writer, not
    // the test.
    void (*write)(const std::string &path, int round);
};

// Cycles through three objects: rounds 0, 1, 2 and 3 give Device.Watch.1., 2., 3. and 1. again.
std::string objectOf(int round) { return "Device.Watch." + std::to_string(round % 3 + 1) + "."; }
std::string valueOf(int round) { return "v" + std::to_string(round); }

void storeThroughLibrary(const std::string &path, int round) {
    qelvo::ObjectList db;
    ASSERT_TRUE(db.load(path.c_str()));
    // Added just when missing, since a second add would append another object of the same name.
    if (qelvo::named(db.objects(), objectOf(round)) == nullptr) {
        ASSERT_NE(db.add(objectOf(round).c_str()), nullptr);
    }
    ASSERT_TRUE(db.edit(objectOf(round).c_str(), "Value", valueOf(round).c_str()));
    db.remove("Device.DeviceInfo.");  // gone once, then nothing to remove
    ASSERT_TRUE(db.store(path.c_str()));
}

void storeThroughUpdate(const std::string &path, int round) {
    ASSERT_TRUE(qelvo::update(path.c_str(), [&](qelvo::ObjectList &db) {
        // Returning false makes update give up without storing, and the ASSERT around it reports
        // that.
        if (qelvo::named(db.objects(), objectOf(round)) == nullptr && db.add(objectOf(round).c_str()) == nullptr)
            return false;
        return db.edit(objectOf(round).c_str(), "Count", valueOf(round).c_str());
    }));
}

// In place, as a shell's "cat > db" writes: truncated, written, closed.
void writeInPlace(const std::string &path, int round) {
    qelvo::ObjectList db;
    ASSERT_TRUE(db.load(path.c_str()));
    ASSERT_TRUE(db.edit("Device.", "InPlace", valueOf(round).c_str()));
    const std::string scratch = path + ".next";
    ASSERT_TRUE(db.store(scratch.c_str()));
    // The redirection truncates and refills the existing file, so its inode stays the same and no
    // rename marks the moment when the content is complete.
    const std::string command = "cat '" + scratch + "' > '" + path + "'";
    ASSERT_EQ(system(command.c_str()), 0);
    unlink(scratch.c_str());
}

#ifdef QELVO_TOOL_COMMAND
void setThroughTool(const std::string &path, int round) {
    run({"set", path, objectOf(round), "Tool", valueOf(round), "--create"});
}
void batchThroughTool(const std::string &path, int round) {
    // The script changes two objects in one run, one that varies with the round and one that does
    // not.
    const std::string script = path + ".script";
    qt::writeFile(script, "set " + objectOf(round) + " Batch " + valueOf(round) + " --create\nset Device.Batch. At " +
                              valueOf(round) + " --create\n");
    run({"batch", path, script});
    unlink(script.c_str());
}
void importThroughTool(const std::string &path, int round) {
    const std::string json = path + ".json";
    // The value varies with the round, so a repeated import still changes the parameter.
    qt::writeFile(json,
                  "{\"objects\": [{\"name\": \"Device.\", \"parameters\": [{\"name\": \"Imported\", "
                  "\"value\": \"" +
                      valueOf(round) + "\"}]}, {\"name\": \"" + objectOf(round) + "\", \"parameters\": []}]}");
    run({"import", path, json});
    unlink(json.c_str());
}
#endif

// Each writer sets a parameter name of its own. Within a round several write the same value to the
// same object, and a shared name would leave the later ones with nothing to change.
const Writer kWriters[] = {
    {"library store", storeThroughLibrary}, {"qelvo::update", storeThroughUpdate}, {"cat > db in place", writeInPlace},
#ifdef QELVO_TOOL_COMMAND
    {"qelvo set", setThroughTool},          {"qelvo batch", batchThroughTool},     {"qelvo import", importThroughTool},
#endif
};

TEST(Watch, EachWritersChangesTurnTheViewIntoTheFile) {
    qt::LogSettings quiet(0, 0);
    qt::TempDir dir;
    const std::string path = dir.file("device.db");
    // Works on a copy, so the writers do not alter the sample file in the source tree.
    qt::writeFile(path, qt::readFile(sampleDb()));
    qelvo::Watch watch(path.c_str());
    ASSERT_TRUE(watch) << strerror(watch.error());
    // Starts from what the watcher loaded; from here on the view is changed by reported changes
    // alone.
    View view(objsOf(watch.view()));
    for (int round = 0; round < 2; ++round)
        for (const Writer &writer : kWriters) {
            SCOPED_TRACE(writer.name + std::string(", round ") + std::to_string(round));
            writer.write(path, round);
            // Each write is taken up before the next one starts, so a failure belongs to the
            // writer named in the trace.
            ASSERT_EQ(nextSet(watch, view), qelvo::Watch::kChanged);
            ASSERT_TRUE(sameContent(view.settle(), path));
            // Checks the watcher's own list as well, as it is the base for the next comparison.
            EXPECT_EQ(View::shape(objsOf(watch.view())), View::shape(view.settle()));
        }
}

TEST(Watch, FoldsReplacementsAndReportsNothingForTheSameContent) {
    qt::TempDir dir;
    const std::string path = dir.file("device.db");
    ASSERT_TRUE(listOf({{"A.", 0, 0, 0, 0, {{"p", "1"}}}}).store(path.c_str()));
    qelvo::Watch watch(path.c_str());
    std::vector<std::string> lines;
    const auto collect = [&](const qelvo::Change &c) { lines.push_back(line(c)); };
    // Three replacements before the first wait: the result is one change from 1 to 4, without the
    // values 2 and 3.
    for (const char *value : {"2", "3", "4"})
        ASSERT_TRUE(listOf({{"A.", 0, 0, 0, 0, {{"p", value}}}}).store(path.c_str()));
    EXPECT_EQ(watch.wait(10000, collect), qelvo::Watch::kChanged);
    EXPECT_EQ(lines, std::vector<std::string>{"~ A. p: 1 -> 4"});
    ASSERT_TRUE(listOf({{"A.", 0, 0, 0, 0, {{"p", "4"}}}}).store(path.c_str()));
    // The file was stored again with equal content, so there is nothing to report and the short
    // wait runs out. lines is kept from the first wait, and its size of 1 shows that nothing was
    // added.
    EXPECT_EQ(watch.wait(200, collect), qelvo::Watch::kNone);
    EXPECT_EQ(lines.size(), 1u);
}

TEST(Watch, SeesRemovalAndRecreationThroughALinkInAnotherDirectory) {
    qt::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("data").c_str(), 0700), 0);
    const std::string target = dir.file("data/device.db"), link = dir.file("agent.db");
    // The target is relative to the directory of the link, and the link and the database lie in
    // different directories. The watcher has to follow the file's directory, not the link's.
    ASSERT_EQ(symlink("data/device.db", link.c_str()), 0);
    ASSERT_TRUE(listOf({{"A.", 0, 0, 0, 0, {{"p", "1"}}}}).store(link.c_str()));
    qelvo::Watch watch(link.c_str());
    ASSERT_TRUE(watch);
    EXPECT_STREQ(watch.path(), target.c_str());
    struct Step {
        const char *what;
        void (*act)(const std::string &link, const std::string &target);
        std::vector<std::string> want;
    };
    // The steps build on each other: the removal reports p=2 because the first step stored it, and
    // the last reports B. alone because the update starts from an empty list once the file is
    // gone.
    const Step steps[] = {
        {"a store through the link",
         [](const std::string &l, const std::string &) {
             ASSERT_TRUE(listOf({{"A.", 0, 0, 0, 0, {{"p", "2"}}}}).store(l.c_str()));
         },
         {"~ A. p: 1 -> 2"}},
        {"the file removed",
         [](const std::string &, const std::string &t) { ASSERT_EQ(unlink(t.c_str()), 0); },
         {"- A.", "- A. p=2"}},
        {"created again by an update through the link",
         [](const std::string &l, const std::string &) {
             ASSERT_TRUE(qelvo::update(l.c_str(), [](qelvo::ObjectList &db) { return db.add("B.") != nullptr; }));
         },
         {"+ B."}},
    };
    for (const Step &step : steps) {
        step.act(link, target);
        std::vector<std::string> lines;
        EXPECT_EQ(watch.wait(10000, [&](const qelvo::Change &c) { lines.push_back(line(c)); }), qelvo::Watch::kChanged)
            << step.what;
        EXPECT_EQ(lines, step.want) << step.what;
    }
}

TEST(Watch, EndsWhenTheDirectoryGoesAndRefusesWhatItCannotWatch) {
    qt::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("data").c_str(), 0700), 0);
    const std::string path = dir.file("data/device.db");
    ASSERT_TRUE(listOf({{"A.", 0, 0, 0, 0, {}}}).store(path.c_str()));
    qelvo::Watch watch(path.c_str());
    ASSERT_TRUE(watch);
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(rmdir(dir.file("data").c_str()), 0);
    qelvo::Watch::Status status;
    // Removing the file and removing its directory may arrive as one status or two, so kChanged is
    // passed over until something else comes.
    do status = watch.wait(10000, [](const qelvo::Change &) {});
    while (status == qelvo::Watch::kChanged);  // the removal may come first
    EXPECT_EQ(status, qelvo::Watch::kGone);
    // The end is lasting: a later call reports kGone again.
    EXPECT_EQ(watch.changes([](const qelvo::Change &) {}), qelvo::Watch::kGone);

    const struct {
        std::string path;
        int error;
    } refused[] = {{dir.file("missing/device.db"), ENOENT}, {"", ENOENT}, {dir.path(), EINVAL}};
    // A watch that could not be set up keeps the errno value of the reason, and asking it for
    // changes gives kFailed. An existing directory given as the database is refused with EINVAL.
    for (const auto &r : refused) {
        qelvo::Watch bad(r.path.c_str());
        EXPECT_EQ(bad.error(), r.error) << r.path;
        EXPECT_EQ(bad.changes([](const qelvo::Change &) {}), qelvo::Watch::kFailed);
    }
}

// ---- Seams: a lost queue and a failing load ------------------------------------------------

// Set by the test that uses them.
bool overflowNext = false;
// How many of the coming loads fail; failingLoad counts it down and then loads normally. It must
// be 0 while a watcher is constructed if its first load is to succeed.
int loadFailures = 0;

// Reads and drops the real events; reports an overflow in their place when asked.
ssize_t lossyQueue(int fd, void *buffer, size_t size) {
    // Ends when the descriptor has nothing left to read, which requires it to be non-blocking.
    while (read(fd, buffer, size) > 0) {
    }
    if (!overflowNext) {
        // Answers as an empty non-blocking queue does.
        errno = EAGAIN;
        return -1;
    }
    // Cleared before returning, so the overflow is reported once and the next read finds the queue
    // empty.
    overflowNext = false;
    // Zeroed, so len is 0 and no name follows the event. The kernel also gives an overflow event a
    // wd of -1, as it belongs to no single watch.
    inotify_event event{};
    event.wd = -1;
    event.mask = IN_Q_OVERFLOW;
    memcpy(buffer, &event, sizeof event);
    return sizeof event;
}

bool failingLoad(qelvo::ObjectList &list, const char *path) {
    if (loadFailures > 0) {
        --loadFailures;
        return false;
    }
    return list.load(path);
}

TEST(Watch, ALostQueueMeansReloadAndCompare) {
    qt::TempDir dir;
    const std::string path = dir.file("device.db");
    ASSERT_TRUE(listOf({{"A.", 0, 0, 0, 0, {{"p", "1"}}}}).store(path.c_str()));
    const qelvo::Watch::Seams seams{lossyQueue, failingLoad};
    qelvo::Watch watch(path.c_str(), &seams);
    const struct {
        bool overflow;
        const char *value;
        qelvo::Watch::Status want;
    } cases[] = {{false, "2", qelvo::Watch::kNone}, {true, "3", qelvo::Watch::kChanged}};
    // In the first case the events are dropped without a sign, so the stored 2 goes unnoticed. In
    // the second the overflow makes the watcher load the file, and it reports 1 -> 3 because it
    // had not seen the 2.
    for (const auto &c : cases) {
        ASSERT_TRUE(listOf({{"A.", 0, 0, 0, 0, {{"p", c.value}}}}).store(path.c_str()));
        overflowNext = c.overflow;
        std::vector<std::string> lines;
        EXPECT_EQ(watch.changes([&](const qelvo::Change &ch) { lines.push_back(line(ch)); }), c.want) << c.value;
        if (c.overflow) {
            EXPECT_EQ(lines, std::vector<std::string>{"~ A. p: 1 -> 3"});
        }
    }
}

TEST(Watch, AVersionThatDoesNotLoadKeepsTheLastGoodOne) {
    qt::TempDir dir;
    const std::string path = dir.file("device.db");
    ASSERT_TRUE(listOf({{"A.", 0, 0, 0, 0, {{"p", "1"}}}}).store(path.c_str()));
    // Reads the real queue, so the failing load is the one thing replaced here.
    const qelvo::Watch::Seams seams{[](int fd, void *buffer, size_t size) { return read(fd, buffer, size); },
                                    failingLoad};
    qelvo::Watch watch(path.c_str(), &seams);
    std::vector<std::string> lines;
    const auto collect = [&](const qelvo::Change &c) { lines.push_back(line(c)); };
    ASSERT_TRUE(listOf({{"A.", 0, 0, 0, 0, {{"p", "2"}}}}).store(path.c_str()));
    // Set after the watcher's first load, so that the load of the version with p=2 fails.
    loadFailures = 1;
    EXPECT_EQ(watch.wait(10000, collect), qelvo::Watch::kNotLoaded);
    // The failed version leaves p=1 in place, and therefore the next good one is reported as 1 ->
    // 3.
    EXPECT_EQ(View::shape(objsOf(watch.view())), View::shape({{"A.", 0, 0, 0, 0, {{"p", "1"}}}}));
    ASSERT_TRUE(listOf({{"A.", 0, 0, 0, 0, {{"p", "3"}}}}).store(path.c_str()));
    EXPECT_EQ(watch.wait(10000, collect), qelvo::Watch::kChanged);
    EXPECT_EQ(lines, std::vector<std::string>{"~ A. p: 1 -> 3"});
}

// ---- Many writers at once ----------------------------------------------------------------------

TEST(Watch, FourWritersAtFullSpeedLeaveTheViewEqualToTheLastFile) {
    qt::LogSettings quiet(0, 0);
    qt::TempDir dir;
    const std::string path = dir.file("device.db");
    const int writers = 4, each = qt::slowTarget() ? 25 : 250;
    // Device. must exist beforehand, as the children edit it without adding it.
    ASSERT_TRUE(listOf({{"Device.", 0, 0, 0, 0, {}}}).store(path.c_str()));
    // Taken before the watcher opens anything, and compared after the inner block has destroyed
    // it.
    const size_t descriptors = qt::openDescriptors();
    qt::Heap heap;
    {
        qelvo::Watch watch(path.c_str());
        ASSERT_TRUE(watch);
        const size_t blocksAtStart = heap.liveBlocks();
        size_t mostBlocks = 0;
        View view(objsOf(watch.view()));
        std::vector<pid_t> children;
        for (int w = 0; w < writers; ++w) {
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                bool ok = true;
                // Each child counts up in a parameter of its own, so a lost update by one writer
                // cannot be covered by another. It stops at the first failure.
                for (int i = 0; i < each && ok; ++i)
                    ok = qelvo::update(path.c_str(), 120, [&](qelvo::ObjectList &db) {
                        return db.edit("Device.", ("W" + std::to_string(w)).c_str(), std::to_string(i).c_str());
                    });
                // Leaves without running destructors, which in the child would act on the parent's
                // temporary directory.
                _exit(ok ? 0 : 1);
            }
            children.push_back(pid);
        }
        size_t running = children.size();
        while (running > 0) {
            // A short wait, so the loop comes round to collect finished children even when nothing
            // changes.
            const qelvo::Watch::Status status = nextSet(watch, view, 50);
            ASSERT_NE(status, qelvo::Watch::kFailed);
            ASSERT_NE(status, qelvo::Watch::kNoMemory);
            mostBlocks = std::max(mostBlocks, heap.liveBlocks());
            for (pid_t &pid : children) {
                int code = 0;
                // Collected children are set to 0 and skipped: waitpid with 0 would wait for any
                // child of the process group.
                if (pid > 0 && waitpid(pid, &code, WNOHANG) == pid) {
                    EXPECT_TRUE(WIFEXITED(code) && WEXITSTATUS(code) == 0);
                    pid = 0;
                    --running;
                }
            }
        }
        // The last writes may still be unread when the final child is collected, so sets are taken
        // until one wait stays quiet.
        while (nextSet(watch, view, 200) != qelvo::Watch::kNone) {
        }
        EXPECT_TRUE(sameContent(view.settle(), path));
        qelvo::ObjectList last;
        ASSERT_TRUE(last.load(path.c_str()));
        // The last value of each writer is each - 1, which is 249 for 250 writes and 24 for 25.
        for (int w = 0; w < writers; ++w)
            EXPECT_EQ(last.get("Device.", ("W" + std::to_string(w)).c_str())->view(), std::to_string(each - 1));
        // The view and the versions being compared, nothing that grows.
        EXPECT_LE(mostBlocks, 2 * blocksAtStart + 16);
    }
    // The watcher, the view and the last list are gone by now, so a block or descriptor still open
    // would have leaked.
    EXPECT_EQ(heap.liveBlocks(), 0u);
    EXPECT_EQ(qt::openDescriptors(), descriptors);
}

}  // namespace
