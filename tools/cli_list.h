// The tool's view of an object list: an owned root, typed walks over the
// public records, the failure that ends a command, and the limits of what the
// database file can carry.
#ifndef QELVO_CLI_LIST_H
#define QELVO_CLI_LIST_H

#include <cstddef>
#include <string>
#include <string_view>

#include "qelvo.h"

namespace cli {

// Exit statuses, as the help text documents them.
enum Exit : int { kOk = 0, kNotFound = 1, kUsage = 2, kFileProblem = 3 };

// Ends a command: main prints "qelvo: <message>" and exits with code.
struct Failure {
    int code;
    std::string message;
};

// The records chained from a list head, in list order. Both record types
// chain through a member named `link`.
template <class Record>
class Records {
public:
    explicit Records(ListLink &head) : head_(&head) {}

    class iterator {
    public:
        explicit iterator(ListLink *at) : at_(at) {}
        Record &operator*() const { return recordOf(at_); }
        Record *operator->() const { return &recordOf(at_); }
        iterator &operator++() {
            at_ = at_->next;
            return *this;
        }
        bool operator==(const iterator &other) const { return at_ == other.at_; }

    private:
        ListLink *at_;
    };

    iterator begin() const { return iterator(head_->next); }
    iterator end() const { return iterator(head_); }

private:
    // The one place that turns a link back into the record that embeds it.
    static Record &recordOf(ListLink *link) {
        return *reinterpret_cast<Record *>(reinterpret_cast<char *>(link) - offsetof(Record, link));
    }

    ListLink *head_;
};

inline Records<ObjNode> objectsOf(ObjNode &root) { return Records<ObjNode>(root.link); }
inline Records<ParamNode> paramsOf(ObjNode &obj) { return Records<ParamNode>(obj.paramList); }

// A root from the library's heap, released with its whole list.
class List {
public:
    List() : root_(static_cast<ObjNode *>(qelvo_calloc(1, sizeof(ObjNode), "qelvo-cli", __LINE__))) {
        if (root_ == nullptr) throw Failure{kFileProblem, "out of memory"};
        root_->link.next = root_->link.prev = &root_->link;
    }
    ~List() { qelvo_delObj(root_, QELVO_OBJ_KIND, 3); }
    List(const List &) = delete;
    List &operator=(const List &) = delete;

    ObjNode *root() const { return root_; }
    Records<ObjNode> objects() const { return objectsOf(*root_); }

private:
    ObjNode *root_;
};

// First object whose name equals name, or null.
ObjNode *findObject(const List &list, std::string_view name);
// First parameter of obj whose name equals name, or null.
ParamNode *findParam(ObjNode &obj, std::string_view name);
size_t countParams(ObjNode &obj);

// Why a text cannot be an object name, a parameter name or a value of a
// stored list (null when it can). The file holds one entry per line, names
// and values bounded by the record fields.
const char *objectNameProblem(std::string_view text);
const char *paramNameProblem(std::string_view text);
const char *valueProblem(std::string_view text);

// A text for a one-line message: control bytes written as escapes.
std::string printable(std::string_view text);
// The same between single quotes.
std::string quoted(std::string_view text);

// Builds the list that a JSON export describes (see cli_json.cpp for the
// shape). Failures name `source`, the JSON file as the user gave it.
void importJson(List &list, const std::string &json, const std::string &source);
// Whether this build can import JSON.
bool canImportJson();

// The JSON export of a list, appended to out one object at a time through
// flush(out), so that a large list needs no large buffer.
template <class Flush>
void exportJson(List &list, std::string &out, Flush flush);
void jsonOpen(std::string &out);
void jsonObject(std::string &out, ObjNode &obj, bool first);
void jsonClose(std::string &out, bool empty);

template <class Flush>
void exportJson(List &list, std::string &out, Flush flush) {
    jsonOpen(out);
    bool first = true;
    for (ObjNode &obj : list.objects()) {
        jsonObject(out, obj, first);
        first = false;
        flush(out);
    }
    jsonClose(out, first);
    flush(out);
}

}  // namespace cli

#endif
