// Loading damaged and random files: every load ends with 0 or -1, leaves a
// well-formed list and, once the list is released, nothing allocated.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qelvo_test.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every choice draws on one generator, so with the same standard library a seed gives the same
// files in the same order, and a failing round can be reached again. Adding, dropping or
// reordering a draw changes all that follow.
class Mutator {
public:
    explicit Mutator(uint32_t seed) : rng_(seed) {}

    // Gives 0 to n - 1, so below(4) is 0, 1, 2 or 3. Zero is handled apart because n - 1 would
    // wrap to the largest size_t.
    size_t below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
    bool chance(size_t oneIn) { return below(oneIn) == 0; }

    // Bytes the format gives meaning to, most of the time.
    char interesting() {
        static const char kBytes[] = {'=', '_', '\n', '\0', '-', '+', ' ', '0', '7', 'O', 'x'};
        return chance(4) ? static_cast<char>(below(256)) : kBytes[below(sizeof kBytes)];
    }

    std::string randomFile() {
        static const char *const kPieces[] = {
            "Object_", "Object",        "_",   "=",  "\n", "p_",         "0", "1", "-1",
            "x",       "ObjectCount_0", "===", "\0", " ",  "99999999999"};
        std::string out;
        for (size_t n = below(120); n > 0; --n) {
            const char *piece = kPieces[below(std::size(kPieces))];
            // As a C string the "\0" piece reads as empty and would append nothing, so its zero
            // byte is added here.
            if (*piece == '\0') out += '\0';
            out += piece;
            // About one piece in 40 is followed by a run of up to 399 equal characters, to make
            // overlong names and values.
            if (chance(40)) out.append(below(400), chance(2) ? 'n' : '=');
        }
        return out;
    }

    void mutate(std::string &bytes) {
        for (size_t n = 1 + below(8); n > 0; --n) {
            // May equal the size, which suits inserting at the end; the cases that read an
            // existing byte check for that first. An empty string is fine too.
            const size_t at = below(bytes.size() + 1);
            switch (below(6)) {
                case 0:
                    if (at < bytes.size()) bytes[at] = static_cast<char>(bytes[at] ^ (1 << below(8)));
                    break;
                case 1: bytes.insert(at, 1, interesting()); break;
                case 2: bytes.erase(at, below(64)); break;
                // Cuts the file short at a random point; at is never past the end, so this cannot
                // grow it.
                case 3: bytes.resize(at); break;
                case 4:
                    // substr copies the piece before the insert moves anything, so source and
                    // destination may overlap.
                    if (at < bytes.size()) bytes.insert(below(bytes.size()), bytes.substr(at, below(200)));
                    break;
                default: bytes.insert(at, chance(2) ? std::string(128 + below(200), 'L') : std::string("_")); break;
            }
        }
    }

private:
    std::mt19937 rng_;
};

std::string storedSample() {
    qt::ObjRoot root;
    const char *const names[] = {"A", "", "Object_1", "B=C"};
    for (const char *name : names) {
        // The names hold the format's own separators or nothing at all; one that is refused is
        // skipped.
        ObjNode *obj = qelvo_addObjList(root, name, 0, 0, 0, 0);
        if (obj == nullptr) continue;
        qelvo_addParamList(obj, "p", 0, "1", 0);
        qelvo_addParamList(obj, "Under_Score", 0, "", 0);
        qelvo_addParamList(obj, "ObjectCount", 0, "=v=", 0);
    }
    qt::TempDir dir;
    const std::string path = dir.file("sample.db");
    EXPECT_EQ(qelvo_storeLocalDB(root, path.c_str()), 0);
    return qt::readFile(path);
}

TEST(localdbFuzz, DamagedFilesLoadSafely) {
    const std::vector<std::string> seeds = {"Object_0=A\np_0=1\nq_0=2\nObject_1=B\n", storedSample(),
                                            qt::readFile(QELVO_SOURCE_DIR "/examples/tr181-device.db")};

    qt::LogSettings log(5, QELVO_LOG_SYSLOG);
    qt::TempDir dir;
    const std::string path = dir.file("fuzz.db");
    Mutator m(20240611);
    const auto budget = std::chrono::seconds(2);
    const char *const reporters[] = {"{qelvo_loadLocalDB}", "{qelvo_addObjList}", "{qelvo_addParamList}",
                                     "{qelvo_editSelfNode}"};
    size_t rounds = 0, complete = 0;
    // Ends at 20000 rounds or after two seconds, whichever comes first, so the number of rounds
    // varies with the machine's speed.
    for (const Clock::time_point start = Clock::now(); rounds < 20000 && Clock::now() - start < budget; ++rounds) {
        std::string bytes;
        if (m.chance(4)) {
            bytes = m.randomFile();
        } else {
            bytes = seeds[m.below(seeds.size())];
            m.mutate(bytes);
        }
        qt::writeFile(path, bytes);
        qt::clearSyslog();
        qt::Heap heap;
        qt::ObjRoot root;
        // Armed only now, so that writing the file is not affected, and lifted right after the
        // load, before the checks allocate.
        if (m.chance(5)) heap.failAt(1 + m.below(40));
        const int32_t result = qelvo_loadLocalDB(root, path.c_str());
        heap.failNone();
        ASSERT_TRUE(result == 0 || result == -1) << "round " << rounds << ": " << result;
        complete += result == 0;
        ASSERT_TRUE(qt::wellFormed(root)) << "round " << rounds;
        // Nothing is refused quietly: a complete load reported nothing.
        if (result == 0) {
            ASSERT_TRUE(qt::syslogEntries().empty()) << "round " << rounds;
        }
        for (const std::string &text : qt::syslogTextsWithoutLines()) {
            bool known = false;
            // rfind from position 0 can match only at the start, so this tests for a prefix.
            for (const char *who : reporters) known = known || text.rfind(who, 0) == 0;
            ASSERT_TRUE(known) << "round " << rounds << ": " << text;
        }
        // Freed by hand, as the blocks are counted while root is still in scope.
        qelvo_delObj(root.release(), QELVO_OBJ_KIND, QELVO_DEL_WITH_ROOT);
        ASSERT_EQ(heap.liveBlocks(), 0u) << "round " << rounds;
    }
    std::printf("%zu files loaded, %zu of them completely\n", rounds, complete);
}

}  // namespace
