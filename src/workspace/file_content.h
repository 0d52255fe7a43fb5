// File contents for the page: text for the editor, atomic saves, and previews of images, PDFs,
// video and sound as Base64 with a MIME type. Every path is confined to the caller's root and no
// link leads out of it. Errors are the secure file helpers' codes, "binary", "not-utf8" and
// "too-large:<bytes>".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace workspace {

inline constexpr uint64_t kTextReadLimit = 12'582'912;
inline constexpr uint64_t kTextWriteLimit = 12'582'912;
inline constexpr uint64_t kPreviewReadLimit = 62'914'560;
inline constexpr size_t kBinaryProbeWindow = 8000;

// The file's text, unchanged. "binary" for a zero byte among the first 8000 bytes,
// "not-utf8" for ill-formed UTF-8 anywhere.
base::Result<std::string> read_text_file(const std::string& path, const std::string& root);

// What identifies one version of a file's text: its size in bytes, its modification time in
// milliseconds since the epoch (0 before it), and the 64-bit FNV-1a hash of its bytes as 16
// lower-case hexadecimal digits. Taken of the bytes read or written, not of the editor's text, so
// a later read tells whether the file still holds exactly them.
struct Fingerprint {
    uint64_t size = 0;
    uint64_t mtime_ms = 0;
    std::string digest;
};
Fingerprint fingerprint_of(std::string_view bytes, uint64_t mtime_ms);

// The first part of a file's text, to show while the whole is on its way. A file of at most
// `max_bytes` is read whole with every check of `read_text_file` (`whole` true). A longer one
// gives at most `max_bytes` cut after its last line end, or on a line longer than that before
// its last whole character; a "\r" of a line end is never left at its end. Refused as the whole
// read would refuse it as far as the head shows: "too-large:<bytes>" by the file's size,
// "binary" in the probe window, "not-utf8" inside the head.
struct TextHead {
    std::string text;
    uint64_t size = 0;  // the file's size as it was opened
    bool whole = false;
    uint64_t mtime_ms = 0;  // the file's modification time as it was opened
};
base::Result<TextHead> read_text_head(const std::string& path, const std::string& root,
                                      size_t max_bytes);

enum class WriteMode { replace, create_new };

// "too-large:<bytes>" before any disk work when the text is over the limit; otherwise an
// atomic replace that keeps an existing file's mode, or with WriteMode::create_new a new file
// that is never put over anything ("exists") and is removed again when its write fails.
base::Status write_text_file(const std::string& path, const std::string& root,
                             std::string_view contents, WriteMode mode = WriteMode::replace);

// The fingerprint of `contents` just written to `path`, with the file's modification time as it
// is now (0 when it cannot be looked at: the write itself went through).
Fingerprint written_fingerprint(const std::string& path, const std::string& root,
                                std::string_view contents);

// A copy of a file's old text that a save in place left when it was cut short, both named
// under the folder as the caller named the file.
struct SaveLeftover {
    std::string path;  // the file
    std::string copy;  // the copy beside it
    bool whole;        // the copy holds the file's whole text from before that save
};

// What writes cut short left beside the files `paths` (each confined to `root`, checked by the
// descriptor of its folder): the temporary files of their earlier writes whose writers are gone
// are removed, and the copies that saves in place left in their folders are answered (never
// removed). A path that cannot be resolved, and a name that is not UTF-8, are passed over.
std::vector<SaveLeftover> save_leftovers(const std::string& root,
                                         const std::vector<std::string>& paths);

struct Preview {
    std::string mime;
    std::string base64;
};
base::Result<Preview> read_preview_file(const std::string& path, const std::string& root);

// The MIME type for the extension of the whole path text (after its last '.'), lower-cased.
std::string mime_for(std::string_view path);

}  // namespace workspace
