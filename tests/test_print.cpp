// Printing, compared byte for byte: the object kind's text assembled in one
// growing heap buffer (with its banners), the attribute and ACS kinds and the
// parameter-only list written line by line.
#include <stdlib.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "qelvo_sys.h"
#include "qelvo_test.h"

namespace {

using qt::text;

// The streams are kept apart because an object print uses both: its opening banner and text go to
// stderr, its closing banner to stdout.
struct Printed {
    std::string err, out;
};

// Runs the print once and captures both streams: the stderr capture sits inside the stdout capture
// and hands its text out through d.err. A second run per stream would double the allocation counts
// and use up the injected failures of the heap tests below.
Printed printed(const std::function<void()> &print) {
    Printed d;
    d.out = qt::captureStdout([&] { d.err = qt::captureStderr(print); });
    return d;
}

// Belongs to the text on stderr. Its 30 characters are the starting length in the buffer size test
// below.
const char kStart[] = "\n @@@ PRINT OBJLIST START @@@\n";
// Goes to stdout by itself, even when the text could not be built, but not for a null root.
const char kEnd[] = "\n @@@@@@ PRINT OBJLIST END @@@@@@\n";

// ---- Object kind ---------------------------------------------------------------

void fillObjects(ObjNode *root) {
    // The numbers sit on signed edges: Oid, Sid and paramId print as signed 16-bit values, so
    // 0xFFFF shows as -1, 0x8000 as -32768 and 0x7FFF as 32767. Flags print as unsigned hex.
    // Device.B. has no parameters, so its closing line follows its Flag line directly.
    qt::addObjects(
        root, {
                  {.name = "Device.A.",
                   .oid = 2,
                   .params = {{"P1", 7, "v1", 0x10}, {"P2", 0xFFFF, "", 0xFFFFFFFFu}},
                   .sid = 1,
                   .objOper = 3,
                   .flag = 0x1f},
                  {.name = "Device.B.", .oid = 0xFFFF, .params = {}, .sid = 0xFFFF, .objOper = -1, .flag = 0xFFFFFFFFu},
                  {.name = "Device.C.",
                   .oid = 0x8000,
                   .params = {{"P3", 0x8000, "x y", 0}},
                   .sid = 0x7FFF,
                   .objOper = INT32_MIN,
                   .flag = 0},
              });
}

// The stderr text expected for exactly the list of fillObjects, so the two must change together.
// The closing banner is not part of it.
std::string objectText(bool operComma) {
    // Holds the closing quote of the ObjOper value as well as the line end, which is why the
    // pieces before it stop right after the number.
    const std::string operEnd = operComma ? "\",\n" : "\"\n";
    return std::string(kStart) +
           " \t \"Device.A.\": { \n"
           " \t\t \"Sid\" :\"1\",\n"
           " \t\t \"Oid\" : \"2\",\n"
           " \t\t \"ObjOper\" : \"3" +
           operEnd +
           " \t\t \"Flag\" : \"0x1f\",\n"
           " \t\t \"P1\": { \n"
           " \t\t\t \"paramId\" : \"7\",\n"
           " \t\t\t \"paramValue\" : \"v1\",\n"
           " \t\t\t \"paramFlag\" : \"0x10\"\n"
           " \t\t },\n"
           " \t\t \"P2\": { \n"
           " \t\t\t \"paramId\" : \"-1\",\n"
           " \t\t\t \"paramValue\" : \"\",\n"
           " \t\t\t \"paramFlag\" : \"0xffffffff\"\n"
           " \t\t },\n"
           " \t },\n"
           " \t \"Device.B.\": { \n"
           " \t\t \"Sid\" :\"-1\",\n"
           " \t\t \"Oid\" : \"-1\",\n"
           " \t\t \"ObjOper\" : \"-1" +
           operEnd +
           " \t\t \"Flag\" : \"0xffffffff\",\n"
           " \t },\n"
           " \t \"Device.C.\": { \n"
           " \t\t \"Sid\" :\"32767\",\n"
           " \t\t \"Oid\" : \"-32768\",\n"
           " \t\t \"ObjOper\" : \"-2147483648" +
           operEnd +
           " \t\t \"Flag\" : \"0x0\",\n"
           " \t\t \"P3\": { \n"
           " \t\t\t \"paramId\" : \"-32768\",\n"
           " \t\t\t \"paramValue\" : \"x y\",\n"
           " \t\t\t \"paramFlag\" : \"0x0\"\n"
           " \t\t },\n"
           " \t },\n"
           " }\n"
           "\n";
}

// The object kind is chosen by any bit of 0x147, that is 0x001, 0x002, 0x004, 0x040 or 0x100, and
// it wins over the attribute and ACS bits: 0x00C also holds 0x008 yet prints objects. The comma
// after ObjOper depends on bit 0x002 alone: 0x01A has it and drops the comma, 0xFFFFFFFD has every
// other bit and keeps it.
TEST(ObjectPrint, EveryObjectBitSelectsIt_Bit2DropsTheOperComma) {
    struct Case {
        uint32_t listType;
        bool operComma;
    } const cases[] = {
        {0x001, true}, {0x002, false}, {0x004, true},  {0x040, true},  {0x100, true},
        {0x00C, true}, {0x003, false}, {0x147, false}, {0x01A, false}, {0xFFFFFFFDu, true},
    };
    // One list serves all the cases, which relies on printing leaving it unchanged;
    // ListsAreLeftUnchanged checks that.
    qt::ObjRoot root;
    fillObjects(root);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "listType 0x" << std::hex << c.listType);
        const Printed d = printed([&] { qelvo_printObj(root, c.listType); });
        EXPECT_EQ(d.err, objectText(c.operComma));
        EXPECT_EQ(d.out, kEnd);
    }
}

