/*
 * Builds, copies, frees, loads, stores, dumps, searches and merges record lists with plain loops
 * and C library calls, as the baseline that the benchmark times the library against. Records are
 * single calloc blocks linked into circular lists whose root acts as the end mark, so what build,
 * copyList and merge append can be freed by release. load differs: its blocks hold no text, form a
 * simple chain and go back through releaseChain. store and the two dumps assemble their text in
 * memory, through CheckingLines and Cursor, before writing it. merge first normalises the names of
 * both lists and then finds records through NameTable, so names must not change while that table
 * is in use.
 */
#include "bench_floors.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace qb::floors {
namespace {

// The old tail is read before head->prev is overwritten. In an empty list the head points at
// itself, so tail is the head and the last assignment sets head->next; a head that was only
// zero-filled would fail here, which is why each new paramList goes through qelvo_initList first.
void addTail(ListLink *node, ListLink *head) {
    ListLink *tail = head->prev;
    head->prev = node;
    node->next = head;
    node->prev = tail;
    tail->next = node;
}

template <class Record>
Record *block() {
    // Zero-filling matters beyond speed: build copies texts without their NUL and relies on the
    // bytes after them being zero. Running out of memory aborts, so callers use the result
    // unchecked.
    auto *record = static_cast<Record *>(calloc(1, sizeof(Record)));
    if (record == nullptr) abort();
    return record;
}

// Copies the object's own fields and leaves its parameter list empty; the caller adds the
// parameters with copyParam. The new record is returned because merge also has to file its name.
ObjNode *copyObject(ObjNode *dst, const ObjNode &src) {
    ObjNode *obj = block<ObjNode>();
    strcpy(obj->name, src.name);
    obj->sid = src.sid;
    obj->oid = src.oid;
    obj->objOper = src.objOper;
    obj->flag = src.flag;
    qelvo_initList(&obj->paramList);
    addTail(&obj->link, &dst->link);
    return obj;
}

void copyParam(ObjNode *dst, const ParamNode &src) {
    ParamNode *param = block<ParamNode>();
    strcpy(param->name, src.name);
    strcpy(param->value, src.value);
    param->paramId = src.paramId;
    param->paramFlag = src.paramFlag;
    addTail(&param->link, &dst->paramList);
}

// The directory part of a path, with its slash, for a file beside it.
std::string directoryOf(const char *path) {
    const char *slash = strrchr(path, '/');
    // The slash is kept so that a file name can be appended directly: "/tmp/a.db" gives "/tmp/",
    // and "a.db" gives an empty string, which store turns into "." when it opens the directory.
    return slash == nullptr ? std::string() : std::string(path, static_cast<size_t>(slash - path) + 1);
}

// Room for a number in "%d" or "0x%x" beyond its format's own characters.
constexpr size_t kNumber = 11;

// Formats one line at the cursor; the block was sized for all of them.
class Cursor {
public:
    Cursor(char *at, char *end) : at_(at), end_(end) {}
    void line(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        // vsnprintf returns the full length of the line even when it was cut short, so the cursor
        // stays within the block only if the size counted beforehand covers every line. The NUL it
        // writes is overwritten by the next line.
        at_ += vsnprintf(at_, static_cast<size_t>(end_ - at_), format, args);
        va_end(args);
    }
    char *at() const { return at_; }

private:
    char *at_;
    char *end_;
};

// A dump's text: the prefix, then what format writes, in one block of size
// bytes counted beforehand, written once to standard error.
template <class Format>
bool writeBlock(size_t size, const char *prefix, size_t prefixLength, Format format) {
    char *text = static_cast<char *>(malloc(size));
    if (text == nullptr) return false;
    memcpy(text, prefix, prefixLength);
    Cursor out(text + prefixLength, text + size);
    format(out);
    // Only what the cursor passed is written; the spare bytes left by the generous size count and
    // the final NUL stay behind.
    fwrite(text, 1, static_cast<size_t>(out.at() - text), stderr);
    free(text);
    return true;
}

// The file's lines assembled in one buffer that is written out whenever it
// fills. Each text is read once: measured, checked for the characters the
// lines cannot carry and copied in the same pass.
class CheckingLines {
public:
    explicit CheckingLines(int fd) : fd_(fd) {}

