// A plain model of what every call of the library returns and leaves: the
// records of each list, field by field and in order, the results and the
// reports. The model test and the fuzz target over the calls each drive the
// library and the model side by side and compare them after every call.
#ifndef QELVO_MODEL_H
#define QELVO_MODEL_H

#include <stddef.h>
#include <stdint.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "list_shape.h"
#include "qelvo.hpp"

namespace qt::model {

// The lists a run keeps of each family.
constexpr size_t kObjRoots = 3, kAttrRoots = 2, kAcsRoots = 2, kOnlyRoots = 2;
// 3 + 2 + 2 + 2 = 9 lists.
constexpr size_t kRoots = kObjRoots + kAttrRoots + kAcsRoots + kOnlyRoots;

// ---- The model -------------------------------------------------------------------

struct Param {
    std::string name, value;
    uint16_t id = 0;
    uint32_t flag = 0;
};
struct Obj {
    std::string name;
    uint16_t sid = 0, oid = 0;
    int32_t oper = 0;
    uint32_t flag = 0;
    std::vector<Param> params;
};
struct AttrParam {
    std::string name, profile, webName, validVal, value;
    int32_t minVal = 0, maxVal = 0, minLen = 0, maxLen = 0;
    uint32_t flag = 0;
};
struct AttrObj {
    std::string name, webName;
    uint32_t flag = 0;
    std::vector<AttrParam> params;
};
struct AcsParam {
    std::string name, accessList;
    uint32_t flag = 0;
};
struct AcsObj {
    std::string name;
    int32_t oper = 0;
    uint32_t flag = 0;
    std::vector<AcsParam> params;
};
using Objs = std::vector<Obj>;

// A text argument that may be null.
struct Text {
    // A default Text is the null pointer, while text("") is an empty but present string; the calls
    // treat the two differently.
    bool null = true;
    std::string s;
    // The pointer belongs to s, so it is good only while this Text lives unchanged.
    const char *c() const { return null ? nullptr : s.c_str(); }
};
inline Text text(std::string s) { return {false, std::move(s)}; }
inline const Text kNull{};

inline std::string num(uint64_t n) { return std::to_string(n); }

// Attribute texts are cut to the field, a null one leaves it empty.
inline std::string cut(const Text &t, size_t capacity) { return t.null ? std::string() : t.s.substr(0, capacity - 1); }

inline bool contains(const std::string &name, const std::string &piece) {
    // An empty piece is found in every name.
    return name.find(piece) != std::string::npos;
}

// The list printer's number formats.
inline std::string dec(int32_t n) { return std::to_string(n); }
inline std::string hex(uint32_t n) {
    // The longest result, 0xffffffff, takes 11 bytes with its terminator.
    char out[16];
    std::snprintf(out, sizeof out, "0x%x", n);
    return out;
}

// Every list is held by value, so copying a Model gives an independent snapshot. Methods that can
// report are non-static because they append to reports; the static ones depend on their arguments
// alone.
struct Model {
    Objs obj[kObjRoots];
    std::vector<AttrObj> attr[kAttrRoots];
    std::vector<AcsObj> acs[kAcsRoots];
    std::vector<Param> only[kOnlyRoots];

    uint16_t level = 5, type = 1;
    std::vector<std::pair<int, std::string>> reports;

    void report(int severity, std::string message) {
        // Severity 2 passes from level 2 upwards, and bit 0 of type must be set as well. At level
        // 2 a report of severity 3 is dropped, but the call's result stays the same.
        if (level >= severity && (type & 1)) reports.emplace_back(severity, std::move(message));
    }

    // -- Appends: texts are measured and refused whole (attribute lists cut them).

    bool addObj(Objs &list, const Text &name, uint16_t sid, uint16_t oid, int32_t oper, uint32_t flag) {
        if (name.null) return false;
        // 255 characters is the longest name taken, leaving one byte of 256 for the terminator. A
        // null name is refused without a report, a long one with.
        if (name.s.size() >= 256) {
            report(2, "{qelvo_addObjList}Object Name Buffer OverFlow [" + name.s + "]\n");
            return false;
        }
        list.push_back({name.s, sid, oid, oper, flag, {}});
        return true;
    }

