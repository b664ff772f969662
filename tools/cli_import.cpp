// JSON import: the shape that the export writes, read back into a list
// through the library's appends.
//
//   { "objects": [ { "name": N, "parameters": [ { "name": N, "value": V } ] } ] }
//
// "parameters" may be left out. A text may be given as "<key>Hex" instead
// (or as well; the hexadecimal bytes win), which is how the export carries
// bytes that are not UTF-8. Any other key is refused, so that a misspelt key
// cannot drop data unnoticed.
#include "cli_list.h"

#ifdef QELVO_CLI_HAVE_NLOHMANN

#include <algorithm>
#include <nlohmann/json.hpp>

namespace cli {
namespace {

using Json = nlohmann::json;

class Importer {
public:
    Importer(List &list, const std::string &source) : list_(list), source_(source) {}

    void run(const Json &doc) {
        if (!doc.is_object()) fail("", "expected an object holding \"objects\"");
        onlyKeys(doc, "", {"objects"});
        const auto objects = doc.find("objects");
        if (objects == doc.end() || !objects->is_array()) fail("objects", "expected an array");
        size_t index = 0;
        for (const Json &object : *objects) addObject(object, "objects[" + std::to_string(index++) + "]");
    }

private:
    void addObject(const Json &object, const std::string &where) {
        if (!object.is_object()) fail(where, "expected an object");
        onlyKeys(object, where, {"name", "nameHex", "parameters"});
        const std::string name = text(object, "name", where);
        if (const char *problem = objectNameProblem(name)) fail(where + ".name", problem);
        ObjNode *obj = qelvo_addObjList(list_.root(), name.c_str(), 0, 0, 0, 0);
        if (obj == nullptr) fail(where, "the library refused the object");

        const auto params = object.find("parameters");
        if (params == object.end()) return;
        if (!params->is_array()) fail(where + ".parameters", "expected an array");
        size_t index = 0;
        for (const Json &param : *params) addParam(*obj, param, where + ".parameters[" + std::to_string(index++) + "]");
    }

    // Set as the loader sets a parameter line, so a repeated name keeps the
    // last value, as it would in the file.
    void addParam(ObjNode &obj, const Json &param, const std::string &where) {
        if (!param.is_object()) fail(where, "expected an object");
        onlyKeys(param, where, {"name", "nameHex", "value", "valueHex"});
        const std::string name = text(param, "name", where);
        const std::string value = text(param, "value", where);
        if (const char *problem = paramNameProblem(name)) fail(where + ".name", problem);
        if (const char *problem = valueProblem(value)) fail(where + ".value", problem);
        qelvo_editSelfNode(&obj, obj.name, name.c_str(), value.c_str(), 0, 0);
        // The edit returns 0 even when its append was refused.
        const ParamNode *stored = findParam(obj, name);
        if (stored == nullptr || value != stored->value) fail(where, "the library refused the parameter");
    }

    std::string text(const Json &object, const std::string &key, const std::string &where) {
        const auto hex = object.find(key + "Hex");
        if (hex != object.end()) return fromHex(*hex, where + "." + key + "Hex");
        const auto plain = object.find(key);
        if (plain == object.end()) fail(where, "missing \"" + key + "\"");
        if (!plain->is_string()) fail(where + "." + key, "expected a string");
        return plain->get<std::string>();
    }

    std::string fromHex(const Json &value, const std::string &where) {
        if (!value.is_string()) fail(where, "expected a string of hexadecimal digits");
        const std::string &digits = value.get_ref<const std::string &>();
        const auto nibble = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        if (digits.size() % 2 != 0) fail(where, "odd number of hexadecimal digits");
        std::string bytes;
        for (size_t at = 0; at < digits.size(); at += 2) {
            const int high = nibble(digits[at]), low = nibble(digits[at + 1]);
            if (high < 0 || low < 0) fail(where, "expected a string of hexadecimal digits");
            bytes += static_cast<char>(high * 16 + low);
        }
        return bytes;
    }

    void onlyKeys(const Json &object, const std::string &where, std::initializer_list<const char *> keys) {
        for (const auto &item : object.items()) {
            const bool known = std::any_of(keys.begin(), keys.end(), [&](const char *k) { return item.key() == k; });
            if (!known) fail(where.empty() ? item.key() : where + "." + item.key(), "unknown key");
        }
    }

    [[noreturn]] void fail(const std::string &where, const std::string &what) {
        throw Failure{kFileProblem, printable(source_) + ": " + (where.empty() ? "" : printable(where) + ": ") + what};
    }

    List &list_;
    const std::string &source_;
};

// The line of the byte at which the parser stopped (1-based).
size_t lineOf(const std::string &json, size_t byte) {
    const size_t end = std::min(byte > 0 ? byte - 1 : 0, json.size());
    return 1 + static_cast<size_t>(std::count(json.begin(), json.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
}

}  // namespace

bool canImportJson() { return true; }

void importJson(List &list, const std::string &json, const std::string &source) {
    Json doc;
    try {
        doc = Json::parse(json);
    } catch (const Json::parse_error &error) {
        // Keep the parser's reason, without its own position prefix.
        std::string reason = error.what();
        const size_t column = reason.find("column ");
        const size_t colon = column == std::string::npos ? std::string::npos : reason.find(": ", column);
        if (colon != std::string::npos) reason.erase(0, colon + 2);
        throw Failure{kFileProblem,
                      printable(source) + ":" + std::to_string(lineOf(json, error.byte)) + ": " + printable(reason)};
    }
    Importer(list, source).run(doc);
}

}  // namespace cli

#else

namespace cli {

bool canImportJson() { return false; }

void importJson(List &, const std::string &, const std::string &) {
    throw Failure{kUsage, "import: not available in this build (it was built without nlohmann-json3-dev)"};
}

}  // namespace cli

#endif
