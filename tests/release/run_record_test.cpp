/*
 * Pins down how a release run's status is named, encoded, stored and read back. Ids and
 * fingerprints are tested alone first, then the JSON form against fixture files, then the file on
 * disk in a real temporary repository. The disk tests share one pattern: build a record whose root
 * is the repository's path, write it, then tamper with the file or its folder and look at the
 * exact error code. That root matters because the reader refuses a record that names another
 * project.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "release/run_record.h"
#include "repo.h"

using namespace release;
using namespace release_test;

namespace {

// Has the shape of a full commit id; no such commit exists in the temporary repositories.
const std::string kA(40, 'a');

// Both identities get the same value, ticket plus "@" plus commit, so note("A-1", "x") is
// identified by "A-1@" and forty letters a. Distinct tickets therefore give distinct notes, which
// the size test relies on when it compares identities.
ReleaseNote note(const std::string& ticket, const std::string& text) {
    ReleaseNote n;
    n.identity = n.action_identity = ticket + "@" + kA;
    n.member_identities = {n.identity};
    n.tickets = {ticket};
    n.commits = {kA};
    n.category = "added";
    n.semver = "minor";
    n.product_delta = text;
    n.proof = {{"npm test", "passed"}};
    n.changed_paths = {"src/a"};
    return n;
}

// The run id is computed from the root, so a record made for another root also has another id and
// file name. The log mixes a quote, a newline, a tab, a control byte, a backslash and multi-byte
// characters to exercise both JSON escaping and plain UTF-8. The largest 64-bit time shows whether
// numbers survive without passing through a double.
ReleaseRunStatus shipped(const std::string& root = "/p") {
    ReleaseRunStatus r;
    r.run_id = run_id("ship", run_fingerprint(root, "0123456789abcdef", "1.2.3"));
    r.root = root;
    r.snapshot = "0123456789abcdef";
    r.version = "1.2.3";
    r.status = "shipped";
    r.phase = "1.2.3 shipped";
    r.log = "line \"one\"\n\ttab \x01 \\ é ▸";
    r.updated_at = UINT64_MAX;
    r.kind = "ship";
    r.stage = "complete";
    r.step = "install";
    r.notes = {note("A-1", "Adds export.")};
    r.release_commit = kA;
    r.released_at = 1700000000000;
    return r;
}

// Member order matters: the repository is created inside the temporary folder, and the context is
// taken from a repository that must already exist.
struct RunsRepo {
    TempDir tmp;
    Repo repo{tmp / "p"};
    GitContext context = git_context(repo.path()).value();
    std::string folder = repo / ".git/kivo/release-runs-v1";
    std::string file(const std::string& id) const { return folder + "/" + id + ".json"; }
    // Flattens the two layers of the answer into one string: an error code when reading failed,
    // "none" when there is no record, otherwise "record " and its status.
    std::string read(const std::string& id) const {
        auto r = read_run_status(context, id);
        if (!r) return r.error();
        return *r ? "record " + (*r)->status : "none";
    }
};

}  // namespace

// An id is "check-" or "ship-", sixteen hex digits in either case, and optionally a dash with
// exactly two decimal digits.
TEST(ReleaseRunIds, Grammar) {
    const std::string h = "0123456789abcdef";
    for (std::string ok : std::vector<std::string>{"check-" + h, "ship-" + h, "check-" + h + "-02", "ship-0123456789ABCDEF-00", "check-" + h + "-99"})
        EXPECT_TRUE(valid_run_id(ok)) << ok;
    // Near misses around each part: substr(1) leaves 15 hex digits, the added "0" makes 17, "g" is
    // not hex, and "0a" is not a decimal suffix.
    for (std::string bad : std::vector<std::string>{"check-" + h + "-2", "check-" + h + "-123", "check-" + h + "-", "check-" + h.substr(1),
                            "check-" + h + "0", "check-0123456789abcdeg", "Check-" + h, "ship-", "ship-" + h + "-0a",
                            "check-abc", "build-" + h})
        EXPECT_FALSE(valid_run_id(bad)) << bad;
    // The id is validated before it becomes part of a path, so a malformed one gives an error
    // instead of a file name.
    EXPECT_EQ(run_status_path("/c", "check-abc").error(), "invalid-release-run");
    EXPECT_EQ(run_status_path("/c", "ship-" + h).value(), "/c/kivo/release-runs-v1/ship-" + h + ".json");
}

TEST(ReleaseRunIds, FingerprintIsStableAndSeparated) {
    // SipHash-1-3 with the zero key, as an independent implementation computes it.
    EXPECT_EQ(run_fingerprint("/p", "0123456789abcdef", "1.2.3"), 0xa4d9d1e95f710bd7ull);
    // Plain concatenation would turn both sides into "/pXs1"; the fingerprint has to keep the
    // field boundaries.
    EXPECT_NE(run_fingerprint("/pX", "s", "1"), run_fingerprint("/p", "Xs", "1"));
    EXPECT_EQ(run_id("ship", 0xa4d9d1e95f710bd7ull), "ship-a4d9d1e95f710bd7");
    // The fingerprint is padded to sixteen digits and the attempt number to two, which the id
    // grammar requires.
    EXPECT_EQ(run_id("check", 0xabc, 2), "check-0000000000000abc-02");
    EXPECT_EQ(run_id("check", 0xabc, 42), "check-0000000000000abc-42");
    uint64_t now = now_millis();
    EXPECT_GT(now, 1700000000000ull);
    // time() drops the fraction of a second, so one second is added: 1700000000999 ms has to stay
    // below 1700000001 * 1000.
    EXPECT_LE(now, static_cast<uint64_t>(::time(nullptr) + 1) * 1000);
    EXPECT_EQ(default_run_kind(), "check");
}

TEST(ReleaseRunRecord, IndentedFormByteForByte) {
    EXPECT_EQ(encode_run_file(shipped()), read_file(fixture("runs/shipped.json")));
    auto back = decode_run_status(read_file(fixture("runs/shipped.json")));
    ASSERT_TRUE(back);
    // Decoding and encoding again must lose nothing, including the order of keys.
    EXPECT_EQ(encode_run_file(*back), read_file(fixture("runs/shipped.json")));
    EXPECT_EQ(back->updated_at, UINT64_MAX);  // beyond 2^53, still exact
    // Fields not set here keep their defaults, so this fixture also fixes how empty and absent
    // values are written.
    ReleaseRunStatus check;
    check.run_id = "check-0123456789abcdef";
    check.root = "/p";
    check.snapshot = "s";
    check.version = "1.0.1";
    check.status = "checking";
    check.phase = "Checking the release";
    check.updated_at = 5;
    check.stage = "checking";
    EXPECT_EQ(encode_run_file(check), read_file(fixture("runs/checking.json")));
    std::string compact_text = to_json(check).dump();
    EXPECT_EQ(compact_text.find(": "), std::string::npos);
    EXPECT_EQ(compact_text.find('\n'), std::string::npos);
    // rfind with position 0 matches only at the start, so this checks the prefix and thereby the
    // key order.
    EXPECT_EQ(compact_text.rfind("{\"runId\":\"check-0123456789abcdef\",\"root\":\"/p\",", 0), 0u);
}

TEST(ReleaseRunRecord, ReadingRules) {
    Json base = Json::parse(read_file(fixture("runs/checking.json")));
    // Each case edits its own copy of the base document, so no change leaks into the next. The
    // result is flattened to one string that shows the defaults filled in for missing keys.
    auto decode = [&](const std::function<void(Json&)>& edit) {
        Json doc = base;
        edit(doc);
        auto r = decode_run_status(doc.dump());
        return r ? "ok kind=" + r->kind + " stage=" + r->stage + " notes=" + std::to_string(r->notes.size()) +
                       " error=" + (r->error ? *r->error : "none")
                 : std::string("invalid");
    };
    // A missing optional key takes its default, but null in stage, kind or notes is invalid.
    // Unknown keys are ignored, also inside a note. Times must be non-negative whole numbers, and
    // one bad note or proof makes the entire record invalid.
    struct Case {
        std::string name;
        std::function<void(Json&)> edit;
        std::string expected;
    } cases[] = {
        {"as written", [](Json&) {}, "ok kind=check stage=checking notes=0 error=none"},
        {"unknown key", [](Json& d) { d["extra"] = {{"deep", {1, 2}}}; }, "ok kind=check stage=checking notes=0 error=none"},
        {"no kind", [](Json& d) { d["kind"] = "ship"; d.erase("kind"); }, "ok kind=check stage=checking notes=0 error=none"},
        {"no optional texts", [](Json& d) {
             for (auto k : {"stage", "step", "failure", "failureDetail", "notes"}) d.erase(k);
         }, "ok kind=check stage= notes=0 error=none"},
        {"no error key", [](Json& d) { d.erase("error"); }, "ok kind=check stage=checking notes=0 error=none"},
        {"error text", [](Json& d) { d["error"] = "boom"; }, "ok kind=check stage=checking notes=0 error=boom"},
        {"no log", [](Json& d) { d.erase("log"); }, "invalid"},
        {"no updatedAt", [](Json& d) { d.erase("updatedAt"); }, "invalid"},
        {"stage null", [](Json& d) { d["stage"] = nullptr; }, "invalid"},
        {"kind null", [](Json& d) { d["kind"] = nullptr; }, "invalid"},
        {"notes null", [](Json& d) { d["notes"] = nullptr; }, "invalid"},
        {"updatedAt negative", [](Json& d) { d["updatedAt"] = -1; }, "invalid"},
        {"updatedAt fraction", [](Json& d) { d["updatedAt"] = 1.5; }, "invalid"},
        {"updatedAt text", [](Json& d) { d["updatedAt"] = "5"; }, "invalid"},
        {"releasedAt text", [](Json& d) { d["releasedAt"] = "5"; }, "invalid"},
        {"releaseCommit number", [](Json& d) { d["releaseCommit"] = 5; }, "invalid"},
        {"a note without actionIdentity", [](Json& d) {
             Json n = to_json(note("A-1", "x"));
             n.erase("actionIdentity");
             d["notes"] = Json::array({n});
         }, "ok kind=check stage=checking notes=1 error=none"},
        {"a note without identity", [](Json& d) {
             Json n = to_json(note("A-1", "x"));
             n.erase("identity");
             d["notes"] = Json::array({n});
         }, "invalid"},
        {"a note with an unknown key", [](Json& d) {
             Json n = to_json(note("A-1", "x"));
             n["later"] = true;
             d["notes"] = Json::array({n});
         }, "ok kind=check stage=checking notes=1 error=none"},
        {"a proof without result", [](Json& d) {
             Json n = to_json(note("A-1", "x"));
             n["proof"][0].erase("result");
             d["notes"] = Json::array({n});
         }, "invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(c.edit), c.expected);
    }
    std::string text = read_file(fixture("runs/checking.json"));
    // substr(1) drops the opening brace, so the text continues after the added key and holds runId
    // twice.
    EXPECT_FALSE(decode_run_status("{\"runId\": \"a\", " + text.substr(1)));  // a repeated key
    EXPECT_FALSE(decode_run_status(text + "x"));
    // Trailing whitespace is accepted, unlike other trailing text; the size test below pads
    // records with spaces because of this.
    EXPECT_TRUE(decode_run_status(text + "\n \n"));
    EXPECT_FALSE(decode_run_status("[]"));
}

TEST(ReleaseRunRecord, WriteAndReadBack) {
    RunsRepo r;
    ReleaseRunStatus record = shipped(r.repo.path());
    // A record that was never written is a successful read with nothing in it, not an error.
    EXPECT_EQ(r.read(record.run_id), "none");
    ASSERT_TRUE(write_run_status(r.context, record));
    struct stat st;
    ASSERT_EQ(::stat(r.file(record.run_id).c_str(), &st), 0);
    // The mask removes the file type bits; only the owner may read or write the record, and only
    // the owner may enter its folder.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(r.folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(read_file(r.file(record.run_id)), encode_run_file(record));
    auto back = read_run_status(r.context, record.run_id);
    ASSERT_TRUE(back && *back);
    EXPECT_EQ(encode_run_file(**back), encode_run_file(record));
    // A rewrite replaces the file and leaves no temporary file beside it.
    record.phase = "changed";
    ASSERT_TRUE(write_run_status(r.context, record));
    EXPECT_EQ((*read_run_status(r.context, record.run_id))->phase, "changed");
    EXPECT_EQ(listing(r.folder).size(), 1u);
    record.run_id = "ship-x";
    EXPECT_EQ(write_run_status(r.context, record).error(), "invalid-release-run");
}

TEST(ReleaseRunRecord, ReaderRefusals) {
    RunsRepo r;
    ReleaseRunStatus record = shipped(r.repo.path());
    ASSERT_TRUE(write_run_status(r.context, record));
    const std::string path = r.file(record.run_id);
    // This text is valid for the id and root, so each refusal below comes from the one thing
    // changed.
    std::string text = read_file(path);
    // Up to the reader's limit a record reads; one byte more is refused.
    write_file(path, text + std::string(1048576 - text.size(), ' '));
    EXPECT_EQ(r.read(record.run_id), "record shipped");
    write_file(path, text + std::string(1048577 - text.size(), ' '));
    EXPECT_EQ(r.read(record.run_id), "unsafe-release-run-state");
    // A link is refused even when it points to a valid record.
    write_file(r.tmp / "elsewhere.json", text);
    std::filesystem::remove(path);
    std::filesystem::create_symlink(r.tmp / "elsewhere.json", path);
    EXPECT_EQ(r.read(record.run_id), "unsafe-release-run-state");
    // Removes the link first, since a later write to this path would follow it and change the
    // target instead.
    std::filesystem::remove(path);
    // Another run's record under this name, or another project's record.
    std::string other_id = run_id("ship", 1);
    // The text still carries the original run id, which differs from the file name.
    write_file(r.file(other_id), text);
    EXPECT_EQ(r.read(other_id), "invalid-release-run-state");
    // Here the id matches the file name, so the root is the only mismatch.
    ReleaseRunStatus foreign = shipped("/elsewhere");
    write_file(r.file(foreign.run_id), encode_run_file(foreign));
    EXPECT_EQ(r.read(foreign.run_id), "invalid-release-run-state");
    write_file(path, "{");
    EXPECT_EQ(r.read(record.run_id), "invalid-release-run-state");
    EXPECT_EQ(r.read("ship-nope"), "invalid-release-run");
}

TEST(ReleaseRunRecord, WriterRefusesAFolderOutsideTheCommonDir) {
    RunsRepo r;
    // The target folder exists beforehand, so the write could succeed through the link if the
    // writer did not refuse it.
    std::filesystem::create_directories(r.tmp / "outside/release-runs-v1");
    std::filesystem::create_directory_symlink(r.tmp / "outside", r.repo / ".git/kivo");
    EXPECT_EQ(write_run_status(r.context, shipped(r.repo.path())).error(), "unsafe-release-run-state");
    EXPECT_TRUE(std::filesystem::is_empty(r.tmp / "outside/release-runs-v1"));
    // Removes the link itself; the folder it points to stays.
    std::filesystem::remove(r.repo / ".git/kivo");
    write_file(r.repo / ".git/kivo/release-runs-v1", "a file");
    EXPECT_FALSE(write_run_status(r.context, shipped(r.repo.path())));
}

TEST(ReleaseRunRecord, NearTheSizeBoundEveryWrittenRecordReadsBack) {
    RunsRepo r;
    ReleaseRunStatus record = shipped(r.repo.path());
    // A log full of characters that JSON escapes, and many long notes.
    record.log = std::string(100000, '\x01') + "é";
    record.notes.clear();
    // Each quote takes two bytes in JSON, so a note needs over 60000 bytes and all forty over 2.4
    // million, more than the reader's 1048576.
    for (int i = 0; i < 40; ++i) record.notes.push_back(note("N-" + std::to_string(i), std::string(30000, '"')));
    ReleaseRunStatus bounded = bounded_for_disk(record);
    EXPECT_EQ(bounded.log.size(), kRunLogLimit);
    EXPECT_EQ(bounded.log.substr(bounded.log.size() - 2), "é");
    ASSERT_LT(bounded.notes.size(), record.notes.size());
    ASSERT_GT(bounded.notes.size(), 0u);
    // Notes are dropped from the end: those kept are the first ones, in their order.
    for (size_t i = 0; i < bounded.notes.size(); ++i) EXPECT_EQ(bounded.notes[i].identity, record.notes[i].identity);
    // The unbounded record is passed on purpose; the writer has to apply the bound itself.
    ASSERT_TRUE(write_run_status(r.context, record));
    size_t size = std::filesystem::file_size(r.file(record.run_id));
    EXPECT_LE(size, kRunRecordLimit);
    // Guards against meeting the limit by dropping far more notes than needed.
    EXPECT_GT(size, kRunRecordLimit / 2);
    auto back = read_run_status(r.context, record.run_id);
    ASSERT_TRUE(back && *back) << (back ? "none" : back.error());
    EXPECT_EQ((*back)->notes.size(), bounded.notes.size());
    // The notes kept do not depend on how much the run has logged since.
    record.log = "short";
    EXPECT_EQ(bounded_for_disk(record).notes.size(), bounded.notes.size());
    // A record well inside the bound is written whole.
    record.notes.resize(3);
    EXPECT_EQ(bounded_for_disk(record).notes.size(), 3u);
    // The log's cut never splits a character.
    EXPECT_EQ(log_tail("aé", 1), "");
    // The limit counts bytes: the last two of "aéb" are the second half of "é" and "b", so the
    // partial character is dropped too.
    EXPECT_EQ(log_tail("aéb", 2), "b");
    EXPECT_EQ(log_tail("abc", 5), "abc");
}
