/*
 * Answers requests for front-end files from an in-memory table of compressed entries. A request
 * path is percent-decoded and normalised, looked up by binary search under a few candidate names,
 * then decompressed into a response whose headers follow from the entry that matched, not from the
 * path asked for. Lookup works only on a table sorted by path, which the validation step checks
 * along with the blob bounds before it searches for the start page. No state is kept between
 * calls.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

namespace assets {
namespace {

constexpr std::string_view kStartPage = "/index.html";

std::string percent_decode(std::string_view s) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // An escape is decoded only when two hex digits follow: "%2F" gives 2 * 16 + 15 = 47, a
        // slash. Otherwise the percent sign is copied as it stands, as in "%zz" or a trailing
        // "%4". The output is not scanned again, so "%2541" ends as "%41".
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

const Entry* find(const Table& table, std::string_view path) {
    // The search yields the first entry not less than the path, which may be a neighbour or the
    // end, hence the equality test. The returned pointer refers into the table's own entries.
    auto it = std::lower_bound(table.entries.begin(), table.entries.end(), path,
                               [](const Entry& e, std::string_view p) { return e.path < p; });
    return it != table.entries.end() && it->path == path ? &*it : nullptr;
}

base::Result<std::string> decompress(const Table& table, const Entry& entry) {
    // Widened to 64 bits first, because the sum of two 32-bit fields could wrap round to a small
    // number and pass the check.
    if (static_cast<uint64_t>(entry.offset) + entry.size > table.blob.size())
        return base::error("asset " + std::string(entry.path) + " lies outside the table");
    std::string out(entry.raw_size, '\0');
    // Goes in as the buffer's capacity and comes back as the number of bytes written, so output
    // shorter than the recorded size is caught below too.
    size_t out_size = out.size();
    auto rc = BrotliDecoderDecompress(
        entry.size, reinterpret_cast<const uint8_t*>(table.blob.data() + entry.offset), &out_size,
        reinterpret_cast<uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != entry.raw_size)
        return base::error("asset " + std::string(entry.path) + " does not decompress");
    return out;
}

std::string_view cache_control_for(std::string_view served_path) {
    if (served_path.starts_with("/_app/immutable/")) return "max-age=31536000, immutable";
    return "no-cache";
}

std::string content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".jpg", "image/jpeg"},
        {".webp", "image/webp"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain; charset=utf-8"},
        {".bcmap", "application/octet-stream"},
    }};
    // The dot is sought only in the last component, so "/v1.2/readme" has no extension and gets
    // the default type. Matching is case-sensitive.
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        std::string_view ext = name.substr(dot);
        for (const auto& [e, type] : kTypes)
            if (e == ext) return std::string(type);
    }
    return "application/octet-stream";
}

std::string content_security_policy(std::string_view script_hashes) {
    std::string script_src = "'self'";
    if (!script_hashes.empty()) script_src += " " + std::string(script_hashes);
    return "default-src 'self'; "
           "connect-src 'self' ipc: kivo://localhost; "
           "img-src 'self' blob: data:; "
           "media-src 'self' blob:; "
           "frame-src blob:; "
           "worker-src 'self' blob:; "
           "font-src 'self' data:; "
           "style-src 'self' 'unsafe-inline'; "
           "script-src " + script_src + "; "
           "object-src 'none'; "
           "base-uri 'none'; "
           "form-action 'none'";
}

base::Result<Response> serve(const Table& table, std::string_view request_path) {
    std::string path = percent_decode(request_path);
    // Drops one trailing slash, so "/docs/" is tried as "/docs", "/docs.html" and
    // "/docs/index.html", while "/" becomes empty and turns into the start page.
    if (!path.empty() && path.back() == '/') path.pop_back();
    if (path.empty()) path = kStartPage;
    if (path.front() != '/') path.insert(path.begin(), '/');

    const Entry* entry = find(table, path);
    if (!entry) entry = find(table, path + ".html");
    if (!entry) entry = find(table, path + "/index.html");
    bool fell_back = false;
    if (!entry) {
        entry = find(table, kStartPage);
        fell_back = true;
    }
    if (!entry) return base::error("no asset for " + path + " and no start page");
    TRY(std::string body, decompress(table, *entry));
    Response r;
    r.served_path = std::string(entry->path);
    r.content_type = content_type_for(entry->path);
    r.body = std::move(body);
    r.fell_back = fell_back;
    // Judged by the entry served: a missing file under the immutable folder that falls back to the
    // start page gets "no-cache", not a year's lifetime.
    r.cache_control = std::string(cache_control_for(r.served_path));
    if (entry->path.ends_with(".html")) r.csp = content_security_policy(entry->script_hashes);
    return r;
}

base::Status validate(const Table& table) {
    for (const Entry& e : table.entries)
        if (static_cast<uint64_t>(e.offset) + e.size > table.blob.size())
            return base::error("asset " + std::string(e.path) + " lies outside the table");
    // Must come before the lookup below, whose binary search needs this order.
    if (!std::is_sorted(table.entries.begin(), table.entries.end(),
                        [](const Entry& a, const Entry& b) { return a.path < b.path; }))
        return base::error("the asset table is not sorted");
    const Entry* start = find(table, kStartPage);
    if (!start) return base::error("the asset table has no start page");
    TRY(std::string html, decompress(table, *start));
    return {};
}

}  // namespace assets
