// Finding objects and reading values: qelvo_getObjPtr, qelvo_getValue and
// qelvo_getValueNameBased.
#include <syslog.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qelvo_test.h"

namespace {

// A value of n characters is followed by 128 - n NUL bytes, so the longest value that still ends
// in a NUL has 127 characters.
constexpr size_t kValueBytes = 128;
// Leaves 72 guard bytes, indexes 128 to 199, in which a write past the end of the read shows up as
// a changed byte.
constexpr size_t kBufferBytes = 200;
// Must differ from NUL: padding that was left out and a terminator written where nothing belongs
// would otherwise both look right.
constexpr char kSentinel = '\x5a';

// A buffer larger than the 128 bytes a read may write, so writes past them show.
struct Buffer {
    char bytes[kBufferBytes];
    Buffer() { memset(bytes, kSentinel, sizeof bytes); }
    // Looks at all 200 bytes, so a refused read that merely stored a NUL at index 0 already counts
    // as a touch.
    bool untouched() const {
        for (char c : bytes)
            if (c != kSentinel) return false;
        return true;
    }
};

// The bytes a successful read of `value` must leave: the value, NUL up to the
// 128th byte, and nothing touched after it.
::testing::AssertionResult holdsRead(const Buffer &buffer, const std::string &value) {
    for (size_t i = 0; i < kBufferBytes; ++i) {
        // Three zones, tested in this order. For "abc", indexes 0 to 2 want the text, 3 to 127
        // want NUL and 128 to 199 want the sentinel. The value may have at most 127 characters:
        // the first test wins, so a longer one would be expected to run on without its terminator.
        const char want = i < value.size() ? value[i] : i < kValueBytes ? '\0' : kSentinel;
        // A string comparison would stop at the first NUL and see neither the padding nor the
        // guard bytes, hence the byte by byte check.
        if (buffer.bytes[i] != want)
            return ::testing::AssertionFailure()
                   << "byte " << i << " is " << int{buffer.bytes[i]} << ", want " << int{want};
    }
    return ::testing::AssertionSuccess();
}

class LookupTest : public ::testing::Test {
protected:
    // Entries left by an earlier test would break the tests that expect an empty syslog.
    void SetUp() override { qt::clearSyslog(); }
    // Declared before root_, so it is constructed first and destroyed last: the settings are in
    // force while the list is built and torn down.
    qt::LogSettings log_{5, QELVO_LOG_SYSLOG};
    qt::ObjRoot root_;
};

// ---- Occurrence rule, once for the reader of each kind ---------------------

// Candidates of oid 5 whose names contain "Radio.": A and C lack the
// parameter (paramId 7, "Channel"), B and D hold it; X holds it too but is no
// candidate. The root itself looks like a candidate and must not count.
class LookupOccurrenceTest : public LookupTest {
protected:
    void SetUp() override {
        // The override replaces the base version, which therefore has to be called by hand for the
        // syslog to be cleared.
        LookupTest::SetUp();
        // Were the root counted as the first candidate, the numbers would shift by one: occurrence
        // 2 would mean A and fail instead of reading B.
        strcpy(root_->name, "Device.Radio.0.");
        root_->oid = 5;
        qt::addObjects(root_, {
                                  {"Device.Radio.A.", 5, {{"Enable", 1, "a-enable"}}},
                                  {"Device.Radio.B.", 5, {{"Enable", 1, "b-enable"}, {"Channel", 7, "b-channel"}}},
                                  {"Device.Other.X.", 6, {{"Channel", 7, "x-channel"}}},
                                  {"Device.Radio.C.", 5, {{"Power", 9, "c-power"}}},
                                  {"Device.Radio.D.", 5, {{"Channel", 7, "d-channel"}}},
                              });
    }
};

TEST_F(LookupOccurrenceTest, ChoosesTheParameterOfTheCountedCandidate) {
    struct Case {
        uint32_t occurrence;
        std::optional<std::string> value;  // nothing: -1
        const char *why;
    };
    // Occurrence 0 goes through the candidates in list order until one holds the parameter. A
    // number from 1 up settles on that one candidate and gives up if it lacks the parameter. So 0
    // passes over A and reads B, while 1 ends at A with -1. 0xFFFFFFFF would be -1 as a signed
    // number and must not act like 0.
    const Case cases[] = {
        {0, "b-channel", "every candidate searched, A passed over"},
        {1, std::nullopt, "only A is searched and lacks it"},
        {2, "b-channel", "B is the second candidate"},
        {3, std::nullopt, "C lacks it; D holds it but is never searched"},
        {4, "d-channel", "X is not counted"},
        {5, std::nullopt, "only four candidates"},
        {0xFFFFFFFFu, std::nullopt, "far too few candidates"},
    };
    const auto before = qt::listImage(root_);
    for (const Case &c : cases) {
        // One table serves both readers because ids and names agree: oid 5 picks the same four
        // objects as the piece "Radio.", and paramId 7 is the parameter "Channel" wherever it
        // occurs.
        for (int byName = 0; byName < 2; ++byName) {
            SCOPED_TRACE(::testing::Message()
                         << "occurrence " << c.occurrence << (byName ? " by name" : " by id") << ": " << c.why);
            // Fresh for each call, since a value left by the previous read could hide a read that
            // wrote nothing.
            Buffer buffer;
            const int32_t result = byName
                                       ? qelvo_getValueNameBased(root_, "Radio.", c.occurrence, "Channel", buffer.bytes)
                                       : qelvo_getValue(root_, 5, c.occurrence, 7, buffer.bytes);
            if (c.value) {
                EXPECT_EQ(result, 0);
                EXPECT_TRUE(holdsRead(buffer, *c.value));
            } else {
                EXPECT_EQ(result, -1);
                EXPECT_TRUE(buffer.untouched());
            }
        }
    }
    // Reading must leave the list alone, and the root's own name and oid with it.
    EXPECT_EQ(qt::listImage(root_), before);
    // A parameter that is not found is an ordinary answer, told by -1 alone and not logged.
    EXPECT_TRUE(qt::syslogEntries().empty());
}

// ---- Identifier matching -----------------------------------------------------

TEST_F(LookupTest, IdentifiersMatchTheWhole32BitArgument) {
    // The second object sits at the top of the 16-bit range, where an argument of 0xFFFFFFFF would
    // land if it were cut to 16 bits.
    qt::addObjects(root_, {
                              {"Device.A.", 5, {{"P", 7, "five-seven"}}},
                              {"Device.Max.", 0xFFFF, {{"P", 0xFFFF, "max-max"}}},
                          });
    struct Case {
        uint32_t oid, paramId;
        std::optional<std::string> value;
    };
    // 5 + 65536 is 0x10005, whose low 16 bits are 5 again. A reader that narrowed its arguments
    // before comparing would find "five-seven" there, so those rows must fail. The oid and the
    // paramId are widened separately and then together, to show which comparison narrows.
    const Case cases[] = {
        {5, 7, "five-seven"},
        {5 + 65536, 7, std::nullopt},
        {5, 7 + 65536, std::nullopt},
        {5 + 65536, 7 + 65536, std::nullopt},
        {0xFFFF, 0xFFFF, "max-max"},
        {0xFFFFFFFFu, 0xFFFF, std::nullopt},
        {0xFFFF, 0xFFFFFFFFu, std::nullopt},
        {5, 0xFFFF, std::nullopt},  // identifiers of different objects do not mix
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "oid " << c.oid << " paramId " << c.paramId);
        Buffer buffer;
        // Occurrence 0 admits every candidate, so a miss can come only from the identifiers.
        const int32_t result = qelvo_getValue(root_, c.oid, 0, c.paramId, buffer.bytes);
        EXPECT_EQ(result, c.value ? 0 : -1);
        // Both arms of the conditional need one type, which is why the plain bool is wrapped in an
        // AssertionResult.
        EXPECT_TRUE(c.value ? holdsRead(buffer, *c.value) : ::testing::AssertionResult(buffer.untouched()));
    }
}