TEST(ObjectPrint, TextsArePrintedUnescaped) {
    qt::ObjRoot root;
    qt::addObjects(root, {{.name = "Dev\"ice\\.\n", .oid = 0, .params = {{"P\"\\", 1, "a\"b\\c\nd", 2}}}});
    const Printed d = printed([&] { qelvo_printObj(root, QELVO_OBJ_KIND); });
    EXPECT_EQ(d.err, std::string(kStart) +
                         " \t \"Dev\"ice\\.\n\": { \n"
                         " \t\t \"Sid\" :\"0\",\n"
                         " \t\t \"Oid\" : \"0\",\n"
                         " \t\t \"ObjOper\" : \"0\",\n"
                         " \t\t \"Flag\" : \"0x0\",\n"
                         " \t\t \"P\"\\\": { \n"
                         " \t\t\t \"paramId\" : \"1\",\n"
                         " \t\t\t \"paramValue\" : \"a\"b\\c\nd\",\n"
                         " \t\t\t \"paramFlag\" : \"0x2\"\n"
                         " \t\t },\n"
                         " \t },\n"
                         " }\n\n");
}

// Full-length texts with the widest numbers: every line needs all the room
// its growth step gives it, so an overrun shows under the sanitizers.
TEST(ObjectPrint, LongestLinesFitTheirGrownBuffer) {
    const std::string name = text(255, 'N'), pname = text(255, 'p'), value = text(127, 'v');
    qt::ObjRoot root;
    // The numbers are the longest their formats give: -32768 takes 6 characters, -2147483648 takes
    // 11 and 0xffffffff takes 10. The second object repeats the long name once the buffer already
    // holds a whole object, so its growth starts from a large text.
    qt::addObjects(root, {{.name = name,
                           .oid = 0x8000,
                           .params = {{pname, 0x8000, value, 0xFFFFFFFFu}},
                           .sid = 0xFFFF,
                           .objOper = INT32_MIN,
                           .flag = 0xFFFFFFFFu},
                          {.name = name, .oid = 0, .params = {}, .sid = 0, .objOper = 0, .flag = 0xFFFFFFF6u}});
    const Printed d = printed([&] { qelvo_printObj(root, QELVO_OBJ_KIND); });
    EXPECT_EQ(d.err, std::string(kStart) + " \t \"" + name +
                         "\": { \n"
                         " \t\t \"Sid\" :\"-1\",\n"
                         " \t\t \"Oid\" : \"-32768\",\n"
                         " \t\t \"ObjOper\" : \"-2147483648\",\n"
                         " \t\t \"Flag\" : \"0xffffffff\",\n"
                         " \t\t \"" +
                         pname +
                         "\": { \n"
                         " \t\t\t \"paramId\" : \"-32768\",\n"
                         " \t\t\t \"paramValue\" : \"" +
                         value +
                         "\",\n"
                         " \t\t\t \"paramFlag\" : \"0xffffffff\"\n"
                         " \t\t },\n"
                         " \t },\n"
                         " \t \"" +
                         name +
                         "\": { \n"
                         " \t\t \"Sid\" :\"0\",\n"
                         " \t\t \"Oid\" : \"0\",\n"
                         " \t\t \"ObjOper\" : \"0\",\n"
                         " \t\t \"Flag\" : \"0xfffffff6\",\n"
                         " \t },\n"
                         " }\n\n");
    EXPECT_EQ(d.out, kEnd);
}

