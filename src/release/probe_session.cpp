#include "release/probe_session.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/unique_fd.h"
#include "release/git.h"
#include "release/text.h"

namespace release {
namespace {

using namespace std::chrono_literals;

// A git that cannot answer on its standard input (too old for "--stdin", or one that holds its
// answers back) shows itself by printing nothing for the first merge in this time, or by ending:
// the probe then goes on one process per merge.
constexpr auto kFirstAnswer = 10s;
// A later merge is as quick as the first; this only bounds a git that hangs.
constexpr auto kAnswer = 120s;

// Cuts NUL-terminated fields off the front of a buffer; none when the next is incomplete.
class Fields {
public:
    explicit Fields(std::string_view s) : m_s(s) {}
    std::optional<std::string_view> next() {
        size_t nul = m_s.find('\0', m_at);
        if (nul == std::string_view::npos) return std::nullopt;
        std::string_view f = m_s.substr(m_at, nul - m_at);
        m_at = nul + 1;
        return f;
    }
    size_t used() const { return m_at; }

private:
    std::string_view m_s;
    size_t m_at = 0;
};

// One answer of "merge-tree --write-tree --messages --name-only -z --stdin" is the status (1
// clean, 0 conflicted), the tree and the conflicted paths up to an empty field, then messages (a
// count, that many paths, a type and a text each), then an empty field that ends the answer. git
// prints that last field only when the next answer starts (or at exit), so an answer is taken once
// its paths are in, and its messages are skipped in front of the next one.

// The head of an answer: its bytes, or none while incomplete; `bad` when the text cannot be one.
std::optional<size_t> parse_head(std::string_view buf, ProbeMerge& out, bool& bad) {
    Fields f(buf);
    auto status = f.next();
    auto tree = f.next();
    if (!tree) return std::nullopt;
    if (*status != "0" && *status != "1") {
        bad = true;
        return std::nullopt;
    }
    out.clean = *status == "1";
    out.tree = std::string(*tree);
    for (;;) {
        auto path = f.next();
        if (!path) return std::nullopt;
        if (path->empty()) return f.used();
    }
}

// The messages of the answer before and the field that ends it: their bytes, or none while
// incomplete; `bad` when a count is not a number.
std::optional<size_t> skip_messages(std::string_view buf, bool& bad) {
    Fields f(buf);
    for (;;) {
        auto count = f.next();
        if (!count) return std::nullopt;
        if (count->empty()) return f.used();
        size_t n = 0;
        for (char c : *count) {
            if (c < '0' || c > '9' || n > 1'000'000) {
                bad = true;
                return std::nullopt;
            }
            n = n * 10 + static_cast<size_t>(c - '0');
        }
        for (size_t i = 0; i < n + 2; ++i)  // the paths, the type and the text
            if (!f.next()) return std::nullopt;
    }
}

std::string lowercase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool write_whole(const std::string& path, const std::string& data) {
    base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return false;
    for (size_t done = 0; done < data.size();) {
        ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<ProbeSession> ProbeSession::start(const std::string& root, const std::vector<process::EnvChange>& env,
                                                std::string scratch) {
    auto merges = process::Coprocess::start(
        {"git", "-C", root, "merge-tree", "--write-tree", "--messages", "--name-only", "-z", "--stdin"}, env);
    if (!merges) return std::nullopt;
    auto objects = process::Coprocess::start({"git", "-C", root, "hash-object", "-w", "-t", "commit", "--stdin-paths"}, env);
    if (!objects) return std::nullopt;
    return ProbeSession(std::move(*merges), std::move(*objects), std::move(scratch));
}

base::Result<ProbeMerge> ProbeSession::merge(const std::string& tip, const std::string& commit) {
    const auto failed = base::error("release-integration-probe-failed");
    // A revision holding a space or line break would be read as another request.
    if (tip.find_first_of(" \n\r\t") != std::string::npos || commit.find_first_of(" \n\r\t") != std::string::npos)
        return failed;
    if (!m_merges.write(tip + " " + commit + "\n", kAnswer)) return failed;
    for (;;) {
        bool bad = false;
        if (m_answered && !m_ended_before) {
            if (auto used = skip_messages(m_merge_out, bad)) {
                m_merge_out.erase(0, *used);
                m_ended_before = true;
            }
        }
        ProbeMerge answer;
        if (!bad && (!m_answered || m_ended_before)) {
            if (auto used = parse_head(m_merge_out, answer, bad)) {
                m_merge_out.erase(0, *used);
                m_answered = true;
                m_ended_before = false;
                return answer;
            }
        }
        if (bad) return failed;
        auto more = m_merges.read_some(m_merge_out, m_answered ? kAnswer : kFirstAnswer);
        if (!more) {
            const bool cannot_answer = more.error() == "timed-out" || more.error() == "ended";
            return !m_answered && cannot_answer ? base::error("no-answer") : failed;
        }
    }
}

base::Result<std::string> ProbeSession::commit(const std::string& tree, const std::string& tip,
                                               const std::string& commit, const std::string& ident,
                                               const std::string& message) {
    // The object commit-tree writes: parents as full lower-case ids, the date of the fixed
    // identity, the message with its line feed.
    std::string text = "tree " + tree + "\nparent " + lowercase(tip) + "\nparent " + lowercase(commit) +
                       "\nauthor " + ident + "\ncommitter " + ident + "\n\n" + message + "\n";
    const auto failed = base::error("release-integration-commit-failed");
    if (!write_whole(m_scratch, text) || !m_objects.write(m_scratch + "\n", kAnswer)) return failed;
    for (;;) {
        size_t eol = m_object_out.find('\n');
        if (eol != std::string::npos) {
            std::string line = m_object_out.substr(0, eol);
            m_object_out.erase(0, eol + 1);
            if (!base::valid_utf8(line)) return base::error("release-integration-commit-invalid");
            std::string id(trim(line));
            if (!valid_commit(id)) return base::error("release-integration-commit-invalid");
            return id;
        }
        if (!m_objects.read_some(m_object_out, kAnswer)) return failed;
    }
}

}  // namespace release
