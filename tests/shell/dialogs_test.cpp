// The open dialog's filters, run through GTK's own matching: the page's extensions are lower
// case, the files on disk are named in any case.
#include "shell/dialogs.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Asks GTK whether the filter would list a file of this name. GTK skips a filter rule whose needed
// fields are not flagged in contains, so both names are filled in and flagged. The info struct
// only borrows the character pointers, which is why path is a named local that lives until the
// call returns.
bool shown(GtkFileFilter* filter, const std::string& name) {
    GtkFileFilterInfo info{};
    info.contains = static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_FILENAME | GTK_FILE_FILTER_DISPLAY_NAME);
    std::string path = "/home/u/Pictures/" + name;
    info.filename = path.c_str();
    info.display_name = name.c_str();
    return gtk_file_filter_filter(filter, &info);
}

struct Case {
    std::vector<std::string> extensions;
    std::string name;
    bool want;
};
// GoogleTest finds this overload through the argument's namespace and labels a parameter with its
// file name instead of dumping the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FileFilter : public ::testing::TestWithParam<Case> {};

TEST_P(FileFilter, MatchesTheExtensionInAnyCase) {
    const Case& c = GetParam();
    GtkFileFilter* filter = shell::file_filter({{"name", "Files"}, {"extensions", c.extensions}});
    // A new GtkFileFilter has a floating reference. Sinking makes it the test's own, so the unref
    // below releases it.
    g_object_ref_sink(filter);
    EXPECT_EQ(shown(filter, c.name), c.want) << c.name;
    g_object_unref(filter);
}

// The extension must follow a dot and end the name: "JPG" and "scanpdf" have no dot, and
// "data.csv.bak" ends in something else. A lone "*" accepts even "README", but "c*" and "?" are
// literal text, so "a.c*" matches and "a.cpp" does not.
INSTANTIATE_TEST_SUITE_P(Names, FileFilter, ::testing::Values(
    Case{{"jpg", "png"}, "IMG_0001.JPG", true},
    Case{{"jpg", "png"}, "img_0001.jpg", true},
    Case{{"jpg", "png"}, "Shot.Png", true},
    Case{{"pdf"}, "SCAN.PDF", true},
    Case{{"csv"}, "DATA.CSV", true},
    Case{{"xlsx"}, "Budget.XLSX", true},
    Case{{"mp4"}, "CLIP.MP4", true},
    Case{{"jpg"}, "IMG_0001.JPEG", false},
    Case{{"jpg"}, "JPG", false},
    Case{{"csv"}, "data.csv.bak", false},
    Case{{"pdf"}, "scanpdf", false},
    Case{{"*"}, "README", true},
    Case{{"c*"}, "a.c*", true},
    Case{{"c*"}, "a.cpp", false},
    Case{{"?"}, "a.b", false}));

TEST(FileFilterName, IsThePages) {
    GtkFileFilter* filter = shell::file_filter({{"name", "Images"}, {"extensions", {"png"}}});
    g_object_ref_sink(filter);
    EXPECT_STREQ(gtk_file_filter_get_name(filter), "Images");
    g_object_unref(filter);
}

}  // namespace
