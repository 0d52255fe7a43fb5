#include "workspace/file_commands.h"

#include <algorithm>

#include "workspace/file_content.h"

namespace workspace {
namespace {

using command::Answer;
using command::Args;
using command::Json;
using command::RunsOn;

// With `head` (bytes), the file's first part for a first look: {"text", "size", "whole"}.
Answer read_file(const Args& args) {
    std::string path = args.path("path");
    std::string root = args.path("root");
    if (std::optional<uint64_t> head = args.opt_u64("head")) {
        TRY(TextHead part, read_text_head(path, root, static_cast<size_t>(std::min<uint64_t>(*head, kTextReadLimit))));
        Json answer = Json::object();
        answer["text"] = std::move(part.text);
        answer["size"] = part.size;
        answer["whole"] = part.whole;
        return answer;
    }
    TRY(std::string text, read_text_file(path, root));
    return Json(std::move(text));
}

// With `createNew` the file must not exist yet: a duplicate is written whole or not at all.
Answer write_file(const Args& args) {
    std::string path = args.path("path");
    std::string root = args.path("root");
    std::string contents = args.text("contents");
    WriteMode mode = args.opt_boolean("createNew") ? WriteMode::create_new : WriteMode::replace;
    TRY_VOID(write_text_file(path, root, contents, mode));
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

}  // namespace

void register_file_commands(command::CommandRegistry& registry) {
    registry.add({"read_file", RunsOn::pool, read_file});
    registry.add({"write_file", RunsOn::pool, write_file});
    registry.add({"read_preview", RunsOn::pool, read_preview});
}

}  // namespace workspace
