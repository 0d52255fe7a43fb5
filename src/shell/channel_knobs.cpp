// The knobs benchmarks and tests turn on a hub: batch sizes, pieces per script, deliveries in
// flight, the gathering window, the page extension, and traces of a keystroke's echo.
#include <chrono>
#include <utility>

#include "shell/channels.h"
#include "shell/main_loop.h"
#include "shell/page_delivery.h"

namespace shell {

double ChannelHub::trace_clock_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

void ChannelHub::set_pieces_per_script(size_t n) { m_pieces_per_script = n; }

size_t ChannelHub::set_batch_bytes(size_t n) { return m_batch_bytes.exchange(n); }

int ChannelHub::set_max_in_flight(int n) { return m_max_in_flight.exchange(n > 0 ? n : kMaxInFlight); }

bool ChannelHub::set_page_extension(bool on) { return m_delivery && m_delivery->set_extension(on); }

void ChannelHub::set_gather_window(std::chrono::milliseconds window) {
    {
        std::lock_guard lock(m_mutex);
        m_gather = window;
        m_gather_due.reset();
    }
    post_main([this, alive = std::weak_ptr<int>(m_alive)] {
        if (alive.lock()) gathered();
    });
}

void ChannelHub::set_tracing(bool on) {
    std::lock_guard lock(m_mutex);
    m_tracing = on;
    m_traced.clear();
    m_traces.clear();
}

std::vector<ChannelHub::Trace> ChannelHub::take_traces() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_traces, {});
}

}  // namespace shell
