// A power cut at every point of a store, simulated over the file seams: each
// state the cut may leave loads as exactly the old list or exactly the new
// one, and once the store has returned 0 as the new one.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "power_cut.h"
#include "qelvo_test.h"

namespace {

// What a load of a database gives: its result and every field of the list.
struct Loaded {
    int32_t result;
    std::vector<std::string> image;
    bool operator==(const Loaded &) const = default;
};

Loaded load(const std::string &path) {
    qt::ObjRoot root;
    const int32_t result = qelvo_loadLocalDB(root, path.c_str());
    return {result, qt::listImage(root)};
}

void fill(ObjNode *root, int objects, const std::string &tag) {
    for (int i = 0; i < objects; ++i) {
        const std::string name = "Device.Item." + std::to_string(i) + ".";
        ObjNode *obj = qelvo_addObjList(root, name.c_str(), 0, 0, 0, 0);
        ASSERT_NE(obj, nullptr);
        for (int j = 0; j < 3; ++j)
            ASSERT_NE(qelvo_addParamList(obj, ("P_" + std::to_string(j)).c_str(), 0,
                                         (tag + std::to_string(i * 3 + j)).c_str(), 0),
                      nullptr);
    }
}

// The calls of a store as an older order made them: closed before the
// rename, no sync after it.
std::vector<qt::FileCall> closedBeforeTheRename(std::vector<qt::FileCall> calls) {
    std::vector<qt::FileCall> out;
    bool renamed = false;
    for (const qt::FileCall &c : calls) {
        if (c.kind == qt::FileCall::kRename) {
            for (const qt::FileCall &k : calls)
                if (k.kind == qt::FileCall::kClose && k.file == c.file) out.push_back(k);
            renamed = true;
        } else if ((c.kind == qt::FileCall::kClose && c.file == calls[0].file) ||
                   (renamed && c.kind == qt::FileCall::kSync && c.file == calls[0].file)) {
            continue;
        }
        out.push_back(c);
    }
    return out;
}

// The calls of a store that did not hold the replaced file over its rename.
std::vector<qt::FileCall> withoutTheHold(std::vector<qt::FileCall> calls) {
    for (auto at = calls.begin(); at + 1 < calls.end(); ++at)
        if (at->kind == qt::FileCall::kOpen && (at + 1)->kind == qt::FileCall::kRename) {
            const int held = at->file;
            const auto close = std::find_if(at, calls.end(), [held](const qt::FileCall &c) {
                return c.kind == qt::FileCall::kClose && c.file == held;
            });
            if (close != calls.end()) calls.erase(close);
            calls.erase(at);
            break;
        }
    return calls;
}

// The calls of a store that never synced its new file.
std::vector<qt::FileCall> withoutFileSyncs(std::vector<qt::FileCall> calls) {
    std::erase_if(calls, [](const qt::FileCall &c) { return c.kind == qt::FileCall::kSync; });
    return calls;
}

class PowerCut : public ::testing::Test {
protected:
    void SetUp() override {
        fill(oldList_, 5, "old-");
        // Two writes and many 512-byte blocks; fewer blocks where runs are slow.
        fill(newList_, qt::slowTarget() ? 150 : 400, "new-value-");
    }

    // The states that break the promise, for a cut after each of the calls;
    // counts the states tried.
    // Once the store has returned, the stale temporary (if named) must be gone too.
    std::vector<std::string> brokenStates(const qt::DiskImage &before, const std::vector<qt::FileCall> &calls,
                                          qt::CutModel model, const std::string &loadName, const Loaded &oldOne,
                                          const Loaded &newOne, size_t &states, const std::string &stale = "") {
        std::vector<std::string> broken;
        qt::TempDir check(qt::memoryBase());
        for (size_t done = 0; done <= calls.size(); ++done) {
            for (const qt::CutState &s : qt::statesAfterCut(before, calls, done, model)) {
                qt::writeImage(check.path(), s.disk);
                const Loaded now = load(check.file(loadName));
                ++states;
                const bool returned = done == calls.size() && s.what.empty();
                if (returned && !stale.empty() && s.disk.count(stale) != 0) {
                    broken.push_back("after the store returned" + (s.what.empty() ? "" : ", " + s.what) +
                                     ": the stale temporary is still there");
                    continue;
                }
                if (now == newOne || (!returned && now == oldOne)) continue;
                broken.push_back(std::string("cut ") +
                                 (done == 0 ? "before the first call"
                                            : "after call " + std::to_string(done) + " (" +
                                                  qt::kindName(calls[done - 1].kind) + ")") +
                                 (s.what.empty() ? "" : ", " + s.what) + ": the load gives " +
                                 std::to_string(now.result) + " with " + std::to_string(now.image.size()) + " lines");
            }
        }
        qt::clearSyslog();
        return broken;
    }