    // The checks of qelvo_addParamList and qelvo_paramListOnly, which differ in
    // their name message.
    bool addParamTo(std::vector<Param> &list, const char *api, const Text &name, uint16_t id, const Text &value,
                    uint32_t flag) {
        if (name.null) return false;
        // The name is checked before the value, so when both are too long only the name is
        // reported.
        if (name.s.size() >= 256) {
            if (std::string(api) == "qelvo_addParamList")
                report(2, "{qelvo_addParamList}Param Name Buffer OverFlow ParamName[" + name.s + "]: ParamNameLen[" +
                              num(name.s.size()) + "]\n");
            else report(2, "{qelvo_paramListOnly} Param Name Buffer OverFlow [" + name.s + "] \n");
            return false;
        }
        // A null value is accepted and stored as empty; 127 characters pass and 128 are refused.
        if (!value.null && value.s.size() >= 128) {
            report(2, "{" + std::string(api) + "}Param Value Buffer OverFlow ParamName [" + name.s + "] ParamValue[" +
                          value.s + "]: ParamValueLen[" + num(value.s.size()) + "]\n");
            return false;
        }
        list.push_back({name.s, value.null ? std::string() : value.s, id, flag});
        return true;
    }
    bool addParam(Obj &o, const Text &name, uint16_t id, const Text &value, uint32_t flag) {
        // editParams appends through here as well, so an oversized text met while appending is
        // reported under qelvo_addParamList, not the editing call.
        return addParamTo(o.params, "qelvo_addParamList", name, id, value, flag);
    }

    void addAttrObj(std::vector<AttrObj> &list, const Text &name, const Text &webName, uint32_t flag) {
        // Nothing is refused: a null name gives an empty one, and a webName of 200 characters
        // keeps its first 127.
        list.push_back({cut(name, 256), cut(webName, 128), flag, {}});
    }

    bool addAcsObj(std::vector<AcsObj> &list, const Text &name, int32_t oper, uint32_t flag) {
        if (name.null) return false;
        if (name.s.size() >= 256) {
            report(2, "{qelvo_addAcsObjList}Object Name Buffer OverFlow [" + name.s + "]\n");
            return false;
        }
        list.push_back({name.s, oper, flag, {}});
        return true;
    }

    bool addAcsParam(AcsObj &o, const Text &name, const Text &access, uint32_t flag) {
        if (name.null) return false;
        if (name.s.size() >= 256) {
            report(2, "{qelvo_addAcsParamList}Param Name Buffer OverFlow ParamName[" + name.s + "]: ParamNameLen[" +
                          num(name.s.size()) + "]\n");
            return false;
        }
        // Reached only with a name that fits, so one call makes at most one report. A null access
        // is stored as empty.
        if (!access.null && access.s.size() >= 128) {
            report(2, "{qelvo_addAcsParamList}Param Value Buffer OverFlow ParamName [" + name.s + "] ParamValue[" +
                          access.s + "]: ParamValueLen[" + num(access.s.size()) + "]\n");
            return false;
        }
        o.params.push_back({name.s, access.null ? std::string() : access.s, flag});
        return true;
    }

