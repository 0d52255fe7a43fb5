#include <gtest/gtest.h>

#include "watch/watch.h"

TEST(Noise, RuleOnPathsBelowTheRoot) {
    struct Case {
        const char* path;
        const char* root;
        bool noise;
    };
    const Case cases[] = {
        {"/p/node_modules/x/y.js", "/p", true},
        {"/p/.git/HEAD", "/p", true},
        {"/p/src/.git", "/p", true},
        {"/p/a/__pycache__/m.pyc", "/p", true},
        {"/p/src/main.rs", "/p", false},
        {"/p/distro.txt", "/p", false},  // begins with "dist", is not "dist"
        {"/p/Build/x", "/p", false},     // letter case matters
        {"/p/pods/x", "/p", false},
        {"/p/Pods/x", "/p", true},
        {"/p/notes.txt~", "/p", true},
        {"/p/.main.c.swp", "/p", true},
        {"/p/upload.tmp", "/p", true},
        {"/p/.kivo-tmp-3", "/p", true},
        {"/p/.notes.md.123-4.kivo-tmp", "/p", true},
        {"/p/notes.kivo-tmp", "/p", false},  // the temp files begin with "."
        // Only components below the root count.
        {"/work/build/project/src/a.c", "/work/build/project", false},
        {"/work/build/project/src/a.c", "/work/build/project/", false},
        {"/work/build/project/dist/a.c", "/work/build/project", true},
        // A path outside the root text is tested whole.
        {"/other/build/a.c", "/p", true},
        {"/pp/a.c", "/p", false},
        // Components that are not UTF-8 never count.
        {"/p/\xff~", "/p", false},
        {"/p/\xff/x~", "/p", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " in " + c.root);
        EXPECT_EQ(watch::is_noise(c.path, c.root), c.noise);
    }
}

TEST(Noise, ReleaseWorktreesAnywhere) {
    EXPECT_TRUE(watch::is_release_internal("/r/.git/kivo/release-runs-v1/1/worktree/a.c"));
    EXPECT_TRUE(watch::is_release_internal("/r/.git/kivo"));
    EXPECT_FALSE(watch::is_release_internal("/r/.git/config"));
    EXPECT_FALSE(watch::is_release_internal("/r/kivo/.git"));
    EXPECT_FALSE(watch::is_release_internal("/r/src/kivo/a.c"));
}
