// diff: the differences between two lists, object by object and parameter
// by parameter. The k-th object of a name in A is matched with the k-th of
// that name in B, and so are parameters within a matched pair; an index by
// name keeps the whole comparison linear in the two lists' sizes.
#include <cstdlib>

#include "cli.h"

namespace cli {
namespace {

// B's items of one kind, indexed by name so that A's items take their match
// in constant time; what is left untaken afterwards is B's extra.
class Matcher {
public:
    Matcher() = default;
    ~Matcher() { free(entries_); }
    Matcher(const Matcher &) = delete;
    Matcher &operator=(const Matcher &) = delete;

    void clear() {
        count_ = 0;
        names_.clear();
    }
    void add(std::string_view name, void *item) {
        if (count_ == capacity_) grow();
        entries_[count_++] = Entry{name, item, nullptr, false};
    }
    // Links each name's items in order, once every item is added.
    void index() {
        for (size_t i = count_; i-- > 0;) {
            bool added;
            Entry **first = reinterpret_cast<Entry **>(names_.findOrAdd(entries_[i].name, &added));
            entries_[i].next = *first;
            *first = &entries_[i];
        }
    }
    // The first untaken item named name, now taken, or null.
    void *take(std::string_view name) {
        bool added;
        Entry **first = reinterpret_cast<Entry **>(names_.findOrAdd(name, &added));
        Entry *entry = *first;
        if (entry == nullptr) return nullptr;
        *first = entry->next;
        entry->taken = true;
        return entry->item;
    }
    size_t count() const { return count_; }
    // The i-th item added, or null once taken.
    void *untaken(size_t i) const { return entries_[i].taken ? nullptr : entries_[i].item; }

private:
    struct Entry {
        std::string_view name;
        void *item;
        Entry *next;  // the next item of the same name
        bool taken;
    };
    void grow() {
        const size_t capacity = capacity_ == 0 ? 64 : capacity_ * 2;
        if (capacity > SIZE_MAX / sizeof(Entry)) outOfMemory();
        auto *entries = static_cast<Entry *>(realloc(entries_, capacity * sizeof(Entry)));
        if (entries == nullptr) outOfMemory();
        entries_ = entries;
        capacity_ = capacity;
    }

    Entry *entries_ = nullptr;
    size_t count_ = 0, capacity_ = 0;
    NameSet names_;
};

// Writes the lines, or the JSON array's elements, one difference each.
class Report {
public:
    explicit Report(bool json) : json_(json) {}

    void object(char change, const ObjNode &obj) {
        begin(change, obj);
        end();
    }
    void param(char change, const ObjNode &obj, const ParamNode &param) {
        begin(change, obj);
        text(" ", "parameter", param.name);
        text("=", "value", param.value);
        end();
    }
    void changed(const ObjNode &obj, const ParamNode &was, const ParamNode &now) {
        begin('~', obj);
        text(" ", "parameter", was.name);
        text(": ", "old", was.value);
        text(" -> ", "new", now.value);
        end();
    }
    // A whole object: its line, then its parameters'.
    void whole(char change, ObjNode &obj) {
        object(change, obj);
        for (ParamNode &p : qelvo::params(obj)) param(change, obj, p);
    }
    // Ends the output; whether any difference was written.
    bool finish() {
        if (json_) out_.add(any_ ? "\n]\n" : "[]\n");
        out_.flushTo(stdout);
        return any_;
    }

private:
    void begin(char change, const ObjNode &obj) {
        if (json_) {
            out_.add(any_ ? ",\n  {\"change\": \"" : "[\n  {\"change\": \"");
            out_.add(change == '+' ? "added" : change == '-' ? "removed" : "changed").add('"');
        } else {
            out_.add(change);
        }
        any_ = true;
        text(" ", "object", obj.name);
    }
    void text(const char *separator, const char *key, const char *value) {
        if (!json_) {
            out_.add(separator).add(quoted(value));
            return;
        }
        out_.add(", ");
        jsonField(out_, key, value);
    }
    void end() {
        out_.add(json_ ? "}" : "\n");
        if (out_.size() >= 16384) out_.flushTo(stdout);
    }

    Text out_;
    bool json_, any_ = false;
};

void compareParams(Matcher &inB, ObjNode &a, ObjNode &b, Report &report) {
    inB.clear();
    for (ParamNode &param : qelvo::params(b)) inB.add(qelvo::text(param.name), &param);
    inB.index();
    for (ParamNode &was : qelvo::params(a)) {
        auto *now = static_cast<ParamNode *>(inB.take(qelvo::text(was.name)));
        if (now == nullptr) report.param('-', a, was);
        else if (qelvo::text(was.value) != qelvo::text(now->value)) report.changed(a, was, *now);
    }
    for (size_t i = 0; i < inB.count(); ++i)
        if (auto *extra = static_cast<ParamNode *>(inB.untaken(i))) report.param('+', b, *extra);
}

}  // namespace

int runDiff(const Args &a) {
    const qelvo::ObjectList listA = loaded(a.args[0]), listB = loaded(a.args[1]);
    Matcher objectsB, paramsB;
    for (ObjNode &obj : listB.objects()) objectsB.add(qelvo::text(obj.name), &obj);
    objectsB.index();
    Report report(a.json);
    for (ObjNode &obj : listA.objects()) {
        auto *match = static_cast<ObjNode *>(objectsB.take(qelvo::text(obj.name)));
        if (match == nullptr) report.whole('-', obj);
        else compareParams(paramsB, obj, *match, report);
    }
    for (size_t i = 0; i < objectsB.count(); ++i)
        if (auto *extra = static_cast<ObjNode *>(objectsB.untaken(i))) report.whole('+', *extra);
    return report.finish() ? kNotFound : kOk;
}

}  // namespace cli
