// The workspace commands as the page calls them: the real handlers in a registry, arguments as
// JSON, and answers as "ok <compact JSON>" or "err <text>" so that one table column holds either.
// Trees are real temporary folders (the secure_fs test tree), git repositories are real.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "../secure_fs/tree.h"
#include "base/process.h"
#include "command/command.h"
#include "workspace/commands.h"
#include "workspace/file_commands.h"

namespace workspace_test {

using command::Json;
using secure_fs_test::ConfinementTree;
using secure_fs_test::exists_no_follow;
using secure_fs_test::mode_of;
using secure_fs_test::names_in;
using secure_fs_test::read_file;
using secure_fs_test::TempDir;
using secure_fs_test::write_file;

class Commands {
public:
    Commands() {
        workspace::register_commands(m_registry, m_hooks);
        workspace::register_file_commands(m_registry);
    }

    // Dumping the answer as the dispatcher does also proves it is valid JSON text.
    std::string call(std::string_view name, const Json& args) const {
        const command::Command* command = m_registry.find(name);
        if (!command) return "err no such command";
        try {
            command::Args a(name, args);
            // A command that answers its JSON as text (a long list) is read back as a value.
            if (command->text_handler) {
                base::Result<std::string> text = command->text_handler(a);
                if (!text) return "err " + text.error();
                return "ok " + Json::parse(*text).dump();
            }
            command::Answer answer = command->handler(a);
            if (!answer) return "err " + answer.error();
            return "ok " + answer->dump();
        } catch (const command::ArgumentError& e) {
            return "err " + std::string(e.what());
        }
    }

private:
    command::ShellHooks m_hooks;
    command::CommandRegistry m_registry;
};

inline std::string ok_json(const Json& value) {
    return "ok " + value.dump();
}
inline std::string err(const std::string& text) {
    return "err " + text;
}

inline const std::string kNoSuchFile = secure_fs_test::kNoSuchFile;
inline const std::string kNotADir = secure_fs_test::kNotADir;

// Runs git in `cwd` and fails the test when it fails; answers its standard output.
inline std::string git(const std::string& cwd, std::vector<std::string> args) {
    args.insert(args.begin(), "git");
    auto out = process::run({.argv = args,
                             .cwd = cwd,
                             .env = {{"GIT_CONFIG_GLOBAL", "/dev/null"},
                                     {"GIT_CONFIG_NOSYSTEM", "1"},
                                     {"GIT_AUTHOR_NAME", "t"},
                                     {"GIT_AUTHOR_EMAIL", "t@t"},
                                     {"GIT_COMMITTER_NAME", "t"},
                                     {"GIT_COMMITTER_EMAIL", "t@t"}}});
    EXPECT_TRUE(out && out->success())
        << "git " << args[1] << ": " << (out ? out->err : out.error());
    return out ? out->out : "";
}

inline void make_symlink(const std::string& target, const std::string& at) {
    ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
}

inline void make_dir(const std::string& path, mode_t mode = 0755) {
    ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
}

}  // namespace workspace_test
