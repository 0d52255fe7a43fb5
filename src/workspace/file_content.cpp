#include "workspace/file_content.h"

#include <algorithm>
#include <cstring>

#include "base/base64.h"
#include "secure_fs/secure_fs.h"
#include "workspace/search/utf8.h"

namespace workspace {
namespace {

struct MimeRow {
    std::string_view extension;
    std::string_view mime;
};

constexpr MimeRow kMimeTable[] = {
    {"png", "image/png"},    {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},    {"webp", "image/webp"}, {"bmp", "image/bmp"},
    {"ico", "image/x-icon"}, {"avif", "image/avif"}, {"pdf", "application/pdf"},
    {"mp4", "video/mp4"},    {"m4v", "video/mp4"},   {"mov", "video/quicktime"},
    {"webm", "video/webm"},  {"mp3", "audio/mpeg"},  {"wav", "audio/wav"},
    {"m4a", "audio/mp4"},
};

}  // namespace

base::Result<std::string> read_text_file(const std::string& path, const std::string& root) {
    TRY(std::string bytes, secure_fs::read_regular_limited(path, root, kTextReadLimit));
    size_t probe = std::min(bytes.size(), kBinaryProbeWindow);
    if (std::memchr(bytes.data(), '\0', probe) != nullptr) return base::error("binary");
    if (!is_valid_utf8(bytes)) return base::error("not-utf8");
    return bytes;
}

base::Status write_text_file(const std::string& path, const std::string& root,
                             std::string_view contents) {
    if (contents.size() > kTextWriteLimit) {
        return base::error("too-large:" + std::to_string(contents.size()));
    }
    return secure_fs::atomic_write_user(path, root, contents);
}

base::Result<Preview> read_preview_file(const std::string& path, const std::string& root) {
    TRY(std::string bytes, secure_fs::read_regular_limited(path, root, kPreviewReadLimit));
    return Preview{mime_for(path), base::base64(bytes)};
}

std::string mime_for(std::string_view path) {
    size_t dot = path.rfind('.');
    std::string_view extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
    std::string lower = lower_case(lossy_utf8(extension));
    for (const MimeRow& row : kMimeTable) {
        if (row.extension == lower) return std::string(row.mime);
    }
    return "application/octet-stream";
}


}  // namespace workspace