// ---- Object kind: the print buffer ------------------------------------------------

TEST(ObjectPrintBuffer, OneEnlargementPerLine) {
    // An empty list takes 2 allocations, the buffer and the closing brace. Each object adds 6
    // lines (name, Sid, Oid, ObjOper, Flag, closing brace) and each parameter 5. So {2} gives 2 +
    // 6 + 2 * 5 = 18, and {0, 3, 1} gives 2 + 3 * 6 + 4 * 5 = 40.
    struct Case {
        std::vector<size_t> paramsPerObject;
        size_t allocations;  // the buffer's creation and one enlargement per line
    } const cases[] = {
        {{}, 2},
        {{0}, 8},
        {{2}, 18},
        {{0, 3, 1}, 40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.allocations);
        qt::ObjRoot root;
        for (size_t i = 0; i < c.paramsPerObject.size(); ++i) {
            const std::string name = std::to_string(i) + ".";
            ObjNode *obj = qelvo_addObjList(root, name.c_str(), 1, 2, 3, 4);
            ASSERT_NE(obj, nullptr);
            for (size_t p = 0; p < c.paramsPerObject[i]; ++p)
                ASSERT_NE(qelvo_addParamList(obj, "P", 5, "v", 6), nullptr);
        }
        // Created after the list is filled, so that the nodes of the list do not enter the count.
        qt::Heap heap;
        const Printed d = printed([&] { qelvo_printObj(root, QELVO_OBJ_KIND); });
        EXPECT_EQ(heap.allocations(), c.allocations);
        // Lines of the text besides the two of the opening banner and the final newline.
        const auto lines = static_cast<size_t>(std::count(d.err.begin(), d.err.end(), '\n')) - 3;
        // Ties the count to the text itself: for the empty list the text has 4 line breaks, less 3
        // leaves 1 line, and with the buffer's creation that makes 2. This holds because the names
        // and values used here contain no line breaks.
        EXPECT_EQ(heap.allocations(), 1 + lines);
        // The print buffer has been released by the time the call returns.
        EXPECT_EQ(heap.liveBlocks(), 0u);
    }
}

// Records the sizes the printer asks for, passing everything to the C heap.
std::vector<size_t> *requested = nullptr;

// The heap table takes plain function pointers, which cannot carry a captured vector, so the sizes
// go through the global. It must be set before this runs.
void *recordingCalloc(size_t n, size_t size) {
    requested->push_back(n * size);
    return ::calloc(n, size);
}
void *recordingRealloc(void *block, size_t size) {
    // The size is the whole new length of the block, not the amount added.
    requested->push_back(size);
    return ::realloc(block, size);
}

