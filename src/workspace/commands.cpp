/*
 * Exposes workspace file operations to the page as named commands. A handler reads its arguments
 * from Args, calls into the workspace or secure_fs code, and turns the result into Json. TRY and
 * TRY_VOID end a handler early with the callee's error, so an answer is built only after success.
 * The handlers share no state; register_commands ties them to their names and then lets the search
 * and desktop code add theirs.
 */
#include "workspace/commands.h"

#include "base/utf8.h"
#include "secure_fs/secure_fs.h"
#include "workspace/context.h"
#include "workspace/copy.h"
#include "workspace/desktop/commands.h"
#include "workspace/entries.h"
#include "workspace/listing.h"
#include "workspace/search/commands.h"

namespace workspace {
namespace {

using command::Answer;
using command::Args;
using command::Json;

// Paths built from what is on disk may hold bytes that are not UTF-8; the page gets them lossily.
Json path_text(const std::string& path) {
    return Json(base::lossy_utf8(path));
}

Answer list_dir_command(const Args& args) {
    std::string path = args.path("path");
    TRY(std::vector<DirEntry> entries, list_dir_blocking(path));
    Json answer = Json::array();
    // Json has no reserve of its own, so the underlying array is sized directly and the appends
    // below never reallocate it.
    answer.get_ref<Json::array_t&>().reserve(entries.size());
    for (DirEntry& e : entries) {
        // Built key by key: an initializer list would copy every name and path.
        Json entry = Json::object();
        // Moving empties the strings in `entries`; after these two moves only the flags of `e` are
        // read.
        entry["name"] = std::move(e.name);
        entry["path"] = std::move(e.path);
        entry["is_dir"] = e.is_dir;
        // Only on the entries it concerns, so every other entry keeps its three keys.
        if (e.name_not_utf8) entry["name_not_utf8"] = true;
        answer.push_back(std::move(entry));
    }
    return answer;
}

// The canonical form of an existing path, for the page to know a folder's other name.
Answer canonical_path_command(const Args& args) {
    std::string path = args.path("path");
    TRY(std::string canonical, secure_fs::canonical_existing(path, std::nullopt));
    // An error rather than path_text's lossy form, which would spell a different path from the
    // canonical one.
    if (!base::valid_utf8(canonical)) return base::error(secure_fs::kNameNotUtf8);
    return Json(std::move(canonical));
}

Answer create_entry_command(const Args& args) {
    std::string path = args.path("path");
    std::string root = args.path("root");
    EntryKind kind = args.boolean("isDir") ? EntryKind::folder : EntryKind::file;
    TRY_VOID(create_entry(path, root, kind));
    return Json(nullptr);
}

Answer rename_entry_command(const Args& args) {
    std::string from = args.path("from");
    std::string to = args.path("to");
    std::string root = args.path("root");
    TRY_VOID(rename_entry(from, to, root));
    return Json(nullptr);
}

Answer git_branch_command(const Args& args) {
    // Read outside the try, so an exception raised here is not turned into null.
    std::string root = args.path("root");
    // Every failure, even an unexpected one, shows as no branch.
    try {
        std::optional<std::string> branch = git_branch(root);
        return branch ? Json(*branch) : Json(nullptr);
    } catch (const std::exception&) {
        return Json(nullptr);
    }
}

Answer copy_into_command(const Args& args) {
    std::vector<std::string> sources = args.paths("sources");
    std::string dir = args.path("dir");
    std::string root = args.path("root");
    // The answer can be shorter than `sources`: copy_into skips a source whose last component is
    // not valid UTF-8. On failure the page gets only the error, though copies of earlier sources
    // stay on disk.
    TRY(std::vector<std::string> copied, copy_into(sources, dir, root));
    Json answer = Json::array();
    for (const std::string& path : copied) answer.push_back(path_text(path));
    return answer;
}

Answer move_note_command(const Args& args) {
    std::string from = args.path("from");
    std::string from_root = args.path("fromRoot");
    std::string to_dir = args.path("toDir");
    std::string to_root = args.path("toRoot");
    // The name may change on the way: with "a.md" taken in `to_dir`, the answer ends in "a
    // copy.md".
    TRY(std::string moved, move_note_blocking(from, from_root, to_dir, to_root));
    return path_text(moved);
}

Answer prepare_context_storage_command(const Args& args) {
    std::string root = args.path("root");
    TRY(std::string context, prepare_context_storage_blocking(root));
    return path_text(context);
}

Answer private_notes_dir_command(const Args& args) {
    std::string root = args.path("root");
    // The folder's key hashes the text of `root`, so two spellings of one project lead to
    // different folders.
    TRY(std::string dir, private_notes_dir_blocking(root));
    return path_text(dir);
}

}  // namespace

// The handlers block on the file system or wait for git, hence RunsOn::pool. `shell` is needed
// only by the desktop commands.
void register_commands(command::CommandRegistry& registry, const command::ShellHooks& shell) {
    using command::RunsOn;
    registry.add({"list_dir", RunsOn::pool, list_dir_command});
    registry.add({"canonical_path", RunsOn::pool, canonical_path_command});
    registry.add({"create_entry", RunsOn::pool, create_entry_command});
    registry.add({"rename_entry", RunsOn::pool, rename_entry_command});
    registry.add({"git_branch", RunsOn::pool, git_branch_command});
    registry.add({"copy_into", RunsOn::pool, copy_into_command});
    registry.add({"move_note", RunsOn::pool, move_note_command});
    registry.add({"prepare_context_storage", RunsOn::pool, prepare_context_storage_command});
    registry.add({"private_notes_dir", RunsOn::pool, private_notes_dir_command});
    register_search_commands(registry);
    register_desktop_commands(registry, shell);
}

}  // namespace workspace