    // -- The occurrence rule: occurrence 0 searches every candidate in turn, n
    // searches only the n-th candidate.
    template <class IsCandidate, class IsParam>
    static Param *choose(Objs &list, uint32_t occurrence, IsCandidate isCandidate, IsParam isParam) {
        // With candidates A, B and C, occurrence 2 looks in B alone and gives null if B lacks the
        // parameter, even when C has it; occurrence 0 would go on to C. An occurrence past the
        // last candidate gives null. The pointer leads into the list and goes stale once its
        // vectors change.
        uint32_t seen = 0;
        for (Obj &o : list) {
            if (!isCandidate(o)) continue;
            // Counted after the test, so objects that aren't candidates use up no number.
            ++seen;
            if (occurrence != 0 && seen != occurrence) continue;
            for (Param &p : o.params)
                if (isParam(p)) return &p;
            if (occurrence != 0) return nullptr;
        }
        return nullptr;
    }
    static Param *byId(Objs &list, uint32_t oid, uint32_t occurrence, uint32_t paramId) {
        // The 16-bit fields are widened, not the arguments cut, so an oid of 65537 matches nothing
        // rather than an object with oid 1.
        return choose(
            list, occurrence, [&](const Obj &o) { return uint32_t{o.oid} == oid; },
            [&](const Param &p) { return uint32_t{p.id} == paramId; });
    }
    static Param *byName(Objs &list, const std::string &piece, uint32_t occurrence, const std::string &paramName) {
        // The object matches on a piece of its name, the parameter only on its whole name.
        return choose(
            list, occurrence, [&](const Obj &o) { return contains(o.name, piece); },
            [&](const Param &p) { return p.name == paramName; });
    }

    int setValue(const char *api, Param *p, const Text &value) {
        // A failed lookup or a null value ends here without a report; only a value of 128
        // characters or more is reported, and then the old value stays.
        if (p == nullptr || value.null) return -1;
        if (value.s.size() >= 128) {
            report(2, "{" + std::string(api) + "}Buffer OverFlow \n");
            return -1;
        }
        p->value = value.s;
        return 0;
    }

    // The first object holding a parameter of that name (and value, unless null).
    std::optional<size_t> holder(const Objs &list, const Text &name, const Text &value) {
        if (name.null) {
            report(3, "{qelvo_getObjPtr}Requested object ptr can't find since paramName is NULL\n");
            return std::nullopt;
        }
        // Objects are tried in list order and the index of the first match is returned. Finding
        // nothing is silent, unlike a null name.
        for (size_t i = 0; i < list.size(); ++i)
            for (const Param &p : list[i].params)
                if (p.name == name.s && (value.null || p.value == value.s)) return i;
        return std::nullopt;
    }

    // Only for the object kind; the first object of that name goes to the
    // destination's tail, also within one list.
    static int32_t move(Objs &dst, Objs &src, const std::string &name, uint32_t type) {
        if (!(type & QELVO_OBJ_KIND_MASK)) return -1;
        for (size_t i = 0; i < src.size(); ++i) {
            if (src[i].name != name) continue;
            // Copied before the erase, which destroys the element. With src and dst the same list
            // [A, B, C], moving A gives [B, C, A].
            const Obj moved = src[i];
            src.erase(src.begin() + static_cast<long>(i));
            dst.push_back(moved);
            return 0;
        }
        return -1;
    }

    // -- Editing: every parameter of that name takes the value, or one is appended.
    int editParams(const char *api, Obj &o, const std::string &name, const Text &value, uint16_t id, uint32_t flag) {
        bool updated = false;
        for (Param &p : o.params) {
            // A null value skips every match, so updated stays false and an empty parameter is
            // appended even when the name is already there.
            if (p.name != name || value.null) continue;
            // The length is the same for each match, so an overlong value fails at the first one,
            // before anything has changed.
            if (value.s.size() >= 128) {
                report(2, "{" + std::string(api) + "}Buffer OverFlow \n");
                return -1;
            }
            p.value = value.s;
            updated = true;
        }
        // The result of addParam is dropped: a value of 128 characters with no parameter of that
        // name to update is refused there, and this call still returns 0.
        if (!updated) addParam(o, text(name), id, value, flag);
        return 0;
    }
    int editNode(Objs &list, const std::string &objName, const std::string &name, const Text &value, uint16_t id,
                 uint32_t flag) {
        // Only the first object of that name is edited; later duplicates are left alone.
        for (Obj &o : list)
            if (o.name == objName) return editParams("qelvo_editNode", o, name, value, id, flag);
        return -1;
    }

