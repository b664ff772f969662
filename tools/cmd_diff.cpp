// diff: the differences between two lists, object by object and parameter
// by parameter. The k-th object of a name in A is matched with the k-th of
// that name in B, and so are parameters within a matched pair; an index by
// name keeps the whole comparison linear in the two lists' sizes.
#include "cli.h"

namespace cli {
namespace {

// B's items of one kind, indexed by name so that each of A's items takes its
// match in constant time; what is left untaken afterwards is B's extra.
class Matcher {
public:
    void clear() {
        entries_.clear();
        names_.clear();
    }
    void add(const char *name, void *item) {
        const Entry entry{name, item, nullptr};
        entries_.add(std::string_view(reinterpret_cast<const char *>(&entry), sizeof entry));
    }
    // Links each name's items in list order, once all are added.
    void index() {
        for (size_t i = count(); i-- > 0;) {
            Entry **first = chain(at(i).name);
            at(i).next = *first;
            *first = &at(i);
        }
    }
    // The first untaken item named name, now taken, or null.
    void *take(const char *name) {
        Entry **first = chain(name);
        Entry *entry = *first;
        if (entry == nullptr) return nullptr;
        *first = entry->next;
        entry->name = nullptr;
        return entry->item;
    }
    size_t count() const { return entries_.size() / sizeof(Entry); }
    // The i-th item of the list, or null when taken.
    void *untaken(size_t i) { return at(i).name != nullptr ? at(i).item : nullptr; }

private:
    struct Entry {
        const char *name;  // null once taken
        void *item;
        Entry *next;  // the next untaken item of the same name
    };
    Entry &at(size_t i) { return reinterpret_cast<Entry *>(entries_.data())[i]; }
    Entry **chain(const char *name) {
        bool added;
        return reinterpret_cast<Entry **>(names_.findOrAdd(name, &added));
    }

    Text entries_;  // the Entry array (realloc keeps it aligned)
    NameSet names_;
};

// Writes one difference: a line, or an element of the JSON array.
class Report {
public:
    explicit Report(bool json) : json_(json) {}

    // A whole object with no parameter; its parameter param, or param's
    // change to now's value ('~').
    void add(char change, ObjNode &obj, const ParamNode *param = nullptr, const ParamNode *now = nullptr) {
        if (json_)
            out_.add(any_ ? ",\n  {\"change\": \"" : "[\n  {\"change\": \"")
                .add(change == '+'   ? "added\""
                     : change == '-' ? "removed\""
                                     : "changed\"");
        else out_.add(change);
        any_ = true;
        text(" ", "object", obj.name);
        if (param != nullptr) {
            text(" ", "parameter", param->name);
            if (now == nullptr) {
                text("=", "value", param->value);
            } else {
                text(": ", "old", param->value);
                text(" -> ", "new", now->value);
            }
        }
        out_.add(json_ ? "}" : "\n");
        if (out_.size() >= 16384) out_.flushTo(output);
    }
    // The object's line, then its parameters'.
    void whole(char change, ObjNode &obj) {
        add(change, obj);
        for (ParamNode &param : qelvo::params(obj)) add(change, obj, &param);
    }
    // Ends the output; whether any difference was written.
    bool finish() {
        if (json_) out_.add(any_ ? "\n]\n" : "[]\n");
        out_.flushTo(output);
        return any_;
    }

private:
    void text(const char *separator, const char *key, const char *value) {
        if (!json_) {
            out_.add(separator).add(quoted(value));
            return;
        }
        out_.add(", ");
        jsonField(out_, key, value);
    }

    Text out_;
    bool json_, any_ = false;
};

}  // namespace

int runDiff(const Args &a) {
    const qelvo::ObjectList listA = loaded(a.args[0]), listB = loaded(a.args[1]);
    Matcher objectsB, paramsB;
    for (ObjNode &obj : listB.objects()) objectsB.add(obj.name, &obj);
    objectsB.index();
    Report report(a.json);
    for (ObjNode &obj : listA.objects()) {
        auto *match = static_cast<ObjNode *>(objectsB.take(obj.name));
        if (match == nullptr) {
            report.whole('-', obj);
            continue;
        }
        paramsB.clear();
        for (ParamNode &param : qelvo::params(*match)) paramsB.add(param.name, &param);
        paramsB.index();
        for (ParamNode &was : qelvo::params(obj)) {
            auto *now = static_cast<ParamNode *>(paramsB.take(was.name));
            if (now == nullptr) report.add('-', obj, &was);
            else if (qelvo::text(was.value) != qelvo::text(now->value)) report.add('~', obj, &was, now);
        }
        for (size_t i = 0; i < paramsB.count(); ++i)
            if (auto *extra = static_cast<ParamNode *>(paramsB.untaken(i))) report.add('+', *match, extra);
    }
    for (size_t i = 0; i < objectsB.count(); ++i)
        if (auto *extra = static_cast<ObjNode *>(objectsB.untaken(i))) report.whole('+', *extra);
    return report.finish() ? kNotFound : kOk;
}

}  // namespace cli