    // False at the first text the lines cannot carry.
    bool lines(ObjNode *root) {
        // An underscore, up to 20 digits of a 64-bit index, the equals sign and the NUL make 23
        // bytes.
        char key[24];  // "_<index>="
        size_t i = 0;
        for (ObjNode &obj : qelvo::objects(*root)) {
            // The key is formatted once per object and shared by its parameters: the first object
            // gives "Object_0=" and then lines such as "Name_0=value", the second uses "_1=".
            const size_t keyLength = static_cast<size_t>(snprintf(key, sizeof key, "_%zu=", i++));
            piece("Object", 6);
            piece(key, keyLength);
            // Passing the newline as the refused character adds no further limit: object names and
            // values may contain '=', since a line is split at its first one.
            if (!text(obj.name, '\n')) return false;
            piece("\n", 1);
            for (const ParamNode &param : qelvo::params(obj)) {
                // A parameter called "Object" would read back as an object line, and a '=' in a
                // name would move the split. The name is copied by the same call that checks it,
                // so the key can follow at once.
                if (param.name[0] == '\0' || strcmp(param.name, "Object") == 0 || !text(param.name, '=')) return false;
                piece(key, keyLength);
                if (!text(param.value, '\n')) return false;
                piece("\n", 1);
            }
        }
        return true;
    }

    bool flush() {
        // write may take only part of the buffer, so the loop goes on from where it stopped. A
        // result of zero or less clears ok_, which ends the loop and stays cleared: later flushes
        // write nothing and return false.
        for (const char *from = buffer_; ok_ && from < at_;) {
            const ssize_t written = write(fd_, from, static_cast<size_t>(at_ - from));
            ok_ = written > 0;
            from += written;
        }
        // The buffer is emptied even after a failed write, so that text and piece always have
        // room. lines can therefore return true after a write error; the final flush in store is
        // what reports it.
        at_ = buffer_;
        return ok_;
    }

private:
    // False when the text holds a newline or `refused`.
    bool text(const char *text, char refused) {
        for (char c; (c = *text) != '\0'; ++text) {
            if (c == '\n' || c == refused) return false;
            if (at_ == buffer_ + sizeof buffer_) flush();
            *at_++ = c;
        }
        return true;
    }
    void piece(const char *data, size_t length) {
        // A piece must fit in an empty buffer, as there is one flush and then one copy; the
        // callers pass at most a key of 23 bytes.
        if (static_cast<size_t>(buffer_ + sizeof buffer_ - at_) < length) flush();
        memcpy(at_, data, length);
        at_ += length;
    }