    // -- Merge: names of 2 to 253 characters that do not end in '.' get one;
    // longer names stay whole.
    static void normalise(Objs &list) {
        // A name of 253 characters grows to 254, still within the field. A second run changes
        // nothing, since the added dot ends the name.
        for (Obj &o : list)
            if (o.name.size() >= 2 && o.name.size() <= 253 && o.name.back() != '.') o.name += '.';
    }
    void merge(Objs &dst, Objs &src) {
        // Both lists are normalised first, src included, so that "A1" and "A1." meet as the same
        // object.
        normalise(src);
        normalise(dst);
        for (const Obj &s : src) {
            // Only the result of the last parameter survives. If dst has no object of that name,
            // each edit returns -1 and the object is copied whole below; a later object of src
            // with the same name then finds that copy and edits it.
            int last = 0;
            // id and flag matter only when a parameter is appended; one that is updated keeps its
            // own.
            for (const Param &p : s.params) last = editNode(dst, s.name, p.name, text(p.value), p.id, p.flag);
            if (last != 0) {
                dst.push_back(s);
                continue;
            }
            // An object with parameters is finished here, and dst keeps its own sid, oid and flag.
            // Without parameters the loop ran no edit and last is still 0, so the object itself
            // has yet to be looked up.
            if (!s.params.empty()) continue;
            Obj *same = nullptr;
            for (Obj &d : dst)
                if (d.name == s.name) {
                    same = &d;
                    break;
                }
            if (same == nullptr) {
                dst.push_back(s);
            } else {
                // oper isn't taken over: the destination keeps its value.
                same->sid = s.sid;
                same->oid = s.oid;
                same->flag = s.flag;
            }
        }
    }

    // -- Local database file.

    // The first text the line format cannot carry, in the order of the file.
    static std::optional<std::string> unrepresentable(const Objs &list) {
        // The object's own name is checked before its parameters. An '=' is allowed in an object
        // name and in a value but not in a parameter name. An empty parameter name gives an empty
        // string, which is a finding too, so test the optional and not its text.
        for (const Obj &o : list) {
            if (o.name.find('\n') != std::string::npos) return o.name;
            for (const Param &p : o.params)
                if (p.name.empty() || p.name.find_first_of("\n=") != std::string::npos || p.name == "Object" ||
                    p.value.find('\n') != std::string::npos)
                    return p.name;
        }
        return std::nullopt;
    }
    static std::string fileOf(const Objs &list) {
        std::string out;
        // The number is the object's position in the list. An object X with P set to 5 at position
        // 0 gives Object_0=X and then P_0=5; a parameter called Object would look like another
        // object line.
        for (size_t i = 0; i < list.size(); ++i) {
            out += "Object_" + num(i) + "=" + list[i].name + "\n";
            for (const Param &p : list[i].params) out += p.name + "_" + num(i) + "=" + p.value + "\n";
        }
        return out;
    }
    // Loading appends an object per object line and sets each parameter line
    // through the editing step; numbers are not in the file and become 0.
    static void load(Objs &into, const Objs &stored) {
        for (const Obj &s : stored) {
            // Appended even if into already has an object of that name.
            Obj o{s.name, 0, 0, 0, 0, {}};
            for (const Param &p : s.params) {
                // Duplicates collapse: P=1 followed by P=2 leaves one P, in the first one's place,
                // with value 2.
                bool updated = false;
                for (Param &q : o.params)
                    if (q.name == p.name) {
                        q.value = p.value;
                        updated = true;
                    }
                if (!updated) o.params.push_back({p.name, p.value, 0, 0});
            }
            into.push_back(std::move(o));
        }
    }

    // -- Dumps, line for line.

