// JSON export, and import of the same shape through the library's appends:
//
//   { "objects": [ { "name": N, "parameters": [ { "name": N, "value": V } ] } ] }
//
// "parameters" may be left out. A text may be given as "<key>Hex" instead
// (or as well; the hexadecimal bytes win), which is how the export carries
// bytes that are not UTF-8. Any other key, and any key given twice, is
// refused, so that a misspelt or repeated key cannot drop data unnoticed.
//
// Import tokenizes with jsmn, which finds the tokens but checks little else:
// the text between tokens, escapes and UTF-8 inside strings and the grammar
// of numbers and literals are checked here before the shape is read.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define JSMN_STATIC
#define JSMN_STRICT
#define JSMN_PARENT_LINKS
#include <jsmn.h>

#include "cli.h"

namespace cli {

// ---- Export ---------------------------------------------------------------------
//
// Every text becomes a JSON string of ASCII characters only: '"' and '\' are
// escaped, control characters and everything beyond ASCII are written as
// \uXXXX (surrogate pairs above U+FFFF). A text whose bytes are not valid
// UTF-8 cannot be a JSON string as it is; its string then shows U+FFFD for
// each stray byte, and a sibling field "<key>Hex" carries the exact bytes in
// hexadecimal, which import prefers.

namespace {

const char kHexDigits[] = "0123456789abcdef";

void unicodeEscape(Text &out, uint32_t unit) {
    out.add("\\u");
    for (int shift = 12; shift >= 0; shift -= 4) out.add(kHexDigits[(unit >> shift) & 0xf]);
}

// Appends text as a JSON string; false when it was not valid UTF-8.
bool jsonString(Text &out, std::string_view text) {
    bool valid = true;
    out.add('"');
    for (size_t at = 0; at < text.size();) {
        uint32_t codePoint = 0;
        const size_t length = utf8Sequence(text, at, &codePoint);
        if (length == 0) {
            valid = false;
            unicodeEscape(out, 0xfffd);
            ++at;
            continue;
        }
        at += length;
        if (codePoint == '"' || codePoint == '\\') {
            out.add('\\').add(static_cast<char>(codePoint));
        } else if (codePoint >= 0x20 && codePoint < 0x7f) {
            out.add(static_cast<char>(codePoint));
        } else if (codePoint < 0x10000) {
            unicodeEscape(out, codePoint);
        } else {
            codePoint -= 0x10000;
            unicodeEscape(out, 0xd800 + (codePoint >> 10));
            unicodeEscape(out, 0xdc00 + (codePoint & 0x3ff));
        }
    }
    out.add('"');
    return valid;
}

}  // namespace

void jsonField(Text &out, const char *key, std::string_view text) {
    out.add('"').add(key).add("\": ");
    if (jsonString(out, text)) return;
    out.add(", \"").add(key).add("Hex\": \"");
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        out.add(kHexDigits[byte >> 4]).add(kHexDigits[byte & 0xf]);
    }
    out.add('"');
}

void exportJson(const qelvo::ObjectList &list) {
    Text out;
    out.add("{\n  \"objects\": [");
    bool first = true;
    for (ObjNode &obj : list.objects()) {
        out.add(first ? "\n    {\n      " : ",\n    {\n      ");
        first = false;
        jsonField(out, "name", qelvo::text(obj.name));
        out.add(",\n      \"parameters\": [");
        bool none = true;
        for (ParamNode &param : qelvo::params(obj)) {
            out.add(none ? "\n        { " : ",\n        { ");
            none = false;
            jsonField(out, "name", qelvo::text(param.name));
            out.add(", ");
            jsonField(out, "value", qelvo::text(param.value));
            out.add(" }");
        }
        out.add(none ? "]\n    }" : "\n      ]\n    }");
        out.flushTo(output);
    }
    out.add(first ? "]\n}\n" : "\n  ]\n}\n");
    out.flushTo(output);
}

// ---- Import: the text ----------------------------------------------------------

namespace {

class Document {
public:
    Document(const Text &json, const char *source) : js_(json.c_str()), size_(json.size()), source_(source) {}
    ~Document() { free(tokens_); }
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;

