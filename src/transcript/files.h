// Small file and text helpers shared by the transcript reader and the agent session lookups. The
// agents' files are outside input: every helper answers "nothing" instead of failing.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "base/unique_fd.h"
#include "secure_fs/secure_fs.h"

namespace transcript {

// `base` followed by the component `name` ("" + name is the bare name).
std::string join(std::string_view base, std::string_view name);

// The canonical form of an existing path; none on any failure.
inline std::optional<std::string> canonical(const std::string& path) {
    auto found = secure_fs::canonical_existing(path, std::nullopt);
    if (!found) return std::nullopt;
    return std::move(found).value();
}

// stat(2) following symbolic links.
bool is_dir(const std::string& path);
bool is_regular(const std::string& path);

// The last component split at its last '.', as file names are read everywhere here: "a.b.json"
// has the stem "a.b" and the extension "json"; ".json" and "json" have no extension.
struct NameParts {
    std::string_view stem;
    std::optional<std::string_view> extension;
};
NameParts name_parts(std::string_view file_name);
std::string_view file_name(std::string_view path);

// The names in a folder in listing order ("." and ".." left out); none when it cannot be listed.
std::optional<std::vector<std::string>> list_names(const std::string& folder);

// A readable descriptor of a regular file, following symbolic links, and its status when `st`
// is given. The open never blocks on a FIFO or a device, which is refused. The descriptor stays
// non-blocking, which changes nothing for a regular file.
std::optional<base::UniqueFd> open_regular_following(const std::string& path, struct stat* st = nullptr);

using base::valid_utf8;

// The index of the first '\n' in the n bytes at p (n when there is none); sets `non_ascii`
// when a byte before it is not ASCII. One pass for what a line reader needs of a line.
size_t find_line_end(const char* p, size_t n, bool& non_ascii);

// A decimal signed 32-bit number: an optional sign and one or more digits, nothing else.
std::optional<int32_t> parse_i32(std::string_view text);

// The words of an argument vector as a command-line listing shows them: the arguments joined by
// spaces and split at any Unicode white space, with no empty words. None when an argument is not
// UTF-8.
std::optional<std::vector<std::string>> command_words(const std::vector<std::string>& argv);

// The id after the first of the `flags` among the words, as the next word or after "=" in the
// same word. The first flag decides: an invalid id after it gives none.
std::optional<std::string> resume_id_in_words(const std::vector<std::string>& words,
                                              std::initializer_list<std::string_view> flags);
// The same over the process's command line.
std::optional<std::string> resume_id_in_process(pid_t pid, std::initializer_list<std::string_view> flags);

// The group of a process id; -1 when it does not name a live process.
pid_t process_group(pid_t pid);

}  // namespace transcript
