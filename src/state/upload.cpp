/*
 * Collects one upload in a single buffer under the mutex; a piece out of step or past the limit
 * drops it, and `take` empties it whether or not it succeeds.
 */
#include "state/upload.h"

#include "state/payload.h"

namespace state {

base::Status PayloadUpload::add(const std::string& id, uint64_t index, std::string_view piece) {
    std::lock_guard lock(m_mutex);
    if (index == 0) {
        m_id = id;
        m_next = 0;
        m_text.clear();
    } else if (id != m_id || index != m_next) {
        m_id.clear();
        m_text = std::string();
        return base::error(kUploadBroken);
    }
    if (m_text.size() + piece.size() > kMaxPayloadBytes) {
        m_id.clear();
        m_text = std::string();
        return base::error(kSessionTooLarge);
    }
    m_text.append(piece);
    ++m_next;
    return {};
}

base::Result<std::string> PayloadUpload::take(const std::string& id, uint64_t parts) {
    std::lock_guard lock(m_mutex);
    // `m_next` doubles as the piece count: after pieces 0, 1 and 2 it is 3, so `parts` must be 3.
    // An empty id means no upload.
    bool whole = !m_id.empty() && id == m_id && parts == m_next;
    std::string text = std::move(m_text);
    m_id.clear();
    m_next = 0;
    m_text = std::string();
    if (!whole) return base::error(kUploadBroken);
    return text;
}

}  // namespace state