    int fd_;
    bool ok_ = true;
    char buffer_[32 * 1024];
    // Points into this object's own buffer, so a copy of the object would go on writing into the
    // original's.
    char *at_ = buffer_;
};

// Answers the records of the list.
size_t normalise(ObjNode *root) {
    size_t records = 0;
    for (ObjNode &obj : qelvo::objects(*root)) {
        // Counted before the name is looked at, so objects whose names are left alone still count
        // towards the size of merge's table.
        records += 1 + qelvo::params(obj).size();
        char *name = obj.name;
        const size_t length = strlen(name);
        // Names shorter than two characters, names that already end in a dot and names without
        // room for the dot and its NUL are left as they are.
        if (length < 2 || length >= QELVO_NAME_SIZE - 2 || name[length - 1] == '.') continue;
        name[length] = '.';
        name[length + 1] = '\0';
    }
    return records;
}

// Objects by name (under the root) and parameters by object and name, open
// addressing with half the slots empty; the first record of a key found.
class NameTable {
public:
    explicit NameTable(size_t records) {
        // The size is a power of two so that masking replaces a division. For 42 records it
        // doubles from 16 to 128, the first size of at least 84, and the mask is 127. The free
        // slots are also what ends the probing in add and find, so no more than `records` names
        // may be added.
        size_t size = 16;
        while (size < 2 * records) size *= 2;
        slots_.assign(size, Slot{});
        mask_ = size - 1;
    }
    void add(const void *owner, char *name) {
        // Only the masked value is used as an index, so probing past the last slot continues at
        // slot 0.
        size_t at = hash(owner, name);
        while (slots_[at & mask_].name != nullptr) ++at;
        slots_[at & mask_] = {owner, name};
    }
    char *find(const void *owner, const char *name) const {
        // Starts at the slot where add started and stops at a match or at a free slot, whose null
        // name becomes the "not found" answer. Entries are never removed, so the earliest of
        // several equal keys is met first.
        for (size_t at = hash(owner, name);; ++at) {
            const Slot &slot = slots_[at & mask_];
            if (slot.name == nullptr || (slot.owner == owner && strcmp(slot.name, name) == 0)) return slot.name;
        }
    }

private:
    struct Slot {
        const void *owner = nullptr;
        // Null marks a free slot. The table keeps the pointer into the record, not a copy of the
        // text, so records must outlive it.
        char *name = nullptr;
    };
    // The owner is mixed in because the same parameter names recur in object after object; by name
    // alone they would all start probing at one slot.
    static size_t hash(const void *owner, const char *name) {
        uint32_t h = 2166136261u;
        for (; *name != '\0'; ++name) h = (h ^ static_cast<unsigned char>(*name)) * 16777619u;
        return h + static_cast<uint32_t>(reinterpret_cast<uintptr_t>(owner) >> 4) * 2654435761u;
    }
    std::vector<Slot> slots_;
    size_t mask_;
};

ObjNode *findEqual(ObjNode *root, const char *name) {
    for (ObjNode &obj : qelvo::objects(*root))
        if (strcmp(obj.name, name) == 0) return &obj;
    return nullptr;
}

}  // namespace

void build(ObjNode *root, const Dataset &data) {
    for (size_t k = 0; k < data.objects(); ++k) {
        ObjNode *obj = block<ObjNode>();
        const std::string &name = data.name(k);
        // No length is checked and no NUL copied: the dataset's texts must be shorter than the
        // record's fields, and the zero-filled block ends them.
        memcpy(obj->name, name.data(), name.size());
        obj->sid = 1;
        obj->oid = data.oid(k);
        obj->flag = 0x10;
        qelvo_initList(&obj->paramList);
        addTail(&obj->link, &root->link);
        for (size_t p = 0; p < kParams; ++p) {
            ParamNode *param = block<ParamNode>();
            const char *paramName = Dataset::paramName(p);
            memcpy(param->name, paramName, strlen(paramName));
            const std::string &value = data.value(k, p);
            memcpy(param->value, value.data(), value.size());
            param->paramId = Dataset::paramId(p);
            param->paramFlag = 0x3;
            addTail(&param->link, &obj->paramList);
        }
    }
}

// The two lists must be different ones, since each copy linked at the tail would lengthen the list
// being walked.
void copyList(ObjNode *dst, ObjNode *src) {
    for (ObjNode &from : qelvo::objects(*src)) {
        ObjNode *obj = copyObject(dst, from);
        for (const ParamNode &param : qelvo::params(from)) copyParam(obj, param);
    }
}

void release(ObjNode *root) {
    // Each record's successor is read before the record goes.
    for (ListLink *at = root->link.next; at != &root->link;) {
        ObjNode *obj = &qelvo::recordOf<ObjNode>(*at);
        at = at->next;
        for (ListLink *p = obj->paramList.next; p != &obj->paramList;) {
            ParamNode *param = &qelvo::recordOf<ParamNode>(*p);
            p = p->next;
            free(param);
        }
        free(obj);
    }
    // The root goes too, so the caller's pointer is dead after this call.
    free(root);
}

