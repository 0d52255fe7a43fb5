#include "shell/page_delivery.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "shell/channel_text.h"
#include "shell/page_call.h"

namespace shell {
namespace {

constexpr const char* kDeliverMessage = "kivo-deliver";  // what the page process's extension takes
constexpr size_t kSlotStep = 512u << 10;  // slots grow in steps of this, so they rarely regrow

bool closing(GObject* view) {
    GtkWidget* widget = GTK_WIDGET(view);
    return gtk_widget_in_destruction(widget) || !gtk_widget_get_realized(widget);
}

}  // namespace

void deliver_by_script(WebKitWebView* view, const std::string& meta, const std::string& texts,
                       std::function<void()> done) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "m", g_variant_new_string(meta.c_str()));
    g_variant_builder_add(&args, "{sv}", "b", g_variant_new_string(texts.c_str()));
    // The answer is a plain number whatever the page did: some values cannot come back.
    call_in_page(view, "window.__KIVO__._d(m, b); return 0;", g_variant_builder_end(&args),
                 "channel delivery failed", std::move(done));
}

PageDelivery::~PageDelivery() {
    for (auto& s : m_slots) release(*s);
}

void PageDelivery::release(Slot& slot) {
    if (slot.data) munmap(slot.data, slot.capacity);
    if (slot.fd >= 0) close(slot.fd);
    if (slot.read_only >= 0) close(slot.read_only);
    slot = Slot{};
}

PageDelivery::Slot* PageDelivery::slot_for(size_t size) {
    Slot* free_slot = nullptr;
    for (auto& s : m_slots) {
        if (s->busy) continue;
        if (s->capacity >= size) return s.get();
        free_slot = s.get();
    }
    if (!free_slot) free_slot = m_slots.emplace_back(std::make_unique<Slot>()).get();
    // A new file rather than a larger one: the page process may still map the old one, and its
    // size is sealed so that no mapping of it can ever reach past its end.
    release(*free_slot);
    size_t capacity = (size / kSlotStep + 1) * kSlotStep;
    int fd = memfd_create("kivo-channel", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return nullptr;
    void* data = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(capacity)) == 0 &&
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
        data = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // A second open of the file, read only, for the page's process.
    int read_only = data == MAP_FAILED ? -1 : open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
    if (read_only < 0) {
        if (data != MAP_FAILED) munmap(data, capacity);
        close(fd);
        return nullptr;
    }
    *free_slot = Slot{.fd = fd, .read_only = read_only, .data = static_cast<char*>(data), .capacity = capacity};
    return free_slot;
}

void PageDelivery::send(std::string meta, std::string texts, std::function<void()> done) {
    if (!m_view) {
        done();
        return;
    }
    // ASCII goes as it is, and the page makes a string of one byte a character from it; any other
    // text as UTF-16, which the page only copies: decoding UTF-8 there (measuring, then
    // converting) was the largest share of the page's main thread in a flood of such text.
    const bool ascii = is_ascii(texts);
    Slot* slot = m_extension ? slot_for(ascii ? texts.size() : texts.size() * 2) : nullptr;
    if (!slot) {
        deliver_by_script(m_view, meta, texts, std::move(done));
        return;
    }
    size_t size = texts.size();
    if (ascii)
        std::memcpy(slot->data, texts.data(), texts.size());
    else
        size = to_utf16(texts, reinterpret_cast<char16_t*>(slot->data)) * 2;
    slot->busy = true;
    int fd = dup(slot->read_only);
    if (fd < 0) {
        slot->busy = false;
        deliver_by_script(m_view, meta, texts, std::move(done));
        return;
    }
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // owns the duplicate now
    WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
        kDeliverMessage, g_variant_new("(stb)", meta.c_str(), static_cast<guint64>(size), !ascii), fds);
    g_object_unref(fds);
    // The texts are kept for the other way, should this message be unknown to the page.
    send_to_extension(m_view, message,
                      [this, slot, meta = std::move(meta), texts = std::move(texts),
                       done = std::move(done)](WebKitWebView* view, const ExtensionReply& reply) {
        // The slot is free once the page has made its string, or will never make it.
        slot->busy = false;
        if (!reply.unhandled) {
            // A page that went away or failed the call has nothing more to get: as a failed
            // script call, it only ends the delivery.
            if (reply.name && *reply.name != kDeliverMessage && !closing(G_OBJECT(view)))
                g_printerr("[kivo] channel delivery failed: %s\n", reply.name->c_str());
            done();
            return;
        }
        // No extension in this page process: this batch and every later one as a script's
        // arguments, in the order they were sent.
        m_extension = false;
        deliver_by_script(view, meta, texts, done);
    });
}

}  // namespace shell
