// The QQ Music signed request: signature (against vectors computed once with Python's hashlib
// and base64 modules), hash33, the GUID, the comm block, and the whole request through the
// QQ Music fake, which recomputes the signature on its own.

#include <gtest/gtest.h>

#include <set>

#include "client/core.hpp"
#include "platform/tencent/signed_request.hpp"
#include "quillbeat/test/qq_fake.hpp"
#include "test_util.hpp"

namespace qb::music {
namespace {

using nlohmann::json;
using test::QqFake;
using testing::Code;

tencent::SignConstants default_constants() {
  auto c = tencent::load_sign_constants(ServiceSettings());
  EXPECT_TRUE(c);
  return *c;
}

TEST(QqSign, MatchesIndependentlyComputedVectors) {
  // python3: d = sha1(body).hexdigest().upper(); head/tail picks; base64 of d's bytes XOR mask
  // with "+/=\" removed; "zzc" + head + middle + tail, lower-cased. Default constants.
  const auto c = default_constants();
  const std::string toplist =
      R"({"comm":{"chid":"0","ct":19,"cv":2201,"guid":"ABCDEF1234567890ABCDEF1234567890"},)"
      R"("result":{"method":"GetAll","module":"music.musicToplist.Toplist","param":{}}})";
  EXPECT_EQ(tencent::sign_text(toplist, c), "zzc708a573hlx5etqffpbitbmvzsrzspn1ya574434ea");  // a "+" or "/" dropped
  EXPECT_EQ(tencent::sign_text("", c), "zzcf0e03e5gx4qeiq5cfgdyqwu7sdqfsb5fro3aa45053");
  EXPECT_EQ(tencent::sign_text("{}", c), "zzcf8e26805gyafigxmxjehoe02mvsjjgtwzw6f1a05f9");
  EXPECT_EQ(tencent::sign(json::object(), c), tencent::sign_text("{}", c));
  // The fake's own implementation agrees on the same vector.
  const auto& s = ServiceSettings();
  EXPECT_EQ(test::qq_expected_sign(toplist, s.numbers("qq_sign_head"), s.numbers("qq_sign_tail"), s.numbers("qq_sign_mask")),
            "zzc708a573hlx5etqffpbitbmvzsrzspn1ya574434ea");
}

TEST(QqSign, ShapeHoldsForManyBodies) {
  const auto c = default_constants();
  bool saw_short = false;
  for (int i = 0; i < 300; ++i) {
    const std::string sig = tencent::sign_text("body " + std::to_string(i), c);
    ASSERT_TRUE(sig.starts_with("zzc")) << sig;
    ASSERT_LE(sig.size(), 45u) << sig;
    ASSERT_GE(sig.size(), 3u + 7u + 8u) << sig;
    ASSERT_EQ(sig.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos) << sig;
    saw_short = saw_short || sig.size() < 45;
  }
  EXPECT_TRUE(saw_short);  // some middles lose a "+" or "/"
}

TEST(QqSign, Hash33CountsCodePoints) {
  EXPECT_EQ(tencent::hash33(""), 5381u);
  EXPECT_EQ(tencent::hash33("abc"), 193485963u);
  EXPECT_EQ(tencent::hash33("Q_H_L_5abcdef"), 1358150129u);
  EXPECT_EQ(tencent::hash33("é中😀"), 194419675u);  // code points 0xE9, 0x4E2D, 0x1F600
  EXPECT_LT(tencent::hash33(std::string(5000, 'z')), 2147483648u);
  EXPECT_EQ(tencent::hash33("é中😀"), test::qq_expected_g_tk("é中😀"));
  // Each byte that starts no valid sequence counts as one U+FFFD.
  EXPECT_EQ(tencent::hash33("\xE4\xB8"), ((5381u * 33u + 0xFFFDu) * 33u + 0xFFFDu) & 0x7fffffffu);
  EXPECT_EQ(tencent::hash33("\xC0\xAF" "a"), (((5381u * 33u + 0xFFFDu) * 33u + 0xFFFDu) * 33u + 'a') & 0x7fffffffu);
}

TEST(QqSign, GuidIsDrawnOncePerProcess) {
  const std::string a = tencent::get_guid(), b = tencent::get_guid();
  for (const auto& g : {a, b, tencent::tencent_guid()}) {
    EXPECT_EQ(g.size(), 32u);
    EXPECT_EQ(g.find_first_not_of("ABCDEF1234567890"), std::string::npos);
  }
  EXPECT_NE(a, b);
  EXPECT_EQ(&tencent::tencent_guid(), &tencent::tencent_guid());
}

TencentLoginToken token() {
  TencentLoginToken t;
  t.musicid = 12345;
  t.musickey = "Q_H_L_5abcdef";
  t.login_type = 2;
  return t;
}

class SignedWire : public ::testing::Test {
 protected:
  QqFake fake;
  std::shared_ptr<MusicClient> client = testing::make_client(fake.settings());
  const detail::Core& core() { return client->core(); }
  json request_body() {
    return json{{"result", {{"module", "music.musicToplist.Toplist"}, {"method", "GetAll"}, {"param", json::object()}}}};
  }
  void SetUp() override { fake.reply("music.musicToplist.Toplist", "GetAll", json{{"code", 0}}); }
};

TEST_F(SignedWire, AnonymousRequestHasTheFourCommMembersAndAnEmptyCookie) {
  auto r = tencent::signed_request<Code>(core(), request_body(), nullptr);
  ASSERT_TRUE(r) << r.error().detail();
  EXPECT_TRUE(fake.errors().empty()) << fake.errors()[0];
  auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].comm, (json{{"chid", "0"}, {"ct", 19}, {"cv", 2201}, {"guid", tencent::tencent_guid()}}));
  const auto& req = calls[0].request;
  EXPECT_EQ(req.method, "POST");
  ASSERT_TRUE(req.headers.find("cookie"));
  EXPECT_EQ(*req.headers.find("cookie"), "");
  EXPECT_EQ(req.headers.find("user-agent"), "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)");
  EXPECT_EQ(req.headers.find("user-agent")->size(), 70u);
  EXPECT_EQ(req.headers.find("content-type"), "application/json");
  EXPECT_FALSE(req.headers.find("referer"));
  EXPECT_FALSE(req.headers.find("origin"));
  // Signed with the fake's test constants, not the defaults.
  EXPECT_EQ(req.params.at("sign"), test::qq_expected_sign(req.body, QqFake::test_sign_head(), QqFake::test_sign_tail(),
                                                          QqFake::test_sign_mask()));
}

