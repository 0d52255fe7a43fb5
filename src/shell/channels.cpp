// The hub's life and the page's calls about its channels: channels are made for the ids the
// current page opened, paused and resumed at its word, and all dropped with its document.
#include "shell/channels.h"

#include <webkit2/webkit2.h>

#include "shell/channel_text.h"
#include "shell/page_delivery.h"

namespace shell {

ChannelHub::ChannelHub(WebKitWebView* view)
    : m_delivery(std::make_shared<PageDelivery>(view)),
      m_send([delivery = m_delivery](std::string meta, std::string texts, std::function<void()> done) {
          delivery->send(std::move(meta), std::move(texts), std::move(done));
      }) {
    m_view_gone.emplace(view, [this] { close(); });
}

void ChannelHub::close() {
    {
        // The lock ends with this block because new_document takes the same non-recursive mutex.
        // Setting the flag first means an open that slips in between the two registers nothing.
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    new_document();
    if (m_delivery) m_delivery->forget_view();
}

command::ChannelPtr ChannelHub::make(uint64_t id) {
    uint64_t generation;
    bool as_text;
    {
        std::lock_guard lock(m_mutex);
        if (!m_known.contains(id)) return nullptr;
        // Copied under the lock and carried by each piece into push, so a channel made for an
        // earlier page can be told from one of the current page.
        generation = m_generation;
        as_text = m_text.contains(id);
    }
    auto queue = [this, generation, id](command::ChannelPiece&& piece) {
        return push(generation, id, std::move(piece));
    };
    if (as_text) return text_channel(id, std::move(queue));
    return std::make_shared<command::Channel>(id, std::move(queue));
}

base::Result<std::string> ChannelHub::page_call(const std::string& name, const nlohmann::json& args) {
    auto id = args.is_object() ? args.find("id") : args.end();
    // Parsed JSON stores 5 as unsigned, while a number built from a signed int passes through the
    // second test; -5 and 5.0 fail both. Arguments that are no object yield end(), which fails
    // here before anything is dereferenced.
    bool id_ok = id != args.end() && id->is_number_integer() &&
                 (id->is_number_unsigned() || id->get<int64_t>() > 0);
    if (name == "open") {
        auto text = id_ok ? args.find("text") : args.end();
        if (!id_ok || (text != args.end() && !text->is_boolean()))
            return base::error("invalid arguments for channel open: expected {id, text?}");
        std::lock_guard lock(m_mutex);
        if (m_closed) return std::string("null");
        m_known.insert(id->get<uint64_t>());
        // The mark is only ever added here: opening the id again without text does not clear it.
        // It must be set before make, which reads it once to choose the kind of channel.
        if (text != args.end() && text->get<bool>()) m_text.insert(id->get<uint64_t>());
        return std::string("null");
    }
    if (name != "flow") return base::error("unknown channel call \"" + name + "\"");
    auto paused = args.is_object() ? args.find("paused") : args.end();
    if (!id_ok || paused == args.end() || !paused->is_boolean())
        return base::error("invalid arguments for channel flow: expected {id, paused}");
    set_paused(id->get<uint64_t>(), paused->get<bool>());
    return std::string("null");
}

void ChannelHub::set_paused(uint64_t id, bool paused) {
    std::lock_guard lock(m_mutex);
    if (!m_known.contains(id)) return;
    if (paused) {
        m_paused.insert(id);
        return;
    }
    // Resuming a channel that was not paused ends here, waking nobody and posting no flush.
    if (!m_paused.erase(id)) return;
    // The pieces it holds no longer count as paused, and may go out now.
    m_room.notify_all();
    if (m_queues.contains(id)) post_flush_locked();
}

void ChannelHub::new_document() {
    std::lock_guard lock(m_mutex);
    // Moves on together with the clearing, under one lock, so no piece is checked against the new
    // generation while old queues remain. m_in_flight is not reset: deliveries already handed over
    // still count towards the limit.
    ++m_generation;
    m_queues.clear();
    m_paused.clear();
    m_known.clear();
    m_text.clear();
    m_traced.clear();
    m_in_flight_of.clear();
    m_sent_at.clear();
    m_queued_bytes = 0;
    m_room.notify_all();
}

}  // namespace shell