// Traces one small list through the buffer. The name line asks for 30 + 1 + 16 bytes: the banner,
// the one character of "A" and the room for the fixed characters and terminator. The line itself
// is 11 characters long, so the next request starts from 41. For a flag the variable part is its
// hex digits without 0x, hence 2 for 0x1f.
TEST(ObjectPrintBuffer, EachEnlargementIsTheTextSoFarPlusTheLinesNeed) {
    qt::ObjRoot root;
    qt::addObjects(root,
                   {{.name = "A", .oid = 2, .params = {{"P", 7, "v", 0x10}}, .sid = 1, .objOper = 3, .flag = 0x1f}});
    std::vector<size_t> sizes;
    requested = &sizes;
    // Saved after the list is built and restored before it is destroyed, so only the print goes
    // through the recording functions. Blocks still come from the C heap, so the table's untouched
    // free entry can stay.
    const qelvo::sys::Heap saved = qelvo::sys::heap;
    qelvo::sys::heap.calloc = recordingCalloc;
    qelvo::sys::heap.realloc = recordingRealloc;
    const Printed d = printed([&] { qelvo_printObj(root, QELVO_OBJ_KIND); });
    qelvo::sys::heap = saved;
    requested = nullptr;

    // Banner of 30 characters, then per line: text so far + variable part + room.
    EXPECT_EQ(sizes,
              (std::vector<size_t>{32, 30 + 1 + 16, 41 + 1 + 24, 57 + 1 + 26, 74 + 1 + 30, 95 + 2 + 26, 116 + 1 + 22,
                                   128 + 1 + 38, 150 + 1 + 40, 175 + 2 + 40, 201 + 20, 208 + 12, 214 + 4}));
    // The last request, 214 + 4 = 218 bytes, holds 217 characters and the terminator. The one
    // character more in the output is the final newline.
    EXPECT_EQ(d.err.size(), 217u + 1);
}

TEST(ObjectPrintBuffer, AllocationFailureAnywhereWritesOnlyTheClosingBanner) {
    qt::ObjRoot root;
    fillObjects(root);
    // A first run without failures finds how many allocations there are to fail. For this list it
    // is 2 + 3 * 6 + 3 * 5 = 35.
    size_t total = 0;
    {
        qt::Heap heap;
        printed([&] { qelvo_printObj(root, QELVO_OBJ_KIND); });
        total = heap.allocations();
    }
    // Two is the count of an empty list, so more proves that the failures below also fall among
    // the object and parameter lines.
    ASSERT_GT(total, 2u);
    for (size_t n = 1; n <= total; ++n) {
        SCOPED_TRACE(testing::Message() << "allocation " << n << " of " << total);
        qt::Heap heap;
        heap.failAt(n);
        const Printed d = printed([&] { qelvo_printObj(root, QELVO_OBJ_KIND); });
        // No partial text appears, not even the opening banner, because the text is written after
        // the whole buffer has been built.
        EXPECT_EQ(d.err, "");
        EXPECT_EQ(d.out, kEnd);
        EXPECT_EQ(heap.liveBlocks(), 0u);
        // The failed request is counted too, so a total of n means that nothing was asked for
        // after it.
        EXPECT_EQ(heap.allocations(), n);  // building stops at the failure
    }
}

// ---- Attribute and ACS kinds ----------------------------------------------------

void fillAttributes(ObjAttrNode *root) {
    // The second parameter sets just two numbers, to show that unset texts still print as empty
    // strings and unset numbers as 0. Limits and lengths are signed, so INT32_MIN and -7 print
    // with their minus sign.
    qt::addObjects(root, {{.name = "Attr.A.",
                           .webName = "Web A",
                           .objFlag = 0xFFFFFFFFu,
                           .params = {{"P", "prof", "pw", "1-10", "5", -1, 10, INT32_MIN, 0, 0xabc},
                                      {.maxVal = INT32_MAX, .maxLen = -7}}},
                          {.name = "Attr.B."}});
}

