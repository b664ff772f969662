// The power-cut guest's program (scripts/powercut): stores versions of one
// database in a loop and, after the machine comes back, checks what is left.
//
// Version v of the database is 500 objects: "Device.Rev." holding Rev=v and
// Device.Item.1. to .499. each holding Rev=g and a Data text made of its
// index and g. A writer that rewrites everything (the library's store,
// qelvo::update, the tool's batch) writes g = v; the tool's set changes only
// Device.Rev.'s Rev, keeping g. Any mix of two files, a torn or zeroed block
// or a lost object shows as a mismatch.
//
//   workload check DB         one line: whole, missing or damaged, rev, gen, temporaries
//   workload store DB FROM [N] stores FROM, FROM+1, ... (N of them) with qelvo_storeLocalDB
//   workload update DB FROM   the same through qelvo::update (locked load, change, store)
//   workload script V         a batch script that turns any version, or no file, into V
//
// Every store that returned success is reported at once as "QELVO STORED v"
// on standard output, the serial console the host reads live. With
// QELVO_MARK naming the disk, it is also marked in the disk's own stream of
// requests (for the replay, tests/powercut/replay.py): a direct read of
// block v % 256 of the disk's last MiB, which the file system never uses.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <qelvo.hpp>

#include <string>
#include <string_view>

