// The front end compiled into the binary: a table of Brotli-compressed files served to the web
// view under kivo://localhost/, and the content security policy sent with every HTML page.
// Free of GTK so it builds and tests without a display.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace assets {

struct Entry {
    std::string_view path;  // "/index.html", "/_app/version.json", ...
    uint32_t offset;        // into the blob
    uint32_t size;          // compressed size
    uint32_t raw_size;
    std::string_view script_hashes;  // HTML only: "'sha256-…' …" for each inline script
};

struct Table {
    std::span<const Entry> entries;  // sorted by path
    std::string_view blob;
};

// The table linked into this binary.
Table embedded();

struct Response {
    std::string served_path;  // the table key actually served
    std::string content_type;
    std::string body;
    std::string csp;  // empty for non-HTML answers
    std::string cache_control;
    bool fell_back = false;  // answered with the start page for an unknown path
};

// The request's file: the path as asked, then with ".html", then with "/index.html", last the
// start page. Fails only when even the start page is missing or an entry does not decompress.
base::Result<Response> serve(const Table& table, std::string_view request_path);

const Entry* find(const Table& table, std::string_view path);
// Files under /_app/immutable/ carry their content's hash in their name and never change, so the
// web view may keep them for good; anything else (the start page above all) is asked again.
std::string_view cache_control_for(std::string_view served_path);
base::Result<std::string> decompress(const Table& table, const Entry& entry);
std::string content_type_for(std::string_view path);

// The production policy: twelve directives in their fixed order, with the page's inline script
// hashes added to script-src.
std::string content_security_policy(std::string_view script_hashes);

// Checks that the table is usable (the start page is present, every entry lies inside the blob
// and the start page decompresses to its recorded size).
base::Status validate(const Table& table);

}  // namespace assets
