#include "qelvo_print.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "qelvo_diag.h"
#include "qelvo_family.h"
#include "qelvo_link.h"
#include "qelvo_memory.h"

namespace qelvo {
namespace {

// ---- Object kind: one text block grown line by line ---------------------------

// The block starts as the banner with room to spare.
constexpr char kBanner[] = "\n @@@ PRINT OBJLIST START @@@\n";
constexpr uint32_t kFirstBlock = 32;
static_assert(sizeof kBanner <= kFirstBlock);

// Each line of the object kind's text that shows a field is a type holding
// its format and the room the block grows by for it besides the length of the
// field's text; static members, so that the compilers check each call's
// arguments. Parameters' lines stand between an object's Flag line and its
// end.
template <size_t Room>
struct PrintLine {
    static constexpr size_t room = Room;
};

// One line a record: the table reads as the text it prints.
// clang-format off
namespace line {
struct ObjectName : PrintLine<16> { static constexpr char format[] = " \t \"%s\": { \n"; };
struct Sid : PrintLine<24> { static constexpr char format[] = " \t\t \"Sid\" :\"%d\",\n"; };
struct Oid : PrintLine<26> { static constexpr char format[] = " \t\t \"Oid\" : \"%d\",\n"; };
struct Oper : PrintLine<30> { static constexpr char format[] = " \t\t \"ObjOper\" : \"%d\",\n"; };
// Oper when listType has QELVO_OBJ_NO_COMMA.
struct OperLast : PrintLine<30> { static constexpr char format[] = " \t\t \"ObjOper\" : \"%d\"\n"; };
struct ObjectFlag : PrintLine<26> { static constexpr char format[] = " \t\t \"Flag\" : \"0x%x\",\n"; };
struct ParamName : PrintLine<22> { static constexpr char format[] = " \t\t \"%s\": { \n"; };
struct ParamId : PrintLine<38> { static constexpr char format[] = " \t\t\t \"paramId\" : \"%d\",\n"; };
struct ParamValue : PrintLine<40> { static constexpr char format[] = " \t\t\t \"paramValue\" : \"%s\",\n"; };
struct ParamFlag : PrintLine<40> { static constexpr char format[] = " \t\t\t \"paramFlag\" : \"0x%x\"\n"; };
}  // namespace line

// The lines that close a parameter, an object and the list.
namespace closing {
struct ParamEnd : PrintLine<20> { static constexpr char format[] = " \t\t },\n"; };
struct ObjectEnd : PrintLine<12> { static constexpr char format[] = " \t },\n"; };
struct ListEnd : PrintLine<4> { static constexpr char format[] = " }\n"; };
}  // namespace closing
// clang-format on

// Length of a number's signed decimal form, as the printer sizes its lines.
size_t decimalLength(int32_t number) {
    size_t length = number < 0 ? 2 : 1;
    // Unsigned 32-bit, so that INT32_MIN has a magnitude without 64-bit division.
    const uint32_t magnitude = static_cast<uint32_t>(number);
    for (uint32_t rest = number < 0 ? 0u - magnitude : magnitude; rest >= 10; rest /= 10) ++length;
    return length;
}

class PrintBuffer {
public:
    explicit PrintBuffer(bool operComma) : operComma_(operComma) {
        text_ = static_cast<char *>(allocate(1, kFirstBlock));
        if (text_ == nullptr) return;
        memcpy(text_, kBanner, sizeof kBanner);
        length_ = sizeof kBanner - 1;
    }
    ~PrintBuffer() { release(text_); }
    PrintBuffer(const PrintBuffer &) = delete;
    PrintBuffer &operator=(const PrintBuffer &) = delete;

    bool ok() const { return text_ != nullptr; }
    bool operComma() const { return operComma_; }
    const char *text() const { return text_; }

