/*
 * Checks the rules for reading a release inbox and for changing an item's disposition in it. The
 * reading tests take a valid fixture, change one thing, write it to a temporary folder and compare
 * the ticket list or the exact error message. The disposition tests need a real repository, since
 * that call starts from a project root; they then look at the file on disk, at the names left in
 * its folder and at how a lock file blocks a writer. Each test builds its own temporary folder, so
 * no state passes from one to the next.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "release/disposition.h"
#include "release/inbox.h"
#include "release/records.h"
#include "repo.h"

using namespace release;
using namespace release_test;

namespace {

// Made-up commits that fit the grammar, since a, b and c are hex digits and the length is 40.
const std::string kA(40, 'a'), kB(40, 'b'), kC(40, 'c');
// Not valid JSON, so it cannot be mistaken for a replacement value.
const std::string kErase = "<erase>";

Json valid_inbox() { return Json::parse(read_file(fixture("inbox/valid.json"))); }

// The inbox of the fixture with one value replaced (JSON text) or erased.
std::string edited(const std::string& pointer, const std::string& value) {
    // The value is parsed as JSON, so a string needs its own quotes inside the C++ literal, and
    // "a\\nb" there ends up as a real line break in the item. Assigning through the pointer also
    // adds a member that was not there, which the "whatever" row uses.
    Json doc = valid_inbox();
    Json::json_pointer ptr(pointer);
    // Erasing goes through the parent and removes a member by name, so the pointer must end in an
    // object key and not in an array index.
    if (value == kErase)
        doc[ptr.parent_pointer()].erase(ptr.back());
    else
        doc[ptr] = Json::parse(value);
    return doc.dump(1);
}

// Lists the tickets in the order they were returned, or gives the error message. An empty inbox
// yields "items:", which cannot be confused with an error.
std::string plan_read(const GitContext& context) {
    auto items = read_plan_inbox(context);
    if (!items) return items.error();
    std::string out = "items:";
    for (const auto& i : *items) out += " " + i.ticket;
    return out;
}

// Stands in for a resolved repository: all the context's folders are the same temporary one, so no
// git process is needed to read the inbox. The temporary folder is declared first because the
// other members are built from it.
struct InboxFolder {
    TempDir tmp;
    GitContext context{tmp.path(), tmp.path(), tmp.path()};
    std::string path = tmp / "kivo/release-inbox-v1.json";
    void write(const std::string& text) const { write_file(path, text); }
};

}  // namespace

TEST(ReleaseInbox, ReadsTheFixture) {
    InboxFolder box;
    box.write(valid_inbox().dump());
    auto items = read_plan_inbox(box.context);
    ASSERT_TRUE(items) << items.error();
    // Stops the test here if the count is wrong, since the lines below index up to item 2.
    ASSERT_EQ(items->size(), 3u);
    const StoredItem& web = (*items)[2];
    EXPECT_EQ(web.identity, "WEB-7@" + kC);
    EXPECT_EQ(*web.note_summary, "A calmer footer.");
    ASSERT_EQ(web.note_parts.size(), 1u);
    EXPECT_EQ(web.note_parts[0].key, "ui");
    EXPECT_EQ(*(*items)[1].adjusts, "APP-1@" + kA);
    EXPECT_FALSE((*items)[0].adjusts);
}

// Goes through the item rules one edit at a time, each with the exact message a user would get.
// Rows that expect the ticket list mark the allowed side of a limit, such as 12 note parts against
// 13, or a part text of 500 characters against 501.
TEST(ReleaseInbox, EachItemRuleHasItsMessage) {
    InboxFolder box;
    const std::string id = "APP-1@" + kA;
    const std::string receipt = id + " has an invalid release receipt.";
    const std::string exact = "A release inbox item has no exact ticket and commit identity.";
    const std::string parts = id + " has invalid product note parts.";
    auto part = [](const std::string& key, const std::string& delta) {
        return Json{{"key", key}, {"category", "added"}, {"productDelta", delta}};
    };
    // The keys p0, p1 and so on are all different, so a list of 13 breaks the limit on the count
    // and not the rule against repeated keys.
    auto many_parts = [&](int n) {
        Json a = Json::array();
        for (int i = 0; i < n; ++i) a.push_back(part("p" + std::to_string(i), "x"));
        return a.dump();
    };
    // Some rows depend on what the edit leaves alone. Replacing only the commit of item 0 breaks
    // the match with its identity. Replacing the dependencies of item 1 leaves it adjusting APP-1,
    // which is then no longer listed, so the adjustment is refused. The unknown dependency ZZ-1 on
    // item 0, even listed twice, passes because a plain dependency need not name an item of the
    // inbox.
    struct Case {
        std::string pointer, value, expected;
    } cases[] = {
        {"/items/0/identity", "\"APP-1@" + std::string(40, 'A') + "\"", exact},
        {"/items/0/ticket", "\"app-1\"", exact},
        {"/items/1/ticket", "\"AB-C-1\"", "A release inbox item has no exact ticket and commit identity."},
        {"/items/0/category", "\"Added\"", receipt},
        {"/items/0/semver", "\"huge\"", receipt},
        {"/items/0/disposition", "\"later\"", receipt},
        {"/items/0/productDelta", "\"a\\nb\"", receipt},
        {"/items/0/productDelta", "\"   \"", receipt},
        {"/items/0/productDelta", "\"api_key: 123\"", receipt},
        {"/items/0/noteSummary", "\"a\\rb\"", receipt},
        {"/items/0/changedPaths", "[]", receipt},
        {"/items/0/proof", "[]", receipt},
        {"/items/0/proof/0/result", "\"PASSED\"", id + " has no trustworthy validation proof."},
        {"/items/0/proof/0/result", "\"passed \"", id + " has no trustworthy validation proof."},
        {"/items/0/proof/0/command", "\"\"", id + " has no trustworthy validation proof."},
        {"/items/0/changedPaths", "[\"/etc/hosts\"]", id + " has an unsafe changed path."},
        {"/items/0/changedPaths", "[\"src/../x\"]", id + " has an unsafe changed path."},
        {"/items/0/changedPaths", "[\"ok\", \"a\\nb\"]", id + " has an unsafe changed path."},
        {"/items/0/changedPaths", "[\"  \"]", id + " has an unsafe changed path."},
        {"/items/0/dependencies", "[\"APP-9\"]", id + " has an invalid dependency identity."},
        {"/items/0/dependencies", "[\"" + id + "\"]", id + " depends on itself."},
        {"/items/0/adjusts", "\"nope\"", id + " has an invalid adjustment identity."},
        {"/items/0/noteParts", many_parts(13), id + " has too many product note parts."},
        {"/items/0/noteParts", "[" + part("a", "x").dump() + "," + part("a", "y").dump() + "]", parts},
        {"/items/0/noteParts", "[" + part("1a", "x").dump() + "]", parts},
        {"/items/0/noteParts", "[" + part(std::string(65, 'a'), "x").dump() + "]", parts},
        {"/items/0/noteParts", "[" + part("a", std::string(501, 'x')).dump() + "]", parts},
        {"/items/0/noteParts/0", R"({"key": "a", "category": "new", "productDelta": "x"})", parts},
        // The graph: adjustments must be listed dependencies of existing, acyclic items.
        {"/items/0/adjusts", "\"" + id + "\"", id + " has an invalid adjustment dependency."},
        {"/items/2/adjusts", "\"APP-1@" + kA + "\"", "WEB-7@" + kC + " has an invalid adjustment dependency."},
        {"/items/1/adjusts", "\"APP-5@" + kA + "\"", "APP-2@" + kB + " has an invalid adjustment dependency."},
        {"/items/1/dependencies", "[\"APP-5@" + kA + "\"]", "APP-2@" + kB + " has an invalid adjustment dependency."},
        {"/items/1", valid_inbox()["items"][1].dump(), "items: APP-1 APP-2 WEB-7"},
        // Rows that must pass.
        {"/items/0/changedPaths", "[\"src/a.txt\", \"./src/a.txt\", \"src/\"]", "items: APP-1 APP-2 WEB-7"},
        {"/items/0/commit", "\"" + std::string(64, 'a') + "\"", exact},
        {"/items/0/noteParts", many_parts(12), "items: APP-1 APP-2 WEB-7"},
        {"/items/0/noteParts", "[" + part("a-1", std::string(500, 'x')).dump() + "]", "items: APP-1 APP-2 WEB-7"},
        {"/items/0/productDelta", "\"" + std::string(100000, 'x') + "\"", "items: APP-1 APP-2 WEB-7"},
        {"/items/0/dependencies", "[\"ZZ-1@" + kC + "\", \"ZZ-1@" + kC + "\"]", "items: APP-1 APP-2 WEB-7"},
        {"/items/0/adjusts", "null", "items: APP-1 APP-2 WEB-7"},
        {"/items/2/noteSummary", "null", "items: APP-1 APP-2 WEB-7"},
        {"/items/0/whatever", "{\"x\": [1, 2]}", "items: APP-1 APP-2 WEB-7"},
        {"/projectFingerprint", "\"" + std::string(64, 'F') + "\"", "items: APP-1 APP-2 WEB-7"},
    };
    for (const Case& c : cases) {
        // Cut to 80 characters because one row holds a text of 100000.
        SCOPED_TRACE(c.pointer + " = " + c.value.substr(0, 80));
        // Every row starts again from the untouched fixture, so edits do not add up.
        box.write(edited(c.pointer, c.value));
        EXPECT_EQ(plan_read(box.context), c.expected);
    }
    // A 64-digit commit with its identity passes.
    Json doc = valid_inbox();
    // Commit and identity must change together: the identity has to be the ticket, "@" and the
    // commit. The row above that lengthens only the commit is refused for that reason.
    doc["items"][2]["commit"] = std::string(64, 'c');
    doc["items"][2]["identity"] = "WEB-7@" + std::string(64, 'c');
    box.write(doc.dump());
    EXPECT_EQ(plan_read(box.context), "items: APP-1 APP-2 WEB-7");
}

// Separates three kinds of refusal. A wrong type, a missing key or a repeated key counts as
// invalid JSON; a well-typed but unknown schema number or a malformed fingerprint is unsupported;
// and a file that is too large, a link to a file or a folder is refused as not safe.
TEST(ReleaseInbox, WholeFileRules) {
    InboxFolder box;
    const std::string not_json = "The release inbox is not valid JSON.";
    const std::string unsupported = "The release inbox has an unsupported schema or project fingerprint.";
    const std::string not_safe = "The release inbox is not a safe regular file.";
    EXPECT_EQ(plan_read(box.context), "items:");  // no file: an empty inbox
    // The rows with repeated keys or a stray 0xFF byte are written as raw text, because a parsed
    // document holds a key once and refuses to dump invalid UTF-8.
    struct Case {
        std::string name, text, expected;
    } cases[] = {
        {"empty items", R"({"schemaVersion": 1, "projectFingerprint": ")" + std::string(64, '0') + R"(", "items": []})", "items:"},
        {"schema 2", edited("/schemaVersion", "2"), unsupported},
        {"63-digit fingerprint", edited("/projectFingerprint", "\"" + std::string(63, 'a') + "\""), unsupported},
        {"fingerprint with g", edited("/projectFingerprint", "\"" + std::string(63, 'a') + "g\""), unsupported},
        {"schema as text", edited("/schemaVersion", "\"1\""), not_json},
        {"schema as fraction", edited("/schemaVersion", "1.0"), not_json},
        {"negative schema", edited("/schemaVersion", "-1"), not_json},
        {"schema missing", edited("/schemaVersion", kErase), not_json},
        {"items an object", edited("/items", "{}"), not_json},
        {"item not an object", edited("/items/0", "7"), not_json},
        {"noteParts null", edited("/items/2/noteParts", "null"), not_json},
        {"proof not a list", edited("/items/0/proof", "{}"), not_json},
        {"dependency a number", edited("/items/0/dependencies", "[1]"), not_json},
        {"required key missing", edited("/items/0/disposition", kErase), not_json},
        {"adjusts a number", edited("/items/1/adjusts", "3"), not_json},
        {"repeated key in an item", R"({"schemaVersion": 1, "projectFingerprint": ")" + std::string(64, '0') +
                                        R"(", "items": [{"ticket": "A-1", "ticket": "A-1"}]})", not_json},
        {"repeated top-level key", R"({"schemaVersion": 1, "schemaVersion": 1})", not_json},
        {"text after the object", valid_inbox().dump() + " x", not_json},
        {"white space after the object", valid_inbox().dump() + " \n\t", "items: APP-1 APP-2 WEB-7"},
        {"not UTF-8", "{\"schemaVersion\": 1, \"projectFingerprint\": \"\xff\"}", not_json},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        box.write(c.text);
        EXPECT_EQ(plan_read(box.context), c.expected);
    }

    Json dup = valid_inbox();
    // The copy is valid taken alone, so the repeated identity is the one thing wrong with the
    // file.
    dup["items"].push_back(dup["items"][0]);
    box.write(dup.dump());
    EXPECT_EQ(plan_read(box.context), "The release inbox contains a duplicate identity.");
    dup["items"][0]["category"] = "nope";  // an earlier invalid item is reported first
    box.write(dup.dump());
    EXPECT_EQ(plan_read(box.context), "APP-1@" + kA + " has an invalid release receipt.");

    Json cycle = valid_inbox();
    // APP-2 already adjusts APP-1 in the fixture, so pointing APP-1 back at APP-2 closes a loop of
    // two.
    cycle["items"][0]["adjusts"] = "APP-2@" + kB;
    // The target must be a listed dependency as well, or the item would be refused for that before
    // the cycle came into question.
    cycle["items"][0]["dependencies"] = Json::array({"APP-2@" + kB});
    box.write(cycle.dump());
    EXPECT_EQ(plan_read(box.context), "APP-1@" + kA + " belongs to an adjustment cycle.");

    // Size: exactly 1 MiB is read, one byte more is refused.
    std::string text = valid_inbox().dump();
    // White space after the object is allowed, so padding with spaces changes the size and nothing
    // else: 1048576 bytes pass and 1048577 do not.
    box.write(text + std::string(1048576 - text.size(), ' '));
    EXPECT_EQ(plan_read(box.context), "items: APP-1 APP-2 WEB-7");
    box.write(text + std::string(1048577 - text.size(), ' '));
    EXPECT_EQ(plan_read(box.context), not_safe);

    // A link is refused when it leads to a file and counts as no inbox when it leads nowhere.
    std::filesystem::remove(box.path);
    write_file(box.tmp / "elsewhere.json", text);
    std::filesystem::create_symlink(box.tmp / "elsewhere.json", box.path);
    EXPECT_EQ(plan_read(box.context), not_safe);
    // Removes the link itself and not the file it points to.
    std::filesystem::remove(box.path);
    std::filesystem::create_symlink(box.tmp / "nowhere.json", box.path);
    EXPECT_EQ(plan_read(box.context), "items:");
    std::filesystem::remove(box.path);
    std::filesystem::create_directory(box.path);
    EXPECT_EQ(plan_read(box.context), not_safe);
}

// Follows a chain in which C adjusts B and B adjusts A. The loop covers no step, one step and two
// steps, and all end at A. An identity that is not in the index comes back unchanged.
TEST(ReleaseInbox, AdjustmentRoot) {
    std::vector<StoredItem> items(4);
    items[0].identity = "A-1@" + kA;
    items[1].identity = "B-1@" + kB;
    items[1].adjusts = items[0].identity;
    items[2].identity = "C-1@" + kC;
    items[2].adjusts = items[1].identity;
    items[3].identity = "D-1@" + kC;
    items[3].adjusts = "X-1@" + kA;  // names no item: the link is ignored
    // Built after the items are complete, since the links between them are what the lookup
    // follows.
    ItemIndex index = index_items(items);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(adjustment_root(items[i].identity, index), items[0].identity);
    EXPECT_EQ(adjustment_root(items[3].identity, index), items[3].identity);
    EXPECT_EQ(adjustment_root("Q-1@" + kA, index), "Q-1@" + kA);
}

// Marks the edges of each grammar. A ticket is capitals or digits, one hyphen, then digits to the
// end, so "AB-C-1" and "ABC-1a" fail. An identity needs exactly one "@" and a full commit. A note
// part key starts with a small letter and has at most 64 characters.
TEST(ReleaseInbox, GrammarTables) {
    for (auto t : {"ABC-123", "R2D2-7", "9-0"}) EXPECT_TRUE(valid_ticket(t)) << t;
    for (auto t : {"abc-1", "AB-C-1", "ABC-", "-12", "ABC", "ABC-1a", "ÄB-1"}) EXPECT_FALSE(valid_ticket(t)) << t;
    EXPECT_TRUE(valid_identity("ABC-1@" + kA));
    EXPECT_FALSE(valid_identity("ABC-1@" + kA.substr(1)));
    EXPECT_FALSE(valid_identity("ABC-1" + kA));
    EXPECT_FALSE(valid_identity("ABC-1@" + kA + "@"));
    for (auto k : {"a", "a-1", "ui"}) EXPECT_TRUE(valid_note_part_key(k)) << k;
    for (auto k : {"", "A", "1a", "-a", "a_b"}) EXPECT_FALSE(valid_note_part_key(k)) << k;
    EXPECT_TRUE(valid_note_part_key(std::string(64, 'a')));
    EXPECT_FALSE(valid_note_part_key(std::string(65, 'a')));
}

// ---- Dispositions --------------------------------------------------------------------------

namespace {

// A real repository with one commit and the paths where the inbox and its lock belong. Creating it
// does not create the kivo folder; a test has to write the inbox first, unless the missing folder
// is what it is testing.
struct InboxRepo {
    TempDir tmp;
    Repo repo{tmp / "p"};
    std::string inbox = repo / ".git/kivo/release-inbox-v1.json";
    std::string lock = repo / ".git/kivo/release-inbox-v1.lock";
    InboxRepo() { repo.commit("one"); }
    void write(const std::string& text) const { write_file(inbox, text); }
    std::string set(const std::string& identity, const std::string& disposition) const {
        auto r = set_inbox_disposition(repo.path(), identity, disposition);
        return r ? "ok" : r.error();
    }
    // Lists the whole inbox folder, so a leftover lock or temporary file shows up as an extra
    // name. The folder must exist, because the iterator throws otherwise. Names are sorted since
    // directory order is unspecified.
    std::vector<std::string> folder() const {
        std::vector<std::string> names;
        for (auto& e : std::filesystem::directory_iterator(repo / ".git/kivo"))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Reads the dispositions back from disk in file order, so a test sees what was stored and not what
// the call reported. The file must hold an inbox that parses, as the result is used without a
// check.
std::vector<std::string> dispositions(const std::string& path) {
    auto inbox = parse_stored_inbox(read_file(path));
    std::vector<std::string> out;
    for (const auto& i : inbox->items) out.push_back(i.ticket + "=" + i.disposition);
    return out;
}

}  // namespace

TEST(ReleaseDisposition, ChangesTheWholeAdjustmentGroup) {
    InboxRepo r;
    Json doc = valid_inbox();
    Json c = doc["items"][1];  // APP-3 adjusts APP-2, which adjusts APP-1
    c["identity"] = "APP-3@" + kC;
    c["ticket"] = "APP-3";
    c["commit"] = kC;
    c["dependencies"] = Json::array({"APP-2@" + kB});
    c["adjusts"] = "APP-2@" + kB;
    doc["items"].push_back(c);
    r.write(doc.dump());
    // Starting from the middle of the chain, the change must reach both up to APP-1 and down to
    // APP-3. WEB-7 belongs to no group with them and keeps its value.
    EXPECT_EQ(r.set("APP-2@" + kB, "deferred"), "ok");
    EXPECT_EQ(dispositions(r.inbox), (std::vector<std::string>{"APP-1=deferred", "APP-2=deferred",
                                                               "WEB-7=deferred", "APP-3=deferred"}));
    // Starting from the last link must reach the same three members, so the group does not depend
    // on which one is named.
    EXPECT_EQ(r.set("APP-3@" + kC, "excluded"), "ok");
    EXPECT_EQ(dispositions(r.inbox), (std::vector<std::string>{"APP-1=excluded", "APP-2=excluded",
                                                               "WEB-7=deferred", "APP-3=excluded"}));
    // An item with no adjustments is a group of one.
    EXPECT_EQ(r.set("WEB-7@" + kC, "active"), "ok");
    EXPECT_EQ(dispositions(r.inbox), (std::vector<std::string>{"APP-1=excluded", "APP-2=excluded",
                                                               "WEB-7=active", "APP-3=excluded"}));
    struct stat st;
    ASSERT_EQ(::stat(r.inbox.c_str(), &st), 0);
    // The mask leaves the permission bits: read and write for the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(r.folder(), std::vector<std::string>{"release-inbox-v1.json"});  // no lock, no temporary file
}

TEST(ReleaseDisposition, RewritesInTheCanonicalFormByteForByte) {
    InboxRepo r;
    // Works on a copy in the repository, so the fixture itself is never rewritten.
    r.write(read_file(fixture("inbox/canonical/input.json")));
    EXPECT_EQ(r.set("APP-2@" + kB, "deferred"), "ok");
    EXPECT_EQ(read_file(r.inbox), read_file(fixture("inbox/canonical/expected.json")));
    // Setting what every member already has still rewrites canonically, to the same bytes.
    EXPECT_EQ(r.set("APP-1@" + kA, "deferred"), "ok");
    EXPECT_EQ(read_file(r.inbox), read_file(fixture("inbox/canonical/expected.json")));
}

TEST(ReleaseDisposition, RefusalsLeaveTheInboxAsItWas) {
    InboxRepo r;
    const std::string original = valid_inbox().dump();
    EXPECT_EQ(r.set("APP-1@" + kA, "active"), "missing-inbox-state");  // no kivo folder yet
    r.write(original);
    // The file is valid for all these rows, so the arguments alone cause the refusal. The checks
    // after each call also prove that a refused call leaves no lock or temporary file.
    struct Case {
        std::string name, identity, disposition, expected;
    } cases[] = {
        {"capitalised disposition", "APP-1@" + kA, "Active", "invalid-disposition"},
        {"39-digit commit", "APP-1@" + kA.substr(1), "active", "invalid-identity"},
        {"unknown item", "ZZZ-1@" + kA, "active", "missing-inbox-item"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.set(c.identity, c.disposition), c.expected);
        EXPECT_EQ(read_file(r.inbox), original);
        EXPECT_EQ(r.folder(), std::vector<std::string>{"release-inbox-v1.json"});
    }

    // An inbox that fails validation is not rewritten, even for a valid item.
    Json dup = valid_inbox();
    // The repeated item is WEB-7 while the call names APP-1: the whole file has to be valid, not
    // just the group being changed.
    dup["items"].push_back(dup["items"][2]);
    r.write(dup.dump());
    EXPECT_EQ(r.set("APP-1@" + kA, "deferred"), "invalid-inbox-state");
    EXPECT_EQ(read_file(r.inbox), dup.dump());
    r.write("{");
    EXPECT_EQ(r.set("APP-1@" + kA, "deferred"), "invalid-inbox-state");

    // A link in place of the inbox.
    std::filesystem::remove(r.inbox);
    write_file(r.tmp / "elsewhere.json", original);
    std::filesystem::create_symlink(r.tmp / "elsewhere.json", r.inbox);
    EXPECT_EQ(r.set("APP-1@" + kA, "deferred"), "unsafe-inbox-state");
    // The refusal must also leave the file behind the link untouched.
    EXPECT_EQ(read_file(r.tmp / "elsewhere.json"), original);
    // Called directly, because the helper is tied to the repository's own path.
    EXPECT_EQ(set_inbox_disposition(r.tmp / "nowhere", "APP-1@" + kA, "active").error(), "missing-project-root");
}

TEST(ReleaseDisposition, ALockFileLeftByAnotherWriterIsBusy) {
    InboxRepo r;
    const std::string original = valid_inbox().dump();
    r.write(original);
    // An empty file is enough: the lock's existence blocks, whatever it contains.
    write_file(r.lock, "");
    EXPECT_EQ(r.set("APP-1@" + kA, "deferred"), "inbox-busy");
    EXPECT_TRUE(std::filesystem::exists(r.lock));  // never removed by one who does not hold it
    EXPECT_EQ(read_file(r.inbox), original);
    std::filesystem::remove(r.lock);
    EXPECT_EQ(r.set("APP-1@" + kA, "deferred"), "ok");
}

// Uses a second process and two pipes to fix the order of events. The child reports on the first
// pipe once it has tried the lock, then waits on the second, so the parent's first attempt surely
// falls while the lock is held.
TEST(ReleaseDisposition, TheLockHeldByAnotherProcess) {
    InboxRepo r;
    const std::string original = valid_inbox().dump();
    r.write(original);
    int ready[2], release_it[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release_it), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The other process takes the lock the same way and holds it until told to let go.
        auto lock = InboxLock::acquire(r.lock);
        // Sends the outcome as one letter, so the parent can tell a failed acquire from a held
        // lock.
        char c = lock ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(release_it[0], &c, 1);
        ::_exit(0);  // the guard is not dropped here: the lock file stays, as after a crash
    }
    char c = 0;
    // Blocks until the child has answered; without this wait the parent could try the inbox before
    // the lock exists.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_EQ(r.set("APP-1@" + kA, "deferred"), "inbox-busy");
    EXPECT_EQ(read_file(r.inbox), original);
    ASSERT_EQ(::write(release_it[1], "x", 1), 1);
    int status = 0;
    // Waits for the child to end, so the next attempt meets a lock file whose holder is gone.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The lock its holder never released still blocks, until someone deletes it by hand.
    EXPECT_EQ(r.set("APP-1@" + kA, "deferred"), "inbox-busy");
    std::filesystem::remove(r.lock);
    EXPECT_EQ(r.set("APP-1@" + kA, "deferred"), "ok");
    for (int fd : {ready[0], ready[1], release_it[0], release_it[1]}) ::close(fd);
}

TEST(ReleaseDisposition, OnlyAnExistingLockIsBusy) {
    InboxRepo r;
    // The inbox folder reached through a link: the lock cannot be created without following
    // it, and that failure is reported as it is, not as a busy inbox.
    std::filesystem::create_directories(r.tmp / "real-kivo");
    // The inbox behind the link is valid, so the failure can be put down to the lock.
    write_file(r.tmp / "real-kivo/release-inbox-v1.json", valid_inbox().dump());
    // The kivo folder must not exist yet, or the link could not be created in its place; hence the
    // inbox is written to the target folder and not through the helper.
    std::filesystem::create_directory_symlink(r.tmp / "real-kivo", r.repo / ".git/kivo");
    // Linux's text and number for ELOOP, so this expectation is tied to that platform.
    EXPECT_EQ(r.set("APP-1@" + kA, "deferred"), "Too many levels of symbolic links (os error 40)");
    EXPECT_FALSE(std::filesystem::exists(r.tmp / "real-kivo/release-inbox-v1.lock"));
}
