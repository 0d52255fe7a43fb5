/*
 * Checks how a request path becomes a served file, with its type, cache rule and security policy,
 * out of a table of Brotli-compressed assets. FakeTable packs a few files into one blob and
 * records where each one lies, and its table() is what most tests pass to serve or validate. The
 * last test uses the embedded table instead and compares it with the front-end build folder on
 * disk, so that folder must exist and come from the same build as the binary.
 */
#include "shell/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// A small table built the way the generator builds the real one.
struct FakeTable {
    std::vector<std::string> paths;
    std::vector<std::string> hashes;
    std::string blob;
    std::vector<assets::Entry> entries;

    FakeTable(std::initializer_list<std::pair<std::string, std::string>> list) {
        std::vector<std::pair<std::string, std::string>> files(list);
        // Puts the entries in ascending path order, however the test lists its files.
        std::sort(files.begin(), files.end());
        // Reserved up front so that no later push_back moves the strings: an entry that refers to
        // paths.back() or hashes.back() would otherwise point at freed memory.
        paths.reserve(files.size());
        hashes.reserve(files.size());
        for (auto& [path, content] : files) {
            std::string packed(BrotliEncoderMaxCompressedSize(content.size()) + 16, '\0');
            // Goes in as the room available in the buffer and comes back as the compressed length,
            // to which the buffer is then cut.
            size_t n = packed.size();
            BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                                  reinterpret_cast<const uint8_t*>(content.data()), &n,
                                  reinterpret_cast<uint8_t*>(packed.data()));
            packed.resize(n);
            paths.push_back(path);
            // Files other than HTML get an empty string rather than none, so hashes stays in step
            // with paths and hashes.back() belongs to the current file.
            hashes.push_back(path.ends_with(".html") ? "'sha256-abc='" : "");
            // The offset is the blob's size before this file is appended: the first entry gets 0,
            // and if it packs to 9 bytes the second gets 9. Appending first would make each entry
            // point past its own data.
            entries.push_back({paths.back(), static_cast<uint32_t>(blob.size()),
                               static_cast<uint32_t>(n), static_cast<uint32_t>(content.size()),
                               hashes.back()});
            blob += packed;
        }
    }
    assets::Table table() const { return {entries, blob}; }
};

}  // namespace

// The rows cover an exact name, a name completed with .html, a folder completed with its
// index.html, and the start page when nothing matches. A trailing slash makes no difference, and
// %20 is decoded to a space before the lookup.
TEST(Assets, LookupOrder) {
    FakeTable t({{"/index.html", "START"},
                 {"/about.html", "ABOUT"},
                 {"/docs/index.html", "DOCS"},
                 {"/_app/version.json", "{\"version\":\"1\"}"},
                 {"/a b.txt", "SPACE"}});
    struct Case {
        std::string_view request, served, body;
        // True only when the start page stands in for a path that was not found; asking for "/"
        // serves the same page without being a fallback.
        bool fell_back;
    } cases[] = {
        {"/", "/index.html", "START", false},
        {"", "/index.html", "START", false},
        {"/about", "/about.html", "ABOUT", false},
        {"/about/", "/about.html", "ABOUT", false},
        {"/docs", "/docs/index.html", "DOCS", false},
        {"/docs/", "/docs/index.html", "DOCS", false},
        {"/_app/version.json", "/_app/version.json", "{\"version\":\"1\"}", false},
        {"/no/such/path", "/index.html", "START", true},
        {"/a%20b.txt", "/a b.txt", "SPACE", false},
        {"/index.html", "/index.html", "START", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        auto r = assets::serve(t.table(), c.request);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->served_path, c.served);
        EXPECT_EQ(r->body, c.body);
        EXPECT_EQ(r->fell_back, c.fell_back);
        // Typed by the file actually served, and only HTML carries the policy.
        EXPECT_EQ(r->content_type, assets::content_type_for(c.served));
        EXPECT_EQ(r->csp.empty(), !std::string_view(c.served).ends_with(".html"));
    }
    // Without a start page a miss has nothing to fall back to, so serve fails, while an exact
    // match still works. validate rejects such a table as a whole.
    FakeTable no_start({{"/x.js", "x"}});
    EXPECT_FALSE(assets::serve(no_start.table(), "/nothing").ok());
    EXPECT_TRUE(assets::serve(no_start.table(), "/x.js").ok());
    EXPECT_FALSE(assets::validate(no_start.table()).ok());
}

