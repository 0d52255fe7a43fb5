// File contents for the page: text for the editor, atomic saves, and previews of images, PDFs,
// video and sound as Base64 with a MIME type. Every path is confined to the caller's root and no
// link leads out of it. Errors are the secure file helpers' codes, "binary", "not-utf8" and
// "too-large:<bytes>".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace workspace {

inline constexpr uint64_t kTextReadLimit = 12'582'912;
inline constexpr uint64_t kTextWriteLimit = 12'582'912;
inline constexpr uint64_t kPreviewReadLimit = 62'914'560;
inline constexpr size_t kBinaryProbeWindow = 8000;

// The file's text, unchanged. "binary" for a zero byte among the first 8000 bytes,
// "not-utf8" for ill-formed UTF-8 anywhere.
base::Result<std::string> read_text_file(const std::string& path, const std::string& root);

// "too-large:<bytes>" before any disk work when the text is over the limit; otherwise an
// atomic replace that keeps an existing file's mode.
base::Status write_text_file(const std::string& path, const std::string& root,
                             std::string_view contents);

struct Preview {
    std::string mime;
    std::string base64;
};
base::Result<Preview> read_preview_file(const std::string& path, const std::string& root);

// The MIME type for the extension of the whole path text (after its last '.'), lower-cased.
std::string mime_for(std::string_view path);

}  // namespace workspace
