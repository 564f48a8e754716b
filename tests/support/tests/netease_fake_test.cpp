// The fake must read exactly what a correct client writes; these requests are built by hand
// from the primitives so a fault in the fake cannot hide behind a matching fault in a client.

#include <gtest/gtest.h>

#include "quillbeat/common/crypto.hpp"
#include "quillbeat/common/text.hpp"
#include "quillbeat/test/netease_fake.hpp"

namespace qb::test {
namespace {

using nlohmann::json;

// Returns the response whatever its HTTP status, so tests can check rejections as well as
// successes.
http::Response post_form(const std::string& url, std::vector<std::pair<std::string, std::string>> fields) {
  http::Client client(http::ClientOptions{});
  http::Request r;
  r.method = "POST";
  r.url = url;
  r.headers.add("Content-Type", "application/x-www-form-urlencoded");
  r.body = text::form_encode(fields);
  return *client.send(r);
}

// The request goes to the /eapi/ address, while the reply and the recorded call use the /api/ path
// carried in the encrypted text.
TEST(NeteaseFake, ReadsEapiAndChecksDigest) {
  NeteaseFake fake;
  fake.reply("/api/song/lyric/v1", json{{"code", 200}});
  const auto s = fake.settings();
  const std::string path = "/api/song/lyric/v1", body = R"({"id":"1"})";
  const auto& w = s.texts("eapi_digest_words");
  const std::string sep = s.text("eapi_separator");
  // The digest covers path and body interleaved with three words from the settings, so changing
  // either part breaks it.
  std::string plain = path + sep + body + sep + crypto::md5_hex(w[0] + path + w[1] + body + w[2]);
  auto res = post_form(fake.base_url() + "/eapi/song/lyric/v1",
                       {{"params", crypto::hex_upper(crypto::aes128_ecb_encrypt(plain, s.text("eapi_key")))}});
  EXPECT_EQ(res.status, 200);
  ASSERT_EQ(fake.calls(path).size(), 1u);
  EXPECT_EQ(fake.calls(path)[0].params, json::parse(body));

  // The replacement always differs from the old digit, and the length stays the same, so only the
  // digest comparison can fail.
  plain.back() = plain.back() == '0' ? '1' : '0';  // damage the digest
  res = post_form(fake.base_url() + "/eapi/song/lyric/v1",
                  {{"params", crypto::hex_upper(crypto::aes128_ecb_encrypt(plain, s.text("eapi_key")))}});
  EXPECT_EQ(res.status, 400);
  // Exactly one error also shows that the first, correct request logged none.
  ASSERT_EQ(fake.errors().size(), 1u);
}

TEST(NeteaseFake, ReadsWeapiWithTheTestKey) {
  NeteaseFake fake;
  fake.reply("/weapi/w/nuser/account/get", json{{"code", 200}});
  const auto s = fake.settings();
  const std::string key = "abcdefghijklmnop", body = R"({"csrf_token":""})";
  const std::string iv = s.text("weapi_iv");
  // Two layers: the body is encrypted with the preset key, and the base64 text of that result is
  // encrypted again with the 16-character request key, using the same iv.
  std::string first = crypto::base64_encode(crypto::aes128_cbc_encrypt(body, s.text("weapi_preset_key"), iv));
  std::string params = crypto::base64_encode(crypto::aes128_cbc_encrypt(first, key, iv));
  // The request key travels reversed and RSA-encrypted, so the fake must undo both steps before it
  // can decrypt params.
  std::string reversed(key.rbegin(), key.rend());
  std::string enc = crypto::hex_lower(*crypto::rsa_raw_public(reversed, s.text("weapi_public_key")));
  auto res = post_form(fake.base_url() + "/weapi/w/nuser/account/get", {{"params", params}, {"encSecKey", enc}});
  EXPECT_EQ(res.status, 200);
  EXPECT_TRUE(fake.errors().empty());
  ASSERT_EQ(fake.calls("/weapi/w/nuser/account/get").size(), 1u);
  EXPECT_EQ(fake.calls("/weapi/w/nuser/account/get")[0].params, json::parse(body));
}

// The real target sits inside the encrypted JSON, so the call must be recorded under
// /api/song/like and not under the forwarding path that was posted to.
TEST(NeteaseFake, ReadsLinuxapiForward) {
  NeteaseFake fake;
  fake.reply("/api/song/like", json{{"code", 200}});
  const auto s = fake.settings();
  json outer{{"method", "POST"}, {"url", fake.base_url() + "/api/song/like"}, {"params", {{"trackId", "5"}}}};
  auto res = post_form(fake.base_url() + "/api/linux/forward",
                       {{"eparams", crypto::hex_upper(crypto::aes128_ecb_encrypt(outer.dump(), s.text("linuxapi_key")))}});
  EXPECT_EQ(res.status, 200);
  ASSERT_EQ(fake.calls("/api/song/like").size(), 1u);
  EXPECT_EQ(fake.calls("/api/song/like")[0].params["trackId"], "5");
}

}  // namespace
}  // namespace qb::test
