#include "workspace/walk/read_ahead.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "workspace/walk/tree_walk.h"

namespace workspace::detail {
namespace {

// At most this many readers for a walk, together holding at most kReadAhead listings the walk
// has not reached; a reader reads up to kBatch folders before it hands them over.
constexpr unsigned kMaxReaders = 4;
constexpr size_t kReadAhead = 128;
constexpr size_t kBatch = 8;

// Walks that read ahead at once, in the whole process. Each holds up to kReadAhead more
// folders open, and a search may walk beside the quick-open lists of several projects: the
// walks beyond these read one folder after another, so that together they stay far below the
// process's limit on descriptors, which every other open file shares.
constexpr int kReadingWalks = 2;
std::atomic<int> g_reading_walks = 0;

bool take_reading_slot() {
    int now = g_reading_walks.load(std::memory_order_relaxed);
    while (now < kReadingWalks)
        if (g_reading_walks.compare_exchange_weak(now, now + 1, std::memory_order_relaxed))
            return true;
    return false;
}

bool is_dot_or_dot_dot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Whether the folder's name in its parent is still the folder a reader opened: a folder
// renamed, removed or swapped for a link since is read again, as the walk finds it now.
bool still_named(const Folder& folder) {
    struct stat st;
    return ::fstatat(folder.parent->fd.get(), folder.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) ==
               0 &&
           S_ISDIR(st.st_mode) && st.st_dev == folder.dev && st.st_ino == folder.ino;
}

size_t read_ahead_below(const Folder& folder) {
    size_t count = 0;
    for (const auto& sub : folder.subfolders)
        count += (sub->state == Folder::State::read_ahead) + read_ahead_below(*sub);
    return count;
}

void count_reader(Folder& folder, int change) {
    for (Folder* at = &folder; at; at = at->parent) at->readers_below += change;
}

bool abandoned_above(const Folder& folder) {
    for (const Folder* at = &folder; at; at = at->parent)
        if (at->abandoned) return true;
    return false;
}

// What a reader found in one folder.
struct Read {
    base::UniqueFd fd;
    struct stat st {};
    std::string files;
    std::vector<std::unique_ptr<Folder>> subfolders;
};

Read read_from(Folder& folder, int parent_fd, std::vector<char>& entries,
               const std::atomic<bool>& stop) {
    Read read;
    read.fd.reset(::openat(parent_fd, folder.name.c_str(), kOpenFolder));
    if (!read.fd || ::fstat(read.fd.get(), &read.st) != 0) {
        read.fd.reset();
        return read;
    }
    std::vector<std::string> names;
    read_listing(read.fd.get(), entries, stop, read.files, names);
    read.subfolders = subfolders_of(folder, names);
    return read;
}

void keep(Folder& folder, Read& read) {
    folder.fd = std::move(read.fd);
    folder.dev = read.st.st_dev;
    folder.ino = read.st.st_ino;
    folder.files = std::move(read.files);
}

}  // namespace

void read_listing(int fd, std::vector<char>& buffer, const std::atomic<bool>& stop,
                  std::string& files, std::vector<std::string>& subfolders) {
    while (!stop.load(std::memory_order_relaxed)) {
        ssize_t got = ::getdents64(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (is_dot_or_dot_dot(name)) continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st;
                if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            if (type == DT_DIR) {
                if (!is_skipped_folder(name)) subfolders.emplace_back(name);
            } else if (type == DT_REG) {
                files.append(name).push_back('\0');
            }
        }
    }
}

std::vector<std::unique_ptr<Folder>> subfolders_of(Folder& folder,
                                                   std::vector<std::string>& names) {
    std::vector<std::unique_ptr<Folder>> out;
    out.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        auto sub = std::make_unique<Folder>();
        sub->parent = &folder;
        sub->path = join_path(folder.path, names[i]);
        sub->name = std::move(names[i]);
        sub->depth = folder.depth + 1;
        sub->rank = folder.rank;
        sub->rank.push_back(static_cast<uint32_t>(names.size() - 1 - i));
        out.push_back(std::move(sub));
    }
    return out;
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_stopping.store(true, std::memory_order_relaxed);
    }
    m_work.notify_all();
    for (auto& reader : m_readers) reader.join();
    if (m_readers_started) g_reading_walks.fetch_sub(1, std::memory_order_relaxed);
}

