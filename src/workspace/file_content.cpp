/*
 * Reads text whole or as a head, writes it, and describes what is on disk through fingerprints,
 * previews and lists of leftover copies. A head request first sizes the file on an open
 * descriptor; a small enough file goes to the whole read, a longer one is read from that
 * descriptor, cut at a clean end and then checked as UTF-8. Errors of the secure file helpers pass
 * through unchanged, except that a fingerprint falls back to time 0 and the leftover search skips
 * the path.
 */
#include "workspace/file_content.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "base/base64.h"
#include "base/fnv.h"
#include "base/os_error.h"
#include "base/utf8.h"
#include "secure_fs/secure_fs.h"
#include "workspace/copy.h"
#include "workspace/walk/tree_walk.h"

namespace workspace {
namespace {

struct MimeRow {
    std::string_view extension;
    std::string_view mime;
};

// Extensions are matched by exact equality after lower-casing, so a new row needs a lower-case key
// without its dot.
constexpr MimeRow kMimeTable[] = {
    {"png", "image/png"},    {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},    {"webp", "image/webp"}, {"bmp", "image/bmp"},
    {"ico", "image/x-icon"}, {"avif", "image/avif"}, {"pdf", "application/pdf"},
    {"mp4", "video/mp4"},    {"m4v", "video/mp4"},   {"mov", "video/quicktime"},
    {"webm", "video/webm"},  {"mp3", "audio/mpeg"},  {"wav", "audio/wav"},
    {"m4a", "audio/mp4"},
};

// Up to `max` bytes from the start of `fd`; fewer only at its end.
base::Result<std::string> read_prefix(int fd, size_t max) {
    std::string out(max, '\0');
    size_t filled = 0;
    while (filled < max) {
        // One call may return less than asked, so the loop goes on from `filled` until the buffer
        // is full or a read gives 0. The explicit offset leaves the descriptor's own position
        // alone.
        ssize_t n = ::pread(fd, out.data() + filled, max - filled, static_cast<off_t>(filled));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return base::os_error();
        if (n == 0) break;
        filled += static_cast<size_t>(n);
    }
    out.resize(filled);
    return out;
}

// The length of `bytes` cut after its last "\n", else before a character the cut would split;
// a trailing "\r" goes too, so that the next part can start with its "\n".
size_t head_cut(std::string_view bytes) {
    size_t line = bytes.rfind('\n');
    if (line != std::string_view::npos) return line + 1;
    size_t end = bytes.size();
    // Back over continuation bytes to the lead byte of the last character; keep that character
    // only when all of it is there.
    size_t lead = end;
    while (lead > 0 && end - lead < 4 && (static_cast<unsigned char>(bytes[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead > 0) {
        auto c = static_cast<unsigned char>(bytes[lead - 1]);
        // The lead byte tells how long the character should be. For "a" E2 82, `lead` stops at 2,
        // E2 needs 3 bytes but only 2 are there, so `end` becomes 1 and just "a" stays; with AC
        // following, all 3 are present and nothing is cut.
        size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        end = end - (lead - 1) >= need ? end : lead - 1;
    }
    if (end > 0 && bytes[end - 1] == '\r') --end;
    return end;
}

uint64_t mtime_ms(const struct stat& st) {
    // A negative second count would wrap to a huge number in the unsigned cast below. Otherwise 5
    // s and 250,000,000 ns give 5250.
    if (st.st_mtim.tv_sec < 0) return 0;
    return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

base::Status check_text(std::string_view bytes) {
    size_t probe = std::min(bytes.size(), kBinaryProbeWindow);
    if (std::memchr(bytes.data(), '\0', probe) != nullptr) return base::error("binary");
    if (!base::valid_utf8(bytes)) return base::error("not-utf8");
    return {};
}

}  // namespace

base::Result<TextHead> read_text_head(const std::string& path, const std::string& root,
                                      size_t max_bytes) {
    TRY(std::string canonical, secure_fs::canonical_existing(path, root));
    TRY(base::UniqueFd fd, secure_fs::open_regular_nonblocking(canonical));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return base::os_error();
    auto size = static_cast<uint64_t>(st.st_size);
    if (size > kTextReadLimit) return base::error("too-large:" + std::to_string(size));
    // A file of exactly `max_bytes` counts as whole. Its size and time still come from the
    // descriptor opened above, while the text is read by path.
    if (size <= max_bytes) {
        TRY(std::string text, read_text_file(path, root));
        return TextHead{.text = std::move(text), .size = size, .whole = true, .mtime_ms = mtime_ms(st)};
    }
    // The probe window is looked at whole even when the head is smaller.
    TRY(std::string bytes, read_prefix(fd.get(), std::max(max_bytes, kBinaryProbeWindow)));
    size_t probe = std::min(bytes.size(), kBinaryProbeWindow);
    if (std::memchr(bytes.data(), '\0', probe) != nullptr) return base::error("binary");
    // The buffer may hold more than was asked for: with `max_bytes` 100 up to 8000 bytes were
    // probed, yet only the first 100 may be cut and returned. Cutting must precede the UTF-8
    // check, or a character split at the limit would be reported as "not-utf8".
    bytes.resize(head_cut(std::string_view(bytes).substr(0, std::min(bytes.size(), max_bytes))));
    if (!base::valid_utf8(bytes)) return base::error("not-utf8");
    return TextHead{.text = std::move(bytes), .size = size, .whole = false, .mtime_ms = mtime_ms(st)};
}

base::Result<std::string> read_text_file(const std::string& path, const std::string& root) {
    TRY(std::string bytes, secure_fs::read_regular_limited(path, root, kTextReadLimit));
    TRY_VOID(check_text(bytes));
    return bytes;
}

base::Status write_text_file(const std::string& path, const std::string& root,
                             std::string_view contents, WriteMode mode) {
    if (contents.size() > kTextWriteLimit) {
        return base::error("too-large:" + std::to_string(contents.size()));
    }
    if (mode == WriteMode::create_new) return write_new_file(path, root, contents);
    return secure_fs::atomic_write_user(path, root, contents);
}

Fingerprint fingerprint_of(std::string_view bytes, uint64_t mtime_ms) {
    static constexpr char kHex[] = "0123456789abcdef";
    uint64_t hash = base::fnv1a_64(bytes);
    std::string digest(16, '0');
    // Filled from the last digit backwards, lowest four bits first, so small hashes keep their
    // leading zeros: 0x2f becomes fourteen zeros and "2f".
    for (int i = 15; i >= 0; --i, hash >>= 4) digest[static_cast<size_t>(i)] = kHex[hash & 15];
    return Fingerprint{.size = bytes.size(), .mtime_ms = mtime_ms, .digest = std::move(digest)};
}

Fingerprint written_fingerprint(const std::string& path, const std::string& root,
                                std::string_view contents) {
    uint64_t mtime = 0;
    // Only the time is looked up on disk; size and digest describe `contents`, even if another
    // writer has changed the file since.
    if (auto canonical = secure_fs::canonical_existing(path, root)) {
        struct stat st;
        if (auto fd = secure_fs::open_regular_nonblocking(*canonical); fd && ::fstat(fd->get(), &st) == 0)
            mtime = mtime_ms(st);
    }
    return fingerprint_of(contents, mtime);
}

std::vector<SaveLeftover> save_leftovers(const std::string& root,
                                         const std::vector<std::string>& paths) {
    std::vector<SaveLeftover> found;
    std::set<std::string> listed;  // folders whose copies are already answered
    for (const std::string& path : paths) {
        auto parent = secure_fs::open_parent_in_root(path, root);
        auto named = secure_fs::split_path(path);
        if (!parent || !named) continue;
        // Runs for each path, before the folder check below, because temporary files are sought by
        // file name while copies are listed once per folder.
        secure_fs::remove_dead_temp_files(parent->fd.get(), parent->leaf);
        auto folder = secure_fs::path_of(parent->fd.get());
        // Keyed by the folder's resolved path, so two spellings of one folder are answered once,
        // under the spelling that came first.
        if (!folder || !listed.insert(*folder).second) continue;
        for (secure_fs::LeftoverCopy& copy : secure_fs::leftover_copies(parent->fd.get())) {
            if (!base::valid_utf8(copy.name) || !base::valid_utf8(copy.target)) continue;
            // The listing covers the whole folder, so a copy may belong to a file that is not
            // among `paths`.
            found.push_back({join_path(named->parent, copy.target),
                             join_path(named->parent, copy.name), copy.whole});
        }
    }
    return found;
}

base::Result<Preview> read_preview_file(const std::string& path, const std::string& root) {
    TRY(std::string bytes, secure_fs::read_regular_limited(path, root, kPreviewReadLimit));
    // The type comes from the name as given, not from the contents. Base64 turns 3 bytes into 4
    // characters, so a file at the limit yields 83,886,080 of them.
    return Preview{mime_for(path), base::base64(bytes)};
}

std::string mime_for(std::string_view path) {
    // The last dot of the whole path counts, not of the file name: "a.PNG" gives "png", but
    // "dir.x/readme" gives "x/readme", which matches no row and gets the default type.
    size_t dot = path.rfind('.');
    std::string_view extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
    std::string lower = base::lower_case(base::lossy_utf8(extension));
    for (const MimeRow& row : kMimeTable) {
        if (row.extension == lower) return std::string(row.mime);
    }
    return "application/octet-stream";
}


}  // namespace workspace
