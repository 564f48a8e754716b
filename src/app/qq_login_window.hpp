#pragma once
// The QQ Music login card on Linux: a modal GTK window with QQ Music's own web site in a
// WebKitGTK view, a status line and a refresh button, over the default (persistent) website
// data store whose cookies the plug-in reads. A drive script, run in its own script world and
// only on the QQ domain, walks the site to its QR login and reports progress as
// "qqLoginState" messages.

#include <functional>
#include <memory>
#include <string>

#include "quillbeat/plugin/platform.hpp"

typedef struct _GtkWindow GtkWindow;

namespace qb::mobile {

struct QqLoginWindowOptions {
  std::string profile_url;  // the site's profile page, where the login starts
  std::string player_url;   // the player page of the hidden warm-up view
  std::string qq_domain;    // the drive script runs only on this domain and its subdomains
  std::string user_agent = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
                           "Version/18.0 Safari/605.1.15";
  std::function<GtkWindow*()> parent;  // the app's window, when it has one
};

// The drive script for `qq_domain` (exposed for tests).
std::string qq_login_drive_script(const std::string& qq_domain);

class QqLoginWindow final : public plugin::QqLoginSurface {
 public:
  explicit QqLoginWindow(QqLoginWindowOptions options);
  ~QqLoginWindow() override;

  bool present(Events events) override;
  void set_status(const std::string& text) override;
  void set_prompt(const std::string& text) override;
  void read_cookies(std::function<void(std::vector<plugin::Cookie>)> done) override;
  void delete_cookies(const std::vector<plugin::Cookie>& cookies, plugin::Task done) override;
  void load_profile_page() override;
  void run_drive_step() override;
  void start_warmup() override;
  void stop_warmup() override;
  void close(plugin::Task dismissed) override;

  // For tests: what the card shows, and whether it is open.
  std::string status_text() const;
  std::string prompt_text() const;
  bool is_open() const;
  void press_refresh();
  void press_close();
  // The address the login view shows.
  std::string current_uri() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace qb::mobile