TEST_F(LookupTest, FirstOfTwoParametersWithOneIdOrNameIsRead) {
    // "Other" comes before the twins, so taking simply the first parameter of the object would
    // fail as well.
    qt::addObjects(root_, {{"Device.A.", 5, {{"Other", 1, "other"}, {"Twin", 7, "first"}, {"Twin", 7, "second"}}},
                           {"Device.B.", 5, {{"Twin", 7, "later object"}}}});
    Buffer byId, byName;
    // Occurrence 0 could go on to Device.B., but the search has to end at the first hit, ahead of
    // both the second twin and the later object.
    EXPECT_EQ(qelvo_getValue(root_, 5, 0, 7, byId.bytes), 0);
    EXPECT_TRUE(holdsRead(byId, "first"));
    // "Device." is in both names; occurrence 1 ties the search to Device.A., so here the choice is
    // between its two twins.
    EXPECT_EQ(qelvo_getValueNameBased(root_, "Device.", 1, "Twin", byName.bytes), 0);
    EXPECT_TRUE(holdsRead(byName, "first"));
}

// ---- Names -------------------------------------------------------------------

TEST_F(LookupTest, ObjectNamePieceIsContained) {
    // The ids are all 0 because this reader goes by names. The last name has 16 + 10 = 26
    // characters, so "Device.IP." can start there at index 16 at the latest, and "cDevice.IP." at
    // index 15.
    qt::addObjects(root_, {
                              {"Interface.1.", 0, {{"Name", 0, "short"}}},
                              {"Device.IP.Interface.1.", 0, {{"Name", 0, "long"}}},
                              {"Device.Other.", 0, {{"Name", 0, "other"}}},
                              {"", 0, {{"Name", 0, "empty"}}},
                              // The piece's last start lies just past the starts tried inline.
                              {std::string(16, 'c') + "Device.IP.", 0, {{"Name", 0, "at the end"}}},
                          });
    struct Case {
        const char *piece;
        uint32_t occurrence;
        std::optional<std::string> value;
    };
    // Objects are counted in list order among the names that contain the piece. "Device." is in
    // the second, third and last name, so occurrence 2 reads "other". For "e.1." the first 'e' of
    // "Interface.1." at index 3 leads nowhere and the one at index 8 matches; the search must
    // resume after the false start. The misses at the end use occurrence 0, which rules out that a
    // candidate was merely not counted.
    const Case cases[] = {
        // A whole name and the end of a longer one choose both objects alike.
        {"Interface.1.", 1, "short"},
        {"Interface.1.", 2, "long"},
        {"Interface.1.", 3, std::nullopt},
        {"IP.Inter", 1, "long"},  // inside a name
        {"Device.", 2, "other"},  // start of a name
        // The first places where the piece's first character occurs do not match.
        {"e.1.", 2, "long"},
        // The empty piece is in every name, the empty one included.
        {"", 0, "short"},
        {"", 3, "other"},
        {"", 4, "empty"},
        {"", 5, "at the end"},
        {"", 6, std::nullopt},
        // Only at the very end of a name: from the last start tried inline
        // (15), and from the first one left to the search (16, in a name of 16
        // + the piece's length characters).
        {"cDevice.IP.", 1, "at the end"},
        {"Device.IP.", 2, "at the end"},
        // Letter case and one character more.
        {"interface.1.", 0, std::nullopt},
        {"Interface.1..", 0, std::nullopt},
        {"XInterface.1.", 0, std::nullopt},
        {"Device.IP.Interface.1.x", 0, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "piece '" << c.piece << "' occurrence " << c.occurrence);
        Buffer buffer;
        EXPECT_EQ(qelvo_getValueNameBased(root_, c.piece, c.occurrence, "Name", buffer.bytes), c.value ? 0 : -1);
        EXPECT_TRUE(c.value ? holdsRead(buffer, *c.value) : ::testing::AssertionResult(buffer.untouched()));
    }
}

