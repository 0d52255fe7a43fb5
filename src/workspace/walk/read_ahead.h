// The folders of the walk, how one is listed, and the readers that list them ahead of it.
// Reading a folder is nearly all kernel time spent one folder after another, so a few readers
// open and read the folders the walk will come to next while it gives out the ones already read;
// each listing read ahead keeps its folder open until the walk reaches it. Internal to the walk.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace workspace::detail {

// The folders the walk keeps open along its line of descent from the top: each subfolder is
// opened from its parent's descriptor by its one name, with no link followed. A folder deeper
// than this is opened beneath the deepest one kept, by its path from there, so a deep tree costs
// no more descriptors.
inline constexpr size_t kHeldFolders = 32;

// A folder path this long (below the top) is one the kernel would refuse to resolve; such a
// folder is passed over, however it is opened.
inline constexpr size_t kMaxRelativePath = PATH_MAX - 1;

// The size of the buffer a folder is listed through, and how a folder is opened from its parent.
inline constexpr size_t kEntriesBuffer = 32 * 1024;
inline constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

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

    // Guarded by the read-ahead's mutex while a reader may hold the folder. `state` changes with
    // the mutex held, except from read_ahead to taken: a folder read ahead is the walk's alone,
    // so the walk takes it without the mutex.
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

// Reads the open folder whole: its regular files' names, each ended by a NUL, into `files`,
// and the subfolders to walk into `subfolders`, both in the order the system lists them. An
// unreadable folder or a failed read ends the listing; what was read stays. Stops early once
// `stop` is set.
void read_listing(int fd, std::vector<char>& buffer, const std::atomic<bool>& stop,
                  std::string& files, std::vector<std::string>& subfolders);

// The folders named `names`, listed in `folder`, as its subfolders.
std::vector<std::unique_ptr<Folder>> subfolders_of(Folder& folder,
                                                   std::vector<std::string>& names);

// The readers of one walk and the folders they hold. The walk hands over each folder it lists
// (`list`), takes each folder as it reaches it (`take`) and leaves it once walked whole
// (`leave`), all on the walk's thread. A reader reads a few folders in a row before it hands
// them over, as a hand-over costs more than a small folder's read. Readers start with the first
// folder that has subfolders to read, when the process has a slot for one more walk reading
// ahead; the destructor stops and joins them.
class ReadAhead {
  public:
    // `below_top` is the length of the top's path with its closing slash.
    explicit ReadAhead(size_t below_top) : m_below_top(below_top) {}
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    ~ReadAhead();

    // Set once the walk ends: a listing still being read stops.
    const std::atomic<bool>& stopping() const { return m_stopping; }

    // Gives the folder the subfolders the walk listed in it and queues those the readers may
    // read ahead.
    void list(Folder& folder, std::vector<std::unique_ptr<Folder>> subfolders);

    // Takes the folder for the walk. True when its listing was read ahead and its name still
    // names the folder that was read; else anything read ahead for it and below it is thrown
    // away, and the walk reads it itself.
    bool take(Folder& folder);

    // Keeps a folder walked whole, with its subfolders and descriptors, to the end of the walk
    // when a reader the walk overtook is still reading below it; false when none is.
    bool keep_while_read(Folder& folder);

  private:
    void forget(Folder& folder);
    void unqueue_below(Folder& folder);
    void queue_subfolders(Folder& folder);
    void queue_below(Folder& folder);
    void wake_readers(size_t work);
    void start_readers();
    void read_ahead();

    struct ByRank {
        bool operator()(const Folder* a, const Folder* b) const { return a->rank < b->rank; }
    };

    const size_t m_below_top;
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
    std::vector<std::vector<std::unique_ptr<Folder>>> m_kept;  // see keep_while_read()
    std::vector<std::thread> m_readers;  // last, so that they end before what they read is freed
};

}  // namespace workspace::detail
