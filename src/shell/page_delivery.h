// Channel batches for the page process's extension, through memory files that both processes map
// once and reuse. A script's arguments are copied several times on their way into the page and
// each copy lands in freshly mapped memory (most of the page process's time during a flood);
// here the texts are copied once into a mapping that is already there (as UTF-16 unless they are
// ASCII), and the page makes its string from it in one step.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace shell {

class PageDelivery {
public:
    explicit PageDelivery(WebKitWebView* view) : m_view(view) {}
    ~PageDelivery();
    PageDelivery(const PageDelivery&) = delete;
    PageDelivery& operator=(const PageDelivery&) = delete;

    // Hands `meta` and `texts` to the bridge's `_d(meta, texts)` in the page and calls `done` on
    // the main thread once it ran or failed. A page process without the extension is found out
    // on the first batch, which then goes, as every later one, as a script's arguments.
    void send(std::string meta, std::string texts, std::function<void()> done);

    // The view is gone: later batches are only ended, never sent.
    void forget_view() { m_view = nullptr; }

    // Benchmarks only: whether batches try the extension (answers the old setting).
    bool set_extension(bool on) { return std::exchange(m_extension, on); }

private:
    struct Slot {
        int fd = -1;
        int read_only = -1;  // what the page's process gets: it can map the file, never change it
        char* data = nullptr;
        size_t capacity = 0;
        bool busy = false;
    };
    Slot* slot_for(size_t size);
    static void release(Slot& slot);

    WebKitWebView* m_view;
    bool m_extension = true;
    std::vector<std::unique_ptr<Slot>> m_slots;
};

// The fallback and the way without the extension: the batch as two string arguments of a call.
void deliver_by_script(WebKitWebView* view, const std::string& meta, const std::string& texts,
                       std::function<void()> done);

}  // namespace shell
