#include "release/runs/process_runner.h"

#include <cerrno>
#include <charconv>

#include "release/files.h"
#include "release/text.h"
#include "secure_fs/secure_fs.h"

namespace release {
namespace {

constexpr size_t kLineLimit = 1 << 20;

// The OS error number at the end of an error text "<description> (os error N)".
int os_error_number(std::string_view text) {
    constexpr std::string_view kMark = "(os error ";
    size_t at = text.rfind(kMark);
    if (at == std::string_view::npos) return 0;
    std::string_view digits = text.substr(at + kMark.size());
    int value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end == digits.data() || *end != ')') return 0;
    return value;
}

}  // namespace

std::optional<std::string> folder_in_worktree(const std::string& cwd, const std::string& root,
                                              const std::string& worktree) {
    if (!secure_fs::is_under(cwd, root)) return std::nullopt;
    std::string_view rel = std::string_view(cwd).substr(root == "/" ? 0 : root.size());
    while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
    if (rel.empty()) return worktree;
    return worktree + "/" + std::string(rel);
}

std::string_view error_kind(int err) {
    switch (err) {
        case ENOENT: return "NotFound";
        case EACCES:
        case EPERM: return "PermissionDenied";
        case ENOTDIR: return "NotADirectory";
        case EISDIR: return "IsADirectory";
        case E2BIG: return "ArgumentListTooLong";
        case ENOMEM: return "OutOfMemory";
        case ETXTBSY: return "ExecutableFileBusy";
        case ELOOP: return "FilesystemLoop";
        case ENAMETOOLONG: return "InvalidFilename";
        case EINVAL: return "InvalidInput";
        case EAGAIN: return "WouldBlock";
        case EINTR: return "Interrupted";
        case EROFS: return "ReadOnlyFilesystem";
        case ENOSPC: return "StorageFull";
        case EEXIST: return "AlreadyExists";
        case EBUSY: return "ResourceBusy";
        case ENOSYS: return "Unsupported";
        default: return "Uncategorized";
    }
}

void LineSplitter::emit(std::string_view line, const Sink& sink) {
    if (base::valid_utf8(line))
        sink(line);
    else
        sink(lossy_utf8(line));
}

void LineSplitter::feed(std::string_view piece, const Sink& sink) {
    for (;;) {
        size_t nl = piece.find('\n');
        if (nl == std::string_view::npos) break;
        std::string_view line = piece.substr(0, nl);
        if (!m_pending.empty()) {
            m_pending.append(line);
            line = m_pending;
        }
        // Only a carriage return right before the line feed belongs to the line end.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        emit(line, sink);
        m_pending.clear();
        piece.remove_prefix(nl + 1);
    }
    m_pending.append(piece);
    while (m_pending.size() >= kLineLimit) {
        emit(std::string_view(m_pending).substr(0, kLineLimit), sink);
        m_pending.erase(0, kLineLimit);
    }
}

void LineSplitter::finish(const Sink& sink) {
    if (!m_pending.empty()) emit(m_pending, sink);
    m_pending.clear();
}

ProcessResult run_release_process(const RunRef& run, const ReleaseProcess& command) {
    // Started by the path it was found at, not the resolved one: a link to a multi-call
    // program tells it by its name which tool to be.
    std::vector<std::string> argv{command.tool.found_at};
    argv.insert(argv.end(), command.args.begin(), command.args.end());
    std::vector<process::EnvChange> env{{"PATH", command.tool.search_path}, {"GIT_TERMINAL_PROMPT", "0"}};
    env.insert(env.end(), command.extra_env.begin(), command.extra_env.end());

    LineSplitter out, err;
    bool pending = false;
    LineSplitter::Sink out_line = [&](std::string_view line) {
        update_run_step_from_output(run, line, Write::later);
        append_run_log(run, line, Write::later);
        pending = true;
    };
    LineSplitter::Sink err_line = [&](std::string_view line) {
        append_run_log(run, line, Write::later);
        pending = true;
    };
    auto flush = [&] {
        if (pending) flush_run_record(run);
        pending = false;
    };
    // Both streams are read by one loop on the run's thread, so their lines reach the log in
    // the order they arrive. The record is written after each piece: lines that come while a
    // write is under way are written together by the next one.
    auto result = process::run({.argv = std::move(argv),
                                .cwd = command.cwd,
                                .env = std::move(env),
                                .new_process_group = true,
                                .end_with_caller = true,
                                .output_limit = 0,
                                .on_output = [&](std::string_view piece, bool is_stderr) {
                                    (is_stderr ? err : out).feed(piece, is_stderr ? err_line : out_line);
                                    flush();
                                }});
    out.finish(out_line);
    err.finish(err_line);
    flush();
    if (!result) {
        append_run_log(run, "release-command-start-failed:" +
                                std::string(error_kind(os_error_number(result.error()))));
        return ProcessResult::not_started;
    }
    return result->exit_code == 0 && result->signal == 0 ? ProcessResult::succeeded : ProcessResult::failed;
}

}  // namespace release