// The layout differs from the object kind: lines start with a tab instead of a space, paramFlag
// ends with a comma, and the closing brace at the end has no opening one.
const char kAttributeText[] =
    "\t \"Attr.A.\": { \n"
    "\t\t \"WebName\" :\"Web A\",\n"
    "\t\t \"ObjFlag\" : \"0xffffffff\",\n"
    "\t\t \"P\": { \n"
    "\t\t\t \"paramProfile\" : \"prof\",\n"
    "\t\t\t \"paramWebName\" : \"pw\",\n"
    "\t\t\t \"paramValidVal\" : \"1-10\",\n"
    "\t\t\t \"paramValue\" : \"5\",\n"
    "\t\t\t \"paramMinVal\" : \"-1\",\n"
    "\t\t\t \"paramMaxVal\" : \"10\",\n"
    "\t\t\t \"paramMinLen\" : \"-2147483648\",\n"
    "\t\t\t \"paramMaxLen\" : \"0\",\n"
    "\t\t\t \"paramFlag\" : \"0xabc\",\n"
    "\t\t },\n"
    "\t\t \"\": { \n"
    "\t\t\t \"paramProfile\" : \"\",\n"
    "\t\t\t \"paramWebName\" : \"\",\n"
    "\t\t\t \"paramValidVal\" : \"\",\n"
    "\t\t\t \"paramValue\" : \"\",\n"
    "\t\t\t \"paramMinVal\" : \"0\",\n"
    "\t\t\t \"paramMaxVal\" : \"2147483647\",\n"
    "\t\t\t \"paramMinLen\" : \"0\",\n"
    "\t\t\t \"paramMaxLen\" : \"-7\",\n"
    "\t\t\t \"paramFlag\" : \"0x0\",\n"
    "\t\t },\n"
    "\t },\n"
    "\t \"Attr.B.\": { \n"
    "\t\t \"WebName\" :\"\",\n"
    "\t\t \"ObjFlag\" : \"0x0\",\n"
    "\t },\n"
    "}\n";

TEST(AttributePrint, WrittenLineByLineWithoutBanners) {
    qt::AttrRoot root;
    fillAttributes(root);
    // Bit 0x008 selects attributes and goes before the ACS bit: 0x018 holds both. 0xFFFFFEB8 is
    // every bit except the object kind's 0x147, so no other bit gets in the way.
    for (uint32_t listType : {0x008u, 0x018u, 0x088u, 0xFFFFFEB8u}) {
        SCOPED_TRACE(testing::Message() << "listType 0x" << std::hex << listType);
        qt::Heap heap;
        const Printed d = printed([&] { qelvo_printObj(root, listType); });
        EXPECT_EQ(d.err, kAttributeText);
        EXPECT_EQ(d.out, "");
        // Lines go straight to the stream, without the growing buffer of the object kind.
        EXPECT_EQ(heap.allocations(), 0u);
    }
}

