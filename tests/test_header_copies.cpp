// What qelvo.hpp writes again because the library keeps it to itself: the
// store's link resolver (for the writers' lock), the texts the file can
// carry and the hash of names. Each is pinned to the library's own behaviour
// by one table.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qelvo.hpp"
#include "qelvo_files.h"
#include "qelvo_test.h"
#include "qelvo_text.h"

namespace {

// A text for a trace line, control bytes escaped.
std::string shown(const std::string &text) {
    std::string out;
    // Reading the bytes as unsigned char keeps one above 127 positive, so 0xe9 prints as \xe9.
    // Sign-extended it would print as ffffffe9 and be cut short by the buffer.
    for (const unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            // A backslash, an x, two hex digits and the closing NUL fill the five bytes exactly.
            char escape[5];
            snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        }
    }
    // A text of up to 40 characters is shown whole. A longer one becomes 37 characters and three
    // dots, 40 again, and the cut may fall inside an escape.
    return out.size() > 40 ? out.substr(0, 37) + "..." : out;
}

// ---- Symbolic links -------------------------------------------------------------

// Users the rows give links and files to; the kernel needs no account.
constexpr uid_t kOther = 4271, kSharedOwner = 4272;

// For each row, builds a small directory tree, resolves the same path with the store's resolver
// and with the header's, and checks both against the row rather than against each other alone. A
// change made to one resolver and not the other shows up as a failing row here.
TEST(HeaderCopies, LinkResolverAgreesWithTheStores) {
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> links;  // link, its content ('@' = the directory)
        std::string path;                                        // the path given, in the directory
        const char *target;  // the file the store replaces, in the directory; null: refused
        // Has no effect in a row whose target is null, since such a row leaves the loop before
        // this is compared.
        bool exists;
        // Where a shared directory's rule refuses a "link" or a "file".
        const char *refused = nullptr;
        // Owners given (as root) to paths in the directory; "shared" is a
        // directory of sharedMode.
        std::vector<std::pair<std::string, uid_t>> owners = {};
        // By default the directory is sticky and writable by everyone, and the rows expect another
        // user's link there to be refused. With 01770 (not writable by others) or 0777 (not
        // sticky) the same link is expected to be followed, so the rule needs both bits.
        mode_t sharedMode = 01777;
    };
    // A chain of n links, link0 -> link1 -> ... -> real/device.db.
    const auto chain = [](int n) {
        std::vector<std::pair<std::string, std::string>> links;
        // The last link points at the file instead of at a further link, so n is exactly the
        // number of links to follow. chain(3) gives link0 -> link1, link1 -> link2 and link2 ->
        // real/device.db.
        for (int i = 0; i < n; ++i)
            links.emplace_back("link" + std::to_string(i),
                               i + 1 < n ? "link" + std::to_string(i + 1) : std::string("real/device.db"));
        return links;
    };
    // The '@' stands in for the directory because each row gets its own, whose path is not known
    // until the loop runs.
    const std::pair<std::string, std::string> sharedLink{"shared/device.db", "@/real/device.db"};
    // clang-format off
    const Case cases[] = {
        {"plain file", {}, "real/device.db", "real/device.db", true},
        {"missing file", {}, "real/new.db", "real/new.db", false},
        {"absolute link", {{"device.db", "@/real/device.db"}}, "device.db", "@/real/device.db", true},
        {"relative link, read in its own directory", {{"etc/device.db", "../real/device.db"}}, "etc/device.db", "etc/../real/device.db", true},
        {"chain of links", {{"a.db", "etc/b.db"}, {"etc/b.db", "../real/device.db"}}, "a.db", "etc/../real/device.db", true},
        {"40 links, as many as the kernel follows", chain(40), "link0", "real/device.db", true},
        {"41 links, one more than the kernel follows", chain(41), "link0", nullptr, false},
        {"loop", {{"a.db", "b.db"}, {"b.db", "a.db"}}, "a.db", nullptr, false},
        {"dangling link", {{"device.db", "real/new.db"}}, "device.db", "real/new.db", false},
        {"dangling link into a missing directory", {{"device.db", "gone/new.db"}}, "device.db", "gone/new.db", false},
        {"linked directory in the path", {{"linked", "real"}}, "linked/device.db", "linked/device.db", true},
        {"link to a directory", {{"device.db", "real"}}, "device.db", nullptr, false},
        {"a directory", {}, "real", nullptr, false},
        {"a file where a directory must be", {}, "real/device.db/x", nullptr, false},
        {"own link in a shared directory", {sharedLink}, "shared/device.db", "@/real/device.db", true},
        {"another user's link in a shared directory", {sharedLink}, "shared/device.db", nullptr, false, "link", {{"shared/device.db", kOther}}},
        {"another user's dangling link in a shared directory", {{"shared/device.db", "@/real/new.db"}}, "shared/device.db", nullptr, false, "link", {{"shared/device.db", kOther}}},
        {"another user's link, reached through an own one", {{"device.db", "shared/device.db"}, sharedLink}, "device.db", nullptr, false, "link", {{"shared/device.db", kOther}}},
        {"another user's link in a shared directory reached through a linked one", {{"linked", "shared"}, sharedLink}, "linked/device.db", nullptr, false, "link", {{"shared/device.db", kOther}}},
        {"the shared directory's owner's link", {sharedLink}, "shared/device.db", "@/real/device.db", true, nullptr, {{"shared", kSharedOwner}, {"shared/device.db", kSharedOwner}}},
        {"another user's link where the directory is sticky for its group alone", {sharedLink}, "shared/device.db", "@/real/device.db", true, nullptr, {{"shared/device.db", kOther}}, 01770},
        {"another user's link where the directory is not sticky", {sharedLink}, "shared/device.db", "@/real/device.db", true, nullptr, {{"shared/device.db", kOther}}, 0777},
        {"another user's file in a shared directory", {}, "shared/file.db", nullptr, false, "file", {{"shared/file.db", kOther}}},
        {"another user's file reached through an own link", {{"device.db", "shared/file.db"}}, "device.db", nullptr, false, "file", {{"shared/file.db", kOther}}},
        {"the shared directory's owner's file", {}, "shared/file.db", "shared/file.db", true, nullptr, {{"shared", kSharedOwner}, {"shared/file.db", kSharedOwner}}},
    };
    // clang-format on
    const bool root = geteuid() == 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Rows without owners run for any user; the others need root for the lchown below and are
        // skipped with a printed line, so a run without root covers less of the table.
        if (!c.owners.empty() && !root) {
            std::printf("skipped \"%s\": giving a link to another user needs root\n", c.name);
            continue;
        }
        // A new directory for each row keeps the links, owners and modes of one row from reaching
        // the next.
        qt::TempDir dir;
        // Turns a path of the table into a full one: "@/real/device.db" has its '@' replaced by
        // the directory's path, and anything else is taken as a name inside the directory.
        const auto at = [&](const std::string &text) {
            return text[0] == '@' ? dir.path() + text.substr(1) : dir.file(text);
        };
        ASSERT_EQ(mkdir(dir.file("real").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(dir.file("etc").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(dir.file("shared").c_str(), 0700), 0);
        // The mode is set by chmod because mkdir's is cut by the process's umask: with 022, a
        // requested 01777 would lose the write bits for group and others that the shared rows
        // depend on.
        ASSERT_EQ(chmod(dir.file("shared").c_str(), c.sharedMode), 0);
        qt::writeFile(dir.file("real/device.db"), "Object_0=Device.\n");
        // 0640 differs from the 0600 expected for a missing target, so the mode check below can
        // tell a mode read from the file from the default.
        ASSERT_EQ(chmod(dir.file("real/device.db").c_str(), 0640), 0);
        qt::writeFile(dir.file("shared/file.db"), "Object_0=Device.\n");
        ASSERT_EQ(chmod(dir.file("shared/file.db").c_str(), 0640), 0);
        for (const auto &[link, content] : c.links) {
            // A relative content goes into the link unchanged, so it is the resolver that has to
            // read it from the link's own directory. Expanding it here would leave the relative
            // rows testing absolute links.
            const std::string to = content[0] == '@' ? at(content) : content;
            ASSERT_EQ(symlink(to.c_str(), dir.file(link).c_str()), 0);
        }
        // lchown changes the link itself, where chown would follow it and give away the target. A
        // group of -1 leaves the group as it is.
        for (const auto &[name, owner] : c.owners)
            ASSERT_EQ(lchown(dir.file(name).c_str(), owner, static_cast<gid_t>(-1)), 0);
        const std::string path = dir.file(c.path);

        auto store = std::make_unique<qelvo::Replacement>();
        const bool storeResolves = qelvo::resolveTarget(path.c_str(), *store);
        std::string header(PATH_MAX, '\0'), scratch(PATH_MAX, '\0');
        mode_t mode = 0;
        const int headerError =
            qelvo::detail::resolveDatabaseTarget(path.c_str(), header.data(), scratch.data(), &mode);
        // The resolver leaves a C string in a buffer of PATH_MAX bytes. Without cutting the string
        // at its NUL, the padding would make every comparison below fail.
        header.resize(strlen(header.c_str()));

        EXPECT_EQ(storeResolves, c.target != nullptr);
        // strerror is given positive codes alone; any other result is passed as 0, so the message
        // says nothing useful for it.
        EXPECT_EQ(headerError == 0, c.target != nullptr) << strerror(headerError > 0 ? headerError : 0);
        // EXPECT_STREQ takes two null pointers as equal. A row such as the loop, with a null
        // target and a null refused, therefore demands that the store fails without blaming a
        // link's or a file's owner.
        EXPECT_STREQ(storeResolves ? nullptr : store->refused, c.refused);
        const int refusedError = c.refused == nullptr             ? 0
                                 : strcmp(c.refused, "link") == 0 ? qelvo::detail::kUntrustedLink
                                                                  : qelvo::detail::kUntrustedFile;
        if (c.refused != nullptr) {
            EXPECT_EQ(headerError, refusedError);
            EXPECT_EQ(header, store->target) << "both name the refused link or file";
        }
        // The checks above do not stop the test when they fail, so this also keeps a row that one
        // side wrongly refused from comparing a target that was not resolved.
        if (c.target == nullptr || !storeResolves || headerError != 0) continue;
        // Paths are compared as text, not as files: etc/device.db linking to ../real/device.db
        // must give etc/../real/device.db, with the ".." left in place.
        EXPECT_EQ(store->target, at(c.target));
        EXPECT_EQ(header, at(c.target));
        EXPECT_EQ(store->targetExists, c.exists);
        EXPECT_EQ(mode, c.exists ? 0640u : 0600u);
        if (c.exists) {
            // The mask leaves the permission bits, the part that the header's mode is compared on.
            EXPECT_EQ(store->targetMode & 0777, mode);
        }
    }
}