TEST_F(SignedWire, TokenAddsUinAndGtkAndTheCookie) {
  const auto t = token();
  ASSERT_TRUE(tencent::signed_request<Code>(core(), request_body(), &t));
  EXPECT_TRUE(fake.errors().empty());
  const auto call = fake.calls().at(0);
  EXPECT_EQ(call.comm["uin"], "12345");
  EXPECT_EQ(call.comm["g_tk"], 1358150129u);
  EXPECT_EQ(call.request.headers.find("cookie"), "uin=12345; qqmusic_key=Q_H_L_5abcdef; qm_keyst=Q_H_L_5abcdef; tmeLoginType=2");
  // A second request sends the same GUID.
  ASSERT_TRUE(tencent::signed_request<Code>(core(), request_body(), nullptr));
  EXPECT_EQ(fake.calls().at(1).comm["guid"], call.comm["guid"]);
}

TEST_F(SignedWire, OperationCommMembersAreMergedOverTheBase) {
  json body = request_body();
  body["comm"] = {{"tmeLoginType", 6}, {"ct", 11}};
  ASSERT_TRUE(tencent::signed_request<Code>(core(), body, nullptr));
  const auto comm = fake.calls().at(0).comm;
  EXPECT_EQ(comm["tmeLoginType"], 6);
  EXPECT_EQ(comm["ct"], 11);
  EXPECT_EQ(comm["cv"], 2201);

  body["comm"] = "not an object";
  ASSERT_TRUE(tencent::signed_request<Code>(core(), body, nullptr));
  EXPECT_EQ(fake.calls().at(1).comm.size(), 4u);
}

TEST_F(SignedWire, FakeRefusesAWrongSignature) {
  // Built by hand: a body signed with the service defaults instead of the fake's constants.
  http::Client plain(http::ClientOptions{});
  http::Request r;
  r.method = "POST";
  r.body = R"({"comm":{"chid":"0","ct":19,"cv":2201,"guid":"ABCDEF1234567890ABCDEF1234567890"},"result":{"method":"GetAll","module":"music.musicToplist.Toplist","param":{}}})";
  r.url = fake.base_url() + "/cgi-bin/musics.fcg?sign=zzc708a573hlx5etqffpbitbmvzsrzspn1ya574434ea";
  auto res = plain.send(r);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  ASSERT_EQ(fake.errors().size(), 1u);
  EXPECT_NE(fake.errors()[0].find("sign mismatch"), std::string::npos);
}

TEST_F(SignedWire, UndecodableReplyIsARequestError) {
  fake.reply_raw(test::FakeResponse::text(502, "<html>bad gateway</html>", "text/html"));
  auto r = tencent::signed_request<Code>(core(), request_body(), nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to connect to server");
  // The cause names the path only, never the signature in the query.
  EXPECT_EQ(r.error().detail().find("sign="), std::string::npos);

  fake.reply_raw(test::FakeResponse::json(R"({"code":7})", 500));
  auto ok = tencent::signed_request<Code>(core(), request_body(), nullptr);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->code, 7u);
}

TEST_F(SignedWire, MusicKeyWithLineBreakIsRefusedBeforeSending) {
  auto t = token();
  t.musickey = "k\nX: y";
  auto r = tencent::signed_request<Code>(core(), request_body(), &t);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), MusicClientError::Kind::Request);
  EXPECT_EQ(fake.request_count(), 0u);
}

}  // namespace
}  // namespace qb::music
