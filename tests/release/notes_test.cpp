/*
 * Checks how stored inbox items are merged into release notes. Items are built in memory, linked
 * by adjustments, passed in a chosen order, and the resulting notes are compared field by field.
 * An item and those that adjust it become one group, named after its root; list order decides
 * which member supplies the text.
 */
#include <gtest/gtest.h>

#include "release/notes.h"

using namespace release;

namespace {

// Ticket and digit together make the identity unique. The proof is the same in every item, which
// lets a test see that repeated commands are merged, while text and path carry the ticket so their
// source can be recognised.
StoredItem item(const std::string& ticket, char digit, const std::string& semver = "patch") {
    StoredItem i;
    i.ticket = ticket;
    i.commit = std::string(40, digit);
    i.identity = ticket + "@" + i.commit;
    i.category = "fixed";
    i.semver = semver;
    i.product_delta = ticket + " text";
    i.proof = {{"npm test", "passed"}};
    i.changed_paths = {"src/" + ticket};
    i.disposition = "active";
    return i;
}

// Works on its own copy and sets the dependency along with the adjustment, as the inbox rules
// require both.
StoredItem adjusting(StoredItem i, const StoredItem& target) {
    i.adjusts = target.identity;
    i.dependencies.push_back(target.identity);
    return i;
}

std::vector<std::string> ids(const std::vector<ReleaseNote>& notes) {
    std::vector<std::string> out;
    for (const auto& n : notes) out.push_back(n.identity);
    return out;
}

}  // namespace

TEST(ReleaseNotes, OneNotePerAdjustmentGroup) {
    StoredItem a = item("A-1", '1'), b = adjusting(item("B-1", '2', "minor"), a), c = item("C-1", '3');
    // Changed after the identity, text and path were built, so those still say B-1 and only the
    // ticket list is merged.
    b.ticket = "A-1";  // shares a ticket with A
    auto notes = consolidated_notes({a, b, c});
    ASSERT_EQ(ids(notes), (std::vector<std::string>{a.identity, c.identity}));
    const ReleaseNote& n = notes[0];
    EXPECT_EQ(n.action_identity, a.identity);
    EXPECT_EQ(n.member_identities, (std::vector<std::string>{a.identity, b.identity}));
    EXPECT_EQ(n.tickets, std::vector<std::string>{"A-1"});
    EXPECT_EQ(n.commits, (std::vector<std::string>{a.commit, b.commit}));
    // The highest level in the group wins: patch and minor give minor.
    EXPECT_EQ(n.semver, "minor");
    EXPECT_EQ(n.proof.size(), 1u);  // the same command once
    EXPECT_EQ(n.product_delta, "B-1 text");  // no summaries: the last member speaks
    EXPECT_TRUE(n.dependencies.empty());      // A is a member, not a dependency
    EXPECT_EQ(n.changed_paths, (std::vector<std::string>{"src/A-1", "src/B-1"}));
}

TEST(ReleaseNotes, SummaryMemberAndOrder) {
    StoredItem a = item("A-1", '1'), b = adjusting(item("B-1", '2'), a);
    a.note_summary = "A summary";
    a.category = "added";
    // B listed before A: the group is rooted at A and comes first; its members are B then A.
    auto notes = consolidated_notes({b, a});
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].identity, a.identity);
    EXPECT_EQ(notes[0].member_identities, (std::vector<std::string>{b.identity, a.identity}));
    EXPECT_EQ(notes[0].product_delta, "A summary");
    EXPECT_EQ(notes[0].category, "added");
    // Now both members have a summary, and the later one in the list supplies text and category.
    b.note_summary = "B summary";
    b.category = "changed";
    notes = consolidated_notes({a, b});
    EXPECT_EQ(notes[0].product_delta, "B summary");
    EXPECT_EQ(notes[0].category, "changed");
}

// Each part becomes its own note, with "#" and the part's key added to the root identity. Semver,
// dependencies and commits are those of the whole group: "major" comes from A, and X, listed
// twice, appears once.
TEST(ReleaseNotes, NotePartsSplitTheGroup) {
    StoredItem a = item("A-1", '1', "major"), b = adjusting(item("B-1", '2'), a), x = item("X-1", '9');
    b.dependencies.push_back(x.identity);
    b.dependencies.push_back(x.identity);
    b.note_parts = {{"ui", "changed", "New look"}, {"api", "added", "New call"}, {"docs", "fixed", "Typos"}};
    a.note_parts = {{"old", "added", "ignored"}};  // only the last member with parts counts
    auto notes = consolidated_notes({a, b});
    ASSERT_EQ(ids(notes), (std::vector<std::string>{a.identity + "#ui", a.identity + "#api", a.identity + "#docs"}));
    for (const auto& n : notes) {
        EXPECT_EQ(n.action_identity, a.identity);
        EXPECT_EQ(n.semver, "major");
        EXPECT_EQ(n.dependencies, std::vector<std::string>{x.identity});
        EXPECT_EQ(n.commits.size(), 2u);
    }
    EXPECT_EQ(notes[1].category, "added");
    EXPECT_EQ(notes[1].product_delta, "New call");
}

TEST(ReleaseNotes, GroupsOnlyOverTheGivenList) {
    StoredItem a = item("A-1", '1'), b = adjusting(item("B-1", '2'), a);
    // A is not in the list, so B becomes its own root and A stays an ordinary dependency.
    auto notes = consolidated_notes({b});
    ASSERT_EQ(ids(notes), std::vector<std::string>{b.identity});
    EXPECT_EQ(notes[0].dependencies, std::vector<std::string>{a.identity});
    EXPECT_TRUE(consolidated_notes({}).empty());
    ReleaseItem pub = public_item(b);
    // Compares the text, so the key order counts too, and so does the absence of the adjustment
    // and the disposition.
    EXPECT_EQ(to_json(pub).dump(),
              R"({"identity":")" + b.identity + R"(","ticket":"B-1","commit":")" + b.commit +
                  R"(","category":"fixed","semver":"patch","productDelta":"B-1 text","proof":[{"command":"npm test","result":"passed"}],"dependencies":[")" +
                  a.identity + R"("],"changedPaths":["src/B-1"]})");
}
