#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "quillbeat/common/files.hpp"
#include "quillbeat/test/temp_dir.hpp"

namespace qb::files {
namespace {

TEST(ReadFile, ReadsRegularFilesOnly) {
  test::TempDir dir;
  const std::string big(200000, 'x');
  dir.write("empty", "");
  dir.write("big", big);
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

  EXPECT_EQ(read_file(dir / "empty"), std::string());
  EXPECT_EQ(read_file(dir / "big"), big);
  EXPECT_EQ(read_file(dir / "missing"), std::nullopt);
  EXPECT_EQ(read_file(dir / "folder"), std::nullopt);
  // A pipe with no writer would block an ordinary open for ever.
  EXPECT_EQ(read_file(dir / "pipe"), std::nullopt);
}

TEST(WriteAtomic, ReplacesTheFileWithTheGivenMode) {
  test::TempDir dir;
  dir.write("f", "old");
  ASSERT_TRUE(write_atomic(dir / "f", "new"));
  EXPECT_EQ(read_file(dir / "f"), "new");
  EXPECT_EQ(std::filesystem::status(dir / "f").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_FALSE(std::filesystem::exists(dir / "f.tmp"));
  // A folder in the way of the rename leaves no temporary file behind.
  std::filesystem::create_directory(dir / "d");
  std::filesystem::create_directory(dir / "d" / "inner");
  EXPECT_FALSE(write_atomic(dir / "d", "x"));
  EXPECT_FALSE(std::filesystem::exists(dir / "d.tmp"));
}

}  // namespace
}  // namespace qb::files