// *chain must be null or an existing chain on entry, because the first block links to it and
// releaseChain stops at null. A file that cannot be opened gives 0 and leaves *chain alone.
size_t load(const char *path, void **chain) {
    FILE *file = fopen(path, "r");
    if (file == nullptr) return 0;
    char *line = nullptr;
    size_t capacity = 0;
    size_t blocks = 0;
    while (getline(&line, &capacity, file) >= 0) {
        char *equals = strchr(line, '=');
        // Lines without '=' make no block and are not counted.
        if (equals == nullptr) continue;
        *equals = '\0';
        const char *underscore = strrchr(line, '_');
        // For "Object_12" the last underscore is at offset 6 and the text before it matches, so
        // the line is an object. "Object_a_1" has its last underscore further on and counts as a
        // parameter, as does a key with no underscore. Testing the position first keeps memcmp
        // from reading beyond a short key.
        const bool object = underscore == line + 6 && memcmp(line, "Object", 6) == 0;
        void *record = calloc(1, object ? sizeof(ObjNode) : sizeof(ParamNode));
        if (record == nullptr) abort();
        // Chained through the record's first bytes, to be given back later.
        *static_cast<void **>(record) = *chain;
        *chain = record;
        ++blocks;
    }
    free(line);
    fclose(file);
    return blocks;
}

void releaseChain(void *chain) {
    while (chain != nullptr) {
        void *next = *static_cast<void **>(chain);
        free(chain);
        chain = next;
    }
}

bool store(ObjNode *root, const char *path) {
    const std::string dir = directoryOf(path);
    std::string temp = dir + ".floor-XXXXXX";
    // mkstemp replaces the X's in the string itself, so temp then holds the real name. Being in
    // the target's directory keeps the rename within one file system.
    const int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    CheckingLines out(fd);
    // Renamed while open and synced again after, which FAT needs for its
    // directory entry.
    bool ok = out.lines(root) && out.flush() && fsync(fd) == 0;
    // The data is synced before the rename, so the target's name does not come to stand for
    // contents that have not reached the disk.
    ok = ok && rename(temp.c_str(), path) == 0;
    if (!ok) {
        unlink(temp.c_str());
        close(fd);
        return false;
    }
    // From here on the target is already replaced: false now means that the second sync failed,
    // not that the old file is still there.
    ok = fsync(fd) == 0;
    close(fd);
    const int dirFd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
    // Syncing the directory is best effort; a failure to open or sync it does not change the
    // result.
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    // One look through the directory for temporaries that dead writers left.
    if (DIR *listing = opendir(dir.empty() ? "." : dir.c_str())) {
        while (readdir(listing) != nullptr) {
        }
        closedir(listing);
    }
    return ok;
}

bool dumpObjects(ObjNode *root) {
    static const char kBanner[] = "\n @@@ PRINT OBJLIST START @@@\n";
    // The sum must cover every line formatted below. Each sizeof counts a whole format with its
    // NUL, and texts and numbers are added on top, so a line added or changed below needs the same
    // change here. The extra 1 is for the second newline of the closing line.
    size_t size = sizeof kBanner + sizeof " }\n" + 1;
    for (ObjNode &obj : qelvo::objects(*root)) {
        size += strlen(obj.name) + 4 * kNumber + sizeof " \t \"%s\": { \n" + sizeof " \t\t \"Sid\" :\"%d\",\n" +
                sizeof " \t\t \"Oid\" : \"%d\",\n" + sizeof " \t\t \"ObjOper\" : \"%d\",\n" +
                sizeof " \t\t \"Flag\" : \"0x%x\",\n" + sizeof " \t },\n";
        for (const ParamNode &param : qelvo::params(obj)) {
            size += strlen(param.name) + strlen(param.value) + 2 * kNumber + sizeof " \t\t \"%s\": { \n" +
                    sizeof " \t\t\t \"paramId\" : \"%d\",\n" + sizeof " \t\t\t \"paramValue\" : \"%s\",\n" +
                    sizeof " \t\t\t \"paramFlag\" : \"0x%x\"\n" + sizeof " \t\t },\n";
        }
    }
    const bool ok = writeBlock(size, kBanner, sizeof kBanner - 1, [root](Cursor &out) {
        for (ObjNode &obj : qelvo::objects(*root)) {
            out.line(" \t \"%s\": { \n", obj.name);
            // The cast prints ids as signed 16-bit numbers, so 65535 appears as -1.
            out.line(" \t\t \"Sid\" :\"%d\",\n", static_cast<int16_t>(obj.sid));
            out.line(" \t\t \"Oid\" : \"%d\",\n", static_cast<int16_t>(obj.oid));
            out.line(" \t\t \"ObjOper\" : \"%d\",\n", obj.objOper);
            out.line(" \t\t \"Flag\" : \"0x%x\",\n", obj.flag);
            for (const ParamNode &param : qelvo::params(obj)) {
                out.line(" \t\t \"%s\": { \n", param.name);
                out.line(" \t\t\t \"paramId\" : \"%d\",\n", static_cast<int16_t>(param.paramId));
                out.line(" \t\t\t \"paramValue\" : \"%s\",\n", param.value);
                out.line(" \t\t\t \"paramFlag\" : \"0x%x\"\n", param.paramFlag);
                out.line(" \t\t },\n");
            }
            out.line(" \t },\n");
        }
        out.line(" }\n\n");
    });
    if (ok) puts("\n @@@@@@ PRINT OBJLIST END @@@@@@");
    return ok;
}

