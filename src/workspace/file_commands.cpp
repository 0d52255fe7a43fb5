#include "workspace/file_commands.h"

#include <algorithm>

#include "workspace/file_content.h"

namespace workspace {
namespace {

using command::Answer;
using command::Args;
using command::Json;
using command::RunsOn;

Json fingerprint_json(const Fingerprint& f) {
    Json out = Json::object();
    out["size"] = f.size;
    out["mtime"] = f.mtime_ms;
    out["digest"] = f.digest;
    return out;
}

// With `head` (bytes), the file's first part for a first look: {"text", "size", "whole"}. With
// `fingerprint`, a whole text comes with what identifies it on disk: {"text", "fingerprint"},
// or a head read whole with its "fingerprint" added.
Answer read_file(const Args& args) {
    std::string path = args.path("path");
    std::string root = args.path("root");
    bool fingerprint = args.opt_boolean("fingerprint");
    if (std::optional<uint64_t> head = args.opt_u64("head")) {
        TRY(TextHead part, read_text_head(path, root, static_cast<size_t>(std::min<uint64_t>(*head, kTextReadLimit))));
        Json print = fingerprint && part.whole ? fingerprint_json(fingerprint_of(part.text, part.mtime_ms)) : Json();
        Json answer = Json::object();
        answer["text"] = std::move(part.text);
        answer["size"] = part.size;
        answer["whole"] = part.whole;
        if (!print.is_null()) answer["fingerprint"] = std::move(print);
        return answer;
    }
    if (fingerprint) {
        // Read as a head of the whole limit: the same checks and errors, with the time the file
        // had when it was opened.
        TRY(TextHead whole, read_text_head(path, root, static_cast<size_t>(kTextReadLimit)));
        Json print = fingerprint_json(fingerprint_of(whole.text, whole.mtime_ms));
        Json answer = Json::object();
        answer["text"] = std::move(whole.text);
        answer["fingerprint"] = std::move(print);
        return answer;
    }
    TRY(std::string text, read_text_file(path, root));
    return Json(std::move(text));
}

// With `createNew` the file must not exist yet: a duplicate is written whole or not at all.
// With `fingerprint` the answer is the written text's fingerprint instead of null.
Answer write_file(const Args& args) {
    std::string path = args.path("path");
    std::string root = args.path("root");
    std::string contents = args.text("contents");
    WriteMode mode = args.opt_boolean("createNew") ? WriteMode::create_new : WriteMode::replace;
    TRY_VOID(write_text_file(path, root, contents, mode));
    if (args.opt_boolean("fingerprint")) return fingerprint_json(written_fingerprint(path, root, contents));
    return Json(nullptr);
}

Answer read_preview(const Args& args) {
    std::string path = args.path("path");
    std::string root = args.path("root");
    TRY(Preview preview, read_preview_file(path, root));
    Json answer = Json::object();
    answer["mime"] = std::move(preview.mime);
    answer["base64"] = std::move(preview.base64);
    return answer;
}

// The copies that saves cut short left beside the files, each {"path", "copy", "whole"};
// dead writers' temporary files of the files are removed on the way.
Answer save_leftovers_command(const Args& args) {
    std::string root = args.path("root");
    std::vector<std::string> paths = args.paths("paths");
    Json answer = Json::array();
    for (SaveLeftover& left : workspace::save_leftovers(root, paths)) {
        Json entry = Json::object();
        entry["path"] = std::move(left.path);
        entry["copy"] = std::move(left.copy);
        entry["whole"] = left.whole;
        answer.push_back(std::move(entry));
    }
    return answer;
}

}  // namespace

void register_file_commands(command::CommandRegistry& registry) {
    registry.add({"read_file", RunsOn::pool, read_file});
    registry.add({"write_file", RunsOn::pool, write_file});
    registry.add({"read_preview", RunsOn::pool, read_preview});
    registry.add({"save_leftovers", RunsOn::pool, save_leftovers_command});
}

}  // namespace workspace