// Bit 0x1000 is looked at first and gives Active, then 0x2000 gives Passive, otherwise Disabled;
// so 0x3000 shows Active and 0x0FFF Disabled. The parameter flag prints as a signed decimal:
// 0x80002000 becomes -2147483648 + 8192 = -2147475456.
TEST(AcsPrint, NotificationFollowsActiveThenPassiveAndFlagIsShownWhole) {
    struct Row {
        const char *name;
        const char *accessList;
        uint32_t flag;
        const char *notification, *decimal;
    } const rows[] = {
        {"Active", "Subscriber", 0x1000, "Active", "4096"},
        {"Passive", "", 0x2000, "Passive", "8192"},
        {"Both", "", 0x3000, "Active", "12288"},
        {"Neither", "", 0x0FFF, "Disabled", "4095"},
        {"Zero", "", 0, "Disabled", "0"},
        {"AllOnes", "", 0xFFFFFFFFu, "Active", "-1"},
        {"PassiveHigh", "", 0x80002000u, "Passive", "-2147475456"},
    };
    qt::AcsObjDef first{.name = "Acs.A.", .objOper = -1, .objFlag = 0x10};
    std::string expected = "\t \"Acs.A.\": { \n\t\t \"ObjOper\" :\"-1\",\n\t\t \"ObjFlag\" : \"0x10\",\n";
    for (const Row &r : rows) {
        // Each row adds a parameter and its expected lines together, so both stay in the same
        // order.
        first.params.push_back({r.name, r.accessList, r.flag});
        expected += std::string("\t\t \"") + r.name + "\": { \n" + "\t\t\t \"AccessList\" : \"" + r.accessList +
                    "\",\n" + "\t\t\t \"Notification\" : \"" + r.notification + "\",\n" + "\t\t\t \"paramFlag\" : \"" +
                    r.decimal + "\",\n" + "\t\t },\n";
    }
    qt::AcsRoot root;
    qt::addObjects(root, {first, {.name = "Acs.B.", .objOper = INT32_MIN, .objFlag = 0xFFFFFFFFu}});
    expected +=
        "\t },\n"
        "\t \"Acs.B.\": { \n"
        "\t\t \"ObjOper\" :\"-2147483648\",\n"
        "\t\t \"ObjFlag\" : \"0xffffffff\",\n"
        "\t },\n"
        "}\n";
    // None of these has bit 0x008 or an object bit, since either would select another kind before
    // ACS.
    for (uint32_t listType : {0x010u, 0x030u, 0x090u}) {
        SCOPED_TRACE(testing::Message() << "listType 0x" << std::hex << listType);
        const Printed d = printed([&] { qelvo_printObj(root, listType); });
        EXPECT_EQ(d.err, expected);
        EXPECT_EQ(d.out, "");
    }
}

TEST(FamilyPrints, TextsArePrintedUnescaped) {
    qt::AttrRoot attr;
    qt::addObjects(attr, {{.name = "A\"\\\n", .webName = "w\"", .params = {{"p", "x\\", "", "1\n2", "\""}}}});
    qt::AcsRoot acs;
    qt::addObjects(acs, {{.name = "C\"", .params = {{"q\n", "a\\\"b"}}}});

    const std::string attrText = printed([&] { qelvo_printObj(attr, QELVO_ATTR_KIND); }).err;
    // Looks for single lines, as the tests above already compare the full layout of both kinds.
    for (const char *line :
         {"\t \"A\"\\\n\": { \n", "\t\t \"WebName\" :\"w\"\",\n", "\t\t\t \"paramProfile\" : \"x\\\",\n",
          "\t\t\t \"paramValidVal\" : \"1\n2\",\n", "\t\t\t \"paramValue\" : \"\"\",\n"})
        EXPECT_NE(attrText.find(line), std::string::npos) << line;
    const std::string acsText = printed([&] { qelvo_printObj(acs, QELVO_ACS_KIND); }).err;
    for (const char *line : {"\t \"C\"\": { \n", "\t\t \"q\n\": { \n", "\t\t\t \"AccessList\" : \"a\\\"b\",\n"})
        EXPECT_NE(acsText.find(line), std::string::npos) << line;
}

// ---- Parameter-only lists --------------------------------------------------------

