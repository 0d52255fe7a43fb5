#include "workspace/walk/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "secure_fs/secure_fs.h"

namespace workspace {

bool is_skipped_folder(std::string_view name) {
    static constexpr std::array<std::string_view, 6> kSkipped = {
        "node_modules", "target", "dist", "build", "venv", "__pycache__"};
    if (name.starts_with('.')) return true;
    for (auto skipped : kSkipped)
        if (name == skipped) return true;
    return false;
}

std::string join_path(const std::string& folder, std::string_view name) {
    std::string out = folder;
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

namespace {

// The folders the walk keeps open along its line of descent from the top: each subfolder is
// opened from its parent's descriptor by its one name, with no link followed. A folder deeper
// than this is opened beneath the deepest one kept, by its path from there, so a deep tree costs
// no more descriptors.
constexpr size_t kHeldFolders = 32;

// A folder path this long (below the top) is one the kernel would refuse to resolve; such a
// folder is passed over, however it is opened.
constexpr size_t kMaxRelativePath = PATH_MAX - 1;

// Reading a folder is nearly all kernel time spent one folder after another, so a few readers
// open and read the folders the walk will come to next while it gives out the ones already
// read. Each listing read ahead keeps its folder open until the walk reaches it. A reader
// reads a few folders in a row before it hands them over, as a hand-over costs more than a
// small folder's read.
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

constexpr size_t kEntriesBuffer = 32 * 1024;
constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool is_dot_or_dot_dot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Reads the open folder whole: its regular files' names, each ended by a NUL, into `files`,
// and the subfolders to walk into `subfolders`, both in the order the system lists them. An
// unreadable folder or a failed read ends the listing; what was read stays. Stops early once
// `stop` is set.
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

// A folder of the walk. Its subfolders are walked from the last listed, so that folders come
// in the order a stack of paths would give; `rank` holds, at each level from the top, how many
// siblings are walked before this folder, and the walk's order is the lexicographic order of
// the ranks.
struct Folder {
    enum class State { unread, queued, reading, read_ahead, taken };

    Folder* parent = nullptr;
    std::string name;
    std::string path;
    size_t depth = 0;
    std::vector<uint32_t> rank;

    // Guarded by the walk's mutex while a reader may hold the folder. `state` changes with the
    // mutex held, except from read_ahead to taken: a folder read ahead is the walk's alone, so
    // the walk takes it without the mutex.
    std::atomic<State> state = State::unread;
    int readers_below = 0;          // readers reading this folder or one below it
    bool abandoned = false;         // its read-ahead listings are being thrown away
    bool taken_while_read = false;  // the walk read it itself while a reader was reading it

    base::UniqueFd fd;  // closed once walked whole, or once its files are given when deeper
                        // than kHeldFolders
    dev_t dev = 0;      // the folder a reader opened, to be found again under its name
    ino_t ino = 0;
    std::string files;
    std::vector<std::unique_ptr<Folder>> subfolders;  // in the order listed
    size_t unwalked = 0;                              // subfolders[0, unwalked) are still to walk

    bool may_read_ahead(size_t below_top_length) const {
        return depth < kHeldFolders && path.size() - below_top_length <= kMaxRelativePath;
    }
};

struct ByRank {
    bool operator()(const Folder* a, const Folder* b) const { return a->rank < b->rank; }
};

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

// The ordered walk, on the calling thread, with its readers. `done` and `on_file` are called on
// the calling thread only.
class Walk {
  public:
    Walk(const std::string& top, const std::function<bool()>& done,
         const std::function<void(const WalkedFile& file)>& on_file)
        : m_below_top(top.ends_with('/') ? top.size() : top.size() + 1),
          m_done(done),
          m_on_file(on_file),
          m_entries(kEntriesBuffer) {}

    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    ~Walk() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
            m_stopping.store(true, std::memory_order_relaxed);
        }
        m_work.notify_all();
        for (auto& reader : m_readers) reader.join();
        if (m_readers_started) g_reading_walks.fetch_sub(1, std::memory_order_relaxed);
    }

    void run(const std::string& top, base::UniqueFd top_fd) {
        m_top = std::make_unique<Folder>();
        m_top->path = top;
        m_top->fd = std::move(top_fd);
        m_top->state = Folder::State::taken;
        read_open(*m_top);
        if (!give(*m_top)) return;
        m_line.push_back(m_top.get());
        while (!m_line.empty()) {
            Folder& parent = *m_line.back();
            if (parent.unwalked == 0) {
                leave(parent);
                m_line.pop_back();
                continue;
            }
            Folder& folder = *parent.subfolders[--parent.unwalked];
            if (m_done()) return;
            if (folder.path.size() - m_below_top > kMaxRelativePath) continue;
            if (!take(folder)) continue;
            if (!give(folder)) return;
            m_line.push_back(&folder);
            if (m_line.size() > kHeldFolders) folder.fd.reset();
        }
    }

  private:
    // Closes a folder walked whole and frees its subfolders, unless a reader the walk overtook
    // is still below it, reading from these descriptors: then they are kept to the end.
    void leave(Folder& folder) {
        if (m_readers_overtaken.load(std::memory_order_acquire) != 0) {
            std::lock_guard lock(m_mutex);
            if (folder.readers_below != 0) {
                m_kept.push_back(std::move(folder.subfolders));
                return;
            }
        }
        folder.subfolders.clear();
        folder.fd.reset();
    }

    // Makes the folder's listing ready to give: the one read ahead when the folder's name still
    // names the folder that was read, else read here. False when the folder cannot be opened.
    bool take(Folder& folder) {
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
        if (ahead) {
            if (folder.fd && still_named(folder)) return true;
            forget_read_ahead(folder);
        }
        return open_here(folder);
    }

    // Whether the folder's name in its parent is still the folder a reader opened: a folder
    // renamed, removed or swapped for a link since is read again, as the walk finds it now.
    static bool still_named(const Folder& folder) {
        struct stat st;
        return ::fstatat(folder.parent->fd.get(), folder.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) ==
                   0 &&
               S_ISDIR(st.st_mode) && st.st_dev == folder.dev && st.st_ino == folder.ino;
    }

    // Throws away what was read ahead for the folder and below it, once no reader is in it.
    void forget_read_ahead(Folder& folder) {
        std::unique_lock lock(m_mutex);
        folder.abandoned = true;
        unqueue_below(folder);
        wait_for_readers(lock, [&] { return folder.readers_below == 0; });
        m_ahead -= read_ahead_below(folder);
        folder.subfolders.clear();
        folder.files.clear();
        folder.fd.reset();
        folder.abandoned = false;
        wake_readers(m_queued.size());
    }

    void unqueue_below(Folder& folder) {
        for (auto& sub : folder.subfolders) {
            if (sub->state == Folder::State::queued) {
                m_queued.erase(sub.get());
                sub->state = Folder::State::unread;
            }
            unqueue_below(*sub);
        }
    }

    static size_t read_ahead_below(const Folder& folder) {
        size_t count = 0;
        for (const auto& sub : folder.subfolders)
            count += (sub->state == Folder::State::read_ahead) + read_ahead_below(*sub);
        return count;
    }

    // Opens the folder as the walk reaches it: from its parent by its one name, or beneath the
    // deepest folder kept open; then reads it here.
    bool open_here(Folder& folder) {
        const Folder& parent = *folder.parent;
        base::UniqueFd fd;
        if (parent.fd) {
            fd.reset(::openat(parent.fd.get(), folder.name.c_str(), kOpenFolder));
        } else {
            const Folder& held = *m_line[kHeldFolders - 1];
            std::string below = folder.path.substr(held.path.size());
            if (below.starts_with('/')) below.erase(0, 1);
            if (auto opened = secure_fs::open_beneath(held.fd.get(), below, O_RDONLY | O_DIRECTORY))
                fd = std::move(*opened);
        }
        if (!fd) return false;
        folder.fd = std::move(fd);
        read_open(folder);
        return true;
    }

    void read_open(Folder& folder) {
        std::vector<std::string> names;
        read_listing(folder.fd.get(), m_entries, m_stopping, folder.files, names);
        auto subfolders = subfolders_of(folder, names);
        std::lock_guard lock(m_mutex);
        folder.subfolders = std::move(subfolders);
        folder.unwalked = folder.subfolders.size();
        queue_subfolders(folder);
    }

    // Calls back for the folder's files. False once `done` answered true.
    bool give(Folder& folder) {
        m_file_path.assign(folder.path);
        if (m_file_path.empty() || m_file_path.back() != '/') m_file_path += '/';
        const size_t prefix = m_file_path.size();
        for (size_t at = 0; at < folder.files.size();) {
            const char* name = folder.files.data() + at;
            const size_t length = std::strlen(name);
            at += length + 1;
            if (m_done()) return false;
            m_file_path.resize(prefix);
            m_file_path.append(name, length);
            m_on_file({folder.fd.get(), name, m_file_path});
        }
        std::string().swap(folder.files);
        return true;
    }

    // With the mutex held: the folder's subfolders the readers may read ahead.
    void queue_subfolders(Folder& folder) {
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

    // With the mutex held. A wake-up costs far more than reading a small folder, so only
    // sleepers are woken, and only as many as there is work for.
    void wake_readers(size_t work) {
        for (size_t i = 0; i < std::min(work, m_idle_readers); ++i) m_work.notify_one();
    }

    template <typename Ready>
    void wait_for_readers(std::unique_lock<std::mutex>& lock, Ready ready) {
        m_walk_waits = true;
        m_ready.wait(lock, ready);
        m_walk_waits = false;
    }

    void start_readers() {
        m_readers_started = true;
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        try {
            for (unsigned i = 0; i < std::min(kMaxReaders, cores); ++i)
                m_readers.emplace_back([this] { read_ahead(); });
        } catch (const std::system_error&) {
            // Fewer readers, or none: the walk reads what they do not.
        }
    }

    static void count_reader(Folder& folder, int change) {
        for (Folder* at = &folder; at; at = at->parent) at->readers_below += change;
    }

    static bool abandoned_above(const Folder& folder) {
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

    Read read_from(Folder& folder, int parent_fd, std::vector<char>& entries) {
        Read read;
        read.fd.reset(::openat(parent_fd, folder.name.c_str(), kOpenFolder));
        if (!read.fd || ::fstat(read.fd.get(), &read.st) != 0) {
            read.fd.reset();
            return read;
        }
        std::vector<std::string> names;
        read_listing(read.fd.get(), entries, m_stopping, read.files, names);
        read.subfolders = subfolders_of(folder, names);
        return read;
    }

    static void keep(Folder& folder, Read& read) {
        folder.fd = std::move(read.fd);
        folder.dev = read.st.st_dev;
        folder.ino = read.st.st_ino;
        folder.files = std::move(read.files);
    }

    // With the mutex held: queues what is left unread below the folders just read ahead.
    void queue_below(Folder& folder) {
        queue_subfolders(folder);
        for (auto& sub : folder.subfolders)
            if (sub->state == Folder::State::read_ahead) queue_below(*sub);
    }

    // A reader: takes the queued folder the walk will reach first and reads it, then the folders
    // below it in the walk's order, up to kBatch of them while there is room ahead; each is
    // opened from its parent's descriptor, which stays open meanwhile (a parent is walked only
    // after its subfolders, and its listing is thrown away only once no reader is below it).
    // The folders below the first stay the reader's own until they are handed over together.
    void read_ahead() {
        std::vector<char> entries(kEntriesBuffer);
        std::unique_lock lock(m_mutex);
        while (true) {
            ++m_idle_readers;
            m_work.wait(lock,
                        [&] { return m_stop || (!m_queued.empty() && m_ahead < kReadAhead); });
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

            Read read = read_from(first, parent_fd, entries);
            size_t count = 1;
            struct Level {
                std::vector<std::unique_ptr<Folder>>* subfolders;
                int fd;
                size_t left;
            };
            std::vector<Level> levels;
            if (read.fd)
                levels.push_back({&read.subfolders, read.fd.get(), read.subfolders.size()});
            while (count < room && !levels.empty()) {
                Level& level = levels.back();
                if (level.left == 0) {
                    levels.pop_back();
                    continue;
                }
                Folder& sub = *(*level.subfolders)[--level.left];
                if (!sub.may_read_ahead(m_below_top)) continue;
                Read below = read_from(sub, level.fd, entries);
                ++count;
                sub.subfolders = std::move(below.subfolders);
                sub.unwalked = sub.subfolders.size();
                keep(sub, below);
                sub.state.store(Folder::State::read_ahead, std::memory_order_relaxed);
                if (sub.fd)
                    levels.push_back({&sub.subfolders, sub.fd.get(), sub.subfolders.size()});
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

    const size_t m_below_top;  // the length of the top's path with its closing slash
    const std::function<bool()>& m_done;
    const std::function<void(const WalkedFile& file)>& m_on_file;
    std::vector<char> m_entries;
    std::string m_file_path;
    std::unique_ptr<Folder> m_top;
    std::vector<Folder*> m_line;  // the top, then each folder below the one before

    std::mutex m_mutex;
    std::condition_variable m_work;   // readers: a folder queued, room to read ahead, the end
    std::condition_variable m_ready;  // the walk: a folder read ahead, a reader out of a folder
    std::set<Folder*, ByRank> m_queued;
    std::atomic<size_t> m_ahead = 0;  // folders taken by readers and not yet by the walk
    size_t m_idle_readers = 0;
    bool m_walk_waits = false;
    std::atomic<int> m_readers_overtaken = 0;  // readers still reading a folder the walk took
    bool m_stop = false;
    std::atomic<bool> m_stopping = false;
    bool m_readers_started = false;
    std::vector<std::vector<std::unique_ptr<Folder>>> m_kept;  // see leave()
    std::vector<std::thread> m_readers;  // last, so that they end before what they read is freed
};

}  // namespace

void walk_files(const std::string& top, const std::function<bool()>& done,
                const std::function<void(const WalkedFile& file)>& on_file) {
    if (done()) return;
    base::UniqueFd top_fd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top_fd) return;
    Walk walk(top, done, on_file);
    walk.run(top, std::move(top_fd));
}

std::optional<std::string> context_folder(const std::string& root) {
    std::string path = join_path(root, ".kivo-context");
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return path;
}

}  // namespace workspace
