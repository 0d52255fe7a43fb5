/*
 * Checks where the app's data folder goes and who may enter it. data_home_from only chooses
 * between the strings it is given, while app_data_dir reads the environment and works on the disk,
 * so its test first points XDG_DATA_HOME into a temporary folder.
 */
#include "base/app_data.h"

#include <gtest/gtest.h>

TEST(AppData, DataHomeRules) {
    EXPECT_EQ(*base::data_home_from("/x/data", "/home/u"), "/x/data");
    // A relative XDG_DATA_HOME is invalid and ignored.
    EXPECT_EQ(*base::data_home_from("rel/data", "/home/u"), "/home/u/.local/share");
    EXPECT_EQ(*base::data_home_from("", "/home/u"), "/home/u/.local/share");
    // With neither folder known the result is an error, not a relative path.
    EXPECT_FALSE(base::data_home_from("", "").ok());
}

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

TEST(AppData, CreatesPrivateFolderAndRefusesASymlinkInItsPlace) {
    namespace fs = std::filesystem;
    fs::path tmp = fs::temp_directory_path() / ("kivo-appdata-" + std::to_string(::getpid()));
    fs::create_directories(tmp / "real");
    // The data home sits behind a symlink, as a home folder may: the answer is its real path.
    fs::create_directory_symlink(tmp / "real", tmp / "link");
    ::setenv("XDG_DATA_HOME", (tmp / "link").c_str(), 1);

    auto dir = base::app_data_dir();
    ASSERT_TRUE(dir.ok()) << dir.error();
    EXPECT_EQ(*dir, (fs::canonical(tmp / "real") / "com.brenhol.kivo").string());
    struct stat st;
    ASSERT_EQ(::stat(dir->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ::chmod(dir->c_str(), 0755);
    // The folder already exists with looser rights, and a second call must bring them back to
    // 0700.
    ASSERT_TRUE(base::app_data_dir().ok());
    ::stat(dir->c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    fs::remove_all(*dir);
    fs::create_directories(tmp / "elsewhere");
    fs::create_directory_symlink(tmp / "elsewhere", *dir);
    EXPECT_FALSE(base::app_data_dir().ok());
    fs::remove_all(tmp);
}