    static std::string dumpObjects(const Objs &list, bool operComma) {
        std::string out = "\n @@@ PRINT OBJLIST START @@@\n";
        for (const Obj &o : list) {
            out += " \t \"" + o.name + "\": { \n";
            // The unsigned 16-bit fields are printed as signed: 65535 comes out as -1.
            out += " \t\t \"Sid\" :\"" + dec(static_cast<int16_t>(o.sid)) + "\",\n";
            out += " \t\t \"Oid\" : \"" + dec(static_cast<int16_t>(o.oid)) + "\",\n";
            // operComma chooses between two forms of this one line; the rest of the dump doesn't
            // depend on it.
            out += " \t\t \"ObjOper\" : \"" + dec(o.oper) + (operComma ? "\",\n" : "\"\n");
            out += " \t\t \"Flag\" : \"" + hex(o.flag) + "\",\n";
            for (const Param &p : o.params) {
                out += " \t\t \"" + p.name + "\": { \n";
                out += " \t\t\t \"paramId\" : \"" + dec(static_cast<int16_t>(p.id)) + "\",\n";
                out += " \t\t\t \"paramValue\" : \"" + p.value + "\",\n";
                out += " \t\t\t \"paramFlag\" : \"" + hex(p.flag) + "\"\n";
                out += " \t\t },\n";
            }
            out += " \t },\n";
        }
        return out + " }\n\n";
    }
    static std::string dumpAttr(const std::vector<AttrObj> &list) {
        std::string out;
        for (const AttrObj &o : list) {
            out += "\t \"" + o.name + "\": { \n";
            out += "\t\t \"WebName\" :\"" + o.webName + "\",\n";
            out += "\t\t \"ObjFlag\" : \"" + hex(o.flag) + "\",\n";
            for (const AttrParam &p : o.params) {
                out += "\t\t \"" + p.name + "\": { \n";
                out += "\t\t\t \"paramProfile\" : \"" + p.profile + "\",\n";
                out += "\t\t\t \"paramWebName\" : \"" + p.webName + "\",\n";
                out += "\t\t\t \"paramValidVal\" : \"" + p.validVal + "\",\n";
                out += "\t\t\t \"paramValue\" : \"" + p.value + "\",\n";
                out += "\t\t\t \"paramMinVal\" : \"" + dec(p.minVal) + "\",\n";
                out += "\t\t\t \"paramMaxVal\" : \"" + dec(p.maxVal) + "\",\n";
                out += "\t\t\t \"paramMinLen\" : \"" + dec(p.minLen) + "\",\n";
                out += "\t\t\t \"paramMaxLen\" : \"" + dec(p.maxLen) + "\",\n";
                out += "\t\t\t \"paramFlag\" : \"" + hex(p.flag) + "\",\n";
                out += "\t\t },\n";
            }
            out += "\t },\n";
        }
        return out + "}\n";
    }
    static std::string dumpAcs(const std::vector<AcsObj> &list) {
        std::string out;
        for (const AcsObj &o : list) {
            out += "\t \"" + o.name + "\": { \n";
            out += "\t\t \"ObjOper\" :\"" + dec(o.oper) + "\",\n";
            out += "\t\t \"ObjFlag\" : \"" + hex(o.flag) + "\",\n";
            for (const AcsParam &p : o.params) {
                // 0x1000 is tested first, so a flag with both bits set prints Active.
                const char *mode = (p.flag & 0x1000) ? "Active" : (p.flag & 0x2000) ? "Passive" : "Disabled";
                out += "\t\t \"" + p.name + "\": { \n";
                out += "\t\t\t \"AccessList\" : \"" + p.accessList + "\",\n";
                out += "\t\t\t \"Notification\" : \"" + std::string(mode) + "\",\n";
                // Decimal and signed here, unlike the object's flag above: 0x80000000 prints as
                // -2147483648.
                out += "\t\t\t \"paramFlag\" : \"" + dec(static_cast<int32_t>(p.flag)) + "\",\n";
                out += "\t\t },\n";
            }
            out += "\t },\n";
        }
        return out + "}\n";
    }
    static std::string dumpOnly(const std::vector<Param> &list) {
        std::string out = "{\n";
        for (const Param &p : list) {
            out += "\t\t \"" + p.name + "\": { \n";
            out += "\t\t\t \"paramId\" : \"" + dec(static_cast<int16_t>(p.id)) + "\",\n";
            out += "\t\t\t \"paramValue\" : \"" + p.value + "\",\n";
            // This dump prints the flag in decimal, where dumpObjects prints it in hex.
            out += "\t\t\t \"paramFlag\" : \"" + dec(static_cast<int32_t>(p.flag)) + "\"\n";
            out += "\t\t }\n";
        }
        return out + "}\n";
    }
};

// ---- Comparing the library's lists with the model -----------------------------------

// A text field holds the text, then NUL bytes to its end.
template <size_t N>
bool holds(const char (&field)[N], const std::string &expected) {
    // The size test comes first to keep memcmp inside the field; text of N characters fails, as it
    // would leave no terminator.
    if (expected.size() >= N || std::memcmp(field, expected.data(), expected.size()) != 0) return false;
    // The rest must be zero too: for "abc" in a field of 8, bytes 3 to 7 are checked, so leftovers
    // of a longer old text show up.
    for (size_t i = expected.size(); i < N; ++i)
        if (field[i] != '\0') return false;
    return true;
}

inline std::string fail(const std::string &what, size_t i) { return what + " differs at record " + num(i); }

// A library list against a model list of one family, record by record:
// sameObj and sameParam compare one record's fields with the model's.
template <class Record, class ParamRecord, class ModelObj, class SameObj, class SameParam>
std::string differsList(Record *root, const std::vector<ModelObj> &model, const std::string &label, SameObj sameObj,
                        SameParam sameParam) {
    // Gives the first difference as text, empty when the lists agree. Comparing sizes before the
    // loop keeps both indexes valid.
    const auto objs = qt::records<Record>(root->link);
    if (objs.size() != model.size()) return label + ": " + num(objs.size()) + " objects, model " + num(model.size());
    for (size_t i = 0; i < objs.size(); ++i) {
        Record &o = *objs[i];
        const ModelObj &m = model[i];
        if (!sameObj(o, m)) return fail(label + " object [" + o.name + "] model [" + m.name + "]", i);
        const auto params = qt::records<ParamRecord>(o.paramList);
        if (params.size() != m.params.size())
            return label + " object " + num(i) + ": " + num(params.size()) + " parameters, model " +
                   num(m.params.size());
        for (size_t j = 0; j < params.size(); ++j) {
            const ParamRecord &p = *params[j];
            const auto &q = m.params[j];
            if (sameParam(p, q)) continue;
            std::string got = p.name, want = q.name;
            // AcsParam has no value member, so for it the message carries the names alone.
            if constexpr (requires { q.value; }) {
                got += std::string("=") + p.value;
                want += "=" + q.value;
            }
            return fail(label + " object " + num(i) + " parameter [" + got + "] model [" + want + "]", j);
        }
    }
    return {};
}

inline std::string differs(ObjNode *root, const Objs &model, const std::string &label) {
    return differsList<ObjNode, ParamNode>(
        root, model, label,
        [](const ObjNode &o, const Obj &m) {
            return holds(o.name, m.name) && o.sid == m.sid && o.oid == m.oid && o.objOper == m.oper && o.flag == m.flag;
        },
        [](const ParamNode &p, const Param &q) {
            return holds(p.name, q.name) && holds(p.value, q.value) && p.paramId == q.id && p.paramFlag == q.flag;
        });
}

inline std::string differs(ObjAttrNode *root, const std::vector<AttrObj> &model, const std::string &label) {
    return differsList<ObjAttrNode, ParamAttrNode>(
        root, model, label,
        [](const ObjAttrNode &o, const AttrObj &m) {
            return holds(o.name, m.name) && holds(o.webName, m.webName) && o.objFlag == m.flag;
        },
        [](const ParamAttrNode &p, const AttrParam &q) {
            return holds(p.name, q.name) && holds(p.profile, q.profile) && holds(p.webName, q.webName) &&
                   holds(p.validVal, q.validVal) && holds(p.value, q.value) && p.minVal == q.minVal &&
                   p.maxVal == q.maxVal && p.minLen == q.minLen && p.maxLen == q.maxLen && p.flag == q.flag;
        });
}

inline std::string differs(AcsObjNode *root, const std::vector<AcsObj> &model, const std::string &label) {
    return differsList<AcsObjNode, AcsParamNode>(
        root, model, label,
        [](const AcsObjNode &o, const AcsObj &m) {
            return holds(o.name, m.name) && o.objOper == m.oper && o.objFlag == m.flag;
        },
        [](const AcsParamNode &p, const AcsParam &q) {
            return holds(p.name, q.name) && holds(p.accessList, q.accessList) && p.flag == q.flag;
        });
}

inline std::string differs(ParamNode *root, const std::vector<Param> &model, const std::string &label) {
    const auto params = qt::records<ParamNode>(root->link);
    if (params.size() != model.size())
        return label + ": " + num(params.size()) + " parameters, model " + num(model.size());
    for (size_t j = 0; j < params.size(); ++j) {
        const ParamNode &p = *params[j];
        if (!holds(p.name, model[j].name) || !holds(p.value, model[j].value) || p.paramId != model[j].id ||
            p.paramFlag != model[j].flag)
            return fail(label, j);
    }
    return {};
}

// Only a root's link is the library's; its other bytes stay as created.
template <class Root>
bool untouched(const Root *root) {
    // Covers the bytes ahead of link only and expects a root that was zeroed when created;
    // anything after link isn't looked at.
    const auto *bytes = reinterpret_cast<const unsigned char *>(root);
    for (size_t i = 0; i < offsetof(Root, link); ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// The model of a list as the library holds it now.
inline Objs modelOf(ObjNode *root) {
    Objs out;
    for (ObjNode *o : qt::records<ObjNode>(root->link)) {
        // The char fields become strings up to their first NUL, so the copy owns its text and
        // isn't affected by later calls on the list. Bytes after the terminator aren't carried
        // over; holds checks those.
        out.push_back({o->name, o->sid, o->oid, o->objOper, o->flag, {}});
        for (ParamNode *p : qt::records<ParamNode>(o->paramList))
            out.back().params.push_back({p->name, p->value, p->paramId, p->paramFlag});
    }
    return out;
}
inline std::vector<AttrObj> modelOf(ObjAttrNode *root) {
    std::vector<AttrObj> out;
    for (ObjAttrNode *o : qt::records<ObjAttrNode>(root->link)) {
        out.push_back({o->name, o->webName, o->objFlag, {}});
        // The order must follow the members of AttrParam: the five texts are of one type, as are
        // the four numbers minVal to maxLen, so a swap would compile and pair the wrong fields.
        for (ParamAttrNode *p : qt::records<ParamAttrNode>(o->paramList))
            out.back().params.push_back({p->name, p->profile, p->webName, p->validVal, p->value, p->minVal, p->maxVal,
                                         p->minLen, p->maxLen, p->flag});
    }
    return out;
}
inline std::vector<AcsObj> modelOf(AcsObjNode *root) {
    std::vector<AcsObj> out;
    for (AcsObjNode *o : qt::records<AcsObjNode>(root->link)) {
        out.push_back({o->name, o->objOper, o->objFlag, {}});
        for (AcsParamNode *p : qt::records<AcsParamNode>(o->paramList))
            out.back().params.push_back({p->name, p->accessList, p->flag});
    }
    return out;
}
inline std::vector<Param> modelOf(ParamNode *root) {
    std::vector<Param> out;
    for (ParamNode *p : qt::records<ParamNode>(root->link))
        out.push_back({p->name, p->value, p->paramId, p->paramFlag});
    return out;
}

}  // namespace qt::model

#endif
