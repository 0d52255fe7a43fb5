/*
 * Turns paths, folders, file bytes and command lines into the plain values the transcript lookups
 * work with. The functions share no state, and a failure comes back as an empty optional, false or
 * -1. The path splitters return views into the caller's text, which must outlive them. Finding a
 * resume id is a chain: the process's arguments are fetched, split into words, and searched for
 * the first flag.
 */
#include "transcript/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>
#include <limits>

#include "platform/procfs.h"
#include "state/payload.h"

namespace transcript {

// A separator goes in only where one is missing: "/a" and "b" give "/a/b", "/" and "b" give "/b".
std::string join(std::string_view base, std::string_view name) {
    std::string out(base);
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

// A missing path, a dangling link and a failed stat all read as false.
bool is_dir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Trailing slashes are cut first, so "/a/b//" gives "b"; "/" alone gives an empty name.
std::string_view file_name(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

NameParts name_parts(std::string_view name) {
    size_t dot = name.rfind('.');
    // Without its own test ".." would split into "." and an empty extension. A name such as "a."
    // does get an empty extension, not none.
    if (name == ".." || dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

std::optional<std::vector<std::string>> list_names(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::nullopt;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    return names;
}

std::optional<base::UniqueFd> open_regular_following(const std::string& path, struct stat* st) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat own;
    if (!st) st = &own;
    // The type is checked on the open descriptor, so the file checked is the file later read, even
    // if the path is replaced meanwhile.
    if (::fstat(fd.get(), st) != 0 || !S_ISREG(st->st_mode)) return std::nullopt;
    return fd;
}

// `non_ascii` is only ever set, never cleared, so a caller can carry one flag across the several
// blocks of a long line.
size_t find_line_end(const char* p, size_t n, bool& non_ascii) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i newline = _mm_set1_epi8('\n');
    // 64 bytes a step while no newline is among them; the step that holds one is looked at
    // again 16 bytes at a time below.
    __m128i high_bits = _mm_setzero_si128();
    for (; i + 64 <= n; i += 64) {
        const auto* at = reinterpret_cast<const __m128i*>(p + i);
        __m128i a = _mm_loadu_si128(at), b = _mm_loadu_si128(at + 1);
        __m128i c = _mm_loadu_si128(at + 2), d = _mm_loadu_si128(at + 3);
        __m128i eq = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, newline), _mm_cmpeq_epi8(b, newline)),
                                  _mm_or_si128(_mm_cmpeq_epi8(c, newline), _mm_cmpeq_epi8(d, newline)));
        // Leaves before these bytes join `high_bits`: those after the newline belong to the next
        // line and must not set the flag.
        if (_mm_movemask_epi8(eq)) break;
        high_bits = _mm_or_si128(high_bits, _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)));
    }
    if (_mm_movemask_epi8(high_bits)) non_ascii = true;
    for (; i + 16 <= n; i += 16) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        int found = _mm_movemask_epi8(_mm_cmpeq_epi8(block, newline));
        int high = _mm_movemask_epi8(block);
        if (found) {
            int at = __builtin_ctz(found);
            // Only the bytes before the newline count: with it at index 5 the mask is 31, bits 0
            // to 4.
            if (high & ((1 << at) - 1)) non_ascii = true;
            return i + static_cast<size_t>(at);
        }
        if (high) non_ascii = true;
    }
#endif
    // The last bytes, fewer than 16, or the whole input where SSE2 is not available.
    for (; i < n; ++i) {
        if (p[i] == '\n') return i;
        if (static_cast<unsigned char>(p[i]) >= 0x80) non_ascii = true;
    }
    return n;
}

std::optional<int32_t> parse_i32(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // The bound is 2147483648, one above the maximum, so that -2147483648 gets through.
        // Testing after each digit also keeps `value` from overflowing, however long the text.
        if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) return std::nullopt;
    }
    if (negative) value = -value;
    // Turns away 2147483648 without a minus sign.
    if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return static_cast<int32_t>(value);
}

std::optional<std::vector<std::string>> command_words(const std::vector<std::string>& argv) {
    std::vector<std::string> words;
    for (const std::string& arg : argv) {
        if (!valid_utf8(arg)) return std::nullopt;
        const auto* s = reinterpret_cast<const unsigned char*>(arg.data());
        const auto* end = s + arg.size();
        std::string word;
        for (const unsigned char* p = s; p < end;) {
            uint32_t c;
            size_t n = base::decode(p, end, c);  // never 0: the argument is valid UTF-8
            if (base::is_white_space(c)) {
                if (!word.empty()) words.push_back(std::move(word));
                // A moved-from string has unspecified contents, so it is emptied before the next
                // word.
                word.clear();
            } else {
                word.append(reinterpret_cast<const char*>(p), n);
            }
            p += n;
        }
        // The end of an argument ends a word too.
        if (!word.empty()) words.push_back(std::move(word));
    }
    return words;
}

std::optional<std::string> resume_id_in_words(const std::vector<std::string>& words,
                                              std::initializer_list<std::string_view> flags) {
    for (size_t i = 0; i < words.size(); ++i) {
        std::string_view word = words[i];
        for (std::string_view flag : flags) {
            std::string_view candidate;
            if (word == flag) {
                if (i + 1 >= words.size()) return std::nullopt;
                candidate = words[i + 1];
            } else if (word.size() > flag.size() && word.starts_with(flag) && word[flag.size()] == '=') {
                // With "--resume=abc" the flag is 8 bytes long, so the id starts at byte 9.
                candidate = word.substr(flag.size() + 1);
            } else {
                continue;
            }
            if (!state::valid_agent_session_id(candidate)) return std::nullopt;
            return std::string(candidate);
        }
    }
    return std::nullopt;
}

std::optional<std::string> resume_id_in_process(pid_t pid, std::initializer_list<std::string_view> flags) {
    if (pid < 1) return std::nullopt;
    auto argv = procfs::cmdline(pid);
    if (!argv) return std::nullopt;
    auto words = command_words(*argv);
    if (!words) return std::nullopt;
    return resume_id_in_words(*words, flags);
}

pid_t process_group(pid_t pid) {
    // getpgid(0) would answer with the caller's own group, so 0 is refused here.
    if (pid < 1) return -1;
    return ::getpgid(pid);
}

}  // namespace transcript