    // Appends one line whose variable part (a text or a number) is that long.
    template <class Line, class... Args>
    void line(size_t variable, Args... args) {
        grow(variable + Line::room, Line::format, args...);
    }
    // A line showing a text or a number, sized here: one call a line.
    template <class Line>
    void text(const char *text) {
        static_cast<void>(sizeof checkReport(Line::format, text));
        textLine(Line::room, Line::format, text);
    }
    template <class Line>
    void number(int32_t number) {
        static_cast<void>(sizeof checkReport(Line::format, number));
        numberLine(Line::room, Line::format, number);
    }
    // One of two lines of the same room.
    template <class Line, class Other>
    void numberOr(bool first, int32_t number) {
        static_assert(Line::room == Other::room);
        static_cast<void>(sizeof checkReport(Line::format, number) + sizeof checkReport(Other::format, number));
        numberLine(Line::room, first ? Line::format : Other::format, number);
    }

private:
    // The lines' sizing in one place. The formats are literals that text()
    // and number() have the compiler check.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    void textLine(size_t room, const char *format, const char *text) { grow(strlen(text) + room, format, text); }
    void numberLine(size_t room, const char *format, int32_t number) {
        grow(decimalLength(number) + room, format, number);
    }
#pragma GCC diagnostic pop

    // Grows the block by room, then appends the line. After a failure it
    // does nothing.
    void grow(size_t room, const char *format, ...) __attribute__((format(printf, 3, 4))) {
        if (text_ == nullptr) return;
        const size_t size = length_ + room;
        char *grown = static_cast<char *>(resize(text_, size));
        if (grown == nullptr) {
            release(text_);
            text_ = nullptr;
            return;
        }
        text_ = grown;
        va_list args;
        va_start(args, format);
        length_ += static_cast<size_t>(vsnprintf(text_ + length_, size - length_, format, args));
        va_end(args);
    }

