/*
 * Checks how a list of URIs becomes local paths: each table row goes through shell::local_paths,
 * and the result must equal the expected list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/drop.h"

namespace {

struct Case {
    std::string_view name;
    std::vector<std::string> uris;
    std::vector<std::string> want;
};

TEST(FileDrop, KeepsOnlyLocalFileUris) {
    const Case cases[] = {
        {"a plain file", {"file:///home/u/a.txt"}, {"/home/u/a.txt"}},
        {"escapes are decoded", {"file:///home/u/my%20notes.md"}, {"/home/u/my notes.md"}},
        {"localhost is this machine", {"file://localhost/tmp/x"}, {"/tmp/x"}},
        // Another machine's file is no path here, nor is a web address.
        {"a remote host", {"file://server/share/x"}, {}},
        {"web and other schemes", {"https://example.test/x", "sftp://h/x", "trash:///x"}, {}},
        {"a relative or malformed file URI", {"file:relative", "file://"}, {}},
        {"order is kept", {"file:///b", "http://x/", "file:///a"}, {"/b", "/a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole lists are compared, so a refused URI may leave no empty entry behind: three URIs
        // with one web address among them must give exactly two paths, in their given order.
        EXPECT_EQ(shell::local_paths(c.uris), c.want);
    }
}

}  // namespace