void ReadAhead::list(Folder& folder, std::vector<std::unique_ptr<Folder>> subfolders) {
    std::lock_guard lock(m_mutex);
    folder.subfolders = std::move(subfolders);
    folder.unwalked = folder.subfolders.size();
    queue_subfolders(folder);
}

bool ReadAhead::take(Folder& folder) {
    bool ahead = false;
    if (folder.state.load(std::memory_order_acquire) == Folder::State::read_ahead) {
        ahead = true;
    } else {
        std::lock_guard lock(m_mutex);
        if (folder.state == Folder::State::queued) {
            m_queued.erase(&folder);
        } else if (folder.state == Folder::State::reading) {
            // Its reader may be held up behind other work on a busy machine: the walk
            // reads the folder itself rather than wait, and the reader's is thrown away.
            folder.taken_while_read = true;
            m_readers_overtaken.fetch_add(1, std::memory_order_relaxed);
        } else if (folder.state == Folder::State::read_ahead) {
            ahead = true;  // handed over since it was looked at
        }
    }
    if (ahead) {
        // Readers that stopped for want of room are woken once half of it is free, not
        // for every listing taken.
        if (m_ahead.fetch_sub(1) - 1 == kReadAhead / 2) {
            std::lock_guard lock(m_mutex);
            wake_readers(m_queued.size());
        }
    }
    folder.state.store(Folder::State::taken, std::memory_order_relaxed);
    if (!ahead) return false;
    if (folder.fd && still_named(folder)) return true;
    forget(folder);
    return false;
}

bool ReadAhead::keep_while_read(Folder& folder) {
    if (m_readers_overtaken.load(std::memory_order_acquire) == 0) return false;
    std::lock_guard lock(m_mutex);
    if (folder.readers_below == 0) return false;
    m_kept.push_back(std::move(folder.subfolders));
    return true;
}

// Throws away what was read ahead for the folder and below it, once no reader is in it.
void ReadAhead::forget(Folder& folder) {
    std::unique_lock lock(m_mutex);
    folder.abandoned = true;
    unqueue_below(folder);
    m_walk_waits = true;
    m_ready.wait(lock, [&] { return folder.readers_below == 0; });
    m_walk_waits = false;
    m_ahead -= read_ahead_below(folder);
    folder.subfolders.clear();
    folder.files.clear();
    folder.fd.reset();
    folder.abandoned = false;
    wake_readers(m_queued.size());
}

void ReadAhead::unqueue_below(Folder& folder) {
    for (auto& sub : folder.subfolders) {
        if (sub->state == Folder::State::queued) {
            m_queued.erase(sub.get());
            sub->state = Folder::State::unread;
        }
        unqueue_below(*sub);
    }
}

// With the mutex held: the folder's subfolders the readers may read ahead.
void ReadAhead::queue_subfolders(Folder& folder) {
    if (m_stop) return;
    if (!m_readers_started) {
        const bool any = std::any_of(
            folder.subfolders.begin(), folder.subfolders.end(), [&](const auto& sub) {
                return sub->state == Folder::State::unread && sub->may_read_ahead(m_below_top);
            });
        // Without a slot the walk reads this level itself, and asks again at the next.
        if (!any || !take_reading_slot()) return;
        start_readers();
    }
    size_t queued = 0;
    for (auto& sub : folder.subfolders) {
        if (sub->state != Folder::State::unread || !sub->may_read_ahead(m_below_top)) continue;
        sub->state = Folder::State::queued;
        m_queued.insert(sub.get());
        ++queued;
    }
    if (queued != 0) wake_readers(queued);
}