TEST_F(LookupTest, ParameterNameMustBeEqual) {
    // An empty parameter name is an ordinary name here. It is placed second, so a lookup for ""
    // that matched anything would read "on" instead of "unnamed".
    qt::addObjects(root_, {{"Device.A.", 0, {{"Enable", 0, "on"}, {"", 0, "unnamed"}}}});
    struct Case {
        const char *name;
        std::optional<std::string> value;
    };
    // Unlike the object name, which may merely contain the piece, the parameter name has to agree
    // in full: "Enabl" and "Enable." fail on either side of "Enable", and "" finds the unnamed
    // parameter alone.
    const Case cases[] = {
        {"Enable", "on"},          {"enable", std::nullopt}, {"ENABLE", std::nullopt},
        {"Enable.", std::nullopt}, {"Enabl", std::nullopt},  {"", "unnamed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "parameter '" << c.name << "'");
        Buffer buffer;
        EXPECT_EQ(qelvo_getValueNameBased(root_, "Device.A.", 0, c.name, buffer.bytes), c.value ? 0 : -1);
        EXPECT_TRUE(c.value ? holdsRead(buffer, *c.value) : ::testing::AssertionResult(buffer.untouched()));
    }
}

// ---- Output buffer -------------------------------------------------------------

TEST_F(LookupTest, ReadWritesExactly128Bytes) {
    // 127 characters and one NUL fill the 128 bytes exactly; 126 is the last length with more than
    // one NUL of padding. The empty value must still clear the whole 128 bytes.
    const std::string values[] = {"", "abc", qt::text(126), qt::text(127, 'v')};
    for (const std::string &value : values) {
        SCOPED_TRACE(::testing::Message() << "value of " << value.size() << " characters");
        // A list of its own for each value, so that occurrence 1 means the object just added and
        // not one from an earlier round.
        qt::ObjRoot root;
        qt::addObjects(root, {{"Device.A.", 3, {{"P", 4, value}}}});
        Buffer byId, byName;
        EXPECT_EQ(qelvo_getValue(root, 3, 1, 4, byId.bytes), 0);
        EXPECT_TRUE(holdsRead(byId, value));
        EXPECT_EQ(qelvo_getValueNameBased(root, "A.", 1, "P", byName.bytes), 0);
        EXPECT_TRUE(holdsRead(byName, value));
    }
}

TEST_F(LookupTest, EmptyListFindsNothing) {
    Buffer buffer;
    // Zero ids, and the empty names of the next call, are what a blank record would match. A hit
    // would mean that something other than a listed object was taken for one.
    EXPECT_EQ(qelvo_getValue(root_, 0, 0, 0, buffer.bytes), -1);
    EXPECT_EQ(qelvo_getValueNameBased(root_, "", 0, "", buffer.bytes), -1);
    EXPECT_TRUE(buffer.untouched());
    // A valid but empty list is a plain miss without a report, in contrast to a null root, which
    // is logged.
    EXPECT_EQ(qelvo_getObjPtr(root_, "P", nullptr), nullptr);
    EXPECT_TRUE(qt::syslogEntries().empty());
}

// Null arguments are refused quietly: -1, buffer and list untouched.
TEST_F(LookupTest, NullArgumentsReadNothing) {
    // With this list the same calls without a null would succeed, so the null is the one reason
    // for each -1.
    qt::addObjects(root_, {{"Device.A.", 3, {{"P", 4, "value"}}}});
    const auto before = qt::listImage(root_);
    Buffer buffer;
    // A plain pointer lets the lambdas pass the root on as the C interface takes it.
    ObjNode *root = root_;
    struct Case {
        const char *what;
        std::function<int32_t()> call;
    };
    const Case cases[] = {
        {"getValue root", [&] { return qelvo_getValue(nullptr, 3, 0, 4, buffer.bytes); }},
        {"getValue buffer", [&] { return qelvo_getValue(root, 3, 0, 4, nullptr); }},
        {"getValueNameBased root", [&] { return qelvo_getValueNameBased(nullptr, "A.", 0, "P", buffer.bytes); }},
        {"getValueNameBased piece", [&] { return qelvo_getValueNameBased(root, nullptr, 0, "P", buffer.bytes); }},
        {"getValueNameBased name", [&] { return qelvo_getValueNameBased(root, "A.", 0, nullptr, buffer.bytes); }},
        {"getValueNameBased buffer", [&] { return qelvo_getValueNameBased(root, "A.", 0, "P", nullptr); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), -1);
    }
    // Checked once after the loop: the buffer is shared by the cases, and none of them may write
    // to it.
    EXPECT_TRUE(buffer.untouched());
    EXPECT_EQ(qt::listImage(root_), before);
    EXPECT_TRUE(qt::syslogEntries().empty());
}

// ---- qelvo_getObjPtr -------------------------------------------------------------

TEST_F(LookupTest, GetObjPtrFindsFirstObjectHoldingTheParameter) {
    // The returned pointers are in the order of the definitions, so an index in the table below
    // names an object by its place here.
    const auto objs = qt::addObjects(root_, {
                                                {"Device.A.", 0, {{"Enable", 0, "0"}, {"Status", 0, ""}}},
                                                {"Device.B.", 0, {{"Mode", 0, "a"}, {"Mode", 0, "b"}}},
                                                {"Device.C.", 0, {{"Enable", 0, "1"}, {"Status", 0, "Up"}}},
                                                {"Device.D.", 0, {{"Enable", 0, "1"}}},
                                            });
    struct Case {
        const char *name;
        const char *value;  // null: any value
        int object;         // index into objs, -1 for none
    };
    // A value narrows the search to parameters that match in both name and value, so "Enable" with
    // "1" passes over A and gives C, which comes before D. An object is not given up after its
    // first parameter of that name: "Mode" with "b" is found in the second one of B. Null accepts
    // any value, whereas "" asks for an empty one.
    const Case cases[] = {
        {"Enable", nullptr, 0},   {"Enable", "1", 2},       {"Enable", "0", 0},   {"Status", "", 0},
        {"Status", "Up", 2},      {"Status", nullptr, 0},   {"Mode", "b", 1},  // second parameter of one object
        {"Enable", "2", -1},      {"Enable", "1 ", -1},     {"Status", "up", -1}, {"enable", nullptr, -1},
        {"Enable.", nullptr, -1}, {"Missing", nullptr, -1},
    };
    const auto before = qt::listImage(root_);
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << " = " << (c.value ? c.value : "(any)"));
        // The index is converted only when it is not negative, so -1 never reaches the vector.
        EXPECT_EQ(qelvo_getObjPtr(root_, c.name, c.value), c.object < 0 ? nullptr : objs[size_t(c.object)]);
    }
    EXPECT_EQ(qt::listImage(root_), before);
    EXPECT_TRUE(qt::syslogEntries().empty());
}

