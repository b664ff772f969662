// The short cuts of the name search and of the loader's parameter step must
// give what the plain rules give: "contains" tried at every start of a name,
// and every parameter line compared with the object's parameters.
#include <cstring>
#include <string>
#include <vector>

#include "qelvo_test.h"

namespace {

bool found(ObjNode *root, const char *piece) {
    char value[QELVO_VALUE_SIZE];
    return qelvo_getValueNameBased(root, piece, 0, "P", value) == 0;
}

// ---- Name pieces ------------------------------------------------------------

TEST(NamePieceTest, FoundAtEveryStartOfTheName) {
    const std::string longName = qt::text(200, 'c') + "Device.IP." + qt::text(30, 'a');  // 240 characters
    const std::string longest = qt::text(254, 'b') + "z";                                // 255 characters
    struct Case {
        std::string name, piece;
        bool contained;
    };
    const Case cases[] = {
        {"Device.IP.Interface.1.", "Device.IP.Interface.1.", true},
        {"Device.IP.Interface.1.", "Interface.1.", true},
        {"Device.IP.Interface.1.", "Device.IP.Interface.1..", false},  // one longer than the name
        {"Device.IP.Interface.1.", "Device.IP.Interface.2.", false},
        // Near misses on the piece's first and last characters before the match.
        {"aab", "ab", true},
        {"abab.ab.", "ab.", true},
        {"a.b.a.b", "a.bx", false},
        // Starts far into a long name, past the ones tried one by one.
        {longName, "Device.IP.", true},
        {longName, "Device.IP.a", true},
        {longName, "Device.IP.b", false},
        {longName, qt::text(31, 'a'), false},
        {longName, qt::text(30, 'a'), true},
        // The longest name holds only pieces that fit in it.
        {longest, longest, true},
        {longest, "bz", true},
        {longest, longest + "z", false},
        {"z", "z", true},
        {"", "z", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "name of " << c.name.size() << ", piece '" << c.piece << "'");
        qt::ObjRoot root;
        qt::addObjects(root, {{c.name, 0, {{"P", 0, "v"}}}});
        EXPECT_EQ(found(root, c.piece.c_str()), c.contained);
    }
}

// A caller may shorten a name in place: what stays after the terminator is
// no longer part of the name and must never match.
TEST(NamePieceTest, BytesAfterTheTerminatorAreNotTheName) {
    struct Case {
        std::string stored;
        const char *shortened, *piece;
        bool contained;
    };
    const Case cases[] = {
        {"Device.IP.Interface.1.", "Device.", "Device.IP.", false},
        {"Device.IP.Interface.1.", "Dev", "Interface.1.", false},
        {"Device.IP.Interface.1.", "Device.", "Device.", true},
        {"xxDevice.IP.", "x", "Device.IP.", false},
        {qt::text(40, 'c') + "Device.", "ccccc", "Device.", false},  // a stale tail past the first starts
        {"ab", "", "b", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "'" << c.shortened << "' over '" << c.stored << "', piece '" << c.piece << "'");
        qt::ObjRoot root;
        ObjNode *obj = qt::addObjects(root, {{c.stored, 0, {{"P", 0, "v"}}}})[0];
        memcpy(obj->name, c.shortened, strlen(c.shortened) + 1);  // the old tail stays
        EXPECT_EQ(found(root, c.piece), c.contained);
    }
}

// ---- The loader's parameter step ----------------------------------------------

struct Entry {
    std::string name, value;
    bool operator==(const Entry &) const = default;
};

std::vector<Entry> entries(ObjNode *obj) {
    std::vector<Entry> out;
    for (ParamNode *p : qt::params(obj)) out.push_back({p->name, p->value});
    return out;
}

// The plain rule for lines of one object: every parameter of the line's
// name takes its value, or the name is appended.
std::vector<Entry> plainLoad(const std::vector<std::string> &lines) {
    std::vector<Entry> out;
    for (const std::string &line : lines) {
        const std::string name = line.substr(0, line.rfind('_', line.find('='))),
                          value = line.substr(line.find('=') + 1);
        bool updated = false;
        for (Entry &e : out)
            if (e.name == name) {
                e.value = value;
                updated = true;
            }
        if (!updated) out.push_back({name, value});
    }
    return out;
}

// Thousands of look-alike names (one length, one first, middle and last
// character), each name repeated at some later line: early ones while the
// object is still small, others long after it has grown.
std::vector<std::string> wideObjectLines() {
    std::vector<std::string> lines;
    for (int i = 0; i < 3000; ++i) {
        std::string digits = std::to_string(10000 + i);
        const std::string name = "N" + digits.substr(1, 2) + "m" + digits.substr(3) + "x";
        lines.push_back(name + "_0=" + std::to_string(i));
        if (i % 7 == 3) lines.push_back(lines[static_cast<size_t>(i / 2) * 13 % lines.size()]);
        if (i % 11 == 5) lines.push_back(name + "_0=again" + std::to_string(i));
    }
    for (size_t i = 0; i < lines.size(); i += 97) lines.push_back(lines[i].substr(0, lines[i].find('=')) + "=last");
    return lines;
}

// Lines for one object; names that share their length and their first,
// middle and last characters look alike to a quick test and must still be
// told apart.
TEST(LoaderParamsTest, EveryLineIsComparedWithTheObjectsParameters) {
    std::vector<std::string> many;
    std::vector<Entry> manyLoaded;
    for (int i = 0; i < 400; ++i) {
        many.push_back("P" + std::to_string(1000 + i) + "_0=" + std::to_string(i));
        manyLoaded.push_back({"P" + std::to_string(1000 + i), std::to_string(i)});
    }
    many.push_back("P1007_0=again");
    manyLoaded[7].value = "again";
    struct Case {
        const char *what;
        std::vector<std::string> lines;
        std::vector<Entry> loaded;
    };
    const Case cases[] = {
        {"repeated line", {"Enable_0=1", "Status_0=Up", "Enable_0=0"}, {{"Enable", "0"}, {"Status", "Up"}}},
        {"look-alike names", {"a1cde_0=x", "a2cde_0=y", "a1cde_0=z"}, {{"a1cde", "z"}, {"a2cde", "y"}}},
        {"underscores in names", {"X_A_B_0=1", "X_A_B_0=2", "X_A_0=3"}, {{"X_A_B", "2"}, {"X_A", "3"}}},
        {"more names than the quick test keeps apart", many, manyLoaded},
        {"thousands of names, repeated early and late", wideObjectLines(), plainLoad(wideObjectLines())},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        qt::TempDir dir;
        std::string text = "Object_0=Device.A.\n";
        for (const std::string &line : c.lines) text += line + "\n";
        // A second object starts afresh: its names are new to it.
        text += "Object_1=Device.B.\n" + c.lines.front().substr(0, c.lines.front().find('_')) + "_1=fresh\n";
        qt::writeFile(dir.file("db"), text);
        qt::ObjRoot root;
        ASSERT_EQ(qelvo_loadLocalDB(root, dir.file("db").c_str()), 0);
        const std::vector<ObjNode *> objs = qt::objects(root);
        ASSERT_EQ(objs.size(), 2u);
        EXPECT_EQ(entries(objs[0]), c.loaded);
        EXPECT_EQ(entries(objs[1]).size(), 1u);
        EXPECT_TRUE(qt::wellFormed(root.get()));
    }
}

}  // namespace