TEST(ParamListPrint, OpensWithABraceAndShowsTheFlagInDecimal) {
    qt::ParamRoot root;
    ASSERT_NE(qelvo_paramListOnly(root, "P1", 1, "v", 4096), nullptr);
    // A null value is accepted and prints as an empty string. The id and flag are signed here as
    // well, so 0xFFFF and 0xFFFFFFFF both show as -1.
    ASSERT_NE(qelvo_paramListOnly(root, "P2", 0xFFFF, nullptr, 0xFFFFFFFFu), nullptr);
    ASSERT_NE(qelvo_paramListOnly(root, "P\"3\\", 0x8000, "x\ny", 0x80000000u), nullptr);
    const Printed d = printed([&] { qelvo_printParamList(root); });
    EXPECT_EQ(d.err,
              "{\n"
              "\t\t \"P1\": { \n"
              "\t\t\t \"paramId\" : \"1\",\n"
              "\t\t\t \"paramValue\" : \"v\",\n"
              "\t\t\t \"paramFlag\" : \"4096\"\n"
              "\t\t }\n"
              "\t\t \"P2\": { \n"
              "\t\t\t \"paramId\" : \"-1\",\n"
              "\t\t\t \"paramValue\" : \"\",\n"
              "\t\t\t \"paramFlag\" : \"-1\"\n"
              "\t\t }\n"
              "\t\t \"P\"3\\\": { \n"
              "\t\t\t \"paramId\" : \"-32768\",\n"
              "\t\t\t \"paramValue\" : \"x\ny\",\n"
              "\t\t\t \"paramFlag\" : \"-2147483648\"\n"
              "\t\t }\n"
              "}\n");
    EXPECT_EQ(d.out, "");
}

// ---- Empty lists and selectors of no kind ------------------------------------------

TEST(Print, EmptyListsOfEachKind) {
    // Declared before the cases, whose lambdas hold references to these lists. An empty list still
    // gets its kind's frame: banners and brace for objects, a lone closing brace for attributes
    // and ACS, both braces for parameters.
    qt::ObjRoot obj;
    qt::AttrRoot attr;
    qt::AcsRoot acs;
    qt::ParamRoot params;
    struct Case {
        const char *what;
        std::function<void()> print;
        std::string err, out;
    } const cases[] = {
        {"object", [&] { qelvo_printObj(obj, QELVO_OBJ_KIND); }, "\n @@@ PRINT OBJLIST START @@@\n }\n\n", kEnd},
        {"attribute", [&] { qelvo_printObj(attr, QELVO_ATTR_KIND); }, "}\n", ""},
        {"ACS", [&] { qelvo_printObj(acs, QELVO_ACS_KIND); }, "}\n", ""},
        {"parameter-only", [&] { qelvo_printParamList(params); }, "{\n}\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Printed d = printed(c.print);
        EXPECT_EQ(d.err, c.err);
        EXPECT_EQ(d.out, c.out);
    }
}

TEST(Print, SelectorOfNoKindWritesNothing) {
    qt::ObjRoot root;
    fillObjects(root);
    // These avoid the object bits 0x147, the attribute bit 0x008 and the ACS bit 0x010; 0xFFFFFEA0
    // sets every bit outside them. The list is filled, so the silence comes from the selector.
    for (uint32_t listType : {0x000u, 0x020u, 0x080u, 0x200u, 0xFFFFFEA0u}) {
        SCOPED_TRACE(testing::Message() << "listType 0x" << std::hex << listType);
        qt::Heap heap;
        const Printed d = printed([&] { qelvo_printObj(root, listType); });
        EXPECT_EQ(d.err, "");
        EXPECT_EQ(d.out, "");
        EXPECT_EQ(heap.allocations(), 0u);
    }
}

TEST(Print, NullRootWritesNothing) {
    for (uint32_t listType : {QELVO_OBJ_KIND, QELVO_ATTR_KIND, QELVO_ACS_KIND}) {
        const Printed d = printed([&] { qelvo_printObj(nullptr, listType); });
        // Joined so that one check covers both streams. Unlike a failed allocation, a null root
        // leaves out even the closing banner.
        EXPECT_EQ(d.err + d.out, "") << listType;
    }
    EXPECT_EQ(printed([] { qelvo_printParamList(nullptr); }).err, "");
}

TEST(Print, ListsAreLeftUnchanged) {
    qt::ObjRoot root;
    fillObjects(root);
    // Taken as a separate image of the list's fields, so it can be compared after the print has
    // walked the nodes.
    const auto before = qt::listImage(root);
    printed([&] { qelvo_printObj(root, QELVO_OBJ_KIND); });
    EXPECT_EQ(qt::listImage(root), before);
}

}  // namespace
