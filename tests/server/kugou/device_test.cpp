/*
 * Checks how the device values of a Kugou cookie are read, derived and completed, first on plain
 * cookie text and then through a started server. kugou_device reads or derives the values, and
 * ensure_kugou_device_cookie returns the text with the absent pairs appended. The server tests
 * place cookie files through a callback that gets the data folder, then compare the file left on
 * disk with the cookie held in the server state.
 */
#include "kugou/device.hpp"

#include <gtest/gtest.h>

#include "core/cookie_map.hpp"
#include "quillbeat/test/test_server.hpp"

namespace qb::server {
namespace {

TEST(KugouDevice, DerivesMidAndReadsDfid) {
  auto d = kugou_device("KUGOU_API_GUID=abc");
  EXPECT_EQ(d.guid, "abc");
  EXPECT_EQ(d.mid, "191415658344158766168031473277922803570");
  EXPECT_EQ(d.dfid, "-");
  // Without a GUID in the cookie each call makes up a new one.
  EXPECT_NE(kugou_device("").guid, kugou_device("").guid);
  EXPECT_EQ(kugou_device("kg_mid=777").mid, "777");
  // An empty KUGOU_API_MID still counts as present and hides kg_mid.
  EXPECT_NE(kugou_device("KUGOU_API_MID=; kg_mid=777").mid, "777");
  EXPECT_EQ(kugou_device("dfid=").dfid, "");
  EXPECT_EQ(kugou_device("DFID=x").dfid, "x");
  EXPECT_EQ(kugou_device("dfid=a; DFID=b").dfid, "a");
}

TEST(KugouDevice, CompletionAppendsMissingPairsOnceAndIsStable) {
  ServiceSettings settings;
  std::string empty = ensure_kugou_device_cookie("", settings);
  auto map = parse_cookie_map(empty);
  EXPECT_TRUE(empty.starts_with("KUGOU_API_GUID="));
  EXPECT_EQ(map.size(), 4u);
  EXPECT_EQ(map["KUGOU_API_MAC"].size(), 12u);
  EXPECT_EQ(map["KUGOU_API_DEV"].size(), 16u);
  EXPECT_EQ(map["KUGOU_API_MID"], kugou_derived_mid(map["KUGOU_API_GUID"]));
  // Completed text must pass through unchanged, or a stored cookie would grow or change on a later
  // pass.
  EXPECT_EQ(ensure_kugou_device_cookie(empty, settings), empty);

  std::string t = ensure_kugou_device_cookie("  token=t1  ", settings);
  EXPECT_TRUE(t.starts_with("token=t1; KUGOU_API_GUID=")) << t;
  // kg_mid already supplies the mid, so no second name for it is added.
  EXPECT_EQ(parse_cookie_map(ensure_kugou_device_cookie("kg_mid=5", settings)).count("KUGOU_API_MID"), 0u);
}

TEST(KugouDevice, ServerStartCompletesTheStoredCookieFile) {
  test::TestServer server(ServiceSettings(), [](const std::filesystem::path& data) {
    test::write_file(data / ".kugou-cookie", "  token=t1\n");
    test::write_file(data / ".cookie", "\n MUSIC_U=abc \n");
  });
  std::string stored = test::read_file(server.data_dir() / ".kugou-cookie");
  EXPECT_TRUE(stored.starts_with("token=t1; KUGOU_API_GUID=")) << stored;
  EXPECT_EQ(server.state().cookie(Provider::kugou), stored);
  EXPECT_EQ(server.state().cookie(Provider::netease), "MUSIC_U=abc");
  EXPECT_EQ(server.state().cookie(Provider::qq), "");
}

TEST(KugouDevice, NoCookieFilesMeansNoKugouFileIsWritten) {
  test::TestServer server;
  EXPECT_FALSE(std::filesystem::exists(server.data_dir() / ".kugou-cookie"));
  EXPECT_EQ(server.state().cookie(Provider::kugou), "");
}

}  // namespace
}  // namespace qb::server
