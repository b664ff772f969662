// Every operation of the library beside the least work it has to do, on the
// same data, at growing sizes. Benchmarks are named "<case>/<impl>/<objects>"
// with impl "qelvo" or "floor", so that bench/report can pair them; the
// counter "records" is what a time per record is counted over.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_data.h"
#include "bench_floors.h"
#include "faults.h"
#include "qelvo.h"
#include "temp_dir.h"

namespace {

using qb::Dataset;
using qb::kParams;

// ---- Options --------------------------------------------------------------

struct Options {
    std::vector<size_t> sizes{1000, 10000, 100000};
    bool smoke = false;         // every benchmark once, one iteration
    bool checks = true;         // compare each floor's output with the library's first
    int repetitions = 7;        // best of these is what the report takes
    int lookupRepetitions = 9;  // lookups are short and cheap to repeat
    double listTime = 0.05;     // seconds per repetition, whole-list cases
    double lookupTime = 0.02;   // seconds per repetition, lookups
    size_t mergeSources = 0;    // 0: a tenth of the destination's objects
    std::string scratchBase;    // where the files go; empty: a memory file system
};

Options gOptions;
bool gFailed = false;

void fail(benchmark::State &state, const std::string &why) {
    if (!state.error_occurred()) state.SkipWithError(why.c_str());
    gFailed = true;
}

// ---- Shared fixtures, one size at a time -----------------------------------
// Benchmarks run in the order they are registered, size by size, so one slot
// holds the data of the current size and is rebuilt when the size changes.

struct Fixture {
    explicit Fixture(size_t objects) : data(objects) {}
    ~Fixture() {
        if (list != nullptr) qb::deleteRoot(list);
        if (attrs != nullptr) qb::deleteRoot(attrs);
        if (mergeDst != nullptr) qb::deleteRoot(mergeDst);
        if (mergeSrc != nullptr) qb::deleteRoot(mergeSrc);
    }
    Fixture(const Fixture &) = delete;
    Fixture &operator=(const Fixture &) = delete;

