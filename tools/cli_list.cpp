// Lookups, text limits, message quoting and the JSON export.
#include "cli_list.h"

#include <cstdint>
#include <cstdio>

namespace cli {

ObjNode *findObject(const List &list, std::string_view name) {
    for (ObjNode &obj : list.objects())
        if (name == obj.name) return &obj;
    return nullptr;
}

ParamNode *findParam(ObjNode &obj, std::string_view name) {
    for (ParamNode &param : paramsOf(obj))
        if (name == param.name) return &param;
    return nullptr;
}

size_t countParams(ObjNode &obj) {
    const Records<ParamNode> params = paramsOf(obj);
    size_t count = 0;
    for (auto it = params.begin(); it != params.end(); ++it) ++count;
    return count;
}

// ---- What the file can carry ------------------------------------------------

namespace {

constexpr size_t kMaxName = QELVO_NAME_SIZE - 1;
constexpr size_t kMaxValue = QELVO_VALUE_SIZE - 1;

// A NUL would end the text early; a newline would end the line.
const char *lineProblem(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return "contains a NUL byte";
    if (text.find('\n') != std::string_view::npos) return "contains a newline, which the file cannot carry";
    return nullptr;
}

}  // namespace

const char *objectNameProblem(std::string_view text) {
    if (text.size() > kMaxName) return "is longer than 255 bytes";
    return lineProblem(text);
}

const char *paramNameProblem(std::string_view text) {
    if (text.empty()) return "is empty";
    if (text.size() > kMaxName) return "is longer than 255 bytes";
    if (text.find('=') != std::string_view::npos) return "contains '=', which the file cannot carry";
    // The file would read it back as an object line.
    if (text == "Object") return "is 'Object', which the file cannot carry";
    return lineProblem(text);
}

const char *valueProblem(std::string_view text) {
    if (text.size() > kMaxValue) return "is longer than 127 bytes";
    return lineProblem(text);
}

// ---- Messages -----------------------------------------------------------------

std::string printable(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (byte < 0x20 || byte == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

std::string quoted(std::string_view text) {
    std::string out(1, '\'');
    out += printable(text);
    out += '\'';
    return out;
}

// ---- JSON export ----------------------------------------------------------------
//
// Every text becomes a JSON string of ASCII characters only: '"' and '\' are
// escaped, control characters and everything beyond ASCII are written as
// \uXXXX (surrogate pairs above U+FFFF). A text whose bytes are not valid
// UTF-8 cannot be a JSON string as it is; its string then shows U+FFFD for
// each stray byte, and a sibling field "<key>Hex" carries the exact bytes in
// hexadecimal, which import prefers.

namespace {

// Length of the valid UTF-8 sequence at text[at] and its code point, or 0.
size_t utf8Sequence(std::string_view text, size_t at, uint32_t *codePoint) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length;
    uint32_t value;
    unsigned char low = 0x80, high = 0xbf;  // allowed range of the second byte
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        value = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        value = lead & 0x0f;
        if (lead == 0xe0) low = 0xa0;   // no overlong forms
        if (lead == 0xed) high = 0x9f;  // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xbf)) return 0;
        value = (value << 6) | (next & 0x3f);
    }
    *codePoint = value;
    return length;
}

void unicodeEscape(std::string &out, uint32_t unit) {
    char escape[16];
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(unit));
    out += escape;
}

// Appends text as a JSON string; false when it was not valid UTF-8.
bool jsonString(std::string &out, std::string_view text) {
    bool valid = true;
    out += '"';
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
            out += '\\';
            out += static_cast<char>(codePoint);
        } else if (codePoint >= 0x20 && codePoint < 0x7f) {
            out += static_cast<char>(codePoint);
        } else if (codePoint < 0x10000) {
            unicodeEscape(out, codePoint);
        } else {
            codePoint -= 0x10000;
            unicodeEscape(out, 0xd800 + (codePoint >> 10));
            unicodeEscape(out, 0xdc00 + (codePoint & 0x3ff));
        }
    }
    out += '"';
    return valid;
}

void jsonField(std::string &out, const char *key, std::string_view text) {
    out += '"';
    out += key;
    out += "\": ";
    if (jsonString(out, text)) return;
    static const char kDigits[] = "0123456789abcdef";
    out += ", \"";
    out += key;
    out += "Hex\": \"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0xf];
    }
    out += '"';
}

}  // namespace

void jsonOpen(std::string &out) { out += "{\n  \"objects\": ["; }

void jsonObject(std::string &out, ObjNode &obj, bool first) {
    out += first ? "\n    {\n      " : ",\n    {\n      ";
    jsonField(out, "name", obj.name);
    out += ",\n      \"parameters\": [";
    bool none = true;
    for (ParamNode &param : paramsOf(obj)) {
        out += none ? "\n        { " : ",\n        { ";
        none = false;
        jsonField(out, "name", param.name);
        out += ", ";
        jsonField(out, "value", param.value);
        out += " }";
    }
    out += none ? "]\n    }" : "\n      ]\n    }";
}

void jsonClose(std::string &out, bool empty) { out += empty ? "]\n}\n" : "\n  ]\n}\n"; }

}  // namespace cli