bool dumpAttributes(ObjAttrNode *root) {
    size_t size = sizeof "}\n";
    for (ObjAttrNode &obj : qelvo::objects(*root)) {
        size += strlen(obj.name) + strlen(obj.webName) + kNumber + sizeof "\t \"%s\": { \n" +
                sizeof "\t\t \"WebName\" :\"%s\",\n" + sizeof "\t\t \"ObjFlag\" : \"0x%x\",\n" + sizeof "\t },\n";
        for (const ParamAttrNode &param : qelvo::params(obj)) {
            size += strlen(param.name) + strlen(param.profile) + strlen(param.webName) + strlen(param.validVal) +
                    strlen(param.value) + 5 * kNumber + sizeof "\t\t \"%s\": { \n" +
                    sizeof "\t\t\t \"paramProfile\" : \"%s\",\n" + sizeof "\t\t\t \"paramWebName\" : \"%s\",\n" +
                    sizeof "\t\t\t \"paramValidVal\" : \"%s\",\n" + sizeof "\t\t\t \"paramValue\" : \"%s\",\n" +
                    4 * sizeof "\t\t\t \"paramMaxVal\" : \"%d\",\n" + sizeof "\t\t\t \"paramFlag\" : \"0x%x\",\n" +
                    sizeof "\t\t },\n";
        }
    }
    return writeBlock(size, "", 0, [root](Cursor &out) {
        for (ObjAttrNode &obj : qelvo::objects(*root)) {
            out.line("\t \"%s\": { \n", obj.name);
            out.line("\t\t \"WebName\" :\"%s\",\n", obj.webName);
            out.line("\t\t \"ObjFlag\" : \"0x%x\",\n", obj.objFlag);
            for (const ParamAttrNode &param : qelvo::params(obj)) {
                out.line("\t\t \"%s\": { \n", param.name);
                out.line("\t\t\t \"paramProfile\" : \"%s\",\n", param.profile);
                out.line("\t\t\t \"paramWebName\" : \"%s\",\n", param.webName);
                out.line("\t\t\t \"paramValidVal\" : \"%s\",\n", param.validVal);
                out.line("\t\t\t \"paramValue\" : \"%s\",\n", param.value);
                out.line("\t\t\t \"paramMinVal\" : \"%d\",\n", param.minVal);
                out.line("\t\t\t \"paramMaxVal\" : \"%d\",\n", param.maxVal);
                out.line("\t\t\t \"paramMinLen\" : \"%d\",\n", param.minLen);
                out.line("\t\t\t \"paramMaxLen\" : \"%d\",\n", param.maxLen);
                out.line("\t\t\t \"paramFlag\" : \"0x%x\",\n", param.flag);
                out.line("\t\t },\n");
            }
            out.line("\t },\n");
        }
        out.line("}\n");
    });
}

