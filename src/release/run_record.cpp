/*
 * Builds run ids, turns run records into JSON and back, and moves them between memory and disk. An
 * id starts from run_fingerprint, gets its kind and retry suffix in run_id, and must pass
 * valid_run_id before it becomes part of a file name. Writing goes through bounded_for_disk and
 * encode_run_file into an atomic replace; reading goes through a size-limited leaf read and
 * decode_run_status, then compares the id and, in read_run_status, the project root. Nothing here
 * is kept between calls, so callers that write the same record must order those writes themselves.
 */
#include "release/run_record.h"

#include <sys/stat.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "base/os_error.h"
#include "release/json_fields.h"
#include "release/read_leaf.h"
#include "release/siphash.h"
#include "release/text.h"
#include "secure_fs/secure_fs.h"

namespace release {
namespace {

Json opt_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// An absent optional key leaves `out` untouched, so the caller's default survives. A key that is
// present still has to pass fields::string, even when it is optional.
bool plain_string(const Json& obj, std::string_view key, std::string& out, bool required) {
    if (!required && !member(obj, key)) return true;
    return fields::string(obj, key, out);
}

}  // namespace

uint64_t now_millis() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A clock set before 1970 gives a negative count, which the cast alone would turn into a huge
    // time.
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

std::string default_run_kind() { return "check"; }

uint64_t run_fingerprint(std::string_view root, std::string_view snapshot, std::string_view version) {
    SipHasher13 h;
    for (std::string_view part : {root, snapshot, version}) {
        h.write(part);
        // This byte never occurs in valid UTF-8, so text cannot slide from one part into the next:
        // "ab" then "c" is hashed as ab FF c FF, but "a" then "bc" as a FF bc FF.
        h.write_u8(0xFF);
    }
    return h.finish();
}

std::string run_id(std::string_view kind, uint64_t fingerprint, int retry) {
    std::string id = std::string(kind) + "-" + hex16(fingerprint);
    // Retry 7 adds "-07" and 12 adds "-12", the two digits valid_run_id expects. A number outside
    // the range, such as 1 or 100, gives the same id as no retry at all.
    if (retry >= 2 && retry <= 99) id += (retry < 10 ? "-0" : "-") + std::to_string(retry);
    return id;
}

// Only a fixed prefix, hex digits and a two-digit suffix pass, so an accepted id cannot hold a
// slash that would lead out of the runs folder. In "check-0123456789abcdef-07" the dash is found
// at 16, leaving 16 digits before it and "07" after it.
bool valid_run_id(std::string_view id) {
    std::string_view rest;
    if (starts_with(id, "check-"))
        rest = id.substr(6);
    else if (starts_with(id, "ship-"))
        rest = id.substr(5);
    else
        return false;
    size_t dash = rest.find('-');
    std::string_view digits = rest.substr(0, dash);
    if (digits.size() != 16) return false;
    for (char c : digits)
        if (!is_hex_digit(c)) return false;
    if (dash == std::string_view::npos) return true;
    std::string_view suffix = rest.substr(dash + 1);
    return suffix.size() == 2 && suffix[0] >= '0' && suffix[0] <= '9' && suffix[1] >= '0' &&
           suffix[1] <= '9';
}

base::Result<std::string> run_status_path(const std::string& common_dir, std::string_view id) {
    if (!valid_run_id(id)) return base::error("invalid-release-run");
    return common_dir + "/" + std::string(kRunsRelative) + "/" + std::string(id) + ".json";
}

// decode_run_status reads the same key names, so a key renamed in both places makes existing files
// fail, or lose the value if the key is optional there.
Json to_json(const ReleaseRunStatus& r) {
    Json notes = Json::array();
    for (const auto& n : r.notes) notes.push_back(to_json(n));
    Json j = Json::object();
    j["runId"] = r.run_id;
    j["root"] = r.root;
    j["snapshot"] = r.snapshot;
    j["version"] = r.version;
    j["status"] = r.status;
    j["phase"] = r.phase;
    j["error"] = opt_text(r.error);
    j["log"] = r.log;
    j["updatedAt"] = r.updated_at;
    j["kind"] = r.kind;
    j["stage"] = r.stage;
    j["step"] = r.step;
    j["failure"] = r.failure;
    j["failureDetail"] = r.failure_detail;
    j["notes"] = std::move(notes);
    j["releaseCommit"] = opt_text(r.release_commit);
    j["releasedAt"] = r.released_at ? Json(*r.released_at) : Json(nullptr);
    return j;
}

std::string encode_run_file(const ReleaseRunStatus& r) { return indented(to_json(r)) + "\n"; }

std::optional<ReleaseRunStatus> decode_run_status(std::string_view bytes) {
    auto parsed = strict_json::parse(bytes);
    if (!parsed.ok || !parsed.value.is_object()) return std::nullopt;
    const Json& v = parsed.value;
    ReleaseRunStatus r;
    // Set before the fields are read, so that a record without "kind" counts as a check.
    r.kind = default_run_kind();
    bool ok = fields::string(v, "runId", r.run_id) && fields::string(v, "root", r.root) &&
              fields::string(v, "snapshot", r.snapshot) && fields::string(v, "version", r.version) &&
              fields::string(v, "status", r.status) && fields::string(v, "phase", r.phase) &&
              fields::opt_string(v, "error", r.error) && fields::string(v, "log", r.log) &&
              fields::unsigned_integer(v, "updatedAt", r.updated_at) &&
              plain_string(v, "kind", r.kind, false) && plain_string(v, "stage", r.stage, false) &&
              plain_string(v, "step", r.step, false) && plain_string(v, "failure", r.failure, false) &&
              plain_string(v, "failureDetail", r.failure_detail, false) &&
              fields::list(v, "notes", r.notes, note_from_json, /*required=*/false) &&
              fields::opt_string(v, "releaseCommit", r.release_commit) &&
              fields::opt_unsigned_integer(v, "releasedAt", r.released_at);
    // The chain stops at the first bad field and may leave `r` half filled, so none of it is
    // handed out.
    if (!ok) return std::nullopt;
    return r;
}

base::Result<std::optional<ReleaseRunStatus>> read_run_status_any_root(const GitContext& context,
                                                                       std::string_view id) {
    TRY(std::string path, run_status_path(context.common_dir, id));
    TRY(Leaf leaf, read_leaf_no_follow(path, kRunRecordLimit));
    if (leaf.state == LeafState::absent) return std::optional<ReleaseRunStatus>();
    if (leaf.state == LeafState::not_safe) return base::error("unsafe-release-run-state");
    auto record = decode_run_status(leaf.bytes);
    // The id inside must match the one asked for, so a record file copied or renamed to another
    // run's name is refused.
    if (!record || record->run_id != id) return base::error("invalid-release-run-state");
    return std::optional<ReleaseRunStatus>(std::move(*record));
}

// The context's root is converted before comparing because prepare_release_command stores the root
// as lossy text; raw bytes that are not UTF-8 would never match it.
bool of_context_root(const GitContext& context, const ReleaseRunStatus& record) {
    return record.root == lossy_utf8(context.root);
}

base::Result<std::optional<ReleaseRunStatus>> read_run_status(const GitContext& context,
                                                              std::string_view id) {
    TRY(std::optional<ReleaseRunStatus> record, read_run_status_any_root(context, id));
    if (record && !of_context_root(context, *record)) return base::error("invalid-release-run-state");
    return record;
}

void report_skipped_runs(std::string_view query, std::string_view folder, size_t unreadable, size_t other_root) {
    if (unreadable == 0 && other_root == 0) return;
    std::string line = "[kivo] " + std::string(query) + " skipped " + std::to_string(unreadable) +
                       " unreadable run record(s) and " + std::to_string(other_root) +
                       " of another project folder in " + std::string(folder) + "\n";
    // The line is built first and written in one call, so output from other threads using stderr
    // does not land in the middle of it.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

std::string_view log_tail(std::string_view log, size_t limit) {
    if (log.size() <= limit) return log;
    // The cut may fall inside a UTF-8 character, so leading continuation bytes are skipped. With
    // limit 3, the five bytes of "aébc" start at 2, the second byte of "é"; the start moves to 3
    // and "bc" is returned.
    size_t start = log.size() - limit;
    while (start < log.size() && (static_cast<unsigned char>(log[start]) & 0xC0) == 0x80) ++start;
    return log.substr(start);
}

ReleaseRunStatus bounded_for_disk(ReleaseRunStatus r) {
    // Texts a run changes as it goes are bounded here as well, so that the room left for the
    // notes does not depend on how far the run has got: the notes kept at the first write are
    // the notes kept at every later one.
    r.log = std::string(log_tail(r.log));
    r.failure = std::string(first_chars(r.failure, kFailureChars));
    r.failure_detail = std::string(first_chars(r.failure_detail, kFailureDetailChars));
    r.phase = std::string(first_chars(r.phase, kPhaseChars));
    if (r.error) r.error = std::string(first_chars(*r.error, kPhaseChars));
    // Written as JSON a character takes at most six bytes (a control character as \u00XX).
    constexpr size_t kReserve = 6 * (kRunLogLimit + kFailureChars + kFailureDetailChars + 2 * kPhaseChars);
    // `blank` measures everything except the bounded texts, whose worst case is already in
    // kReserve. Their present length therefore has no effect on how many notes fit.
    ReleaseRunStatus blank = r;
    blank.log.clear();
    blank.failure.clear();
    blank.failure_detail.clear();
    blank.phase.clear();
    blank.error.reset();
    auto fits = [&](size_t count) {
        blank.notes.assign(r.notes.begin(), r.notes.begin() + static_cast<long>(count));
        return encode_run_file(blank).size() + kReserve <= kRunRecordLimit;
    };
    if (fits(r.notes.size())) return r;
    // Notes come from the plan and have no length limit of their own: the last ones give way.
    size_t lo = 0, hi = r.notes.size();  // fits(lo) is taken as true; fits(hi) is false
    // More notes never make the file shorter, so halving finds the largest count that fits. If 6
    // of 10 fit, mid is 5 (fits), 7 (does not), then 6 (fits), and the loop ends with lo at 6.
    while (hi - lo > 1) {
        size_t mid = lo + (hi - lo) / 2;
        (fits(mid) ? lo : hi) = mid;
    }
    r.notes.resize(lo);
    return r;
}

base::Status write_run_status(const GitContext& context, const ReleaseRunStatus& record) {
    std::string folder = context.common_dir + "/" + std::string(kRunsRelative);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return base::os_error(ec.value());
    struct stat st;
    // create_directories also succeeds when the name is a link to a directory; lstat does not
    // follow that link, so the next check refuses it.
    if (::lstat(folder.c_str(), &st) != 0) return base::os_error();
    if (!S_ISDIR(st.st_mode)) return base::error("unsafe-release-run-state");
    auto real = canonical_path(folder);
    // lstat looks only at the last path component. Resolving the whole path also catches a link
    // higher up that leads outside the common git directory.
    if (!real || !secure_fs::is_under(*real, context.common_dir)) return base::error("unsafe-release-run-state");
    const std::string& canonical = *real;
    TRY_VOID(secure_fs::set_private_dir_permissions(canonical));
    if (!valid_run_id(record.run_id)) return base::error("invalid-release-run");
    std::string path = canonical + "/" + record.run_id + ".json";
    // A unique temporary name, created exclusively with mode 0600, flushed and renamed over the
    // record; only the writer's own temporary file is ever removed.
    return secure_fs::atomic_replace(path, encode_run_file(bounded_for_disk(record)), 0600, 0600);
}

}  // namespace release