    // Tokenizes and checks the whole text; fails at its first fault.
    void parse();

    const jsmntok_t &token(int i) const { return tokens_[i]; }
    int count() const { return count_; }
    // The token after i and everything inside it.
    int after(int i) const {
        int next = i + 1;
        while (next < count_ && tokens_[next].start < tokens_[i].end) ++next;
        return next;
    }
    // The bytes a string token denotes, its escapes undone; false (out
    // unspecified) when it holds a fault, *fault saying which.
    bool decode(const jsmntok_t &string, Text *out, const char **fault) const;
    std::string_view raw(const jsmntok_t &t) const {
        return std::string_view(js_ + t.start, static_cast<size_t>(t.end - t.start));
    }
    // A fault of the text, at byte offset at.
    [[noreturn]] void failAt(size_t at, const char *what) const;
    const char *source() const { return source_; }

private:
    void checkDepth() const;
    void checkBetweenTokens();
    void checkLiteral(const jsmntok_t &t) const;
    size_t skipBlanks(size_t at) const {
        while (at < size_ && (js_[at] == ' ' || js_[at] == '\t' || js_[at] == '\n' || js_[at] == '\r')) ++at;
        return at;
    }

    const char *js_;
    size_t size_;
    const char *source_;
    jsmntok_t *tokens_ = nullptr;
    int count_ = 0;
};

void Document::failAt(size_t at, const char *what) const {
    size_t line = 1;
    for (size_t i = 0; i < at && i < size_; ++i) line += js_[i] == '\n';
    fail(kFileProblem, "%s:%zu: %s", shown(source_), line, what);
}

void Document::parse() {
    // jsmn counts positions in int.
    if (size_ > 0x7fffffff) fail(kFileProblem, "%s: larger than 2 GiB", shown(source_));
    checkDepth();
    jsmn_parser parser;
    jsmn_init(&parser);
    unsigned capacity = 256;
    for (;;) {
        auto *grown = static_cast<jsmntok_t *>(realloc(tokens_, capacity * sizeof(jsmntok_t)));
        if (grown == nullptr) outOfMemory();
        tokens_ = grown;
        const int result = jsmn_parse(&parser, js_, size_, tokens_, capacity);
        if (result >= 0) {
            count_ = result;
            break;
        }
        if (result != JSMN_ERROR_NOMEM) {
            failAt(parser.pos, result == JSMN_ERROR_PART ? "unexpected end of the text" : "unexpected character");
        }
        if (capacity > 0x7fffffff / 2 / sizeof(jsmntok_t)) outOfMemory();
        capacity *= 2;  // jsmn goes on where it stopped
    }
    if (count_ == 0) failAt(size_, "no JSON value");
    checkBetweenTokens();
}

// jsmn closes a bracket by walking up from the last token, which costs the
// nesting depth each time; the shape needs five levels.
void Document::checkDepth() const {
    constexpr int kMaxDepth = 64;
    int depth = 0;
    bool inString = false;
    for (size_t at = 0; at < size_; ++at) {
        const char c = js_[at];
        if (inString) {
            if (c == '\\') ++at;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth) failAt(at, "nested deeper than 64 levels");
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

// What jsmn does not look at: the commas and colons between tokens, and
// what stands after the outermost value. The walk keeps the innermost open
// container; a value's container is its parent, or its key's parent.
void Document::checkBetweenTokens() {
    const auto containerOf = [&](int i) {
        int parent = tokens_[i].parent;
        if (parent >= 0 && tokens_[parent].type == JSMN_STRING) parent = tokens_[parent].parent;
        return parent;
    };
    const auto close = [&](int container, size_t *at) {
        *at = skipBlanks(*at);
        const size_t end = static_cast<size_t>(tokens_[container].end) - 1;
        if (*at == end) {
            *at = end + 1;
            return;
        }
        if (*at < size_ && js_[*at] == ',') failAt(*at, "',' before a closing bracket");
        failAt(*at, tokens_[container].type == JSMN_OBJECT ? "expected ',' or '}'" : "expected ',' or ']'");
    };
    int open = -1;
    bool first = false;  // nothing yet in the open container
    size_t at = 0;
    for (int i = 0; i < count_; ++i) {
        const jsmntok_t &t = tokens_[i];
        const int container = containerOf(i);
        if (i > 0 && container < 0) failAt(skipBlanks(at), "text after the JSON value");
        for (; open != container; open = containerOf(open), first = false) close(open, &at);
        at = skipBlanks(at);
        const bool isValueOfKey = t.parent >= 0 && tokens_[t.parent].type == JSMN_STRING;
        const bool isKey = open >= 0 && tokens_[open].type == JSMN_OBJECT && !isValueOfKey;
        if (isValueOfKey || (!first && open >= 0)) {
            const char separator = isValueOfKey ? ':' : ',';
            if (at >= size_ || js_[at] != separator) failAt(at, isValueOfKey ? "expected ':'" : "expected ','");
            at = skipBlanks(at + 1);
        }
        if (isKey && t.type != JSMN_STRING) failAt(at, "expected a string key");
        if (isKey && t.size == 0) failAt(skipBlanks(static_cast<size_t>(t.end) + 1), "expected ':'");
        if (!isKey && t.type == JSMN_STRING && t.size != 0) failAt(static_cast<size_t>(t.end) + 1, "unexpected ':'");
        const size_t start = static_cast<size_t>(t.start) - (t.type == JSMN_STRING ? 1 : 0);
        if (at != start) failAt(at, "unexpected character");
        switch (t.type) {
            case JSMN_OBJECT:
            case JSMN_ARRAY:
                open = i;
                first = true;
                at = start + 1;
                continue;
            case JSMN_STRING: {
                const char *fault = nullptr;
                if (!decode(t, nullptr, &fault)) failAt(start, fault);
                at = static_cast<size_t>(t.end) + 1;
                break;
            }
            default:
                checkLiteral(t);
                at = static_cast<size_t>(t.end);
                break;
        }
        first = false;
    }
    for (; open >= 0; open = containerOf(open)) close(open, &at);
    at = skipBlanks(at);
    if (at != size_) failAt(at, "text after the JSON value");
}

// true, false, null, or a number as RFC 8259 writes it. Numbers are only
// checked, never converted: none of the shape's places takes one.
void Document::checkLiteral(const jsmntok_t &t) const {
    const std::string_view text = raw(t);
    if (text == "true" || text == "false" || text == "null") return;
    size_t at = 0;
    const auto digits = [&] {
        const size_t begin = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        return at > begin;
    };
    if (at < text.size() && text[at] == '-') ++at;
    const bool leadingZero = at < text.size() && text[at] == '0';
    bool ok = digits() && !(leadingZero && at - (text[0] == '-' ? 1 : 0) > 1);
    if (ok && at < text.size() && text[at] == '.') ++at, ok = digits();
    if (ok && at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        ok = digits();
    }
    if (!ok || at != text.size()) failAt(static_cast<size_t>(t.start), "not a number, true, false or null");
}

// A hexadecimal digit's value, or -1.
int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The character a one-letter escape stands for, or NUL.
char unescaped(char letter) {
    const size_t at = std::string_view("\"\\/bfnrt").find(letter);
    return at == std::string_view::npos ? '\0' : "\"\\/\b\f\n\r\t"[at];
}

bool Document::decode(const jsmntok_t &string, Text *out, const char **fault) const {
    const std::string_view text = raw(string);
    const auto hex4 = [&](size_t at, uint32_t *unit) {
        *unit = 0;
        if (at + 4 > text.size()) return false;
        for (size_t i = at; i < at + 4; ++i) {
            const int digit = nibble(text[i]);
            if (digit < 0) return false;
            *unit = *unit << 4 | static_cast<uint32_t>(digit);
        }
        return true;
    };
    for (size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        uint32_t codePoint = 0;
        if (byte < 0x20) {
            *fault = "control character in a string";
            return false;
        }
        if (byte != '\\') {
            const size_t length = utf8Sequence(text, at, &codePoint);
            if (length == 0) {
                *fault = "string is not UTF-8";
                return false;
            }
            if (out != nullptr) out->add(slice(text, at, length));
            at += length;
            continue;
        }
        const char escape = at + 1 < text.size() ? text[at + 1] : '\0';
        if (escape != 'u') {
            const char c = unescaped(escape);
            if (c == '\0') {
                *fault = "unknown escape in a string";
                return false;
            }
            if (out != nullptr) out->add(c);
            at += 2;
            continue;
        }
        if (!hex4(at + 2, &codePoint)) {
            *fault = "\\u needs four hexadecimal digits";
            return false;
        }
        at += 6;
        if (codePoint >= 0xdc00 && codePoint <= 0xdfff) {
            *fault = "lone surrogate in a string";
            return false;
        }
        if (codePoint >= 0xd800 && codePoint <= 0xdbff) {
            uint32_t low = 0;
            if (at + 1 >= text.size() || text[at] != '\\' || text[at + 1] != 'u' || !hex4(at + 2, &low) ||
                low < 0xdc00 || low > 0xdfff) {
                *fault = "lone surrogate in a string";
                return false;
            }
            at += 6;
            codePoint = 0x10000 + ((codePoint - 0xd800) << 10) + (low - 0xdc00);
        }
        if (out == nullptr) continue;
        char utf8[4];
        size_t length;
        if (codePoint < 0x80) {
            utf8[0] = static_cast<char>(codePoint);
            length = 1;
        } else if (codePoint < 0x800) {
            utf8[0] = static_cast<char>(0xc0 | codePoint >> 6);
            length = 2;
        } else if (codePoint < 0x10000) {
            utf8[0] = static_cast<char>(0xe0 | codePoint >> 12);
            length = 3;
        } else {
            utf8[0] = static_cast<char>(0xf0 | codePoint >> 18);
            length = 4;
        }
        for (size_t i = 1; i < length; ++i)
            utf8[i] = static_cast<char>(0x80 | ((codePoint >> (6 * (length - 1 - i))) & 0x3f));
        out->add(std::string_view(utf8, length));
    }
    return true;
}

// ---- Import: the shape ---------------------------------------------------------

// Where a value stands: objects[object].parameters[param], the indexes -1
// above that level.
struct Place {
    int object, param;
};

class Importer {
public:
    Importer(qelvo::ObjectList &list, const Document &doc) : list_(list), doc_(doc) {}

    void run() {
        const Place top{-1, -1};
        if (doc_.token(0).type != JSMN_OBJECT) failIn(top, nullptr, "expected an object holding \"objects\"");
        static const char *const kKeys[] = {"objects", nullptr};
        int values[1];
        readKeys(0, top, kKeys, values);
        if (values[0] < 0 || doc_.token(values[0]).type != JSMN_ARRAY) failIn(top, "objects", "expected an array");
        int at = values[0] + 1;
        for (int n = 0; n < doc_.token(values[0]).size; ++n) at = addObject(at, n);
    }

private:
    // Object i's values of keys (null-terminated) into values (-1 when
    // missing); unknown and repeated keys fail.
    void readKeys(int i, const Place &place, const char *const *keys, int *values) {
        size_t known = 0;
        while (keys[known] != nullptr) values[known++] = -1;
        int key = i + 1;
        for (int n = 0; n < doc_.token(i).size; ++n, key = doc_.after(key + 1)) {
            const Text name = text(key);
            size_t k = 0;
            while (k < known && name.view() != keys[k]) ++k;
            if (k == known) failIn(place, name.c_str(), "unknown key");
            if (values[k] >= 0) failIn(place, keys[k], "repeated key");
            values[k] = key + 1;
        }
    }

    int addObject(int i, int index) {
        const Place place{index, -1};
        if (doc_.token(i).type != JSMN_OBJECT) failIn(place, nullptr, "expected an object");
        static const char *const kKeys[] = {"name", "nameHex", "parameters", nullptr};
        int values[3];
        readKeys(i, place, kKeys, values);
        const Text name = textOf(place, kKeys, values);
        if (const char *problem = qelvo::unstorable(qelvo::Field::kObjectName, name.view()))
            failIn(place, "name", problem);
        ObjNode *obj = qelvo_addObjList(list_.root(), name.c_str(), 0, 0, 0, 0);
        if (obj == nullptr) failIn(place, nullptr, "the library refused the object");
        names_.clear();
        const int params = values[2];
        if (params >= 0) {
            if (doc_.token(params).type != JSMN_ARRAY) failIn(place, "parameters", "expected an array");
            int at = params + 1;
            for (int n = 0; n < doc_.token(params).size; ++n) at = addParam(*obj, at, Place{index, n});
        }
        return doc_.after(i);
    }

    // A repeated name keeps the last value, as it would in the file.
    int addParam(ObjNode &obj, int i, const Place &place) {
        if (doc_.token(i).type != JSMN_OBJECT) failIn(place, nullptr, "expected an object");
        static const char *const kKeys[] = {"name", "nameHex", "value", "valueHex", nullptr};
        int values[4];
        readKeys(i, place, kKeys, values);
        const Text name = textOf(place, kKeys, values);
        const Text value = textOf(place, kKeys + 2, values + 2);
        if (const char *problem = qelvo::unstorable(qelvo::Field::kParamName, name.view()))
            failIn(place, "name", problem);
        if (const char *problem = qelvo::unstorable(qelvo::Field::kValue, value.view()))
            failIn(place, "value", problem);
        bool added = false;
        void **slot = names_.findOrAdd(name.view(), &added);
        if (added) {
            *slot = qelvo_addParamList(&obj, name.c_str(), 0, value.c_str(), 0);
            if (*slot == nullptr) failIn(place, nullptr, "the library refused the parameter");
        } else {
            // The object's one parameter of that name: set as the loader
            // sets a repeated line.
            auto *param = static_cast<ParamNode *>(*slot);
            memcpy(param->value, value.c_str(), value.size() + 1);
        }
        return doc_.after(i);
    }

    // The text of keys[0], or of keys[1], its hexadecimal form, which wins.
    Text textOf(const Place &place, const char *const *keys, const int *values) {
        if (values[1] >= 0) return fromHex(doc_.token(values[1]), place, keys[1]);
        if (values[0] < 0)
            failIn(place, nullptr, strcmp(keys[0], "name") == 0 ? "missing \"name\"" : "missing \"value\"");
        if (doc_.token(values[0]).type != JSMN_STRING) failIn(place, keys[0], "expected a string");
        return text(values[0]);
    }

    Text text(int i) {
        Text out;
        const char *fault = nullptr;
        doc_.decode(doc_.token(i), &out, &fault);  // checked by the parse
        return out;
    }

    Text fromHex(const jsmntok_t &t, const Place &place, const char *key) {
        const std::string_view digits = doc_.raw(t);
        if (digits.size() % 2 != 0 && t.type == JSMN_STRING) failIn(place, key, "odd number of hexadecimal digits");
        Text bytes;
        for (size_t at = 0; at < digits.size() && t.type == JSMN_STRING; at += 2) {
            const int high = nibble(digits[at]), low = nibble(digits[at + 1]);
            if (high < 0 || low < 0) break;
            bytes.add(static_cast<char>(high * 16 + low));
        }
        if (t.type != JSMN_STRING || bytes.size() * 2 != digits.size())
            failIn(place, key, "expected a string of hexadecimal digits");
        return bytes;
    }

    // "SOURCE: objects[3].parameters[0].KEY: WHAT", the place as far as known.
    [[noreturn]] void failIn(const Place &place, const char *key, const char *what) {
        Text at;
        if (place.object >= 0) at.add("objects[").addNumber(static_cast<size_t>(place.object)).add(']');
        if (place.param >= 0) at.add(".parameters[").addNumber(static_cast<size_t>(place.param)).add(']');
        if (key != nullptr) at.add(at.size() > 0 ? "." : "").add(key);
        if (at.size() == 0) fail(kFileProblem, "%s: %s", shown(doc_.source()), what);
        fail(kFileProblem, "%s: %s: %s", shown(doc_.source()), shown(at.view()), what);
    }

    qelvo::ObjectList &list_;
    const Document &doc_;
    NameSet names_;
};

}  // namespace

void importJson(qelvo::ObjectList &list, const Text &json, const char *source) {
    Document doc(json, source);
    doc.parse();
    Importer(list, doc).run();
}

}  // namespace cli
