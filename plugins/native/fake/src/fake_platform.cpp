/*
 * Holds the fakes' behaviour that takes more than a line, above all how queued work is ordered.
 * The main queue picks the earliest due task each time and moves the clock to it, while background
 * work runs first in, first out. Both take a task out of their list before running it, so a task
 * can safely post more. settle() alternates between the two.
 */
#include "quillbeat/plugin/fake_platform.hpp"

#include <algorithm>

namespace qb::plugin::fake {

// A negative delay counts as zero, so no task is due before the moment it was posted.
void FakeMainQueue::post_after(double seconds, Task task) {
  tasks_.push_back({now_ + std::max(seconds, 0.0), seq_++, std::move(task)});
}

bool FakeMainQueue::run_one(double until) {
  auto it = std::min_element(tasks_.begin(), tasks_.end(), [](const Entry& a, const Entry& b) {
    return a.due != b.due ? a.due < b.due : a.seq < b.seq;
  });
  if (it == tasks_.end() || it->due > until) return false;
  // Moved out and erased first: the task may post, and growing the vector would invalidate `it`.
  Entry e = std::move(*it);
  tasks_.erase(it);
  // An overdue task runs at the current time; the clock is not turned back to its due time.
  if (e.due > now_) now_ = e.due;
  e.task();
  return true;
}

void FakeMainQueue::run_ready() {
  // A task that keeps posting itself with no delay would keep this loop going for ever.
  while (run_one(now_)) {
  }
}

void FakeMainQueue::advance(double seconds) {
  // Fixed before any task runs. From 100, advance(5) with a task that reposts itself every 2
  // seconds runs it at 102 and 104, leaves 106 queued and ends at 105.
  const double until = now_ + seconds;
  while (run_one(until)) {
  }
  now_ = until;
}

BackgroundTaskId FakeAppState::begin_background_task(const std::string& name, Task expiry) {
  const BackgroundTaskId id = next_id++;
  tasks[id] = {name, std::move(expiry), false};
  return id;
}

void FakeAppState::end_background_task(BackgroundTaskId id) {
  ended.push_back(id);
  if (auto it = tasks.find(id); it != tasks.end()) it->second.ended = true;
}

void FakeAppState::run_background() {
  while (!background.empty()) {
    Task t = std::move(background.front());
    background.erase(background.begin());
    t();
  }
}

std::vector<std::string> FakeAppState::held() const {
  std::vector<std::string> out;
  // The map is sorted by id and ids only grow, so names come out in the order the tasks began.
  for (const auto& [id, t] : tasks)
    if (!t.ended) out.push_back(t.name);
  return out;
}

std::expected<void, std::string> FakeAudioSession::set_playback_category() {
  if (fail_category) return std::unexpected(std::string("the category cannot be set"));
  ++category_set;
  return {};
}

std::expected<void, std::string> FakeAudioSession::activate() {
  if (fail_activate) return std::unexpected(std::string("the session cannot be activated"));
  ++activations;
  return {};
}

std::shared_ptr<MediaPlayer> FakePlayers::make_player(const std::string& address) {
  if (fail) return nullptr;
  auto p = std::make_shared<FakePlayer>();
  p->address = address;
  made.push_back(p);
  return p;
}

bool FakeSearchBar::install(Events e) {
  // A refused install keeps the earlier events and is not counted.
  if (!superview) return false;
  ++installs;
  events = std::move(e);
  return true;
}

bool FakeQqLogin::present(Events e) {
  if (!can_present) return false;
  ++presented;
  events = std::move(e);
  return true;
}

void FakeQqLogin::read_cookies(std::function<void(std::vector<Cookie>)> done) {
  ++reads;
  done(jar);
}

void FakeQqLogin::delete_cookies(const std::vector<Cookie>& cookies, Task done) {
  // Captures the cookies by value, because a held deletion runs after the caller's reference may
  // be gone.
  auto run = [this, cookies, done = std::move(done)] {
    for (const auto& c : cookies) {
      deleted.push_back(c);
      // Matches on name and domain but not value, so a cookie whose value has changed since the
      // read is removed too.
      std::erase_if(jar, [&](const Cookie& j) { return j.name == c.name && j.domain == c.domain; });
    }
    done();
  };
  // There is one slot, so a second held deletion replaces the first.
  if (hold_deletes) held_delete = std::move(run);
  else run();
}

bool FakeLibrary::pick_files(std::function<void(std::optional<std::vector<std::filesystem::path>>)> d) {
  if (!can_present) return false;
  ++pickers;
  done = std::move(d);
  return true;
}

MediaTags FakeLibrary::read_tags(const std::filesystem::path& file) {
  tag_reads.push_back(file);
  return tags;
}

std::vector<FakePage::Event> FakePage::events() const {
  std::vector<Event> out;
  for (const auto& [name, detail] : sent) out.push_back({name, detail ? json::parse(*detail) : json()});
  return out;
}

std::vector<FakePage::Event> FakePage::events(std::string_view name) const {
  auto all = events();
  std::erase_if(all, [&](const Event& e) { return e.name != name; });
  return all;
}

void FakePlatform::settle() {
  // Each side can post to the other, hence the rounds; the cap ends an endless exchange without
  // reporting it. The clock does not move, so delayed tasks stay queued.
  for (int i = 0; i < 1000; ++i) {
    main.run_ready();
    if (app.background.empty()) return;
    app.run_background();
  }
}

}  // namespace qb::plugin::fake
