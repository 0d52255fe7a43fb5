#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"

namespace state {

inline constexpr const char* kUploadBroken = "session-upload-broken";

// A payload that arrives in pieces: one bridge message of many megabytes holds the page while it
// is encoded and posted, pieces of a few hundred KiB do not. One upload at a time, since saves run
// one after another; piece 0 starts a new upload and drops any other. Safe across threads.
class PayloadUpload {
public:
    // Appends piece `index` of upload `id`. Fails with "session-upload-broken" for a piece out of
    // order or of another upload (the upload is dropped), "session-too-large" past the payload
    // limit.
    base::Status add(const std::string& id, uint64_t index, std::string_view piece);
    // The whole text once exactly `parts` pieces of `id` arrived; the upload ends either way.
    base::Result<std::string> take(const std::string& id, uint64_t parts);

private:
    std::mutex m_mutex;
    std::string m_id;
    uint64_t m_next = 0;
    std::string m_text;
};

}  // namespace state