// With the mutex held: queues what is left unread below the folders just read ahead.
void ReadAhead::queue_below(Folder& folder) {
    queue_subfolders(folder);
    for (auto& sub : folder.subfolders)
        if (sub->state == Folder::State::read_ahead) queue_below(*sub);
}

// With the mutex held. A wake-up costs far more than reading a small folder, so only
// sleepers are woken, and only as many as there is work for.
void ReadAhead::wake_readers(size_t work) {
    for (size_t i = 0; i < std::min(work, m_idle_readers); ++i) m_work.notify_one();
}

void ReadAhead::start_readers() {
    m_readers_started = true;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    try {
        for (unsigned i = 0; i < std::min(kMaxReaders, cores); ++i)
            m_readers.emplace_back([this] { read_ahead(); });
    } catch (const std::system_error&) {
        // Fewer readers, or none: the walk reads what they do not.
    }
}

// A reader: takes the queued folder the walk will reach first and reads it, then the folders
// below it in the walk's order, up to kBatch of them while there is room ahead; each is
// opened from its parent's descriptor, which stays open meanwhile (a parent is walked only
// after its subfolders, and its listing is thrown away only once no reader is below it).
// The folders below the first stay the reader's own until they are handed over together.
void ReadAhead::read_ahead() {
    std::vector<char> entries(kEntriesBuffer);
    std::unique_lock lock(m_mutex);
    while (true) {
        ++m_idle_readers;
        m_work.wait(lock, [&] { return m_stop || (!m_queued.empty() && m_ahead < kReadAhead); });
        --m_idle_readers;
        if (m_stop) return;
        Folder& first = **m_queued.begin();
        m_queued.erase(m_queued.begin());
        first.state = Folder::State::reading;
        const size_t room = std::min(kBatch, kReadAhead - m_ahead);
        m_ahead += room;
        count_reader(first, +1);
        const int parent_fd = first.parent->fd.get();
        lock.unlock();

        Read read = read_from(first, parent_fd, entries, m_stopping);
        size_t count = 1;
        struct Level {
            std::vector<std::unique_ptr<Folder>>* subfolders;
            int fd;
            size_t left;
        };
        std::vector<Level> levels;
        if (read.fd) levels.push_back({&read.subfolders, read.fd.get(), read.subfolders.size()});
        while (count < room && !levels.empty()) {
            Level& level = levels.back();
            if (level.left == 0) {
                levels.pop_back();
                continue;
            }
            Folder& sub = *(*level.subfolders)[--level.left];
            if (!sub.may_read_ahead(m_below_top)) continue;
            Read below = read_from(sub, level.fd, entries, m_stopping);
            ++count;
            sub.subfolders = std::move(below.subfolders);
            sub.unwalked = sub.subfolders.size();
            keep(sub, below);
            sub.state.store(Folder::State::read_ahead, std::memory_order_relaxed);
            if (sub.fd) levels.push_back({&sub.subfolders, sub.fd.get(), sub.subfolders.size()});
        }

        lock.lock();
        count_reader(first, -1);
        if (first.taken_while_read) {
            m_ahead -= room;
            m_readers_overtaken.fetch_sub(1, std::memory_order_release);
            if (m_walk_waits) m_ready.notify_one();
            continue;
        }
        keep(first, read);
        m_ahead -= room - count;
        if (abandoned_above(first)) {
            m_ahead -= count - 1;  // those below the first are thrown away with `read`
        } else {
            first.subfolders = std::move(read.subfolders);
            first.unwalked = first.subfolders.size();
            queue_below(first);
        }
        // Last: from here on the walk may take the folder without the mutex.
        first.state.store(Folder::State::read_ahead, std::memory_order_release);
        if (m_walk_waits) m_ready.notify_one();
    }
}

}  // namespace workspace::detail
