/*
 * Turns paths and fields from the release contract into checked values, with errors worded for the
 * user. File reads go through a textual path check, then link resolution, then a containment
 * check, then a capped read that is confined again. The field readers share one member lookup and
 * answer an error instead of a default when a kind does not match.
 */
#include "release/files.h"

#include "release/text.h"
#include "secure_fs/secure_fs.h"

namespace release {

std::optional<std::string> canonical_path(const std::string& path) {
    auto canonical = secure_fs::canonical_existing(path, std::nullopt);
    if (!canonical) return std::nullopt;
    return std::move(*canonical);
}

const Json* member(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    // The pointer refers into `value` and is valid only while that document lives unchanged.
    return it == value.end() ? nullptr : &*it;
}

base::Result<std::string> safe_relative(const std::string& root, const std::string& rel) {
    bool leaves = !rel.empty() && rel.front() == '/';
    // Walks the components between slashes, the last one included. In "a/../b" the second pass
    // compares positions 2 to 4 and finds ".."; names such as "..." or "a..b" pass because the
    // length must be exactly 2.
    for (size_t start = 0; !leaves && start <= rel.size();) {
        size_t end = rel.find('/', start);
        if (end == std::string::npos) end = rel.size();
        if (rel.compare(start, end - start, "..") == 0 && end - start == 2) leaves = true;
        start = end + 1;
    }
    if (leaves) return base::error("Release path leaves the project: " + rel + ".");
    if (rel.empty()) return root;
    // A root of "/" already ends in a slash, so none is added. The root must not be empty, since
    // back() needs a character.
    return root.back() == '/' ? root + rel : root + "/" + rel;
}

base::Result<std::string> read_safe_file(const std::string& root, const std::string& rel,
                                         uint64_t cap) {
    TRY(std::string joined, safe_relative(root, rel));
    auto canonical = canonical_path(joined);
    if (!canonical) return base::error("Missing release source: " + rel + ".");
    // The text check cannot see links, so the resolved path is compared too. This needs `root` in
    // canonical form, or files inside the project could seem to lie outside.
    if (!secure_fs::is_under(*canonical, root))
        return base::error("Release source leaves the project: " + rel + ".");
    // Confined to the root again as it is read, so a link swapped in since cannot lead the read
    // out of the project.
    auto bytes = secure_fs::read_regular_limited(*canonical, root, cap);
    if (bytes) return bytes;
    // Known codes become sentences naming the contract's path; other errors pass through
    // unchanged.
    const std::string& code = bytes.error();
    if (code == "not-regular" || code.starts_with("too-large:"))
        return base::error("Release source is not a safe regular file: " + rel + ".");
    if (code == "outside-workspace") return base::error("Release source leaves the project: " + rel + ".");
    return bytes;
}

base::Result<std::string> text(const Json& obj, std::string_view key) {
    const Json* v = member(obj, key);
    if (v && v->is_string()) {
        const std::string& s = v->get_ref<const std::string&>();
        // trim serves only the blank test; the value is returned with its outer spaces.
        if (!trim(s).empty() && !has_line_break_or_nul(s)) return s;
    }
    return base::error("The release contract has no valid " + std::string(key) + ".");
}

base::Result<const Json*> object(const Json& value, std::string_view key) {
    const Json* v = member(value, key);
    if (v && v->is_object()) return v;
    return base::error("The release contract has no " + std::string(key) + " object.");
}

base::Result<std::vector<std::string>> string_array(const Json& obj, std::string_view key) {
    const Json* v = member(obj, key);
    if (!v || !v->is_array())
        return base::error("The release contract has no " + std::string(key) + " list.");
    std::vector<std::string> out;
    // One entry of another kind fails the whole list, while an empty list is accepted.
    for (const Json& e : *v) {
        if (!e.is_string())
            return base::error("The release contract has a non-text " + std::string(key) + " entry.");
        out.push_back(e.get<std::string>());
    }
    return out;
}

std::optional<Semver> parse_semver(std::string_view text) {
    uint64_t parts[3];
    int count = 0;
    size_t start = 0;
    for (;;) {
        size_t end = text.find('.', start);
        std::string_view part = text.substr(start, end == std::string_view::npos ? end : end - start);
        if (count == 3) return std::nullopt;
        // One plus sign is dropped: "+1" reads as 1, while "+" leaves nothing and "++1" fails at
        // the second sign. Leading zeros are accepted, so "01" is 1.
        if (!part.empty() && part.front() == '+') part.remove_prefix(1);
        if (part.empty()) return std::nullopt;
        uint64_t value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            uint64_t digit = static_cast<uint64_t>(c - '0');
            // Tests before multiplying, so the value cannot wrap. At 1844674407370955161 a next
            // digit 5 gives exactly UINT64_MAX and passes; a 6 lowers the bound to
            // 1844674407370955160 and is refused.
            if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
            value = value * 10 + digit;
        }
        parts[count++] = value;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (count != 3) return std::nullopt;
    return Semver{parts[0], parts[1], parts[2]};
}

std::optional<Json> parse_project_json(std::string_view text) {
    // With exceptions off, a syntax error yields a discarded value, which must be tested before
    // use.
    Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace release