// ---- Texts the file can carry ---------------------------------------------------

// Whether the library keeps text as that field of a one-object list through
// an append, a store and a load.
bool libraryCarries(qelvo::Field field, const std::string &text, const std::string &path) {
    qt::LogSettings quiet(0, 0);
    // The path is used again for each text and field. Removing the old file first means that the
    // load below can read nothing but what this call stored.
    unlink(path.c_str());
    qt::ObjRoot root;
    // The text goes into the field under test, and the others get the fixed "A", "p" and "v". A
    // refusal at any step, from the append to the load, counts as not carried.
    ObjNode *obj = qelvo_addObjList(root, field == qelvo::Field::kObjectName ? text.c_str() : "A", 0, 0, 0, 0);
    if (obj == nullptr) return false;
    if (field != qelvo::Field::kObjectName) {
        const bool name = field == qelvo::Field::kParamName;
        if (qelvo_addParamList(obj, name ? text.c_str() : "p", 0, name ? "v" : text.c_str(), 0) == nullptr)
            return false;
    }
    if (qelvo_storeLocalDB(root, path.c_str()) != 0) return false;
    qt::ObjRoot back;
    if (qelvo_loadLocalDB(back, path.c_str()) != 0) return false;
    const std::vector<ObjNode *> objects = qt::objects(back);
    // A text that breaks the line format may come back as more or fewer records, so the counts are
    // checked before any content.
    if (objects.size() != 1) return false;
    if (field == qelvo::Field::kObjectName) return objects[0]->name == text && qt::params(objects[0]).empty();
    const std::vector<ParamNode *> params = qt::params(objects[0]);
    if (params.size() != 1) return false;
    // The fixed half is compared too: a text that moved the split between name and value, in a
    // line such as a_0=1, would show up there.
    return field == qelvo::Field::kParamName ? params[0]->name == text && std::string(params[0]->value) == "v"
                                             : std::string(params[0]->name) == "p" && params[0]->value == text;
}

