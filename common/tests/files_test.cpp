#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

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

TEST(WriteAll, WritesPastShortWritesAndReportsFailures) {
  // More than a pipe holds, so the writer sees short writes while the reader drains it.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string big(1 << 20, 'q');
  std::string got;
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  });
  EXPECT_TRUE(write_all(fds[1], big));
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(got, big);

  auto closed = write_all(fds[1], "x");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), std::errc::bad_file_descriptor);
  EXPECT_TRUE(write_all(-1, ""));  // nothing to write touches nothing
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