    qt::LogSettings log_{5, 0};
    qt::ObjRoot oldList_, newList_;
};

struct Case {
    const char *what;
    bool existing;        // the database holds the old list before
    std::string link;     // a symbolic link stored through, to the database
    bool bareName;        // stored by its name alone, from its directory
    bool staleTemporary;  // a dead writer's temporary file lies beside it
    bool lockedWriter;    // qelvo::update instead of the store itself
};

TEST_F(PowerCut, EveryCutLeavesTheOldOrTheNewList) {
    const Case cases[] = {
        {"new file", false, "", false, false, false},
        {"replacing", true, "", false, true, false},
        {"through a symbolic link", true, "link", false, false, false},
        {"a bare name", true, "", true, false, false},
        {"locked writer (qelvo::update)", true, "", false, false, true},
        {"locked writer (qelvo::update), new file", false, "", false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        qt::TempDir dir;
        const std::string db = "config.db";
        std::string stem;
        if (c.existing) {
            qt::FileCallRecorder first(dir.path());
            ASSERT_EQ(qelvo_storeLocalDB(oldList_, dir.file(db).c_str()), 0);
            ASSERT_FALSE(first.calls().empty());
            stem = first.calls()[0].name.substr(0, 16);
        }
        if (c.staleTemporary) qt::writeFile(dir.file(stem + qt::text(16, 'Z') + ".tmp"), "Object_0=Stale.\n");
        if (!c.link.empty()) {
            ASSERT_EQ(symlink(db.c_str(), dir.file(c.link).c_str()), 0);
        }
        const std::string name = c.link.empty() ? db : c.link;
        const Loaded oldOne = load(dir.file(name));
        ASSERT_EQ(oldOne.result, c.existing ? 0 : -1);

        char *saved = getcwd(nullptr, 0);
        ASSERT_NE(saved, nullptr);
        if (c.bareName) {
            ASSERT_EQ(chdir(dir.path().c_str()), 0);
        }
        const std::string path = c.bareName ? name : dir.file(name);
        qt::DiskImage before;
        std::vector<qt::FileCall> calls;
        {
            qt::FileCallRecorder recorder(dir.path());
            if (c.lockedWriter) {
                EXPECT_TRUE(qelvo::update(path.c_str(), [&](qelvo::ObjectList &list) {
                    for (ObjNode *obj : qt::objects(list.root())) qelvo_delObjPtr(list.root(), obj);
                    qelvo_copyCompleteObjList(list.root(), QELVO_OBJ_KIND, newList_);
                    return true;
                }));
            } else {
                EXPECT_EQ(qelvo_storeLocalDB(newList_, path.c_str()), 0);
            }
            before = recorder.before();
            calls = recorder.calls();
        }
        EXPECT_EQ(chdir(saved), 0);
        free(saved);
        const Loaded newOne = load(dir.file(name));
        ASSERT_EQ(newOne, load(dir.file(db)));
        ASSERT_EQ(newOne.image, qt::listImage(newList_));
        EXPECT_EQ(std::filesystem::exists(dir.file(stem + qt::text(16, 'Z') + ".tmp")), false);

        for (const qt::CutModel model : {qt::CutModel::kJournalled, qt::CutModel::kFat}) {
            size_t states = 0;
            const std::string stale = c.staleTemporary ? stem + qt::text(16, 'Z') + ".tmp" : "";
            const std::vector<std::string> broken =
                brokenStates(before, calls, model, name, oldOne, newOne, states, stale);
            EXPECT_EQ(broken, std::vector<std::string>{}) << qt::modelName(model);
            std::printf("power cut, %s, %s: %zu calls, %zu states checked\n", c.what, qt::modelName(model),
                        calls.size(), states);
        }

        // The checker itself: orders known to lose the file fail it.
        if (std::string(c.what) == "replacing") {
            struct Broken {
                const char *order;
                std::vector<qt::FileCall> calls;
                qt::CutModel model;
            };
            ASSERT_NE(withoutTheHold(calls).size(), calls.size()) << "the replaced file is not held over the rename";
            const Broken orders[] = {
                {"the replaced file not held, on FAT", withoutTheHold(calls), qt::CutModel::kFat},
                {"closed before the rename, on FAT", closedBeforeTheRename(withoutTheHold(calls)), qt::CutModel::kFat},
                {"no sync of the new file, journalled", withoutFileSyncs(calls), qt::CutModel::kJournalled},
            };
            for (const Broken &b : orders) {
                size_t states = 0;
                const std::vector<std::string> broken =
                    brokenStates(before, b.calls, b.model, name, oldOne, newOne, states);
                EXPECT_NE(broken, std::vector<std::string>{}) << b.order << ": the checker found nothing wrong";
                std::printf("power cut, %s: %zu of %zu states broken, first: %s\n", b.order, broken.size(), states,
                            broken.empty() ? "none" : broken[0].c_str());
            }
            for (const auto &older : {withoutTheHold(calls), closedBeforeTheRename(withoutTheHold(calls))}) {
                size_t states = 0;
                EXPECT_EQ(brokenStates(before, older, qt::CutModel::kJournalled, name, oldOne, newOne, states),
                          std::vector<std::string>{})
                    << "the older orders are sound where renames are journalled";
            }
        }
    }
}

}  // namespace
