#pragma once
// The native search bar: its layout table and the coordinator that applies the page's
// snapshots and reports focus, text and layout back as commands.

#include <functional>
#include <optional>
#include <string>

#include "quillbeat/plugin/platform.hpp"
#include "quillbeat/plugin/records.hpp"

namespace qb::plugin {

inline constexpr double kSearchBarHeight = 48;
inline constexpr double kLayoutThreshold = 0.5;  // smaller moves are not published

// The capsule's frame in its host by the layout table.
Rect search_bar_frame(double host_width, const Insets& safe, bool ipad);
// A frame differs when any of x, y, width and height moved by 0.5 or more (a null rectangle
// always differs).
bool frame_differs(const Rect& a, const Rect& b);

class NativeChromeCoordinator {
 public:
  // Sends a command word with its members to the page.
  using CommandHandler = std::function<void(const std::string& command, json members)>;
  NativeChromeCoordinator(SearchBarView& view, CommandHandler handler);

  bool install();
  void apply(const NativeChromeSnapshot& snapshot);
  void layout();

 private:
  SearchBarView& view_;
  CommandHandler handler_;
  bool installed_ = false;
  std::optional<bool> reduced_transparency_;
  Rect last_published_;
  std::optional<std::string> last_page_token_;
};

}  // namespace qb::plugin
