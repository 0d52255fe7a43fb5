// The record of one release run (a check or a ship) and its file in the common git directory:
// "kivo/release-runs-v1/<run id>.json", written in the indented form with one final line feed.
// The reader accepts up to 1 MiB and the writer keeps every record below that, so whatever is
// written can be read back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "release/git.h"
#include "release/records.h"

namespace release {

inline constexpr std::string_view kRunsRelative = "kivo/release-runs-v1";
inline constexpr uint64_t kRunRecordLimit = 1048576;  // what the reader takes
inline constexpr size_t kRunLogLimit = 32768;         // the newest part of the log that is kept
inline constexpr size_t kFailureChars = 200;
inline constexpr size_t kFailureDetailChars = 2000;
inline constexpr size_t kPhaseChars = 4096;  // phase and error: a sentence, maybe with an error text

struct ReleaseRunStatus {
    std::string run_id;
    std::string root;
    std::string snapshot;
    std::string version;
    std::string status;  // "checking", "shipping", "succeeded", "failed" or "shipped"
    std::string phase;
    std::optional<std::string> error;
    std::string log;
    uint64_t updated_at = 0;  // milliseconds since the Unix epoch
    std::string kind = "check";  // "check" or "ship"
    std::string stage;
    std::string step;
    std::string failure;
    std::string failure_detail;
    std::vector<ReleaseNote> notes;
    std::optional<std::string> release_commit;
    std::optional<uint64_t> released_at;
};

// Wall-clock milliseconds since the Unix epoch; 0 before it.
uint64_t now_millis();
std::string default_run_kind();

// SipHash-1-3 (zero key) over root, 0xFF, snapshot, 0xFF, version, 0xFF.
uint64_t run_fingerprint(std::string_view root, std::string_view snapshot, std::string_view version);
// "check-" or "ship-", the fingerprint as 16 digits, and "-NN" for a retry number 2..99.
std::string run_id(std::string_view kind, uint64_t fingerprint, int retry = 0);
bool valid_run_id(std::string_view id);

// The record file of `id` below the common git directory, or "invalid-release-run".
base::Result<std::string> run_status_path(const std::string& common_dir, std::string_view id);

// None when there is no record file. Errors: "invalid-release-run", "unsafe-release-run-state"
// (not a regular file, or over 1 MiB), "invalid-release-run-state" (broken, or another run's
// or another project's record), or the OS text.
base::Result<std::optional<ReleaseRunStatus>> read_run_status(const GitContext& context,
                                                              std::string_view id);

// As `read_run_status`, but a record of another root is answered as it is: its `root` is then
// not the context's (`of_context_root` tells). A project folder that was moved keeps its records
// under the old root; the queries that look across all records decide what such a record is worth.
base::Result<std::optional<ReleaseRunStatus>> read_run_status_any_root(const GitContext& context,
                                                                       std::string_view id);
bool of_context_root(const GitContext& context, const ReleaseRunStatus& record);

// The queries over every record of a runs folder skip the records that cannot be read and those
// of another root instead of failing; what they skipped goes to standard error as one line.
void report_skipped_runs(std::string_view query, std::string_view folder, size_t unreadable, size_t other_root);

// Replaces the record file atomically (0600, folder 0700), bounded by `bounded_for_disk`. Errors: "unsafe-release-run-state" when the runs folder is not a
// real folder inside the common git directory, "invalid-release-run", or the OS text.
base::Status write_run_status(const GitContext& context, const ReleaseRunStatus& record);

// The record as it is written: the log cut to its newest 32 KiB, failure texts to 200 and 2,000
// characters, phase and error to 4,096, and release notes left out from the end while the file
// could otherwise outgrow the reader's limit. Start commands can keep this copy in the run
// table so that memory and disk agree.
ReleaseRunStatus bounded_for_disk(ReleaseRunStatus record);

// The newest part of a log, at most `limit` bytes, starting at a character boundary.
std::string_view log_tail(std::string_view log, size_t limit = kRunLogLimit);

Json to_json(const ReleaseRunStatus& record);
// The file's text: the indented form and one line feed.
std::string encode_run_file(const ReleaseRunStatus& record);
// Decodes by the reading rules; none when they are broken.
std::optional<ReleaseRunStatus> decode_run_status(std::string_view bytes);

}  // namespace release
