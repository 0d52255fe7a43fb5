// Every command that takes a path refuses one holding a NUL character with "invalid-path", before
// it looks at the disk: through the assembled command table, one argument at a time.
#include <gtest/gtest.h>

#include <set>

#include "app/app.h"
#include "app/command_table.h"
#include "command/dispatch.h"

using command::Json;

namespace {

// The length is given so that the string keeps its NUL: 13 characters of /tmp/kivo-nul, the NUL,
// then /x make 16. Built without it, the string would stop at the NUL and be an ordinary path.
const std::string kNul("/tmp/kivo-nul\0/x", 16);
// A channel travels in the arguments as an object holding its id. The value 1 is arbitrary, since
// the factory below accepts any id.
const Json kChannel = {{"__kivoChannel", 1}};
// Has the form of a UUID, so calls that need a session id are well formed and only their path is
// at fault.
const char* kSession = "0b5a6c0e-8a4e-4f6a-9b1e-2f0c3d4e5f60";

// The call is good as it stands, so that once a single path is spoiled, that path is the one
// reason left for a refusal.
struct Case {
    std::string_view command;
    Json args;                          // a whole, well-formed call
    std::vector<std::string> path_keys;  // each gets the NUL in turn
};

}  // namespace

TEST(PathArguments, EveryPathArgumentRefusesANul) {
    const std::string p = "/tmp/kivo-no-such-project";
    // List each key that holds a path: the check below compares command names only, so a key left
    // out here goes untested without a failure.
    const Case cases[] = {
        {"read_file", {{"path", p + "/a"}, {"root", p}}, {"path", "root"}},
        {"write_file", {{"path", p + "/a"}, {"root", p}, {"contents", "x"}}, {"path", "root"}},
        {"read_preview", {{"path", p + "/a.png"}, {"root", p}}, {"path", "root"}},
        {"save_leftovers", {{"root", p}, {"paths", {p + "/a"}}}, {"root", "paths"}},
        {"list_dir", {{"path", p}}, {"path"}},
        {"canonical_path", {{"path", p}}, {"path"}},
        {"create_entry", {{"path", p + "/a"}, {"root", p}, {"isDir", false}}, {"path", "root"}},
        {"rename_entry",
         {{"from", p + "/a"}, {"to", p + "/b"}, {"root", p}},
         {"from", "to", "root"}},
        {"git_branch", {{"root", p}}, {"root"}},
        {"copy_into",
         {{"sources", {p + "/a"}}, {"dir", p}, {"root", p}},
         {"sources", "dir", "root"}},
        {"move_note",
         {{"from", p + "/n.md"}, {"fromRoot", p}, {"toDir", p + "/d"}, {"toRoot", p}},
         {"from", "fromRoot", "toDir", "toRoot"}},
        {"prepare_context_storage", {{"root", p}}, {"root"}},
        {"private_notes_dir", {{"root", p}}, {"root"}},
        {"search_in_files", {{"root", p}, {"query", "x"}, {"max", 10}}, {"root"}},
        {"list_files_recursive", {{"root", p}, {"max", 10}}, {"root"}},
        {"watch_workspace", {{"root", p}, {"onEvent", kChannel}}, {"root"}},
        {"unwatch_workspace", {{"root", p}}, {"root"}},
        {"trash_entry", {{"path", p + "/a"}, {"root", p}}, {"path", "root"}},
        {"open_with_default", {{"path", p + "/a"}}, {"path"}},
        {"reveal_in_finder", {{"path", p + "/a"}}, {"path"}},
        {"pty_spawn", {{"cols", 80}, {"rows", 24}, {"cwd", p}, {"onData", kChannel}}, {"cwd"}},
        {"pty_resolve_agent_session",
         {{"agent", "claude"}, {"sessionId", kSession}, {"cwd", p}},
         {"cwd"}},
        {"transcript_read",
         {{"agent", "claude"}, {"sessionId", kSession}, {"cwd", p}, {"offset", 0}},
         {"cwd"}},
        {"release_ship_snapshot", {{"root", p}}, {"root"}},
        {"release_ship_plan", {{"root", p}}, {"root"}},
        {"release_set_disposition",
         {{"root", p}, {"identity", "i"}, {"disposition", "deferred"}},
         {"root"}},
        {"release_start_check", {{"root", p}, {"snapshot", "s"}, {"version", "1.0.0"}}, {"root"}},
        {"release_start_ship", {{"root", p}, {"snapshot", "s"}, {"version", "1.0.0"}}, {"root"}},
        {"release_resume_ship", {{"root", p}, {"runId", "r"}}, {"root"}},
        {"release_latest_run", {{"root", p}, {"snapshot", "s"}}, {"root"}},
        {"release_run_status", {{"root", p}, {"runId", "r"}}, {"root"}},
    };
    // Every other command takes no path at all.
    const std::set<std::string_view> without_paths = {
        "frontend_log", "confirm_quit", "relaunch", "sync_theme_menu", "sync_lang_menu",
        "pty_write", "pty_resize", "pty_busy", "pty_kill", "pty_stage_launcher",
        "network_agent_reachable", "open_url", "pty_agent_session", "clipboard_copy",
        "clipboard_read", "session_load", "session_save", "installed_version", "release_notes",
        "release_notes_history"};

    // Together the two lists must take in the whole table, so a new command fails here until it is
    // put in one of them. The check runs one way: a name in a list that the table no longer has is
    // not noticed in without_paths, while one in cases fails at the lookup.
    std::set<std::string_view> covered(without_paths);
    for (const Case& c : cases) covered.insert(c.command);
    for (const auto& spec : app::command_table()) EXPECT_TRUE(covered.count(spec.name)) << spec.name;

    command::ShellHooks hooks = command::headless_hooks();
    app::App app(hooks);
    app.finish();
    // A channel that is never written to: the refusal comes before the channel is taken.
    command::Dispatcher dispatcher(app.commands(), app.runtime(), [](uint64_t id) {
        return std::make_shared<command::Channel>(id, [](command::ChannelPiece&&) { return false; });
    });
    for (const Case& c : cases) {
        const command::Command* command = app.commands().find(c.command);
        // The pointer is dereferenced below, so a missing command must end the test here.
        ASSERT_NE(command, nullptr) << c.command;
        for (const std::string& key : c.path_keys) {
            SCOPED_TRACE(std::string(c.command) + " " + key);
            // A fresh copy for each key, so that one path at a time holds the NUL and the refusal
            // is shown for that key alone.
            Json args = c.args;
            // A list keeps its good entry and gets the bad one after it, so a command that checked
            // only the first entry would fail this test.
            if (args[key].is_array())
                args[key].push_back(kNul);
            else
                args[key] = kNul;
            // run_now hands back the answer as its result, so there is no callback to wait for.
            base::Result<std::string> answer = dispatcher.run_now(*command, args);
            // A success is turned into text beginning with "ok", so a command that accepts the
            // path fails the comparison and shows what it answered.
            EXPECT_EQ(answer.ok() ? "ok " + answer.value() : answer.error(), "invalid-path");
        }
    }
    // The refused watch_workspace call must not leave a watch behind.
    EXPECT_EQ(app.watches().size(), 0u);
}