    char *text_ = nullptr;
    size_t length_ = 0;
    bool operComma_;
};

// ---- Attribute and ACS kinds: lines straight to standard error ------------------

struct StderrLines {
    bool ok() const { return true; }
    void line(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        vfprintf(stderr, format, args);
        va_end(args);
    }
};

// ---- What each family prints ------------------------------------------------------

template <class Obj>
struct Printer;

template <>
struct Printer<ObjNode> {
    using Out = PrintBuffer;
    static void object(PrintBuffer &out, const ObjNode &o) {
        // Identifiers show as signed 16-bit numbers.
        const int sid = static_cast<int16_t>(o.sid), oid = static_cast<int16_t>(o.oid);
        out.text<line::ObjectName>(o.name);
        out.number<line::Sid>(sid);
        out.number<line::Oid>(oid);
        out.numberOr<line::Oper, line::OperLast>(out.operComma(), o.objOper);
        out.number<line::ObjectFlag>(static_cast<int32_t>(o.flag));
    }
    static void param(PrintBuffer &out, const ParamNode &p) {
        const int paramId = static_cast<int16_t>(p.paramId);
        out.text<line::ParamName>(p.name);
        out.number<line::ParamId>(paramId);
        out.text<line::ParamValue>(p.value);
        out.number<line::ParamFlag>(static_cast<int32_t>(p.paramFlag));
        out.line<closing::ParamEnd>(0);
    }
    static void objectEnd(PrintBuffer &out) { out.line<closing::ObjectEnd>(0); }
    static void listEnd(PrintBuffer &out) { out.line<closing::ListEnd>(0); }
};

// The attribute and ACS families print an object's or a parameter's lines
// with one call: the same bytes as a call per line, in less code.
struct StderrPrinter {
    using Out = StderrLines;
    static void objectEnd(StderrLines &out) { out.line("\t },\n"); }
    static void listEnd(StderrLines &out) { out.line("}\n"); }
};

template <>
struct Printer<ObjAttrNode> : StderrPrinter {
    static void object(StderrLines &out, const ObjAttrNode &o) {
        out.line(
            "\t \"%s\": { \n"
            "\t\t \"WebName\" :\"%s\",\n"
            "\t\t \"ObjFlag\" : \"0x%x\",\n",
            o.name, o.webName, o.objFlag);
    }
    static void param(StderrLines &out, const ParamAttrNode &p) {
        out.line(
            "\t\t \"%s\": { \n"
            "\t\t\t \"paramProfile\" : \"%s\",\n"
            "\t\t\t \"paramWebName\" : \"%s\",\n"
            "\t\t\t \"paramValidVal\" : \"%s\",\n"
            "\t\t\t \"paramValue\" : \"%s\",\n"
            "\t\t\t \"paramMinVal\" : \"%d\",\n"
            "\t\t\t \"paramMaxVal\" : \"%d\",\n"
            "\t\t\t \"paramMinLen\" : \"%d\",\n"
            "\t\t\t \"paramMaxLen\" : \"%d\",\n"
            "\t\t\t \"paramFlag\" : \"0x%x\",\n"
            "\t\t },\n",
            p.name, p.profile, p.webName, p.validVal, p.value, p.minVal, p.maxVal, p.minLen, p.maxLen, p.flag);
    }
};

template <>
struct Printer<AcsObjNode> : StderrPrinter {
    static void param(StderrLines &out, const AcsParamNode &p) {
        const char *notification = (p.flag & QELVO_NOTIFY_ACTIVE)    ? "Active"
                                   : (p.flag & QELVO_NOTIFY_PASSIVE) ? "Passive"
                                                                     : "Disabled";
        out.line(
            "\t\t \"%s\": { \n"
            "\t\t\t \"AccessList\" : \"%s\",\n"
            "\t\t\t \"Notification\" : \"%s\",\n"
            "\t\t\t \"paramFlag\" : \"%d\",\n"
            "\t\t },\n",
            p.name, p.accessList, notification, static_cast<int32_t>(p.flag));
    }
    static void object(StderrLines &out, const AcsObjNode &o) {
        out.line(
            "\t \"%s\": { \n"
            "\t\t \"ObjOper\" :\"%d\",\n"
            "\t\t \"ObjFlag\" : \"0x%x\",\n",
            o.name, o.objOper, o.objFlag);
    }
};

template <class Obj>
void printObjects(typename Printer<Obj>::Out &out, Obj &root) {
    for (Obj &obj : objectsOf(root)) {
        Printer<Obj>::object(out, obj);
        for (auto &param : paramsOf(obj)) Printer<Obj>::param(out, param);
        Printer<Obj>::objectEnd(out);
        if (!out.ok()) return;
    }
    Printer<Obj>::listEnd(out);
}

template <class Obj>
void printFamily(Obj &root, uint32_t listType) {
    if constexpr (kSameType<Obj, ObjNode>) {
        {
            PrintBuffer out(!(listType & QELVO_OBJ_NO_COMMA));
            printObjects(out, root);
            if (out.ok()) fprintf(stderr, "%s\n", out.text());
        }
        fputs("\n @@@@@@ PRINT OBJLIST END @@@@@@\n", stdout);
    } else {
        StderrLines out;
        printObjects(out, root);
    }
}

}  // namespace

void printList(void *root, uint32_t listType) {
    withFamily(listType, [&]<class Obj>(FamilyTag<Obj>) { printFamily(*static_cast<Obj *>(root), listType); });
}

void printParamList(ParamNode &root) {
    fputs("{\n", stderr);
    for (ParamNode &param : entriesOf(root)) {
        fprintf(stderr,
                "\t\t \"%s\": { \n"
                "\t\t\t \"paramId\" : \"%d\",\n"
                "\t\t\t \"paramValue\" : \"%s\",\n"
                "\t\t\t \"paramFlag\" : \"%d\"\n"
                "\t\t }\n",
                param.name, static_cast<int16_t>(param.paramId), param.value, static_cast<int32_t>(param.paramFlag));
    }
    fputs("}\n", stderr);
}

}  // namespace qelvo