    Dataset data;
    ObjNode *list = nullptr;
    ObjAttrNode *attrs = nullptr;
    ObjNode *mergeDst = nullptr;
    ObjNode *mergeSrc = nullptr;
    size_t mergeAppends = 0;  // source objects that the destination lacks
    std::string dbPath;
};

// Files go to a memory file system unless --scratch-base names a directory.
qt::TempDir &scratch() {
    static qt::TempDir dir(gOptions.scratchBase.empty() ? qt::memoryBase() : gOptions.scratchBase);
    return dir;
}

std::unique_ptr<Fixture> gFixture;

Fixture &fixture(size_t objects) {
    if (!gFixture || gFixture->data.objects() != objects) {
        gFixture.reset();
        gFixture = std::make_unique<Fixture>(objects);
    }
    return *gFixture;
}

// A list of the fixture, made by its root and an append of the dataset the
// first time it is asked for.
template <class Root>
Root *shared(size_t objects, Root *Fixture::*slot, Root *(*newRoot)(), bool (*append)(Root *, const Dataset &)) {
    Fixture &f = fixture(objects);
    if (f.*slot == nullptr) {
        f.*slot = newRoot();
        if (!append(f.*slot, f.data)) abort();
    }
    return f.*slot;
}

ObjNode *sharedList(size_t objects) { return shared(objects, &Fixture::list, qb::newObjRoot, qb::appendAll); }

ObjAttrNode *sharedAttributes(size_t objects) {
    return shared(objects, &Fixture::attrs, qb::newAttrRoot, qb::appendAllAttributes);
}

// The attribute list is the largest (3.3 GB at 100 000 objects) and only the
// attribute dump reads it: it goes once that case is done at a size.
void releaseAttributes(const benchmark::State &) {
    if (gFixture && gFixture->attrs != nullptr) {
        qb::deleteRoot(gFixture->attrs);
        gFixture->attrs = nullptr;
    }
}

// The file that load reads: the shared list as the library stores it.
const std::string &databaseFile(size_t objects) {
    Fixture &f = fixture(objects);
    if (f.dbPath.empty()) {
        f.dbPath = scratch().file("load-" + std::to_string(objects) + ".db");
        if (qelvo_storeLocalDB(sharedList(objects), f.dbPath.c_str()) != 0) abort();
    }
    return f.dbPath;
}

size_t mergeSources(size_t objects) {
    return gOptions.mergeSources != 0 ? gOptions.mergeSources : std::max<size_t>(2, objects / 10);
}

// A destination of the dataset and a source of S objects of 20 parameters,
// half of them named as destination objects spread over its length, half
// with names the destination lacks.
void mergeLists(size_t objects, ObjNode **dst, ObjNode **src, size_t *appends) {
    Fixture &f = fixture(objects);
    if (f.mergeDst == nullptr) {
        f.mergeDst = qb::newObjRoot();
        if (!qb::appendAll(f.mergeDst, f.data)) abort();
        f.mergeSrc = qb::newObjRoot();
        const size_t sources = mergeSources(objects);
        const size_t matching = sources / 2;
        for (size_t i = 0; i < sources; ++i) {
            const bool known = i < matching;
            const size_t k = known ? (2 * i + 1) * objects / (2 * matching) : i;
            const std::string name = known ? f.data.name(k) : qb::unknownName(i);
            ObjNode *obj = qelvo_addObjList(f.mergeSrc, name.c_str(), 2, f.data.oid(k), 0, 0x20);
            if (obj == nullptr) abort();
            for (size_t p = 0; p < kParams; ++p)
                if (qelvo_addParamList(obj, Dataset::paramName(p), Dataset::paramId(p),
                                       f.data.value((k + 1) % objects, p).c_str(), 0x5) == nullptr)
                    abort();
        }
        f.mergeAppends = sources - matching;
    }
    *dst = f.mergeDst;
    *src = f.mergeSrc;
    *appends = f.mergeAppends;
}

// Takes back the copies that a merge appended at the destination's tail.
void dropTail(ObjNode *root, size_t count) {
    for (size_t i = 0; i < count; ++i) qelvo_delObjPtr(root, &qelvo::recordOf<ObjNode>(*root->link.prev));
}

// ---- Heap in use ------------------------------------------------------------

size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// What glibc's heap hands out for a request: the size with its header,
// rounded up to 16 bytes, at least 32.
size_t chunkOf(size_t request) { return std::max<size_t>(32, (request + sizeof(size_t) + 15) & ~size_t{15}); }

struct HeapUse {
    double bytesPerParam;        // heap in use after the operation
    double recordBytesPerParam;  // the records' own sizes
    double chunkBytesPerParam;   // the records as the heap hands them out
    double blocksPerRecord;
    double excessBytes;  // heap in use beyond the records' blocks
};

template <class Fill>
HeapUse measureHeap(const Dataset &data, Fill fill) {
    ObjNode *root = qb::newObjRoot();
    size_t blocks = 0, before = 0, after = 0;
    bool ok = false;
    {
        // Counting the blocks the library asks for, with no block of its own.
        qt::Heap heap(false);
        before = heapInUse();
        ok = fill(root);
        after = heapInUse();
        blocks = heap.newBlocks();
    }
    const size_t records = qb::countRecords(root);
    qb::deleteRoot(root);
    if (!ok || records != data.records()) return {0, 0, 0, 0, 0};
    const double params = static_cast<double>(data.params());
    const size_t recordBytes = data.objects() * sizeof(ObjNode) + data.params() * sizeof(ParamNode);
    const size_t chunkBytes = data.objects() * chunkOf(sizeof(ObjNode)) + data.params() * chunkOf(sizeof(ParamNode));
    const double used = static_cast<double>(after) - static_cast<double>(before);
    return {used / params, static_cast<double>(recordBytes) / params, static_cast<double>(chunkBytes) / params,
            static_cast<double>(blocks) / static_cast<double>(data.records()), used - static_cast<double>(chunkBytes)};
}

void reportHeap(benchmark::State &state, const HeapUse &use) {
    state.counters["heap_bytes_per_param"] = use.bytesPerParam;
    state.counters["record_bytes_per_param"] = use.recordBytesPerParam;
    state.counters["chunk_bytes_per_param"] = use.chunkBytesPerParam;
    state.counters["blocks_per_record"] = use.blocksPerRecord;
    state.counters["heap_excess_bytes"] = use.excessBytes;
}

// ---- Streams ----------------------------------------------------------------

// Standard output and error go to /dev/null for the scope, as a dump is run
// by an agent whose console nobody reads; buffered text is flushed on both
// sides so that none of it reaches the benchmark's own output.
class QuietStreams {
public:
    QuietStreams() {
        fflush(stdout);
        fflush(stderr);
        savedOut_ = dup(1);
        savedErr_ = dup(2);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        close(null);
    }
    ~QuietStreams() {
        fflush(stdout);
        fflush(stderr);
        dup2(savedOut_, 1);
        dup2(savedErr_, 2);
        close(savedOut_);
        close(savedErr_);
    }
    QuietStreams(const QuietStreams &) = delete;
    QuietStreams &operator=(const QuietStreams &) = delete;

private:
    int savedOut_, savedErr_;
};

// ---- The cases --------------------------------------------------------------
// Checks that walk a whole list run once per run of a benchmark, or on the
// record concerned alone: a walk of a list larger than the caches between
// two timed calls would leave the next one cold where its floor's is not.

using Body = std::function<void(benchmark::State &)>;

struct Case {
    std::string name;
    double records;  // what one run's time is counted over
    bool lookup;
    Body qelvo;
    Body floor;
    double bytes = 0;  // the list's heap, when not the dataset's at that size
};

// ---- Shapes the cases share ----------------------------------------------------

// Fills a fresh root run after run, timed; the list of the first run is
// checked, and every list is released untimed.
template <class Fill, class Check>
void timeFill(benchmark::State &state, Fill fill, Check firstCheck, void (*release)(ObjNode *), const char *why) {
    bool first = true;
    for (auto _ : state) {
        ObjNode *root = qb::newObjRoot();
        const bool ok = fill(root);
        state.PauseTiming();
        if (!ok || (first && !firstCheck(root))) fail(state, why);
        first = false;
        release(root);
        state.ResumeTiming();
    }
}

bool anyList(ObjNode *) { return true; }

// The bodies hold two words at most (the size, and a position, a file name,
// a message or the shared list's getter) and make what they call from its
// type: std::function keeps a body that small without a block of the heap,
// and such blocks leave holes that the build's heap figure would count.

// The library's fills of a fresh list (build, load), reported with the heap
// such a list takes, measured once per size. MakeFill turns the size and its
// dataset into the fill, so that what it needs is made before any timing;
// kCountFirst checks that the first run's list holds every record.
template <bool kCountFirst, class MakeFill>
Body heapFill(size_t n, MakeFill, const char *why) {
    return [n, why](benchmark::State &state) {
        const Dataset &data = fixture(n).data;
        const auto fill = MakeFill()(n, data);
        static std::map<size_t, HeapUse> heap;  // one per case: each MakeFill is a type of its own
        if (!heap.count(n)) heap[n] = measureHeap(data, fill);
        timeFill(
            state, fill, [&](ObjNode *root) { return !kCountFirst || qb::countRecords(root) == data.records(); },
            qb::deleteRoot, why);
        reportHeap(state, heap[n]);
    };
}

// A store of the shared list to a file of its own, run after run; Store
// gives why it failed, or null.
template <class Store>
Body storeBody(size_t n, const char *file, Store) {
    return [n, file](benchmark::State &state) {
        ObjNode *list = sharedList(n);
        const std::string path = scratch().file(file);
        for (auto _ : state)
            if (const char *why = Store()(list, path.c_str())) fail(state, why);
    };
}

// A dump of a shared list to streams nobody reads, run after run.
template <class List, class Dump>
Body dumpBody(List *(*shared)(size_t), size_t n, Dump) {
    return [shared, n](benchmark::State &state) {
        List *list = shared(n);
        QuietStreams quiet;
        for (auto _ : state)
            if (!Dump()(list)) fail(state, "no memory for the dump");
    };
}

// The dump of a shared list of one kind by the library, and by its floor.
template <class List, uint32_t kKind, bool (*kFloor)(List *)>
Case dumpCase(const char *name, double records, List *(*shared)(size_t), size_t n) {
    return {name, records, false,
            dumpBody(shared, n,
                     [](List *list) {
                         qelvo_printObj(list, kKind);
                         return true;
                     }),
            dumpBody(shared, n, [](List *list) { return kFloor(list); })};
}

// ---- Lookups ---------------------------------------------------------------------
// Each one is at the k-th object of the shared list, for its last parameter.

constexpr size_t kParam = kParams - 1;

struct Target {
    ObjNode *list;
    const Dataset &data;
    size_t k;
    const char *name;   // the object's
    const char *value;  // the parameter's, as the dataset has it
};

Target target(size_t n, size_t k) {
    ObjNode *list = sharedList(n);
    const Dataset &data = fixture(n).data;
    return {list, data, k, data.name(k).c_str(), data.value(k, kParam).c_str()};
}

// A read run after run (false: not found), its value checked after the last.
template <class Get>
Body getBody(size_t n, size_t k, Get) {
    return [n, k](benchmark::State &state) {
        const Get get;
        const Target t = target(n, k);
        char out[QELVO_VALUE_SIZE];
        for (auto _ : state) {
            if (!get(t, out)) fail(state, "not found");
            benchmark::DoNotOptimize(out);
        }
        if (t.data.value(k, kParam) != out) fail(state, "wrong value");
    };
}

constexpr auto noCheck = [](benchmark::State &, const Target &) {};

// A write of the value it has run after run (false: not found), then what
// after checks of the list.
template <class Set, class After = decltype(noCheck)>
Body setBody(size_t n, size_t k, Set, After = noCheck) {
    return [n, k](benchmark::State &state) {
        const Set set;
        const After after;
        const Target t = target(n, k);
        for (auto _ : state)
            if (!set(t)) fail(state, "not found");
        after(state, t);
    };
}

// The floor's read and write of the parameter that its walk found.
bool readFound(const ParamNode *param, char *out) {
    if (param != nullptr) qb::floors::readValue(*param, out);
    return param != nullptr;
}

bool writeFound(ParamNode *param, const char *value) {
    return param != nullptr && qb::floors::writeValue(*param, value);
}

ParamNode *floorById(const Target &t) {
    return qb::floors::findById(t.list, t.data.oid(t.k), t.data.occurrence(t.k), Dataset::paramId(kParam));
}

ParamNode *floorByName(const Target &t) { return qb::floors::findByName(t.list, t.name, Dataset::paramName(kParam)); }

// ---- Whole lists at once ---------------------------------------------------------

// Deletes of a fresh list of the dataset, built untimed before each.
template <class Delete>
Body deleteBody(size_t n, Delete del) {
    return [=](benchmark::State &state) {
        const Dataset &data = fixture(n).data;
        for (auto _ : state) {
            state.PauseTiming();
            ObjNode *root = qb::newObjRoot();
            if (!qb::appendAll(root, data)) fail(state, "an append failed");
            state.ResumeTiming();
            del(root);
        }
    };
}

// A merge of the shared source into the shared destination, whose appended
// copies are taken back untimed after each.
template <class Merge>
Body mergeBody(size_t n, Merge merge) {
    return [=](benchmark::State &state) {
        ObjNode *dst, *src;
        size_t appends;
        mergeLists(n, &dst, &src, &appends);
        for (auto _ : state) {
            merge(dst, src);
            state.PauseTiming();
            if (qb::countObjects(dst) != n + appends) fail(state, "unexpected merge result");
            dropTail(dst, appends);
            state.ResumeTiming();
        }
    };
}

// ---- Loads -------------------------------------------------------------------

// A load of the file by the library, and by the floor; the first run checks
// that all of its records were kept.
void timeLoad(benchmark::State &state, const char *path, size_t records) {
    timeFill(
        state, [path](ObjNode *root) { return qelvo_loadLocalDB(root, path) == 0; },
        [records](ObjNode *root) { return qb::countRecords(root) == records; }, qb::deleteRoot, "load failed");
}

void timeLoadFloor(benchmark::State &state, const char *path, size_t records) {
    for (auto _ : state) {
        void *chain = nullptr;
        const size_t blocks = qb::floors::load(path, &chain);
        state.PauseTiming();
        if (blocks != records) fail(state, "load floor read too little");
        qb::floors::releaseChain(chain);
        state.ResumeTiming();
    }
}

// The sample database, in the layout of a device's own (about 7 parameters
// per object), and files of one object with many parameters, which may cost
// at most twice as much per record as the sample.
const char kSampleDb[] = QELVO_SOURCE_DIR "/examples/tr181-device.db";
const size_t kWideParams[] = {20000, 40000, 80000};

struct LoadFile {
    std::string path;
    size_t objects, records;
};

LoadFile sampleFile() {
    ObjNode *root = qb::newObjRoot();
    if (qelvo_loadLocalDB(root, kSampleDb) != 0) abort();
    const LoadFile file{kSampleDb, qb::countObjects(root), qb::countRecords(root)};
    qb::deleteRoot(root);
    return file;
}

// Names of one table's entries, values of 12 characters.
LoadFile wideFile(size_t params) {
    const std::string path = scratch().file("wide-" + std::to_string(params) + ".db");
    std::ofstream out(path, std::ios::binary);
    out << "Object_0=Device.DeviceInfo.X_VENDOR_EventLog.\n";
    for (size_t i = 0; i < params; ++i) out << "Entry" << i << "Time_0=" << 100000000000ull + i * 7919 << "\n";
    if (!out.flush()) abort();
    return {path, 1, params + 1};
}

void loadCases(std::vector<std::pair<size_t, Case>> &cases) {
    std::vector<LoadFile> files{sampleFile()};
    for (size_t params : kWideParams) files.push_back(wideFile(params));
    for (const LoadFile &file : files) {
        const bool sample = file.path == kSampleDb;
        const size_t params = file.records - file.objects;
        const double bytes =
            static_cast<double>(file.objects * chunkOf(sizeof(ObjNode)) + params * chunkOf(sizeof(ParamNode)));
        cases.push_back(
            {sample ? file.objects : params,
             {sample ? "load.sample" : "load.oneObject", static_cast<double>(file.records), false,
              [file](benchmark::State &state) { timeLoad(state, file.path.c_str(), file.records); },
              [file](benchmark::State &state) { timeLoadFloor(state, file.path.c_str(), file.records); }, bytes}});
    }
}

// A load's peak heap through the library's heap: of the database of n
// objects, and of the same file with one 100 MB line after it, a value of
// the last object's, which the loader reads through without holding. The
// figures (peak_heap_bytes, and good_file_peak_heap_bytes beside it) stay
// the same: the line costs its time, not its memory. Only the file of the
// size at hand is kept.
std::string readAll(const std::string &path);

const std::string &longLineFile(size_t objects) {
    static size_t made = 0;
    static std::string path;
    if (made != objects) {
        if (!path.empty()) unlink(path.c_str());
        path = scratch().file("long-line.db");
        std::ofstream out(path, std::ios::binary);
        out << readAll(databaseFile(objects)) << "Long_" << objects - 1 << "=";
        const std::string piece(1 << 20, 'v');
        for (int i = 0; i < 100; ++i) out << piece;
        out << "\n";
        if (!out.flush()) abort();
        made = objects;
    }
    return path;
}

size_t loadPeak(const std::string &path, bool whole) {
    ObjNode *root = qb::newObjRoot();
    size_t peak = 0;
    bool ok = false;
    {
        qt::Heap heap;
        ok = (qelvo_loadLocalDB(root, path.c_str()) == 0) == whole;
        peak = heap.peakBytes();
    }
    qb::deleteRoot(root);
    return ok ? peak : 0;
}

void longLineBody(benchmark::State &state, size_t n) {
    const std::string &path = longLineFile(n);
    const size_t good = loadPeak(databaseFile(n), true), bad = loadPeak(path, false);
    if (good == 0 || bad == 0) fail(state, "load of the long line's file");
    timeFill(
        state, [&path](ObjNode *root) { return qelvo_loadLocalDB(root, path.c_str()) != 0; },
        [n](ObjNode *root) { return qb::countObjects(root) == n; }, qb::deleteRoot, "long line loaded");
    state.counters["peak_heap_bytes"] = static_cast<double>(bad);
    state.counters["good_file_peak_heap_bytes"] = static_cast<double>(good);
}

void buildCases(size_t n, std::vector<Case> &cases) {
    const double records = static_cast<double>(n * (kParams + 1));

    cases.push_back(
        {"build", records, false,
         heapFill<false>(
             n,
             [](size_t, const Dataset &data) { return [&data](ObjNode *root) { return qb::appendAll(root, data); }; },
             "an append failed"),
         [n](benchmark::State &state) {
             const Dataset &data = fixture(n).data;
             timeFill(
                 state,
                 [&data](ObjNode *root) {
                     qb::floors::build(root, data);
                     return true;
                 },
                 anyList, qb::floors::release, "the floor failed");
         }});

    cases.push_back(
        {"load", records, false,
         heapFill<true>(
             n,
             [](size_t objects, const Dataset &) {
                 return [path = databaseFile(objects).c_str()](ObjNode *root) {
                     return qelvo_loadLocalDB(root, path) == 0;
                 };
             },
             "load failed"),
         [n](benchmark::State &state) { timeLoadFloor(state, databaseFile(n).c_str(), fixture(n).data.records()); }});

    // Against the good file's load by the library.
    cases.push_back({"load.longLine", records, false, [n](benchmark::State &state) { longLineBody(state, n); },
                     [n](benchmark::State &state) {
                         const char *path = databaseFile(n).c_str();
                         timeFill(
                             state, [path](ObjNode *root) { return qelvo_loadLocalDB(root, path) == 0; }, anyList,
                             qb::deleteRoot, "load failed");
                     }});

    cases.push_back({"store", records, false,
                     storeBody(n, "store-qelvo.db",
                               [](ObjNode *list, const char *path) -> const char * {
                                   return qelvo_storeLocalDB(list, path) == 0 ? nullptr : "store failed";
                               }),
                     storeBody(n, "store-floor.db", [](ObjNode *list, const char *path) -> const char * {
                         return qb::floors::store(list, path) ? nullptr : "store floor failed";
                     })});

    cases.push_back(dumpCase<ObjNode, QELVO_OBJ_KIND, qb::floors::dumpObjects>("dump.object", records, sharedList, n));
    cases.push_back(dumpCase<ObjAttrNode, QELVO_ATTR_KIND, qb::floors::dumpAttributes>("dump.attribute", records,
                                                                                       sharedAttributes, n));

    const struct {
        const char *name;
        size_t at;
    } positions[] = {{"start", 0}, {"middle", n / 2}, {"end", n - 1}};
    for (const auto &position : positions) {
        const size_t k = position.at;
        const double walked = static_cast<double>(k + 1);
        const std::string where = std::string(".") + position.name;

        cases.push_back({"getValue" + where, walked, true,
                         getBody(n, k,
                                 [](const Target &t, char *out) {
                                     return qelvo_getValue(t.list, t.data.oid(t.k), t.data.occurrence(t.k),
                                                           Dataset::paramId(kParam), out) == 0;
                                 }),
                         getBody(n, k, [](const Target &t, char *out) { return readFound(floorById(t), out); })});

        cases.push_back({"setValue" + where, walked, true,
                         setBody(n, k,
                                 [](const Target &t) {
                                     return qelvo_setValue(t.list, t.data.oid(t.k), t.data.occurrence(t.k),
                                                           Dataset::paramId(kParam), t.value) == 0;
                                 }),
                         setBody(n, k, [](const Target &t) { return writeFound(floorById(t), t.value); })});

        cases.push_back({"getValueNameBased" + where, walked, true,
                         getBody(n, k,
                                 [](const Target &t, char *out) {
                                     return qelvo_getValueNameBased(t.list, t.name, 0, Dataset::paramName(kParam),
                                                                    out) == 0;
                                 }),
                         getBody(n, k, [](const Target &t, char *out) { return readFound(floorByName(t), out); })});

        cases.push_back({"setValueNameBased" + where, walked, true,
                         setBody(n, k,
                                 [](const Target &t) {
                                     return qelvo_setValueNameBased(t.list, t.name, 0, Dataset::paramName(kParam),
                                                                    t.value) == 0;
                                 }),
                         setBody(n, k, [](const Target &t) { return writeFound(floorByName(t), t.value); })});

        cases.push_back({"editNode" + where, walked, true,
                         setBody(
                             n, k,
                             [](const Target &t) {
                                 return qelvo_editNode(t.list, t.name, Dataset::paramName(kParam), t.value, 0, 0) == 0;
                             },
                             [](benchmark::State &state, const Target &t) {
                                 if (qb::countParams(qb::objectNumber(t.list, t.k)) != kParams)
                                     fail(state, "a parameter was appended");
                             }),
                         setBody(n, k, [](const Target &t) {
                             return qb::floors::editByName(t.list, t.name, Dataset::paramName(kParam), t.value);
                         })});
    }

    cases.push_back({"copyCompleteObjList", records, false,
                     [n](benchmark::State &state) {
                         ObjNode *list = sharedList(n);
                         timeFill(
                             state,
                             [list](ObjNode *copy) {
                                 qelvo_copyCompleteObjList(copy, QELVO_OBJ_KIND, list);
                                 return true;
                             },
                             [n](ObjNode *copy) { return qb::countRecords(copy) == fixture(n).data.records(); },
                             qb::deleteRoot, "copy incomplete");
                     },
                     [n](benchmark::State &state) {
                         ObjNode *list = sharedList(n);
                         timeFill(
                             state,
                             [list](ObjNode *copy) {
                                 qb::floors::copyList(copy, list);
                                 return true;
                             },
                             anyList, qb::floors::release, "the floor failed");
                     }});

    cases.push_back({"delObj", records, false,
                     deleteBody(n, [](ObjNode *root) { qelvo_delObj(root, QELVO_OBJ_KIND, QELVO_DEL_WITH_ROOT); }),
                     deleteBody(n, qb::floors::release)});

    const double merged = static_cast<double>((n + mergeSources(n)) * (1 + kParams));
    cases.push_back({"mergeObjList", merged, false, mergeBody(n, qelvo_mergeObjList), mergeBody(n, qb::floors::merge)});
}

// Bytes of the heap that a list of n objects of one family takes.
template <class Obj, class Param>
double listBytes(size_t n) {
    return static_cast<double>(n * chunkOf(sizeof(Obj)) + n * kParams * chunkOf(sizeof(Param)));
}

// Each case's library runs and floor runs take turns, one repetition at a
// time, so that whatever else the machine does falls on both alike.
void registerCase(Case &c, size_t n) {
    // A run of many seconds is its own average; fewer of those keep
    // the whole report within minutes.
    int repetitions = c.lookup ? gOptions.lookupRepetitions : gOptions.repetitions;
    if (c.name == "dump.attribute" || c.name == "mergeObjList")
        repetitions = std::min(repetitions, n >= 100000 ? 1 : n >= 10000 ? 3 : repetitions);
    if (gOptions.smoke) repetitions = 1;
    const double bytes = c.bytes != 0                 ? c.bytes
                         : c.name == "dump.attribute" ? listBytes<ObjAttrNode, ParamAttrNode>(n)
                                                      : listBytes<ObjNode, ParamNode>(n);
    for (int r = 0; r < repetitions; ++r) {
        const std::pair<const char *, Body *> impls[] = {{"qelvo", &c.qelvo}, {"floor", &c.floor}};
        for (const auto &[impl, body] : impls) {
            const std::string name = c.name + "/" + impl + "/" + std::to_string(n);
            const double records = c.records;
            auto *b =
                benchmark::RegisterBenchmark(name.c_str(), [records, bytes, run = *body](benchmark::State &state) {
                    run(state);
                    state.counters["records"] = records;
                    state.counters["list_bytes"] = bytes;
                });
            b->Unit(benchmark::kMicrosecond)->Repetitions(1);
            if (c.name == "dump.attribute" && r == repetitions - 1 && body == &c.floor) b->Teardown(releaseAttributes);
            if (gOptions.smoke) {
                b->Iterations(1);
                continue;
            }
            b->MinTime(c.lookup ? gOptions.lookupTime : gOptions.listTime);
            // One run first, untimed, so that the first repetition
            // does not pay for pages or caches left cold.
            if (r == 0) b->MinWarmUpTime(1e-6);
        }
    }
}

// The sized cases at each size, then the loads of the sample and of one
// object of many parameters, whose sizes are their own.
void registerAll() {
    for (size_t n : gOptions.sizes) {
        std::vector<Case> cases;
        buildCases(n, cases);
        for (Case &c : cases) registerCase(c, n);
    }
    std::vector<std::pair<size_t, Case>> loads;
    loadCases(loads);
    for (auto &[n, c] : loads) registerCase(c, n);
}

// ---- Checks that a floor does the same work ----------------------------------
// The floors are only worth comparing with when they produce what the
// library produces; run once, at the smallest size, before timing anything.

std::string readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What a call writes to standard error (its standard output is dropped).
std::string stderrOf(const std::function<void()> &call) {
    const std::string path = scratch().file("stderr.txt");
    fflush(stdout);
    fflush(stderr);
    const int savedOut = dup(1), savedErr = dup(2);
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(file, 2);
    call();
    fflush(stdout);
    fflush(stderr);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    close(file);
    close(null);
    return readAll(path);
}

bool check(bool ok, const char *what) {
    if (!ok) fprintf(stderr, "qelvo_bench: the floor differs from the library: %s\n", what);
    return ok;
}

bool floorsMatch(size_t n) {
    ObjNode *list = sharedList(n);
    const Dataset &data = fixture(n).data;
    bool ok = true;

    ok &= check(
        stderrOf([&] { qelvo_printObj(list, QELVO_OBJ_KIND); }) == stderrOf([&] { qb::floors::dumpObjects(list); }),
        "object-kind dump");
    ObjAttrNode *attrs = sharedAttributes(n);
    ok &= check(stderrOf([&] { qelvo_printObj(attrs, QELVO_ATTR_KIND); }) ==
                    stderrOf([&] { qb::floors::dumpAttributes(attrs); }),
                "attribute dump");

    const std::string ours = scratch().file("check-qelvo.db"), theirs = scratch().file("check-floor.db");
    ok &= check(qelvo_storeLocalDB(list, ours.c_str()) == 0 && qb::floors::store(list, theirs.c_str()) &&
                    readAll(ours) == readAll(theirs),
                "stored file");

    void *chain = nullptr;
    ok &= check(qb::floors::load(databaseFile(n).c_str(), &chain) == data.records(), "records loaded");
    qb::floors::releaseChain(chain);

    ObjNode *built = qb::newObjRoot();
    qb::floors::build(built, data);
    const std::string rebuilt = scratch().file("check-built.db");
    ok &= check(qelvo_storeLocalDB(built, rebuilt.c_str()) == 0 && readAll(rebuilt) == readAll(ours), "built list");
    ObjNode *copy = qb::newObjRoot();
    qb::floors::copyList(copy, list);
    ok &= check(qelvo_storeLocalDB(copy, rebuilt.c_str()) == 0 && readAll(rebuilt) == readAll(ours), "copied list");
    qb::floors::release(copy);
    qb::floors::release(built);

    // Both merges into fresh copies of one destination give the same list.
    ObjNode *dst, *src;
    size_t appends;
    mergeLists(n, &dst, &src, &appends);
    ObjNode *a = qb::newObjRoot(), *b = qb::newObjRoot();
    qelvo_copyCompleteObjList(a, QELVO_OBJ_KIND, dst);
    qelvo_copyCompleteObjList(b, QELVO_OBJ_KIND, dst);
    qelvo_mergeObjList(a, src);
    qb::floors::merge(b, src);
    const std::string mergedA = scratch().file("check-merge-a.db"), mergedB = scratch().file("check-merge-b.db");
    ok &= check(qelvo_storeLocalDB(a, mergedA.c_str()) == 0 && qelvo_storeLocalDB(b, mergedB.c_str()) == 0 &&
                    readAll(mergedA) == readAll(mergedB) && qb::countObjects(a) == n + appends,
                "merged list");
    qb::deleteRoot(a);
    qb::deleteRoot(b);

    for (size_t k : {size_t{0}, n / 2, n - 1}) {
        ParamNode *byId = qb::floors::findById(list, data.oid(k), data.occurrence(k), Dataset::paramId(kParams - 1));
        ParamNode *byName = qb::floors::findByName(list, data.name(k).c_str(), Dataset::paramName(kParams - 1));
        char out[QELVO_VALUE_SIZE];
        ok &=
            check(byId != nullptr && byId == byName &&
                      qelvo_getValue(list, data.oid(k), data.occurrence(k), Dataset::paramId(kParams - 1), out) == 0 &&
                      strcmp(out, byId->value) == 0,
                  "lookups");
    }
    return ok;
}

// ---- Command line -----------------------------------------------------------

const char kUsage[] =
    "usage: qelvo_bench [--sizes=N,N,...] [--repetitions=N] [--lookup-repetitions=N]\n"
    "                   [--list-time=S] [--lookup-time=S] [--merge-sources=N] [--scratch-base=DIR]\n"
    "                   [--smoke] [--skip-checks] [benchmark flags]\n"
    "  --sizes=N,...           object counts (default 1000,10000,100000)\n"
    "  --repetitions=N         runs of each benchmark, library and floor taking turns\n"
    "                          (default 7; lookups 9, or N when given)\n"
    "  --lookup-repetitions=N  the same for lookups alone\n"
    "  --list-time=S           seconds per run of a whole-list case (default 0.05)\n"
    "  --lookup-time=S         seconds per run of a lookup (default 0.02)\n"
    "  --merge-sources=N       source objects of the merge, half of them new (default a tenth of the objects)\n"
    "  --scratch-base=DIR      the files go to a new directory in DIR (default /dev/shm)\n"
    "  --smoke                 every benchmark once, one iteration, to show that it works\n"
    "  --skip-checks           do not first compare what each floor produces with the library\n";

// Takes this program's own flags out of argv; false on a bad one.
bool parseOwnFlags(int *argc, char **argv) {
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        const std::string arg = argv[i];
        auto valueOf = [&](const char *flag) -> const char * {
            const size_t length = strlen(flag);
            return arg.compare(0, length, flag) == 0 ? argv[i] + length : nullptr;
        };
        if (const char *v = valueOf("--sizes=")) {
            gOptions.sizes.clear();
            std::stringstream list(v);
            for (std::string item; std::getline(list, item, ',');) {
                const unsigned long long n = strtoull(item.c_str(), nullptr, 10);
                if (n < 2) return false;
                gOptions.sizes.push_back(static_cast<size_t>(n));
            }
            if (gOptions.sizes.empty()) return false;
        } else if (arg == "--smoke") {
            gOptions.smoke = true;
        } else if (arg == "--skip-checks") {
            gOptions.checks = false;
        } else if (const char *r = valueOf("--repetitions=")) {
            gOptions.repetitions = gOptions.lookupRepetitions = atoi(r);
            if (gOptions.repetitions < 1) return false;
        } else if (const char *lr = valueOf("--lookup-repetitions=")) {
            gOptions.lookupRepetitions = atoi(lr);
            if (gOptions.lookupRepetitions < 1) return false;
        } else if (const char *l = valueOf("--list-time=")) {
            gOptions.listTime = atof(l);
        } else if (const char *t = valueOf("--lookup-time=")) {
            gOptions.lookupTime = atof(t);
        } else if (const char *m = valueOf("--merge-sources=")) {
            gOptions.mergeSources = static_cast<size_t>(strtoull(m, nullptr, 10));
            if (gOptions.mergeSources < 2) return false;
        } else if (const char *d = valueOf("--scratch-base=")) {
            gOptions.scratchBase = d;
        } else if (arg == "--help" || arg == "-h") {
            return false;
        } else {
            argv[kept++] = argv[i];
        }
    }
    *argc = kept;
    argv[kept] = nullptr;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (!parseOwnFlags(&argc, argv)) {
        fputs(kUsage, stderr);
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    // Freed memory stays with the process, so that every repetition at every
    // size reuses the heap the same way instead of some of them paying the
    // kernel for fresh pages (the floors get the same heap as the library).
    mallopt(M_TRIM_THRESHOLD, INT_MAX);

    // The library's diagnostics would only mean a broken run; keep them off
    // the system log of the machine that runs this.
    unlibqelvoLogType = 0;

    const size_t smallest = *std::min_element(gOptions.sizes.begin(), gOptions.sizes.end());
    if (gOptions.checks && !floorsMatch(smallest)) return 1;
    benchmark::AddCustomContext("qelvo.params_per_object", std::to_string(kParams));
    {
        char mean[32];
        snprintf(mean, sizeof mean, "%.1f", fixture(smallest).data.meanValueLength());
        benchmark::AddCustomContext("qelvo.mean_value_length", mean);
    }
    benchmark::AddCustomContext("qelvo.merge_sources",
                                gOptions.mergeSources != 0 ? std::to_string(gOptions.mergeSources) : "a tenth of the");
    benchmark::AddCustomContext("qelvo.scratch_dir", scratch().path());

    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gFixture.reset();
    return gFailed ? 1 : 0;
}
