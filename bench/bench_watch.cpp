// The change feed's figures, beside the benchmark's dataset (N objects of 20
// parameters): how long a store's change takes to reach a watcher blocked in
// its wait (another process stores, one parameter at a time, and waits for
// the watcher to answer before the next store), the CPU time of a watcher
// with nothing to see, and the cost of one set of changes against its floor,
// a load of the new version and its comparison with the old.
//   qelvo_bench_watch [--smoke] [--json FILE]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench_data.h"
#include "qelvo.hpp"
#include "temp_dir.h"

namespace {

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double cpuSeconds() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    const auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(use.ru_utime) + seconds(use.ru_stime);
}

bool storeDataset(const std::string &path, size_t objects) {
    const qb::Dataset data(objects);
    qelvo::ObjectList list;
    return qb::appendAll(list.root(), data) && list.store(path.c_str());
}

// Stores path `stores` times, one changed value each, after each store
// writing the time it returned to `times` and waiting for a byte on `acks`.
void storeInTurn(const std::string &path, size_t stores, int times, int acks) {
    qelvo::ObjectList list;
    if (!list.load(path.c_str())) _exit(1);
    ObjNode *obj = qb::objectNumber(list.root(), list.objects().size() / 2);
    for (size_t i = 0; i < stores; ++i) {
        if (!list.edit(obj->name, qb::Dataset::paramName(0), std::to_string(i).c_str()) || !list.store(path.c_str()))
            _exit(1);
        const double stored = now();
        char ack;
        if (write(times, &stored, sizeof stored) != sizeof stored || read(acks, &ack, 1) != 1) _exit(1);
    }
    _exit(0);
}

struct Delay {
    size_t objects, stores;
    double median, p99;
};