ParamNode *findById(ObjNode *root, uint32_t oid, uint32_t occurrence, uint32_t paramId) {
    uint32_t seen = 0;
    for (ObjNode &obj : qelvo::objects(*root)) {
        // seen advances only for objects with the wanted oid, because the first test
        // short-circuits. Occurrences count from 1: for occurrence 2 the first match makes seen 1
        // and is passed over, the second is taken.
        if (obj.oid != oid || ++seen != occurrence) continue;
        for (ParamNode &param : qelvo::params(obj))
            if (param.paramId == paramId) return &param;
        // The occurrence was found but lacks the parameter, so later objects are not searched.
        return nullptr;
    }
    return nullptr;
}

ParamNode *findByName(ObjNode *root, const char *objName, const char *paramName) {
    for (ObjNode &obj : qelvo::objects(*root)) {
        // An object of the right name without the parameter does not end the search; a later
        // object of the same name may still supply it. editByName, in contrast, looks only in the
        // first.
        if (strcmp(obj.name, objName) != 0) continue;
        for (ParamNode &param : qelvo::params(obj))
            if (strcmp(param.name, paramName) == 0) return &param;
    }
    return nullptr;
}

// The value's bytes and NULs up to the 128th, which is NUL in any case: the
// one bounded copy the library makes too, so that lookups compare walks.
void readValue(const ParamNode &param, char *out) {
    strncpy(out, param.value, QELVO_VALUE_SIZE - 1);
    out[QELVO_VALUE_SIZE - 1] = '\0';
}

bool writeValue(ParamNode &param, const char *value) {
    // 127 characters are the most that fit beside the NUL; a longer value is refused and the old
    // one stays whole.
    if (strlen(value) >= QELVO_VALUE_SIZE) return false;
    strncpy(param.value, value, QELVO_VALUE_SIZE - 1);
    param.value[QELVO_VALUE_SIZE - 1] = '\0';
    return true;
}

bool editByName(ObjNode *root, const char *objName, const char *paramName, const char *value) {
    ObjNode *obj = findEqual(root, objName);
    if (obj == nullptr) return false;
    bool updated = false;
    for (ParamNode &param : qelvo::params(*obj))
        if (strcmp(param.name, paramName) == 0) updated = writeValue(param, value) || updated;
    return updated;
}

// Names (the first field of both record types) stand for their records.
void merge(ObjNode *dst, ObjNode *src) {
    // Both lists are normalised before anything is filed, since the table hashes the names as they
    // then stand. Every later entry is either a destination record or a copy of a source record,
    // so the sum bounds the table.
    const size_t records = normalise(src) + normalise(dst);
    NameTable table(records);
    for (ObjNode &obj : qelvo::objects(*dst)) {
        // Objects are filed under the root and parameters under their object, so an object and a
        // parameter with equal names remain separate keys.
        table.add(dst, obj.name);
        for (ParamNode &param : qelvo::params(obj)) table.add(&obj, param.name);
    }
    for (ObjNode &from : qelvo::objects(*src)) {
        auto *into = reinterpret_cast<ObjNode *>(table.find(dst, from.name));
        if (into == nullptr) {
            ObjNode *copy = copyObject(dst, from);
            table.add(dst, copy->name);
            for (const ParamNode &param : qelvo::params(from)) copyParam(copy, param);
            continue;
        }
        // A source object without parameters passes on its sid, oid and flag; one with parameters
        // changes only values and leaves those fields of the destination as they were.
        if (qelvo::params(from).empty()) {
            into->sid = from.sid;
            into->oid = from.oid;
            into->flag = from.flag;
            continue;
        }
        for (const ParamNode &param : qelvo::params(from)) {
            auto *have = reinterpret_cast<ParamNode *>(table.find(into, param.name));
            if (have != nullptr) {
                writeValue(*have, param.value);
                continue;
            }
            copyParam(into, param);
            // copyParam has just linked the new parameter at the tail, so paramList.prev leads to
            // it. Filing it lets a repeated name in the source update this record instead of
            // appending another.
            table.add(into, qelvo::recordOf<ParamNode>(*into->paramList.prev).name);
        }
    }
}

}  // namespace qb::floors