namespace {

constexpr unsigned kItems = 499;

std::string itemName(unsigned i) { return "Device.Item." + std::to_string(i) + "."; }

std::string itemData(unsigned i, unsigned long gen) {
    return "item-" + std::to_string(i) + "-gen-" + std::to_string(gen) + "-abcdefghijklmnopqrstuvwxyz";
}

// Unbuffered, so that the line is on the console before the next store starts.
void say(const std::string &line) {
    std::string text = "QELVO " + line + "\n";
    ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
    (void)written;
}

void mark(unsigned long v) {
    const char *disk = getenv("QELVO_MARK");
    if (disk == nullptr) return;
    const int fd = open(disk, O_RDONLY | O_DIRECT);
    void *block = nullptr;
    if (fd >= 0 && posix_memalign(&block, 4096, 4096) == 0) {
        const off_t at = lseek(fd, 0, SEEK_END) - (1 << 20) + static_cast<off_t>(v % 256) * 4096;
        if (pread(fd, block, 4096, at) != 4096) say("FAILED mark " + std::to_string(v));
    }
    free(block);
    if (fd >= 0) close(fd);
}

bool build(qelvo::ObjectList &list, unsigned long v) {
    ObjNode *rev = list.add("Device.Rev.");
    if (rev == nullptr || qelvo::ObjectList::addParam(*rev, "Rev", std::to_string(v).c_str()) == nullptr) return false;
    for (unsigned i = 1; i <= kItems; ++i) {
        ObjNode *item = list.add(itemName(i).c_str());
        if (item == nullptr || qelvo::ObjectList::addParam(*item, "Rev", std::to_string(v).c_str()) == nullptr ||
            qelvo::ObjectList::addParam(*item, "Data", itemData(i, v).c_str()) == nullptr)
            return false;
    }
    return true;
}

// The store's temporaries beside the database: ".qelvo-*.tmp".
unsigned temporaries(const std::string &db) {
    std::string dir = db.substr(0, db.rfind('/') == std::string::npos ? 0 : db.rfind('/'));
    DIR *d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return 0;
    unsigned n = 0;
    while (dirent *e = readdir(d)) {
        std::string_view name(e->d_name);
        if (name.starts_with(".qelvo-") && name.ends_with(".tmp")) ++n;
    }
    closedir(d);
    return n;
}

// Empty when the list is one whole version; else what is wrong with it.
std::string wholeVersion(qelvo::ObjectList &list, unsigned long &rev, unsigned long &gen) {
    unsigned index = 0;
    bool genKnown = false;
    for (ObjNode &obj : list.objects()) {
        std::string name(qelvo::text(obj.name));
        auto params = qelvo::params(obj);
        if (index == 0) {
            if (name != "Device.Rev." || params.size() != 1) return "first object is not Device.Rev.";
            ParamNode &p = *params.begin();
            if (qelvo::text(p.name) != "Rev") return "Device.Rev. has no Rev";
            rev = strtoul(std::string(qelvo::text(p.value)).c_str(), nullptr, 10);
        } else {
            if (index > kItems) return "more than " + std::to_string(kItems + 1) + " objects";
            if (name != itemName(index)) return "object " + std::to_string(index) + " is named " + name;
            if (params.size() != 2) return name + " has " + std::to_string(params.size()) + " parameters";
            auto it = params.begin();
            if (qelvo::text(it->name) != "Rev") return name + " has no Rev";
            unsigned long g = strtoul(std::string(qelvo::text(it->value)).c_str(), nullptr, 10);
            ++it;
            if (qelvo::text(it->name) != "Data" || qelvo::text(it->value) != itemData(index, g))
                return name + " Data does not match its Rev";
            if (genKnown && g != gen)
                return name + " is of generation " + std::to_string(g) + ", not " + std::to_string(gen);
            gen = g;
            genKnown = true;
        }
        ++index;
    }
    if (index != kItems + 1) return "only " + std::to_string(index) + " objects";
    if (gen > rev) return "generation newer than its Rev";
    return "";
}

int check(const char *db) {
    std::string temps = " temps=" + std::to_string(temporaries(db));
    if (access(db, F_OK) != 0) {
        say("CHECK missing rev=0 gen=0" + temps);
        return 0;
    }
    qelvo::ObjectList list;
    unsigned long rev = 0, gen = 0;
    std::string wrong = !list.load(db) ? "the load failed" : wholeVersion(list, rev, gen);
    if (!wrong.empty()) {
        say("CHECK damaged rev=0 gen=0" + temps + " " + wrong);
        return 0;
    }
    say("CHECK whole rev=" + std::to_string(rev) + " gen=" + std::to_string(gen) + temps);
    return 0;
}

// Edits every parameter in place, as an agent's change would.
bool rewrite(qelvo::ObjectList &list, unsigned long v) {
    if (list.empty()) return build(list, v);
    std::string text = std::to_string(v);
    if (!list.edit("Device.Rev.", "Rev", text.c_str())) return false;
    for (unsigned i = 1; i <= kItems; ++i) {
        std::string name = itemName(i);
        if (!list.edit(name.c_str(), "Rev", text.c_str()) || !list.edit(name.c_str(), "Data", itemData(i, v).c_str()))
            return false;
    }
    return true;
}

int loop(const char *db, unsigned long from, unsigned long count, bool locked) {
    for (unsigned long v = from; count == 0 || v - from < count; ++v) {
        bool stored;
        if (locked) {
            stored = qelvo::update(db, [v](qelvo::ObjectList &list) { return rewrite(list, v); });
        } else {
            qelvo::ObjectList list;
            stored = list && build(list, v) && list.store(db);
        }
        if (!stored) {
            say("FAILED " + std::to_string(v));
            return 1;
        }
        say("STORED " + std::to_string(v));
        mark(v);
        if (v == from) say("TEMPS-AFTER-STORE " + std::to_string(temporaries(db)));
    }
    return 0;
}

int script(unsigned long v) {
    std::string out = "set Device.Rev. Rev " + std::to_string(v) + " --create\n";
    for (unsigned i = 1; i <= kItems; ++i) {
        out += "set " + itemName(i) + " Rev " + std::to_string(v) + " --create\n";
        out += "set " + itemName(i) + " Data " + itemData(i, v) + " --create\n";
    }
    return fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "check" && argc == 3) return check(argv[2]);
    if ((mode == "store" || mode == "update") && (argc == 4 || argc == 5))
        return loop(argv[2], strtoul(argv[3], nullptr, 10), argc == 5 ? strtoul(argv[4], nullptr, 10) : 0,
                    mode == "update");
    if (mode == "script" && argc == 3) return script(strtoul(argv[2], nullptr, 10));
    fprintf(stderr, "usage: workload check DB | store DB FROM [N] | update DB FROM [N] | script V\n");
    return 2;
}
