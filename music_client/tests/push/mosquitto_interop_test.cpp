// Our codec and WebSocket client against a real MQTT 5 broker: Debian's mosquitto, started on
// free ports on 127.0.0.1 with a WebSocket listener beside its plain one.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "music_client/login_channel.hpp"
#include "quillbeat/test/loopback.hpp"
#include "quillbeat/test/temp_dir.hpp"

extern char** environ;

using namespace qb::music::push;
namespace mqtt = qb::music::mqtt;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Searches a fixed list of system directories rather than PATH, because sbin directories are often
// not on a user's PATH. The first executable match wins, and nullopt lets SetUp skip the tests.
std::optional<std::filesystem::path> find_program(std::string_view name) {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/usr/local/sbin", "/usr/local/bin", "/sbin", "/bin"}) {
    auto p = std::filesystem::path(dir) / name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return std::nullopt;
}

// A successful connect proves that something is listening; the probe is closed at once without
// sending a byte.
bool port_open(std::uint16_t port) {
  const int fd = qb::test::connect_loopback(port);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Starts a program with its output going to `log`; answers its process id.
pid_t spawn(const std::vector<std::string>& args, const std::filesystem::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child runs these actions in the order they are added: descriptor 1 is opened on the log
  // first and then copied to 2, so stdout and stderr end up in the same file.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  // argv borrows the strings of args, which outlive the call. The first one has to be a full path,
  // because posix_spawn does not search PATH.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn reports failure through its return value and leaves the pid unspecified, so it is
  // set back to -1 for the callers' "pid > 0" checks.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Blocks until the child ends and reaps it. A child killed by a signal gives -1, just like a
// failed waitpid, so 0 means a normal, successful exit.
int wait_exit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Mosquitto {
 public:
  Mosquitto(const std::filesystem::path& program, const qb::test::TempDir& dir)
      : mqtt_port_(qb::test::unused_loopback_port()),
        ws_port_(qb::test::unused_loopback_port()),
        log_(dir / "mosquitto.log") {
    // With per_listener_settings off, allow_anonymous covers both listeners, so neither the
    // WebSocket client nor mosquitto_pub needs a login.
    dir.write("mosquitto.conf", "per_listener_settings false\n"
                                "allow_anonymous true\n"
                                "persistence false\n"
                                "listener " + std::to_string(mqtt_port_) + " 127.0.0.1\n"
                                "protocol mqtt\n"
                                "listener " + std::to_string(ws_port_) + " 127.0.0.1\n"
                                "protocol websockets\n");
    pid_ = spawn({program.string(), "-c", (dir / "mosquitto.conf").string(), "-v"}, log_);
    // A started process is not yet a listening one, so the constructor polls both ports every 20
    // ms for up to 10 s. It does not report a timeout itself; ready() has to be asked afterwards.
    const auto end = Clock::now() + 10s;
    while (pid_ > 0 && Clock::now() < end && !(port_open(mqtt_port_) && port_open(ws_port_)))
      std::this_thread::sleep_for(20ms);
  }
  // SIGTERM lets the broker shut down by itself, and the wait reaps it, so it no longer uses its
  // log once the destructor returns.
  ~Mosquitto() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      wait_exit(pid_);
    }
  }
  bool ready() const { return pid_ > 0 && port_open(mqtt_port_) && port_open(ws_port_); }
  std::uint16_t mqtt_port() const { return mqtt_port_; }
  std::string ws_base() const { return "ws://127.0.0.1:" + std::to_string(ws_port_); }
  std::string log() const { return qb::test::read_file(log_); }

 private:
  std::uint16_t mqtt_port_;
  std::uint16_t ws_port_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
};

class MosquittoInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    auto broker = find_program("mosquitto");
    pub_ = find_program("mosquitto_pub");
    // A skip or a failed assertion in SetUp keeps the test body from running, so the tests can use
    // broker_ and pub_ without checking them.
    if (!broker || !pub_)
      GTEST_SKIP() << "mosquitto and mosquitto_pub are not installed (Debian packages mosquitto, mosquitto-clients)";
    broker_ = std::make_unique<Mosquitto>(*broker, dir_);
    ASSERT_TRUE(broker_->ready()) << "mosquitto did not start:\n" << broker_->log();
  }

  ChannelConfig config() const {
    ChannelConfig c;
    c.broker = broker_->ws_base();
    c.web_origin = "https://y.qq.example";
    return c;
  }

  // Members are destroyed in reverse order, so the broker is stopped before the directory holding
  // its configuration and log goes away.
  qb::test::TempDir dir_;
  std::optional<std::filesystem::path> pub_;
  std::unique_ptr<Mosquitto> broker_;
};