bool measureDelay(const std::string &dir, size_t objects, size_t stores, Delay *out) {
    const std::string path = dir + "/delay.db";
    if (!storeDataset(path, objects)) return false;
    qelvo::Watch watch(path.c_str());
    int times[2], acks[2];
    if (!watch || pipe(times) != 0 || pipe(acks) != 0) return false;
    const pid_t writer = fork();
    if (writer == 0) storeInTurn(path, stores, times[1], acks[0]);
    std::vector<double> delays;
    for (size_t i = 0; i < stores; ++i) {
        size_t changes = 0;
        while (changes == 0)
            if (watch.wait(10000, [&](const qelvo::Change &) { ++changes; }) != qelvo::Watch::kChanged) return false;
        const double delivered = now();
        double stored = 0;
        if (read(times[0], &stored, sizeof stored) != sizeof stored || write(acks[1], "k", 1) != 1) return false;
        delays.push_back(delivered - stored);
    }
    int status = 0;
    waitpid(writer, &status, 0);
    std::sort(delays.begin(), delays.end());
    *out = {objects, stores, delays[delays.size() / 2], delays[std::min(delays.size() - 1, delays.size() * 99 / 100)]};
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One set of changes (one value changed) through the watch, and its floor:
// the load, the comparison and the old version's release alone. Best of a
// few.
struct SetCost {
    size_t objects;
    double watch, floor;
};

bool measureSet(const std::string &dir, size_t objects, int rounds, SetCost *out) {
    const std::string path = dir + "/set.db";
    if (!storeDataset(path, objects)) return false;
    qelvo::Watch watch(path.c_str());
    qelvo::ObjectList edited, last;
    if (!watch || !edited.load(path.c_str()) || !last.load(path.c_str())) return false;
    ObjNode *obj = qb::objectNumber(edited.root(), objects / 2);
    double best = 1e9, bestFloor = 1e9;
    size_t changes = 0;
    const auto count = [&](const qelvo::Change &) { ++changes; };
    for (int round = 0; round < rounds; ++round) {
        if (!edited.edit(obj->name, qb::Dataset::paramName(1), std::to_string(round).c_str()) ||
            !edited.store(path.c_str()))
            return false;
        // The store's events are queued: the look does the whole work.
        double start = now();
        if (watch.changes(count) != qelvo::Watch::kChanged) return false;
        best = std::min(best, now() - start);
        // The floor keeps the new version and lets the old one go, as the
        // watch does.
        start = now();
        qelvo::ObjectList fresh;
        if (!fresh.load(path.c_str()) || !qelvo::diff(last, fresh, count)) return false;
        last = std::move(fresh);
        bestFloor = std::min(bestFloor, now() - start);
    }
    *out = {objects, best, bestFloor};
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    bool smoke = false;
    const char *json = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) smoke = true;
        else if (std::strcmp(argv[i], "--json") == 0 && i + 1 < argc) json = argv[++i];
        else {
            std::fprintf(stderr, "usage: qelvo_bench_watch [--smoke] [--json FILE]\n");
            return 2;
        }
    }
    unlibqelvoLogType = 0;
    const qt::TempDir dir(qt::memoryBase());
    const std::vector<size_t> sizes = smoke ? std::vector<size_t>{1000} : std::vector<size_t>{1000, 10000};
    const size_t stores = smoke ? 20 : 1000;
    const double idleSeconds = smoke ? 0.2 : 10;

    std::vector<Delay> delays;
    for (size_t n : sizes) {
        Delay d{};
        if (!measureDelay(dir.path(), n, stores, &d)) return std::fprintf(stderr, "delay at %zu failed\n", n), 1;
        delays.push_back(d);
    }

    // Idle: a watch blocked in its wait, nothing changing.
    const std::string idlePath = dir.path() + "/idle.db";
    if (!storeDataset(idlePath, 1000)) return 1;
    qelvo::Watch idle(idlePath.c_str());
    const double cpuBefore = cpuSeconds(), wallBefore = now();
    if (idle.wait(static_cast<int>(idleSeconds * 1000), [](const qelvo::Change &) {}) != qelvo::Watch::kNone) return 1;
    const double idleCpu = cpuSeconds() - cpuBefore, idleWall = now() - wallBefore;

    std::vector<SetCost> sets;
    for (size_t n : smoke ? std::vector<size_t>{1000} : std::vector<size_t>{1000, 10000, 100000}) {
        SetCost c{};
        if (!measureSet(dir.path(), n, smoke ? 1 : 5, &c)) return std::fprintf(stderr, "set at %zu failed\n", n), 1;
        sets.push_back(c);
    }

    std::printf("watch: delay from a store's return to the set's delivery (%zu stores each)\n", stores);
    for (const Delay &d : delays)
        std::printf("  %6zu objects  median %8.3f ms  p99 %8.3f ms\n", d.objects, d.median * 1e3, d.p99 * 1e3);
    std::printf("watch: idle for %.1f s: %.3f ms of CPU\n", idleWall, idleCpu * 1e3);
    std::printf("watch: one set of changes against its floor (load + compare)\n");
    for (size_t i = 0; i < sets.size(); ++i) {
        std::printf("  %6zu objects  set %9.3f ms  floor %9.3f ms  ratio %.2f", sets[i].objects, sets[i].watch * 1e3,
                    sets[i].floor * 1e3, sets[i].watch / sets[i].floor);
        if (i > 0) std::printf("  growth %.1fx", sets[i].watch / sets[i - 1].watch);
        std::printf("\n");
    }
    if (json != nullptr) {
        FILE *f = std::fopen(json, "w");
        if (f == nullptr) return 1;
        std::fprintf(f, "{\"delays\": [");
        for (size_t i = 0; i < delays.size(); ++i)
            std::fprintf(f, "%s{\"objects\": %zu, \"median_s\": %g, \"p99_s\": %g}", i ? ", " : "", delays[i].objects,
                         delays[i].median, delays[i].p99);
        std::fprintf(f, "], \"idle\": {\"seconds\": %g, \"cpu_s\": %g}, \"sets\": [", idleWall, idleCpu);
        for (size_t i = 0; i < sets.size(); ++i)
            std::fprintf(f, "%s{\"objects\": %zu, \"set_s\": %g, \"floor_s\": %g}", i ? ", " : "", sets[i].objects,
                         sets[i].watch, sets[i].floor);
        std::fprintf(f, "]}\n");
        std::fclose(f);
    }
    return 0;
}