TEST(Assets, OnlyHashedFilesAreKeptForGood) {
    FakeTable t({{"/index.html", "START"},
                 {"/_app/version.json", "{}"},
                 {"/_app/immutable/entry/start.BxY1.js", "JS"}});
    struct Case {
        // The max-age is in seconds: 31536000 is 365 days of 86400.
        std::string_view request, cache_control;
    } cases[] = {
        {"/_app/immutable/entry/start.BxY1.js", "max-age=31536000, immutable"},
        {"/", "no-cache"},
        {"/_app/version.json", "no-cache"},
        // A hashed name that is not in the table gets the start page, which must be asked again.
        {"/_app/immutable/entry/start.gone.js", "no-cache"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        auto r = assets::serve(t.table(), c.request);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->cache_control, c.cache_control);
    }
}

// Only the last extension counts, so pdf.worker.min.mjs is typed as .mjs. In /dir.v1/file the dot
// belongs to the folder, so the file gets the same default type as one with no extension.
TEST(Assets, ContentTypes) {
    struct Case {
        std::string_view path, type;
    } cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/_app/immutable/entry/start.BxY1.js", "text/javascript; charset=utf-8"},
        {"/_app/immutable/assets/pdf.worker.min.mjs", "text/javascript; charset=utf-8"},
        {"/_app/immutable/assets/0.abc.css", "text/css; charset=utf-8"},
        {"/_app/version.json", "application/json"},
        {"/favicon.png", "image/png"},
        {"/icon.svg", "image/svg+xml"},
        {"/font.woff2", "font/woff2"},
        {"/noext", "application/octet-stream"},
        {"/dir.v1/file", "application/octet-stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(assets::content_type_for(c.path), c.type);
    }
}

TEST(Assets, ContentSecurityPolicyText) {
    EXPECT_EQ(assets::content_security_policy("'sha256-AAA='"),
              "default-src 'self'; connect-src 'self' ipc: kivo://localhost; img-src 'self' blob: data:; "
              "media-src 'self' blob:; frame-src blob:; worker-src 'self' blob:; font-src 'self' data:; "
              "style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-AAA='; object-src 'none'; "
              "base-uri 'none'; form-action 'none'");
    // With no hashes, script-src must end right after 'self', without a stray space before the
    // semicolon.
    std::string plain = assets::content_security_policy("");
    EXPECT_NE(plain.find("script-src 'self'; "), std::string::npos);
    EXPECT_EQ(plain.find("unsafe-eval"), std::string::npos);
    // Semicolons separate the directives and none follows the last, so 11 of them mean 12
    // directives.
    size_t directives = std::count(plain.begin(), plain.end(), ';') + 1;
    EXPECT_EQ(directives, 12u);
}

TEST(Assets, EntryOutsideTheBlobIsRefused) {
    FakeTable t({{"/index.html", "START"}});
    std::vector<assets::Entry> outside = t.entries;
    // The blob holds one tiny file, so 1000 more bytes take the entry past its end. serve must
    // refuse this by itself as well, not just validate.
    outside[0].size += 1000;
    EXPECT_FALSE(assets::validate({outside, t.blob}).ok());
    EXPECT_FALSE(assets::serve({outside, t.blob}, "/").ok());
}

// Every file of the front-end build is in the binary, byte for byte, and nothing else is.
TEST(Assets, EmbeddedTableRoundTrip) {
    namespace fs = std::filesystem;
    assets::Table table = assets::embedded();
    ASSERT_TRUE(assets::validate(table).ok());
    fs::path root = KIVO_FRONTEND_OUT;
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        ++files;
        // Table keys start with a slash and use forward slashes: _app/version.json under the root
        // becomes /_app/version.json.
        std::string key = "/" + fs::relative(e.path(), root).generic_string();
        SCOPED_TRACE(key);
        const assets::Entry* entry = assets::find(table, key);
        ASSERT_NE(entry, nullptr);
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        auto body = assets::decompress(table, *entry);
        ASSERT_TRUE(body.ok()) << body.error();
        EXPECT_EQ(*body, ss.str());
    }
    // Each file on disk was found under its own key, so equal counts prove that the table has no
    // extra entries.
    EXPECT_EQ(files, table.entries.size());
    // The start page's one inline script is admitted by its hash.
    const assets::Entry* start = assets::find(table, "/index.html");
    ASSERT_NE(start, nullptr);
    // rfind with position 0 looks only at the very start, so a result of 0 means the text begins
    // with this prefix.
    EXPECT_EQ(std::string(start->script_hashes).rfind("'sha256-", 0), 0u);
}
