// Release notes from change logs, the candidate places, and the installed version.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../secure_fs/temp_tree.h"
#include "base/utf8.h"
#include "state/changelog.h"

namespace {

using secure_fs_test::read_file;
using secure_fs_test::TempDir;
using secure_fs_test::write_file;

// Keeps order and repeats, so one comparison checks which sections were chosen, how many there are
// and how they are sorted.
std::vector<std::string> versions(const std::vector<state::ReleaseSection>& sections) {
    std::vector<std::string> out;
    for (const auto& s : sections) out.push_back(s.version);
    return out;
}

using V = std::vector<std::string>;

std::string fixture() { return read_file(std::string(KIVO_FIXTURES) + "/state/changelog/CHANGELOG.md"); }

TEST(Changelog, SectionsOfAFile) {
    auto sections = state::all_sections(fixture());
    EXPECT_EQ(versions(sections), (V{"0.10.4", "0.10.3", "0.10.2", "0.10.1"}));
    // Line breaks without the carriage returns, trimmed at both ends; headings of a lower level and
    // lines that only look like headings stay in the body.
    EXPECT_EQ(sections[0].body, "### Added\n\n- four\n  indented line");
    // The line stays in the body because a heading needs white space between the hashes and the
    // bracket.
    EXPECT_EQ(sections[2].body, "- two\n##[0.10.9] is no heading without the space");
    EXPECT_EQ(sections[3].body, "- one");
}

// Each text goes through all_sections. A line that fails as a second-level heading opens no
// section, so the rows with "lost" also show that text ahead of the first good heading is dropped.
TEST(Changelog, HeadingForms) {
    struct Row {
        const char* name;
        const char* text;
        V versions;
        const char* first_body;
    } rows[] = {
        {"two parts", "## [1.2]\nbody", {"1.2"}, "body"},
        {"a date after the brackets", "## [1.2.3] - 2024-01-01\nbody", {"1.2.3"}, "body"},
        {"spaces inside the brackets are kept", "## [ 1.2.3 ]\nbody", {" 1.2.3 "}, "body"},
        {"blank body is left out", "## [1.0.0]\n\n   \n## [0.9.0]\nx", {"0.9.0"}, "x"},
        {"no brackets", "## 1.0.0\nlost\n## [0.9.0]\nx", {"0.9.0"}, "x"},
        {"not a version", "## [next]\nlost\n## [0.9.0]\nx", {"0.9.0"}, "x"},
        {"third level is no heading", "## [1.0.0]\n### [2.0.0]\nx", {"1.0.0"}, "### [2.0.0]\nx"},
        {"unicode white space trimmed", "## [1.0.0]\n\xC2\xA0 body \xE3\x80\x80\n", {"1.0.0"}, "body"},
        {"no sections", "# Title\ntext\n", {}, nullptr},
        {"empty", "", {}, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto sections = state::all_sections(r.text);
        EXPECT_EQ(versions(sections), r.versions);
        // Rows that expect no section carry a null body, which skips the look at the first
        // element. Where a body is expected, at() throws on an empty result, so the row fails
        // cleanly.
        if (r.first_body) {
            EXPECT_EQ(sections.at(0).body, r.first_body);
        }
    }
}

// A version needs at least two numeric parts. A missing third part counts as 0, and whatever
// follows a third dot is not read, so "1.2.3.x" passes while "1.2." fails on its empty third part.
// White space is allowed around the whole but not inside it, each part may carry one plus sign,
// and 4294967295 is the largest value since a part has 32 bits.
TEST(Changelog, ParseVersion) {
    struct Row {
        const char* text;
        std::optional<state::Version> version;
    } rows[] = {
        {"1.2.3", state::Version{1, 2, 3}},     {"1.2", state::Version{1, 2, 0}},
        {"1.2.3.4", state::Version{1, 2, 3}},   {"1.2.3.x", state::Version{1, 2, 3}},
        {" 0.10.4\n", state::Version{0, 10, 4}}, {"+1.+2.+3", state::Version{1, 2, 3}},
        {"4294967295.0", state::Version{4294967295u, 0, 0}},
        {"4294967296.0", std::nullopt}, {"1.2.3-beta", std::nullopt}, {"v1.2", std::nullopt},
        {"1", std::nullopt},            {"1.2.", std::nullopt},       {"1..2", std::nullopt},
        {"-1.2", std::nullopt},         {"1. 2", std::nullopt},       {"", std::nullopt},
        {"++1.2", std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(state::parse_version(r.text), r.version);
    }
}

TEST(Changelog, SectionsSince) {
    const std::string text = fixture();
    struct Row {
        const char* version;
        std::optional<std::string> since;
        V expected;
    } rows[] = {
        {"0.10.4", "0.10.2", {"0.10.4", "0.10.3"}},
        {"0.10.4", std::nullopt, {"0.10.4"}},
        {"0.11.0", std::nullopt, {"0.10.4"}},  // nothing selected: the file's first section
        {"0.10.4", "0.10.4", {"0.10.4"}},
        {"0.10.4", "0.10.5", {"0.10.4"}},
        {"0.10.3", "0.10.1", {"0.10.3", "0.10.2"}},
        {"word", "0.10.2", {"0.10.4", "0.10.3"}},  // no upper bound
        {"0.10.4", "word", {"0.10.4"}},            // an unusable since counts as none
        {"0.10.4.0", "0.10.3.7", {"0.10.4"}},
        {"word", std::nullopt, {"0.10.4"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.version) + " since " + r.since.value_or("none"));
        EXPECT_EQ(versions(state::sections_since(text, r.version, r.since)), r.expected);
    }
    // The fallback to the first section has nothing to take here, so the result is empty.
    EXPECT_TRUE(state::sections_since("no sections", "1.0", "0.1").empty());
}

TEST(Changelog, HistoryIsNumericNewestFirstAndStable) {
    // The text is out of order on purpose. Compared as strings, 0.9.0 would come before 0.10.0;
    // compared as numbers, 10 beats 9. The two 1.0.0 sections must keep their order in the file,
    // and "0.2" is reported as written, without the third part it is compared with.
    const char* text =
        "## [0.9.0]\nnine\n## [0.10.0]\nten\n## [1.0.0]\nfirst one\n## [0.2]\ntwo\n## [1.0.0]\nsecond one\n";
    auto history = state::release_history_sections(text);
    EXPECT_EQ(versions(history), (V{"1.0.0", "1.0.0", "0.10.0", "0.9.0", "0.2"}));
    EXPECT_EQ(history[0].body, "first one");
    EXPECT_EQ(history[1].body, "second one");
    // The chosen sections come newest first too, although the file starts with 0.9.0, which is
    // itself left out as the lower bound.
    auto since = state::sections_since(text, "1.0.0", "0.9.0");
    EXPECT_EQ(versions(since), (V{"1.0.0", "1.0.0", "0.10.0"}));
}

TEST(Changelog, FirstUsableCandidateIsRead) {
    TempDir t;
    write_file(t / "big.md", std::string(state::kMaxChangelogBytes + 1, 'x'));
    // The heading and its line break take 11 bytes, so the file is exactly as long as the limit
    // allows.
    write_file(t / "exact.md", "## [1.0.0]\n" + std::string(state::kMaxChangelogBytes - 11, 'x'));
    // The byte E9 opens a three-byte sequence in UTF-8, and the line break after it cannot
    // continue one, so the whole file is unusable.
    write_file(t / "latin1.md", "## [1.0.0]\ncaf\xe9\n");
    write_file(t / "good.md", "## [2.0.0]\ngood\n");
    ASSERT_EQ(::mkdir((t / "folder.md").c_str(), 0755), 0);
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a
    // reader that opened it plainly would hang the test.
    ASSERT_EQ(::mkfifo((t / "pipe.md").c_str(), 0644), 0);  // must not block the reader
    // The target is relative, so it is resolved from the link's own folder and not from the
    // working folder.
    ASSERT_EQ(::symlink("good.md", (t / "link.md").c_str()), 0);

    // Turns names into paths inside the temporary folder and keeps their order, which is the order
    // of preference.
    auto first = [&](std::vector<std::string> names) {
        std::vector<std::string> paths;
        for (auto& n : names) paths.push_back(t / n);
        return state::read_changelog_text(paths);
    };
    // The good file comes last, so this passes only if each kind of unusable candidate is skipped
    // and does not end the search.
    EXPECT_EQ(first({"missing.md", "big.md", "latin1.md", "folder.md", "pipe.md", "good.md"}), "## [2.0.0]\ngood\n");
    EXPECT_EQ(first({"exact.md"})->size(), state::kMaxChangelogBytes);
    EXPECT_EQ(first({"link.md"}), "## [2.0.0]\ngood\n");  // a link to a regular file is resolved
    EXPECT_EQ(first({"missing.md", "big.md"}), std::nullopt);
    EXPECT_EQ(first({}), std::nullopt);
}

// The two orders differ in where the installed copy stands: last for development_first, first for
// installed_first. The other three keep their order among themselves.
TEST(Changelog, CandidateOrder) {
    state::ChangelogPlaces places{.source = "/src/CHANGELOG.md", .resources = "/opt/share/kivo/CHANGELOG.md",
                                  .installed = "/home/u/.local/share/kivo/CHANGELOG.md"};
    EXPECT_EQ(state::changelog_candidates(places, state::Order::development_first),
              (V{"/src/CHANGELOG.md", "/opt/share/kivo/CHANGELOG.md", "../CHANGELOG.md",
                 "/home/u/.local/share/kivo/CHANGELOG.md"}));
    EXPECT_EQ(state::changelog_candidates(places, state::Order::installed_first),
              (V{"/home/u/.local/share/kivo/CHANGELOG.md", "/src/CHANGELOG.md", "/opt/share/kivo/CHANGELOG.md",
                 "../CHANGELOG.md"}));
    // A place that is not set adds no entry, while the relative path to the parent folder stays in
    // the list although no field names it.
    places.source.reset();
    places.resources.reset();
    EXPECT_EQ(state::changelog_candidates(places, state::Order::development_first),
              (V{"../CHANGELOG.md", "/home/u/.local/share/kivo/CHANGELOG.md"}));
    // This test runs from the build folder: a development build, whose notes are the source's.
    auto running = state::running_changelog_places();
    EXPECT_EQ(running.source, std::string(KIVO_SOURCE_DIR) + "/CHANGELOG.md");
}

// The working folder's parent is looked at as it is when the notes are read.
TEST(Changelog, TheWorkingFoldersParentIsACandidate) {
    TempDir t;
    ASSERT_EQ(::mkdir((t / "run").c_str(), 0755), 0);
    write_file(t / "CHANGELOG.md", "## [3.1.0]\nbeside the working folder\n");
    std::string before = std::filesystem::current_path();
    std::filesystem::current_path(t / "run");
    // The installed path names a file that is never made, so the search has to move on to the
    // relative candidate.
    state::ChangelogPlaces places{.installed = t / "not-installed.md"};
    // The candidate is a relative path, so the reading must happen before the working folder is
    // changed back.
    auto text = state::read_changelog_text(state::changelog_candidates(places, state::Order::installed_first));
    // The working folder belongs to the whole process. It is restored ahead of the assertion
    // because a failed ASSERT returns at once and would leave later tests in a folder that is
    // about to be removed.
    std::filesystem::current_path(before);
    ASSERT_TRUE(text);
    EXPECT_EQ(versions(state::all_sections(*text)), (V{"3.1.0"}));
}

TEST(Changelog, TheProjectsOwnChangeLogReads) {
    std::string text = read_file(std::string(KIVO_SOURCE_DIR) + "/CHANGELOG.md");
    ASSERT_TRUE(base::valid_utf8(text));
    auto history = state::release_history_sections(text);
    ASSERT_FALSE(history.empty());
    // This names the highest version in the project's change log, so a newer section there needs a
    // new value here.
    EXPECT_EQ(history.front().version, "0.10.4");
    EXPECT_EQ(versions(state::sections_since(text, "0.10.4", std::nullopt)), (V{"0.10.4"}));
}

TEST(InstalledVersion, ReadsTheVersionFileTrimmed) {
    TempDir t;
    struct Row {
        const char* name;
        std::optional<std::string> content;  // none: missing
        std::optional<std::string> version;
    } rows[] = {
        {"one line", "0.10.5\n", "0.10.5"},
        {"spaces around", "  0.10.5 \r\n\n", "0.10.5"},
        {"missing", std::nullopt, std::nullopt},
        {"empty", "\n", std::nullopt},
        {"not UTF-8", "0.10.5\xff\n", std::nullopt},
        {"over 1 MiB", std::string(state::kMaxVersionFileBytes + 1, ' '), std::nullopt},
        {"1 MiB", "0.11.0" + std::string(state::kMaxVersionFileBytes - 6, ' '), "0.11.0"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The row's name becomes the file name, so each row has its own file and the missing one
        // finds nothing left by another row. A name must therefore not contain a slash.
        std::string path = t / (std::string(r.name) + ".VERSION");
        if (r.content) write_file(path, *r.content);
        EXPECT_EQ(state::installed_version(path), r.version);
    }
    // A folder in place of the version file counts as no version, the same answer as for a missing
    // file.
    ASSERT_EQ(::mkdir((t / "dir").c_str(), 0755), 0);
    EXPECT_EQ(state::installed_version(t / "dir"), std::nullopt);
}

}  // namespace