// The next packet of type T, skipping others, within a few seconds.
template <class T>
std::optional<T> next_of(PushConnection& conn) {
  // One deadline covers the whole search, so a stream of other packets cannot stretch the wait. A
  // read error is recorded here, but running out of time just gives nullopt, which the caller must
  // assert on.
  const auto end = Clock::now() + 5s;
  while (Clock::now() < end) {
    auto p = conn.read_packet(5s, true, end);
    if (!p) {
      ADD_FAILURE() << p.error().detail;
      return std::nullopt;
    }
    // A read can succeed without yielding a packet; that is no failure, and the loop tries again
    // until the deadline.
    if (!*p) continue;
    if (auto* t = std::get_if<T>(&**p)) return *t;
  }
  return std::nullopt;
}

}  // namespace

TEST_F(MosquittoInterop, ConnectsSubscribesAndReceivesAPublishedLoginEvent) {
  const std::string qr_id = "interop-QR-1";
  auto conn = PushConnection::open(config(), std::string(kHandshakePath), 5s);
  ASSERT_TRUE(conn) << conn.error().detail << "\n" << broker_->log();

  // The login CONNECT, less its authentication method: mosquitto has no "pass" method.
  auto connect = build_connect(qr_id, build_client_id());
  std::erase_if(connect.properties.items,
                [](const mqtt::Property& p) { return p.id == mqtt::PropertyId::AuthenticationMethod; });
  ASSERT_TRUE((*conn)->send_packet(connect));
  auto connack = next_of<mqtt::Connack>(**conn);
  ASSERT_TRUE(connack) << broker_->log();
  EXPECT_EQ(connack->reason_code, 0) << mqtt::connack_reason_name(connack->reason_code);

  ASSERT_TRUE((*conn)->send_packet(build_subscribe(qr_id)));
  // The SUBACK must be in before anything is published: a QoS 0 message that is not retained is
  // lost to a client that subscribes later.
  auto suback = next_of<mqtt::Suback>(**conn);
  ASSERT_TRUE(suback) << broker_->log();
  EXPECT_EQ(suback->packet_id, 1);
  EXPECT_EQ(suback->reason_codes, std::vector<std::uint8_t>{0});

  const std::string payload = R"({"cookies":{"qqmusic_uin":"+10001","qqmusic_key":"Q_H_L_interop"}})";
  // The publisher uses the plain listener while our client sits on the WebSocket one, so the event
  // has to cross the broker. MQTT 5 is needed for the "type" user property, which travels outside
  // the JSON payload.
  const pid_t pub = spawn({pub_->string(), "-V", "mqttv5", "-h", "127.0.0.1", "-p", std::to_string(broker_->mqtt_port()),
                           "-q", "0", "-t", std::string(kTopicPrefix) + qr_id, "-D", "publish", "user-property", "type",
                           "cookies", "-m", payload},
                          dir_ / "pub.log");
  ASSERT_GT(pub, 0);
  ASSERT_EQ(wait_exit(pub), 0) << qb::test::read_file(dir_ / "pub.log");

  auto publish = next_of<mqtt::Publish>(**conn);
  ASSERT_TRUE(publish) << broker_->log();
  EXPECT_EQ(publish->topic, std::string(kTopicPrefix) + qr_id);
  EXPECT_EQ(publish->payload, payload);
  // The uin "+10001" in the payload comes out as the number 10001.
  EXPECT_EQ(parse_publish_event(*publish), (TencentLoginEvent{TencentLoginEvent::Kind::Cookies, 10001, "Q_H_L_interop"}));

  // The broker answers our keep-alive ping and takes a clean DISCONNECT.
  ASSERT_TRUE((*conn)->send_packet(mqtt::Pingreq{}));
  EXPECT_TRUE(next_of<mqtt::Pingresp>(**conn));
  ASSERT_TRUE((*conn)->send_packet(mqtt::Disconnect{}));
  auto end = (*conn)->read_packet(3s, true);
  ASSERT_TRUE(end) << end.error().detail;
  // A successful read without a packet, together with ended(), is how a clean close differs from a
  // read error.
  EXPECT_FALSE(*end);
  EXPECT_TRUE((*conn)->ended());
}

// This time the CONNECT keeps its authentication method, so the broker's refusal must surface as a
// permanent error, not one worth retrying, and leave the channel unconnected.
TEST_F(MosquittoInterop, TheLoginChannelSeesTheBrokerRefuseItsAuthenticationMethod) {
  TencentLoginChannel channel(config(), "interop-QR-2");
  auto r = channel.wait_login_event();
  ASSERT_FALSE(r) << "got " << event_name(r->kind);
  EXPECT_EQ(r.error().detail, "mqtt connect rejected: BadAuthenticationMethod") << broker_->log();
  EXPECT_FALSE(r.error().transient());
  EXPECT_FALSE(channel.connected());
}
