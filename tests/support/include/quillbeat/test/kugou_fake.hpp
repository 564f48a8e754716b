#pragma once
// A stand-in for Kugou's services on one loopback port: the signed gateway (cloud lists),
// the login host (QR login), the membership, tracker and lyrics hosts. It checks what Kugou
// checks: the app-form and web-form signatures and the tracker key, recomputed here from the
// request as received with the fake's own test constants, and the headers of each form.
// A request that fails a check is answered 403 and recorded in errors().

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillbeat/common/service_settings.hpp"
#include "quillbeat/test/fake_upstream.hpp"

namespace qb::test {

struct KugouCall {
  FakeRequest request;
  std::map<std::string, std::string> params;  // the decoded query
  nlohmann::json body;                        // the parsed body (null without one)
};

class KugouFake {
 public:
  using Handler = std::function<FakeResponse(const KugouCall&)>;

  KugouFake();

  FakeUpstream& upstream() { return upstream_; }
  std::string base_url() const { return upstream_.base_url(); }

  // Points every Kugou role at this fake and sets the test constants.
  void configure(ServiceSettings& settings) const;

  // Answers a path (any method) once its checks pass. Unscripted paths answer 404.
  void on(std::string path, Handler handler);
  void reply(std::string path, nlohmann::json body, int status = 200);

  std::vector<KugouCall> calls(const std::string& path) const;
  std::size_t count(const std::string& path) const { return calls(path).size(); }
  void clear();
  std::vector<std::string> errors() const;

  // Paths of the forms.
  static constexpr const char* kQrKey = "/v2/qrcode";
  static constexpr const char* kQrCheck = "/v2/get_userinfo_qrcode";
  static constexpr const char* kAllLists = "/v7/get_all_list";
  static constexpr const char* kListFiles = "/v4/get_list_all_file";
  static constexpr const char* kAddSong = "/cloudlist.service/v6/add_song";
  static constexpr const char* kDeleteSongs = "/v4/delete_songs";
  static constexpr const char* kRoleInfo = "/recharge/roleinfo";
  static constexpr const char* kTracker = "/i/v2/";
  static constexpr const char* kLyricSearch = "/search";
  static constexpr const char* kLyricDownload = "/download";

  // Test constants, deliberately not the service's.
  static constexpr const char* kAppSalt = "T3stAppSa1tT3stAppSa1tT3stAppSa1";
  static constexpr const char* kWebSalt = "W3bSa1tForTestsW3bSa1tForTestsW3";
  static constexpr const char* kTrackerSalt = "trk9salt1";
  static constexpr const char* kThash = "abc1234";
  static constexpr const char* kRf = "0123456789ABCDEF0123456789ABCDEF";
  static constexpr const char* kCloudlistBase = "https://cloudlist.test.invalid";
  static constexpr const char* kCloudlistHost = "cloudlist.test.invalid";
  static constexpr const char* kH5Base = "https://h5.test.invalid";

 private:
  FakeResponse dispatch(const FakeRequest& request);
  std::string check(const KugouCall& call) const;

  FakeUpstream upstream_;
  mutable std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::vector<KugouCall> calls_;
  std::vector<std::string> errors_;
};

// The signatures and the tracker key as Kugou computes them, written from the algorithm
// independently of the server: the decoded query pairs except "signature", sorted by name,
// joined as name=value with no separator.
std::string kugou_expected_app_signature(const std::map<std::string, std::string>& params, const std::string& body,
                                         const std::string& salt);
std::string kugou_expected_web_signature(const std::map<std::string, std::string>& params, const std::string& salt);
std::string kugou_expected_tracker_key(const std::map<std::string, std::string>& params, const std::string& salt);

}  // namespace qb::test
