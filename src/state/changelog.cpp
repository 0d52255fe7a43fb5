/*
 * Finds a change log, cuts its text into release sections and picks or orders them by version
 * number. Places become an ordered list of candidate paths, the first usable one gives the text,
 * and all_sections turns that into sections for the two selecting functions. A section is kept
 * only when its heading parses as a version, which is why later code dereferences parse_version on
 * section versions without checking. The functions share no mutable state, so they depend on one
 * another only through the values passed along.
 */
#include "state/changelog.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "base/install.h"
#include "base/utf8.h"
#include "secure_fs/secure_fs.h"

namespace state {
namespace {

// Unicode white space beyond ASCII, as UTF-8.
constexpr std::array<std::string_view, 19> kWideSpace = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// One dotted part as a number. The digit check comes first so that signs or suffixes fail: "+7"
// gives 7, while "++7", "3-beta" and an empty part give none.
std::optional<uint32_t> version_part(std::string_view part) {
    if (part.starts_with('+')) part.remove_prefix(1);
    if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    uint32_t v;
    auto r = std::from_chars(part.data(), part.data() + part.size(), v);
    // All characters are digits here, so what fails is overflow: 4294967296 is refused rather than
    // wrapped.
    if (r.ec != std::errc() || r.ptr != part.data() + part.size()) return std::nullopt;
    return v;
}

// Newest first; equal versions keep their order in the file.
void sort_newest_first(std::vector<ReleaseSection>& sections) {
    std::stable_sort(sections.begin(), sections.end(), [](const ReleaseSection& a, const ReleaseSection& b) {
        return *parse_version(a.version) > *parse_version(b.version);
    });
}

std::string running_binary() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string self(buf, static_cast<size_t>(n));
    // Linux appends this to the link's target once the running file was unlinked or replaced, as
    // an update may do. Without cutting it off, the path would not name the place the binary was
    // started from.
    constexpr std::string_view kDeleted = " (deleted)";
    if (self.ends_with(kDeleted)) self.resize(self.size() - kDeleted.size());
    return self;
}

}  // namespace

// Returns a view into the caller's text, so the result must not outlive it. Wide spaces are
// matched as whole UTF-8 sequences, so valid text is never cut inside a character.
std::string_view trim_white(std::string_view text) {
    auto at_start = [](std::string_view s) -> size_t {
        if (!s.empty() && ascii_space(s.front())) return 1;
        for (std::string_view w : kWideSpace)
            if (s.starts_with(w)) return w.size();
        return 0;
    };
    auto at_end = [](std::string_view s) -> size_t {
        if (!s.empty() && ascii_space(s.back())) return 1;
        for (std::string_view w : kWideSpace)
            if (s.ends_with(w)) return w.size();
        return 0;
    };
    while (size_t n = at_start(text)) text.remove_prefix(n);
    while (size_t n = at_end(text)) text.remove_suffix(n);
    return text;
}

ChangelogPlaces running_changelog_places() {
    ChangelogPlaces places{.source = std::nullopt, .resources = std::nullopt,
                           .installed = base::installed_changelog()};
    std::string self = running_binary();
    size_t bin = self.rfind('/');
    // Two slashes are needed to climb from the binary past its folder: "/opt/app/bin/x" gives the
    // prefix "/opt/app". A binary directly under the root has no folder to climb from and leaves
    // `resources` unset.
    if (bin != std::string::npos && bin > 0) {
        size_t prefix = self.rfind('/', bin - 1);
        if (prefix != std::string::npos) places.resources = self.substr(0, prefix) + "/share/kivo/CHANGELOG.md";
    }
#if defined(KIVO_BUILD_DIR) && defined(KIVO_SOURCE_CHANGELOG)
    // A binary inside its own build folder is a development build: its notes are the source's.
    if (self.starts_with(std::string(KIVO_BUILD_DIR) + "/")) places.source = KIVO_SOURCE_CHANGELOG;
#endif
    return places;
}

// The order decides which file wins, since the reader stops at the first usable one. Only the
// installed path moves between the two ends; source, resources and working keep their relative
// order.
std::vector<std::string> changelog_candidates(const ChangelogPlaces& places, Order order) {
    std::vector<std::string> out;
    if (order == Order::installed_first) out.push_back(places.installed);
    if (places.source) out.push_back(*places.source);
    if (places.resources) out.push_back(*places.resources);
    out.push_back(places.working);
    if (order == Order::development_first) out.push_back(places.installed);
    return out;
}