// The same message for a missing name and a missing root, list or no list.
TEST_F(LookupTest, GetObjPtrReportsNullNameOrRoot) {
    qt::addObjects(root_, {{"Device.A.", 0, {{"P", 0, "v"}}}});
    // A root without objects: the null name has to be noticed before the walk, since a walk over
    // this list would have nothing to compare it with.
    qt::ObjRoot empty;
    struct Case {
        const char *what;
        ObjNode *root;
        const char *name;
        const char *value;
    };
    // The optional value makes no difference to the report, and neither does it matter whether one
    // argument is null or both.
    const Case cases[] = {
        {"null name, objects", root_, nullptr, nullptr},    {"null name with value", root_, nullptr, "v"},
        {"null name, empty list", empty, nullptr, nullptr}, {"null root", nullptr, "P", nullptr},
        {"both null", nullptr, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared in every round, so that the count of one below belongs to this case alone.
        qt::clearSyslog();
        EXPECT_EQ(qelvo_getObjPtr(c.root, c.name, c.value), nullptr);
        // An ASSERT, because the entry at index 0 is read next and must exist.
        ASSERT_EQ(qt::syslogEntries().size(), 1u);
        EXPECT_EQ(qt::syslogEntries()[0].priority, LOG_ERR);
        EXPECT_EQ(qt::withoutLine(qt::syslogEntries()[0].text),
                  "{qelvo_getObjPtr}Requested object ptr can't find since paramName is NULL\n");
    }
}

}  // namespace
