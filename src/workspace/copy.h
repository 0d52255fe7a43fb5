// Copying files and folders into a project folder, and moving notes between two roots. Nothing
// is ever replaced: each copy takes the first free name, every new entry is created exclusively,
// and a copy that fails half-way is removed again (only what that copy created).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "secure_fs/io_result.h"

namespace workspace {

inline constexpr uint64_t kCopyEntryLimit = 100'000;
inline constexpr int kCopyDepthLimit = 128;
inline constexpr int kLastCopyNumber = 1000;
inline constexpr uint64_t kNoteReadLimit = 12'582'912;

// The first free path for `name` in `dir`: the name itself, then "<stem> copy<ext>", then
// "<stem> copy N<ext>" for N = 3 to 1000; "name-exhausted" when all are taken.
base::Result<std::string> free_path(const std::string& dir, const std::string& name);

// Copies each source (not confined) into `dir` (confined to `root`) under a free name and
// answers the new paths, named under `dir` as it was given. A source by the shown name of a name
// that is not UTF-8 answers "name-not-utf8". Links are copied as links; "into-itself" for a folder
// dropped into itself; "copy-limit" past 100,000 entries in all or below depth 128 of a source;
// "not-regular" for pipes, sockets and devices. A source without a usable UTF-8 name is
// skipped. Copies of earlier sources stay when a later one fails.
base::Result<std::vector<std::string>> copy_into(const std::vector<std::string>& sources,
                                                 const std::string& dir, const std::string& root);

// A new file at `path` (confined to `root`) holding `contents`, 0666 less the mask: "exists"
// when anything, even a dangling link, is there, and a write that fails removes the file again,
// so a copy is made whole or not at all.
base::Status write_new_file(const std::string& path, const std::string& root,
                            std::string_view contents);

// Moves the markdown note `from` (under `from_root`) into `to_dir` (under `to_root`), renamed
// to a free copy name when its name is taken; answers the new path (under `to_dir` as it was
// given). Across file systems the
// note is copied to a new file and the source then deleted; if that deletion fails the call
// fails and both files exist. "not-a-file", "invalid-name", "not-a-note", "not-a-dir".
base::Result<std::string> move_note_blocking(const std::string& from, const std::string& from_root,
                                             const std::string& to_dir, const std::string& to_root);

}  // namespace workspace