// Checks the header's stated reason against the table, then checks that a null reason goes with a
// text the library really brings back. The header thus fails here both for refusing too much and
// for letting too much through.
TEST(HeaderCopies, StorableAgreesWithWhatTheLibraryCarries) {
    using qelvo::Field;
    // These sit exactly on the limits: 127 bytes still fit a value and 255 a name, and the rows
    // that add one more character go over.
    const std::string kName255(255, 'n'), kValue127(127, 'v');
    const struct {
        std::string text;
        const char *objectName, *paramName, *value;  // unstorable()'s reason for each field, null: storable
    } cases[] = {
        {"", nullptr, "is empty", nullptr},
        {"Device.WiFi.", nullptr, nullptr, nullptr},
        {"with blanks and \t tabs ", nullptr, nullptr, nullptr},
        {"a=b", nullptr, "contains '=', which the file cannot carry", nullptr},
        {"=", nullptr, "contains '=', which the file cannot carry", nullptr},
        {"Object", nullptr, "is 'Object', which the file cannot carry", nullptr},
        {"Objects", nullptr, nullptr, nullptr},
        {"Object_1", nullptr, nullptr, nullptr},
        {"a_b_", nullptr, nullptr, nullptr},
        {"a\nb", "contains a newline, which the file cannot carry", "contains a newline, which the file cannot carry",
         "contains a newline, which the file cannot carry"},
        {"carriage\rreturn", nullptr, nullptr, nullptr},
        {"bytes \xff\xfe\x01 above 127", nullptr, nullptr, nullptr},
        {kValue127, nullptr, nullptr, nullptr},
        {kValue127 + "v", nullptr, nullptr, "is longer than 127 bytes"},
        {kName255, nullptr, nullptr, "is longer than 127 bytes"},
        {kName255 + "n", "is longer than 255 bytes", "is longer than 255 bytes", "is longer than 127 bytes"},
    };
    qt::TempDir dir;
    const std::string path = dir.file("texts.db");
    for (const auto &c : cases) {
        // The same text can be fine in one field and not in another: "a=b" is storable as an
        // object name and as a value, but not as a parameter name.
        for (const auto &[field, want] :
             {std::pair{Field::kObjectName, c.objectName}, std::pair{Field::kParamName, c.paramName},
              std::pair{Field::kValue, c.value}}) {
            SCOPED_TRACE(shown(c.text) + " as field " + std::to_string(static_cast<int>(field)));
            const char *got = qelvo::unstorable(field, c.text);
            EXPECT_STREQ(got, want);
            EXPECT_EQ(libraryCarries(field, c.text, path), got == nullptr);
        }
    }
    // The library cannot be handed a NUL; the header refuses one in any field.
    for (const Field field : {Field::kObjectName, Field::kParamName, Field::kValue})
        EXPECT_STREQ(qelvo::unstorable(field, std::string_view("a\0b", 3)), "contains a NUL byte");
}