std::optional<std::string> read_changelog_text(const std::vector<std::string>& candidates) {
    for (const std::string& path : candidates) {
        // A file that is missing, too large or not UTF-8 does not end the search; the next
        // candidate is tried.
        auto bytes = secure_fs::read_regular_limited(path, std::nullopt, kMaxChangelogBytes);
        if (bytes && base::valid_utf8(*bytes)) return std::move(*bytes);
    }
    return std::nullopt;
}

std::optional<Version> parse_version(std::string_view text) {
    text = trim_white(text);
    std::array<uint32_t, 3> parts{};
    size_t count = 0;
    while (count < 3) {
        size_t dot = text.find('.');
        auto part = version_part(text.substr(0, dot));
        if (!part) return std::nullopt;
        parts[count++] = *part;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    if (count < 2) return std::nullopt;
    return Version{parts[0], parts[1], parts[2]};
}

std::vector<ReleaseSection> all_sections(std::string_view text) {
    std::vector<ReleaseSection> out;
    std::optional<std::string> version;
    std::string body;
    // Ends the section being collected. One whose body is blank after trimming is dropped, and
    // text gathered without a version never becomes a section.
    auto close = [&] {
        if (version) {
            std::string_view trimmed = trim_white(body);
            if (!trimmed.empty()) out.push_back({std::move(*version), std::string(trimmed)});
        }
        version.reset();
        body.clear();
    };
    size_t lines_in_body = 0;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // The trailing space matters: a "### " subheading does not match and stays in the body.
        // Any "## " line ends the current section, even one without a usable version, whose lines
        // are then skipped.
        if (line.starts_with("## ")) {
            close();
            lines_in_body = 0;
            size_t open = line.find('[');
            size_t shut = open == std::string_view::npos ? open : line.find(']', open + 1);
            if (shut == std::string_view::npos) continue;
            std::string_view inside = line.substr(open + 1, shut - open - 1);
            if (parse_version(inside)) version = std::string(inside);
        } else if (version) {
            // The newline goes in before each line but the first, so blank lines inside a section
            // survive.
            if (lines_in_body++) body += '\n';
            body += line;
        }
    }
    close();
    return out;
}

std::vector<ReleaseSection> sections_since(std::string_view text, std::string_view version,
                                           const std::optional<std::string>& since) {
    std::vector<ReleaseSection> sections = all_sections(text);
    std::optional<Version> target = parse_version(version);
    std::optional<Version> after = since ? parse_version(*since) : std::nullopt;
    std::vector<ReleaseSection> kept;
    for (const ReleaseSection& s : sections) {
        Version v = *parse_version(s.version);
        bool exact = target && v == *target;
        // The lower bound is exclusive: with `since` 1.2.0 and `version` 1.4.0, sections 1.3.0 and
        // 1.4.0 are kept and 1.2.0 is not. An unreadable `version` removes the upper bound; an
        // absent or unreadable `since` leaves only the exact match.
        bool in_range = after && v > *after && (!target || v <= *target);
        if (exact || in_range) kept.push_back(s);
    }
    if (kept.empty()) {
        // This is the first section in file order, not the highest version, because nothing has
        // been sorted yet.
        if (!sections.empty()) kept.push_back(std::move(sections.front()));
        return kept;
    }
    sort_newest_first(kept);
    return kept;
}

std::vector<ReleaseSection> release_history_sections(std::string_view text) {
    std::vector<ReleaseSection> sections = all_sections(text);
    sort_newest_first(sections);
    return sections;
}

std::optional<std::string> installed_version(const std::string& version_file) {
    // The trimmed text is returned as it stands, without checking that it parses as a version.
    auto bytes = secure_fs::read_regular_limited(version_file, std::nullopt, kMaxVersionFileBytes);
    if (!bytes || !base::valid_utf8(*bytes)) return std::nullopt;
    std::string_view version = trim_white(*bytes);
    if (version.empty()) return std::nullopt;
    return std::string(version);
}

}  // namespace state
