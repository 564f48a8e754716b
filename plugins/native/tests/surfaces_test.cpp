// The search bar's layout and commands, the QQ Music login's cookie rules and card, and the
// local library, on the fake platform.
#include <fstream>

#include "plugin_fixture.hpp"
#include "quillbeat/common/crypto.hpp"
#include "quillbeat/plugin/local_library.hpp"
#include "quillbeat/plugin/qq_login.hpp"
#include "quillbeat/plugin/search_bar.hpp"

namespace qb::plugin {
namespace {

namespace fs = std::filesystem;

// ---- search bar ----

TEST(SearchBarLayout, TheFourCases) {
  // safe lists its insets as top, left, bottom, right. The last member of want is a flag that this
  // test does not compare.
  struct Case {
    const char* what;
    double width;
    Insets safe;
    bool ipad;
    Rect want;
  };
  // The bar is centred in each case: (390 - 220) / 2 = 85, (932 - 430) / 2 = 251, (1024 - 520) / 2
  // = 252, (600 - 520) / 2 = 40. It sits 8 below the top inset, 47 + 8 = 55 and 24 + 8 = 32,
  // except on the split iPad screen, where it is 58 below: 24 + 58 = 82.
  const Case cases[] = {
      {"iPhone portrait", 390, {47, 0, 0, 0}, false, {85, 55, 220, 48, false}},
      {"iPhone landscape", 932, {0, 59, 21, 59}, false, {251, 8, 430, 48, false}},
      {"iPad", 1024, {24, 0, 0, 0}, true, {252, 32, 520, 48, false}},
      {"iPad split screen", 600, {24, 0, 0, 0}, true, {40, 82, 520, 48, false}},
  };
  for (const auto& c : cases) {
    const Rect r = search_bar_frame(c.width, c.safe, c.ipad);
    EXPECT_EQ((std::array{r.x, r.y, r.width, r.height}), (std::array{c.want.x, c.want.y, c.want.width, c.want.height}))
        << c.what;
  }
  // The threshold is half a point on a single value. Differences of 0.49, 0.4 and 0.3 together
  // still count as the same frame, while 0.5 in x alone is a change.
  const Rect a{10, 10, 200, 48, false};
  EXPECT_FALSE(frame_differs(a, Rect{10.49, 9.6, 200.3, 48, false}));
  EXPECT_TRUE(frame_differs(a, Rect{10.5, 10, 200, 48, false}));
  EXPECT_TRUE(frame_differs(a, Rect{}));
}

// Loads the plug-in, lets its queued work run and then clears the page, so that the tests see only
// the commands they cause themselves.
struct SearchBar : PluginFixture {
  void SetUp() override {
    plugin->load();
    f.settle();
    f.page.clear();
  }
  // Expects the same answer for each snapshot, also for one that cannot be applied yet.
  void chrome(json snapshot) {
    EXPECT_EQ(call_with("sync_native_chrome", {{"snapshot", snapshot}}), (json{{"available", true}}));
  }
  // Keeps only the type of each command, in the order sent; tests that need the other members read
  // the details themselves.
  std::vector<std::string> commands() {
    std::vector<std::string> out;
    for (auto& d : details("quillbeat-native-chrome-command")) out.push_back(d.at("type"));
    return out;
  }
};

// One bar goes through the whole test, so each step depends on the token, text and frame left by
// the step before. The page is cleared between steps to separate their commands.
TEST_F(SearchBar, SnapshotsInstallApplyAndPublishOnlyChanges) {
  const json s = {{"pageToken", "p1"}, {"searchQuery", "晴天"}, {"searchVisible", true}};
  f.search_bar.superview = false;
  chrome(s);
  EXPECT_TRUE(commands().empty()) << "no superview yet: answered, not applied";
  f.search_bar.superview = true;
  // The same snapshot again: the first one must not have been remembered as applied, or nothing
  // would be installed now.
  chrome(s);
  EXPECT_EQ(commands(), (std::vector<std::string>{"search.layout", "ready", "ready", "search.layout"}));
  // x and width are those of the 390 wide iPhone in the layout test; y is 8 because there is no
  // top inset to add.
  EXPECT_EQ(details("quillbeat-native-chrome-command").at(0),
            (json{{"type", "search.layout"}, {"x", 85.0}, {"y", 8.0}, {"width", 220.0}, {"height", 48.0}}));
  EXPECT_EQ(f.search_bar.field_text, "晴天");

  f.page.clear();
  // Repeating an applied snapshot publishes nothing, which keeps the page from being flooded by
  // its own syncs.
  chrome(s);
  f.search_bar.width = 390.3;  // moves by 0.15: below the threshold
  chrome(s);
  EXPECT_TRUE(commands().empty());

  // With the new page token, ready and search.layout are sent again even though the bar is being
  // hidden. The next snapshot keeps p2 and shows the bar, and adds no command: the list checked
  // after it begins with search.change.
  chrome({{"pageToken", "p2"}, {"searchQuery", "晴天"}, {"searchVisible", false}});
  EXPECT_EQ(commands(), (std::vector<std::string>{"ready", "search.layout"}));
  EXPECT_TRUE(f.search_bar.hidden);

  f.page.clear();
  f.search_bar.editing = true;
  chrome({{"pageToken", "p2"}, {"searchQuery", "older"}, {"searchVisible", true}});
  EXPECT_EQ(f.search_bar.field_text, "晴天") << "typing is not overwritten";

  // The fake's field is set first because the events carry no text; the submitted query is taken
  // from the field.
  f.search_bar.field_text = "七里香";
  f.search_bar.events.change();
  f.search_bar.events.submit();
  f.settle();
  EXPECT_EQ(commands(), (std::vector<std::string>{"search.change", "search.submit", "search.blur"}));
  EXPECT_EQ(details("quillbeat-native-chrome-command").at(1), (json{{"type", "search.submit"}, {"query", "七里香"}}));

  // The first entry comes from the snapshots above, which styled the bar only once. A layout pass
  // restyles it when the reduced setting has changed.
  f.search_bar.reduced = true;
  f.search_bar.events.layout();
  EXPECT_EQ(f.search_bar.restyles, (std::vector<bool>{false, true}));
}

// ---- QQ Music login ----

std::vector<Cookie> jar(std::initializer_list<std::pair<const char*, const char*>> pairs, const char* domain = ".qq.com") {
  // Keeps the order of the pairs and allows repeated names, since both affect the cookie text.
  std::vector<Cookie> out;
  for (auto [n, v] : pairs) out.push_back({n, v, domain});
  return out;
}

// A text means that the login is complete, nullopt that it is not; warmup tells whether the music
// page still has to be visited to get a key.
TEST(QqCookies, SelectionAndOrder) {
  struct Case {
    const char* what;
    std::vector<Cookie> cookies;
    std::optional<std::string> text;
    bool warmup;
  };
  // Of the three added cookies only skey counts, as y.qq.com is a subdomain. example.com is
  // foreign, and notqq.com merely ends in the same letters without a dot before them.
  auto mixed = jar({{"zz_other", "1"}, {"qm_keyst", "K"}, {"RK", "r"}, {"uin", "o123"}, {"aaa", "2"}});
  mixed.push_back({"uin", "evil", "example.com"});
  mixed.push_back({"skey", "s", "y.qq.com"});
  mixed.push_back({"ptcz", "p", "notqq.com"});
  // In the mixed case skey comes before RK although it was stored later, while zz_other stays
  // ahead of aaa because unlisted names are not sorted. An empty value still decides: with uin
  // empty, qqmusic_uin is not tried, and with qm_keyst empty, qqmusic_key is not tried, nor is a
  // warm-up asked for.
  const Case cases[] = {
      {"uin and qm_keyst", jar({{"qm_keyst", "K"}, {"uin", "o123"}}), "uin=o123; qm_keyst=K", false},
      {"listed order, unlisted last in store order", mixed,
       "uin=o123; qm_keyst=K; skey=s; RK=r; zz_other=1; aaa=2", false},
      {"wechat takes wxuin", jar({{"login_type", "2"}, {"uin", "u"}, {"wxuin", "w"}, {"qqmusic_key", "k"}}),
       "uin=u; wxuin=w; login_type=2; qqmusic_key=k", false},
      {"empty first user name decides", jar({{"uin", ""}, {"qqmusic_uin", "q"}, {"qm_keyst", "K"}}), std::nullopt, false},
      {"no music key: warm-up", jar({{"uin", "u"}, {"p_skey", "p"}}), std::nullopt, true},
      {"empty first key name decides", jar({{"uin", "u"}, {"qm_keyst", ""}, {"qqmusic_key", "k"}}), std::nullopt, false},
      {"other domains are not read", jar({{"uin", "u"}, {"qm_keyst", "K"}}, "qq.com.evil.net"), std::nullopt, false},
      {"later cookie of a name wins", jar({{"uin", "a"}, {"qm_keyst", "K"}, {"uin", "b"}}), "uin=a; uin=b; qm_keyst=K", false},
  };
  for (const auto& c : cases) {
    QqCookieVerdict v = judge_qq_cookies(c.cookies, "qq.com");
    EXPECT_EQ(v.cookie_text, c.text) << c.what;
    EXPECT_EQ(v.wants_warmup, c.warmup) << c.what;
  }
  // The text keeps both uin cookies, but the user is the later one, b.
  EXPECT_EQ(judge_qq_cookies(jar({{"uin", "a"}, {"qm_keyst", "K"}, {"uin", "b"}}), "qq.com").user, "b");
  // A host matches when it is the domain itself or ends in a dot and the domain.
  EXPECT_TRUE(is_qq_host("y.qq.com", "qq.com"));
  EXPECT_TRUE(is_qq_host("qq.com", "qq.com"));
  EXPECT_FALSE(is_qq_host("evilqq.com", "qq.com"));
  // The scheme is compared without regard to case.
  EXPECT_TRUE(may_open_in_login_view("HTTPS://ssl.ptlogin2.qq.com/x"));
  EXPECT_FALSE(may_open_in_login_view("javascript:alert(1)"));
}

struct QqLogin : PluginFixture {
  void SetUp() override { plugin->load(); }
};

// Follows one login from the clearing of old cookies through the warm-up to the answer. Time moves
// only through advance, so the number of checks is under the test's control.
TEST_F(QqLogin, LoginRunsToTheCookieText) {
  f.qq_login.jar = jar({{"uin", "stale"}});
  f.qq_login.jar.push_back({"other", "1", "example.com"});
  auto reply = start("open_qq_login", json{{"payload", {{"baseUrl", "http://127.0.0.1:47865"}}}});
  f.settle();
  EXPECT_EQ(f.qq_login.presented, 1);
  EXPECT_EQ(f.qq_login.deleted.size(), 1u) << "only the QQ cookies are deleted";
  EXPECT_EQ(f.qq_login.profile_loads, 1);

  // A user and p_skey without a music key is the state that asks for a warm-up.
  f.qq_login.jar.push_back({"uin", "o1", ".qq.com"});
  f.qq_login.jar.push_back({"p_skey", "ps", ".qq.com"});
  f.main.advance(1);
  f.main.advance(1);
  EXPECT_EQ(f.qq_login.warmups, 1) << "one warm-up 0.9 s after a login without a music key";
  // The cookies still lack a key, yet further checks must not start the warm-up again.
  f.main.advance(3);
  EXPECT_EQ(f.qq_login.warmups, 1);
  EXPECT_FALSE(reply->settled);

  // Finished pages count only on QQ hosts; the first host merely ends in the same letters.
  f.qq_login.events.navigation_finished("evilqq.com");
  EXPECT_EQ(f.qq_login.drive_steps, 0);
  f.qq_login.events.navigation_finished("i.y.qq.com");
  EXPECT_EQ(f.qq_login.drive_steps, 1);

  // The read count is taken before the script event, and the clock is not advanced, so the
  // additional read can only come from the event itself.
  f.qq_login.jar.push_back({"qm_keyst", "KEY", ".qq.com"});
  const int reads = f.qq_login.reads;
  f.qq_login.events.script_state("authorizing");
  EXPECT_EQ(f.qq_login.statuses.back(), "已扫码，请在 QQ 中确认");
  EXPECT_EQ(f.qq_login.reads, reads + 1);
  f.settle();
  ASSERT_TRUE(reply->settled);
  // p_skey was stored before the key but follows it here, as the text uses the listed order. The
  // example.com cookie is left out.
  EXPECT_EQ(reply->value, (json{{"ok", true}, {"cookie", "uin=o1; qm_keyst=KEY; p_skey=ps"}, {"cancelled", nullptr},
                                {"message", nullptr}}));
  EXPECT_EQ(f.qq_login.closes, 1);
}

// The old cookies already form a complete login, so a check made too early would answer at once.
TEST_F(QqLogin, TheOldLoginIsNotAnsweredWhileItsCookiesAreBeingDeleted) {
  f.qq_login.jar = jar({{"uin", "old"}, {"qm_keyst", "OLD"}, {"p_skey", "ps"}});
  // The fake now keeps the deletion's completion in held_delete until the test calls it.
  f.qq_login.hold_deletes = true;
  auto reply = start("open_qq_login", json{{"payload", {{"baseUrl", "http://127.0.0.1:47865"}}}});
  f.settle();
  // Tries both triggers of a check, the clock and a script event, while the deletion is pending.
  f.main.advance(1);
  f.main.advance(1);
  f.qq_login.events.script_state("authorizing");
  f.settle();
  EXPECT_FALSE(reply->settled) << "a check before the deletion finished would answer the old login";
  EXPECT_EQ(f.qq_login.profile_loads, 0);

  ASSERT_TRUE(f.qq_login.held_delete);
  // The login page is loaded from the completion, hence no load before this call and one right
  // after it.
  f.qq_login.held_delete();
  EXPECT_EQ(f.qq_login.profile_loads, 1);
  f.qq_login.jar.push_back({"uin", "o1", ".qq.com"});
  f.qq_login.jar.push_back({"qm_keyst", "NEW", ".qq.com"});
  f.main.advance(1);
  f.settle();
  ASSERT_TRUE(reply->settled);
  // The old p_skey is absent, which shows that the answer comes from the new cookies alone.
  EXPECT_EQ(reply->value.at("cookie"), "uin=o1; qm_keyst=NEW");
}

TEST_F(QqLogin, CancelRefreshAndUnavailable) {
  auto reply = start("open_qq_login", json{{"payload", {{"baseUrl", ""}}}});
  f.settle();
  // The second load; the first came from opening the login.
  f.qq_login.events.refresh_pressed();
  EXPECT_EQ(f.qq_login.profile_loads, 2);
  // Leaving the foreground during a login takes a background hold, which must be released when the
  // login ends, as checked below.
  f.qq_login.events.will_resign_active();
  EXPECT_EQ(f.app.held(), std::vector<std::string>{"QuillbeatQQLogin"});
  // Closing twice must answer once: the fixture's reply callback fails the test on a second
  // answer.
  f.qq_login.events.close_pressed();
  f.qq_login.events.close_pressed();
  f.settle();
  EXPECT_EQ(reply->value,
            (json{{"ok", false}, {"cookie", nullptr}, {"cancelled", true}, {"message", "已取消 QQ 音乐登录"}}));
  EXPECT_TRUE(f.app.held().empty());

  // A window that cannot open is a failure with a message, and cancelled stays null so that the
  // page can tell it from the user's own cancel. A page that is gone gives the same message.
  f.qq_login.can_present = false;
  EXPECT_EQ(call_with("open_qq_login", {{"baseUrl", ""}}),
            (json{{"ok", false}, {"cookie", nullptr}, {"cancelled", nullptr}, {"message", "无法打开 QQ 音乐登录窗口"}}));
  f.qq_login.can_present = true;
  f.page.alive = false;
  EXPECT_EQ(call_with("open_qq_login", {{"baseUrl", ""}}).at("message"), "无法打开 QQ 音乐登录窗口");
}

// ---- local library ----

struct Library : PluginFixture {
  // Members of the base are built first, so home can be used here. library repeats the path the
  // base gives to the fake platform; the two must stay equal.
  fs::path picked_dir = home.path() / "picked";
  fs::path library = home.path() / "Quillbeat" / "LocalLibrary";
  void SetUp() override { fs::create_directories(picked_dir); }
  // Writes a file and returns its path, as the picker would hand it over.
  fs::path picked(const char* name, const std::string& content) {
    test::write_file(picked_dir / name, content);
    return picked_dir / name;
  }
};

// The fake picker stays open until the test calls done, which is what allows a second pick in
// between.
TEST_F(Library, ImportAndReadBack) {
  f.library.tags.title = "  Song Title \n";
  f.library.tags.artist = "   ";
  f.library.tags.cover_jpeg = std::string("\xff\xd8jpeg", 6);
  f.library.tags.duration = 183.5;
  auto reply = start("pick_local_library_files");
  f.settle();
  ASSERT_TRUE(f.library.done);
  EXPECT_TRUE(call("pick_local_library_files").empty()) << "a second pick while one is open gets an empty list";
  // Four files are picked and three come back: notes.txt is dropped without an error.
  f.library.done(std::vector<fs::path>{picked("Song.MP3", "ID3 audio"), picked("notes.txt", "x"),
                                       picked("list.json", R"({"tracks":[]})"), picked("mix.lxmc", "\xff\xfe")});
  f.settle();
  ASSERT_TRUE(reply->settled);
  const json& files = reply->value;
  ASSERT_EQ(files.size(), 3u);
  const json& song = files[0];
  EXPECT_EQ(song.at("name"), "Song.MP3");
  EXPECT_EQ(song.at("kind"), "audio");
  // "ID3 audio" has 9 bytes.
  EXPECT_EQ(song.at("size"), 9);
  EXPECT_EQ(song.at("title"), "Song Title");
  // Tags are trimmed. A tag of blanks becomes an empty text, while the album, which was not set,
  // stays null.
  EXPECT_EQ(song.at("artist"), "");
  EXPECT_EQ(song.at("album"), nullptr);
  EXPECT_EQ(song.at("cover"), "data:image/jpeg;base64," + crypto::base64_encode(std::string("\xff\xd8jpeg", 6)));
  EXPECT_EQ(song.at("duration"), 183.5);
  const std::string url = song.at("url");
  ASSERT_TRUE(url.starts_with("quillbeat-local://media/"));
  const std::string stored = url.substr(24);
  EXPECT_TRUE(is_stored_name(stored)) << stored;
  // The file is stored under its id, with the extension MP3 in lower case; the original name
  // survives only in name.
  EXPECT_EQ(stored, song.at("id").get<std::string>() + ".mp3");
  EXPECT_EQ(files[1].at("content"), R"({"tracks":[]})");
  EXPECT_EQ(files[1].at("kind"), "playlist");
  // A playlist that is not valid UTF-8 stays in the list, only without content.
  EXPECT_EQ(files[2].at("content"), nullptr) << "not UTF-8";
  // Tags are read for the audio file alone, not for the two playlists.
  EXPECT_EQ(f.library.tag_reads.size(), 1u);

  json audio = call_with("read_local_library_audio", {{"url", url}});
  EXPECT_EQ(audio, (json{{"base64", crypto::base64_encode("ID3 audio")}, {"mimeType", "audio/mpeg"}}));
  // Here only the last part of the URL matters; the file scheme and the directory are ignored.
  EXPECT_EQ(plugin->local_library_file("file:///anywhere/" + stored), library / stored);

  auto cancelled = start("pick_local_library_files");
  f.settle();
  // nullopt stands for a cancelled picker. The page gets an empty list, as it does when no picker
  // can be shown, not a rejection.
  f.library.done(std::nullopt);
  f.settle();
  EXPECT_EQ(cancelled->value, json::array());
  f.library.can_present = false;
  EXPECT_EQ(call("pick_local_library_files"), json::array());
}

TEST_F(Library, ReadRefusesNamesOutsideTheStoredFormAndFilesPastTheCap) {
  fs::create_directories(library);
  // A name in the stored form: a lower-case UUID, to which the cases add an extension.
  const std::string good = "0f8fad5b-d9cb-469f-a165-70867728950e";
  test::write_file(library / (good + ".flac"), "fLaC");
  test::write_file(library / "plain.mp3", "x");
  // The page receives these texts as the rejection, so they are compared in full.
  const std::string invalid = "Error Domain=Quillbeat Code=4101 \"Invalid local media URL\" "
                              "UserInfo={NSLocalizedDescription=Invalid local media URL}";
  const std::string unavailable = "Error Domain=Quillbeat Code=4102 \"Local media unavailable or too large\" "
                                  "UserInfo={NSLocalizedDescription=Local media unavailable or too large}";
  struct Case {
    std::string url;
    json want;
  };
  // The form of the last path part is checked before the disk: plain.mp3 exists and is still
  // invalid, while the well-formed name ending in .mp3 has no file and is unavailable. The scheme
  // may be in capitals and the host may differ, but the extension has to be in lower case.
  const Case cases[] = {
      {"quillbeat-local://media/" + good + ".flac", {{"base64", "ZkxhQw=="}, {"mimeType", "audio/flac"}}},
      {"QUILLBEAT-LOCAL://other/dir/" + good + ".flac", {{"base64", "ZkxhQw=="}, {"mimeType", "audio/flac"}}},
      {"quillbeat-local://media/..", invalid},
      {"quillbeat-local://media/plain.mp3", invalid},
      {"quillbeat-local://media/" + good + ".FLAC", invalid},
      {"quillbeat-local://media/..%2F" + good + ".flac", invalid},
      {"https://example.com/" + good + ".flac", invalid},
      {"quillbeat-local://media/" + good + ".mp3", unavailable},
  };
  for (const auto& c : cases) EXPECT_EQ(call_with("read_local_library_audio", {{"url", c.url}}), c.want) << c.url;

  // The cap: a file of exactly the cap is read, one byte more is refused.
  const fs::path file = library / (good + ".wav");
  // The cap is a parameter of read_library_audio, so 64 bytes are enough to test both sides of it.
  test::write_file(file, std::string(64, 'a'));
  EXPECT_EQ(read_library_audio("quillbeat-local://media/" + good + ".wav", library, 64)->mimeType, "audio/wav");
  EXPECT_EQ(read_library_audio("quillbeat-local://media/" + good + ".wav", library, 63).error(),
            LibraryReadError::Unavailable);
  // Now the real cap, through the command. resize_file extends the file without the test having to
  // build content of that size.
  fs::resize_file(file, kMaxLocalAudioBytes + 1);
  EXPECT_EQ(call_with("read_local_library_audio", {{"url", "quillbeat-local://media/" + good + ".wav"}}), unavailable);
}

TEST(LibraryRules, MimeTypesAndCoverCrop) {
  // An empty extension falls back to audio/mpeg.
  for (auto [ext, mime] : std::initializer_list<std::pair<const char*, const char*>>{
           {"m4a", "audio/mp4"}, {"aac", "audio/aac"}, {"ogg", "audio/ogg"}, {"wav", "audio/wav"},
           {"flac", "audio/flac"}, {"mp3", "audio/mpeg"}, {"", "audio/mpeg"}})
    EXPECT_EQ(library_mime_type(ext), mime) << ext;
  // The cover fills a 160 by 160 square and is cropped in the middle: the scale is 160 / 300, the
  // width becomes 600 * 160 / 300 = 320, and x is (160 - 320) / 2 = -80.
  const CoverDraw d = cover_draw_rect(600, 300);
  EXPECT_EQ((std::array{d.x, d.y, d.width, d.height}), (std::array{-80.0, 0.0, 320.0, 160.0}));
  // New names must pass the same check that reading applies, or imported files could not be read
  // back.
  EXPECT_TRUE(is_stored_name(new_stored_name("MP3")));
  EXPECT_TRUE(new_stored_name("MP3").ends_with(".mp3"));
}

}  // namespace
}  // namespace qb::plugin