// ---- Names' hash ------------------------------------------------------------------

// The tool indexes names with the header's hash as the loader does with its
// own; a byte above 127 is where a signed char would part them.
TEST(HeaderCopies, NameHashIsTheLibrarys) {
    const std::string cases[] = {
        "", "a", "Device.IP.Interface.1.", "Enable", "\xe9t\xe9", std::string(255, 'n'), "X_VENDOR_Priority"};
    for (const std::string &name : cases) {
        SCOPED_TRACE(shown(name));
        // The argument's type picks the copy under test. Passing the std::string itself would
        // convert to a string_view, and the header's hash would be compared with itself.
        EXPECT_EQ(qelvo::nameHash(std::string_view(name)), qelvo::nameHash(name.c_str()));
    }
    // Worked through: 0x811c9dc5 xor 0x61 is 0x811c9da4, and that times 0x01000193, kept to 32
    // bits, is 0xe40c292c.
    EXPECT_EQ(qelvo::nameHash(std::string_view("a")), 0xe40c292cu);  // FNV-1a's published value for "a"
    // Known values rather than the two copies against each other: another
    // build (the tool, an agent of another release) must agree with this one.
    const std::pair<std::string, uint32_t> known[] = {
        {"", 0x811c9dc5u}, {"foobar", 0xbf9cf968u}, {"config.db", 0x7dd819cdu}, {"\xe9t\xe9", 0xa39e1b7bu}};
    // The empty name gives the hash's starting value, as no byte is mixed in. The value for
    // "config.db" is the one that stands in the temporary name .qelvo-7dd819cd- of the file seam
    // tests, so changing the hash changes those names as well.
    for (const auto &[name, hash] : known) {
        SCOPED_TRACE(shown(name));
        EXPECT_EQ(qelvo::nameHash(std::string_view(name)), hash);
        EXPECT_EQ(qelvo::nameHash(name.c_str()), hash);
    }
}

}  // namespace
