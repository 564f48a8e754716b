/*
 * Checks how user assets are stored, returned and deleted under /api/user-data/assets/, both in
 * the HTTP replies and in the files left on disk. A store puts the bytes into a file named
 * id.checksum and a JSON record into id.meta.json; a later GET takes the media type from that
 * record and compares the bytes with its checksum. The fixture gives each test its own server, and
 * most requests go through its helper. Some tests write files into the folder by hand first, one
 * talks over a raw socket to announce a length without sending the bytes, and one lets threads
 * share the server.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "quillbeat/test/test_server.hpp"
#include "raw_socket.hpp"
#include "routes/user_assets.hpp"
#include "storage/asset_store.hpp"

namespace qb::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class UserAssets : public ::testing::Test {
 protected:
  TestServer server;
  fs::path dir() const { return server.data_dir() / "user-assets"; }

  // The id and query are appended to the path as given, so callers must percent-encode them. If no
  // response arrives, the test is marked as failed and a default Response comes back, so callers
  // can read status and body without a null check.
  http::Response call(const std::string& method, const std::string& id_and_query,
                      std::optional<std::string> body = std::nullopt) {
    auto r = server.request(method, "/api/user-data/assets/" + id_and_query, std::move(body));
    EXPECT_TRUE(r);
    return r ? *r : http::Response{};
  }
};

TEST(UserAssetRules, ChecksumIdAndMediaType) {
  EXPECT_EQ(server::user_asset_checksum(""), "cbf29ce484222325");
  EXPECT_EQ(server::user_asset_checksum("abc"), "e71fa2190541574b");
  // The checksum has a fixed width of 16 hex digits, even for one byte of input. It becomes part
  // of a file name, so a changed algorithm or letter case would no longer match assets already on
  // disk.
  EXPECT_EQ(server::user_asset_checksum("a").size(), 16u);
  EXPECT_EQ(server::user_asset_meta_tmp_name("x1"), "x1.meta.tmp");

  for (std::string id : {std::string("a"), std::string(128, 'z'), std::string("Ab_9-x")}) EXPECT_TRUE(server::is_valid_asset_id(id)) << id;
  // An id has 1 to 128 characters. Dots are refused, so no id can equal a name built from another
  // one, such as x1.meta.tmp, and slashes are refused, so an id stays inside the asset folder.
  for (std::string id : {std::string(), std::string(129, 'z'), std::string("a.b"), std::string("a/b"), std::string(".."),
                         std::string("\xc3\xa9"), std::string("a b")})
    EXPECT_FALSE(server::is_valid_asset_id(id)) << id;

  // An empty media type is valid and the longest valid one has 100 characters. A semicolon passes
  // but a space does not, so "a;b=c" is accepted and "image/png; q=1" is refused.
  for (std::string mime : {std::string(), std::string("image/png"), std::string(100, 'x'), std::string("a;b=c")})
    EXPECT_TRUE(server::is_valid_asset_mime(mime)) << mime;
  for (std::string mime : {std::string(101, 'x'), std::string("image/png; q=1"), std::string("a\tb"), std::string("\x7f"),
                           std::string("\xc3\xa9")})
    EXPECT_FALSE(server::is_valid_asset_mime(mime)) << mime;
}

TEST_F(UserAssets, InvalidIdsAreRefusedWhateverTheMethod) {
  // The percent forms stand for é, a/b, .. and "a b", which the plain id check above refuses as
  // well. Encoded, each stays a single path segment on its way to the handler.
  const std::string ids[] = {std::string(129, 'a'), "a.b", "%C3%A9", "a%2Fb", "%2E%2E", "a%20b"};
  for (const auto& id : ids) {
    // PATCH with a valid id gives 405 in OtherMethodsAre405, but 400 here: the id is judged before
    // the method.
    for (const char* method : {"GET", "PUT", "DELETE", "PATCH"}) {
      SCOPED_TRACE(id + " " + method);
      auto r = call(method, id, std::string(method) == "PUT" ? std::optional<std::string>("x") : std::nullopt);
      EXPECT_EQ(r.status, 400);
      EXPECT_EQ(r.body, "INVALID_ASSET_ID");
      EXPECT_EQ(r.headers.find("content-type"), "text/plain; charset=utf-8");
    }
  }
  // Refused requests, PUT included, must not even create the asset folder.
  EXPECT_FALSE(fs::exists(dir()));

  // The router never hands over an empty segment; the handler refuses one all the same.
  server::Request empty;
  empty.method = "DELETE";
  // The first argument is null, so the id has to be refused before the handler makes use of it.
  auto r = server::user_data_assets(nullptr, empty);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "INVALID_ASSET_ID");
}

TEST_F(UserAssets, StoreReturnDeleteRoundTrip) {
  auto stored = call("PUT", "bg-1?mime=image%2Fpng", "abc");
  EXPECT_EQ(stored.status, 200);
  EXPECT_EQ(json::parse(stored.body), json::parse(R"({"ok": true, "id": "bg-1", "size": 3})"));
  // The bytes are named after their checksum; the record names them.
  EXPECT_EQ(read_file(dir() / "bg-1.e71fa2190541574b"), "abc");
  EXPECT_FALSE(fs::exists(dir() / "bg-1"));
  // Compared as text, which also pins the two-space layout. The keys come out in alphabetical
  // order because nlohmann::json keeps object members sorted.
  EXPECT_EQ(read_file(dir() / "bg-1.meta.json"),
            json::parse(R"({"checksum": "e71fa2190541574b", "id": "bg-1", "mime": "image/png", "size": 3})").dump(2));
  EXPECT_FALSE(fs::exists(dir() / "bg-1.tmp"));
  EXPECT_FALSE(fs::exists(dir() / "bg-1.meta.tmp"));

  auto got = call("GET", "bg-1");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "abc");
  EXPECT_EQ(got.headers.find("content-type"), "image/png");
  EXPECT_FALSE(got.headers.find("cache-control"));
  EXPECT_FALSE(got.headers.find("access-control-allow-origin"));

  // The settings document lists the record.
  auto settings = server.get("/api/user-settings");
  ASSERT_TRUE(settings);
  EXPECT_EQ(json::parse(settings->body)["assets"][0]["id"], "bg-1");

  // A later store replaces bytes and record; POST stores like PUT.
  EXPECT_EQ(call("POST", "bg-1?mime=image%2Fjpeg", "longer bytes").status, 200);
  // Different bytes have a different checksum and so land in a file with another name. Nothing
  // overwrites the old file; the store has to remove it.
  got = call("GET", "bg-1");
  EXPECT_EQ(got.body, "longer bytes");
  EXPECT_EQ(got.headers.find("content-type"), "image/jpeg");
  EXPECT_FALSE(fs::exists(dir() / "bg-1.e71fa2190541574b"));  // the old bytes went

  auto removed = call("DELETE", "bg-1");
  EXPECT_EQ(removed.status, 200);
  EXPECT_EQ(json::parse(removed.body), json::parse(R"({"ok": true})"));
  // Bytes and record are both gone, while the folder itself stays.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 0);
  auto missing = call("GET", "bg-1");
  EXPECT_EQ(missing.status, 404);
  EXPECT_TRUE(missing.body.empty());
  // Deleting an id that was never stored succeeds too, so a repeated DELETE is no error.
  EXPECT_EQ(call("DELETE", "never-stored").status, 200);
}

// A refused media type does not fail the store: the bytes are kept, the record has no "mime", and
// GET falls back to application/octet-stream. With no mime parameter that same type is written
// into the record, while an empty parameter is recorded and returned as an empty header.
TEST_F(UserAssets, MediaTypeDecidesTheRecord) {
  struct Case {
    const char* query;
    const char* content_type;  // on return
    bool recorded;  // the record keeps the media type
  } cases[] = {
      {"", "application/octet-stream", true},
      {"?mime=", "", true},
      {"?mime=video%2Fmp4", "video/mp4", true},
      {"?mime=image%2Fpng%3B%20charset%3Dx", "application/octet-stream", false},  // holds a space
      {"?mime=%C3%A9", "application/octet-stream", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // An earlier good store leaves a record the new bytes must not be checked against.
    ASSERT_EQ(call("PUT", "m?mime=image%2Fgif", "old bytes").status, 200);
    auto r = call("PUT", std::string("m") + c.query, "new bytes");
    EXPECT_EQ(r.status, 200);
    json record = json::parse(read_file(dir() / "m.meta.json"));
    EXPECT_EQ(record.contains("mime"), c.recorded);
    // If the checksum of "old bytes" survived in the record, the GET below would answer 500
    // instead of the new bytes.
    EXPECT_EQ(record["checksum"], server::user_asset_checksum("new bytes"));
    auto got = call("GET", "m");
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "new bytes");
    EXPECT_EQ(got.headers.find("content-type"), c.content_type);
  }
}

// Stores of earlier versions kept the bytes under the plain id; those are still returned and
// checked against whatever the record says.
TEST_F(UserAssets, ReturnChecksTheStoredRecord) {
  fs::create_directories(dir());
  write_file(dir() / "a1", "abc");
  const fs::path meta = dir() / "a1.meta.json";
  // A checksum counts only if it is a string, and then it must match exactly: upper case or 15
  // digits give 500, while the number 1 is ignored. A record that cannot be used leaves the bytes
  // readable with the default type.
  struct Case {
    const char* record;  // nullptr: no meta file
    int status;
    const char* content_type;
  } cases[] = {
      {nullptr, 200, "application/octet-stream"},
      {"{broken", 200, "application/octet-stream"},
      {R"({"checksum": "E71FA2190541574B", "mime": "image/png"})", 500, nullptr},
      {R"({"checksum": "e71fa2190541574", "mime": "image/png"})", 500, nullptr},
      {R"({"checksum": 1, "mime": "image/png"})", 200, "image/png"},
      {R"({"checksum": "e71fa2190541574b", "mime": 5})", 200, "application/octet-stream"},
      // A hand-edited type that would split the header is never sent.
      {R"({"checksum": "e71fa2190541574b", "mime": "text/html\r\nSet-Cookie: x=1"})", 200, "application/octet-stream"},
      {"[1]", 200, "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record ? c.record : "<none>");
    // Clears the record of the previous case; removing a file that does not exist is no error.
    fs::remove(meta);
    if (c.record) write_file(meta, c.record);
    auto got = call("GET", "a1");
    EXPECT_EQ(got.status, c.status);
    if (c.status == 500) {
      EXPECT_EQ(got.body, "ASSET_CHECKSUM_MISMATCH");
    } else {
      EXPECT_EQ(got.body, "abc");
      EXPECT_EQ(got.headers.find("content-type"), c.content_type);
      EXPECT_FALSE(got.headers.find("set-cookie"));
    }
  }
}

TEST_F(UserAssets, OtherMethodsAre405) {
  for (const char* method : {"HEAD", "PATCH", "OPTIONS"}) {
    SCOPED_TRACE(method);
    auto r = call(method, "a1");
    EXPECT_EQ(r.status, 405);
    EXPECT_TRUE(r.body.empty());
  }
}

TEST_F(UserAssets, BodyLimitIs100MiB) {
  // The limit is 100 × 1024 × 1024 = 104,857,600 bytes. The head announces one byte more, and the
  // PUT further down sends exactly the limit, which must still be stored.
  RawClient page(server.port());
  // Only the head goes out: the announced length alone gets the refusal.
  ASSERT_TRUE(page.send("PUT /api/user-data/assets/big HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                        "\r\nContent-Length: 104857601\r\n\r\n"));
  ASSERT_TRUE(page.read_until([](const std::string& d) { return d.ends_with("length limit exceeded"); }));
  EXPECT_TRUE(page.data.starts_with("HTTP/1.1 413"));
  page.close();
  EXPECT_FALSE(fs::exists(dir() / "big.meta.json"));

  auto r = call("PUT", "big", std::string(104'857'600, 'q'));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(json::parse(r.body)["size"], 104'857'600);
  EXPECT_EQ(fs::file_size(dir() / ("big." + server::user_asset_checksum(std::string(104'857'600, 'q')))), 104'857'600u);
}

TEST_F(UserAssets, ConcurrentStoresOfOneIdStayConsistent) {
  constexpr int kThreads = 8, kStores = 5;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kStores; ++i) {
        // Each thread has its own letter and length, so the content tells who wrote it and a mix
        // of two writers would show.
        auto r = server.request("PUT", "/api/user-data/assets/shared?mime=image%2Fpng",
                                std::string(300'000 + t * 1000, 'a' + t));
        if (!r || r->status != 200) ++failures;
        // The answer may hold another thread's bytes, but it must be 200. A 404 or a checksum
        // mismatch would mean that a reader saw record and bytes from different stores.
        auto got = server.get("/api/user-data/assets/shared");
        if (!got || got->status != 200) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  auto got = call("GET", "shared");
  ASSERT_EQ(got.status, 200);
  ASSERT_FALSE(got.body.empty());
  // The first byte names the writer: 'c' gives 2, so the whole body must be 302,000 times 'c'.
  const int writer = got.body[0] - 'a';
  EXPECT_EQ(got.body, std::string(300'000 + writer * 1000, 'a' + writer));
  EXPECT_FALSE(fs::exists(dir() / "shared.tmp"));
  EXPECT_FALSE(fs::exists(dir() / "shared.meta.tmp"));
}

}  // namespace
}  // namespace qb::test
