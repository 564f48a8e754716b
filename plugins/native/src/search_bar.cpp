/*
 * Places a native search bar over a web page and reports its events and frame through a command
 * handler. Both apply and the view's layout event end in layout, which positions the bar and
 * publishes its frame only after a noticeable change. The view's events capture the coordinator
 * directly, so it must outlive them.
 */
#include "quillbeat/plugin/search_bar.hpp"

#include <algorithm>
#include <cmath>

namespace qb::plugin {

// A 390-wide phone without insets reserves 360, so the 220 minimum applies and x is 85. An iPad
// 600 wide reserves 24, is capped at 520 and gets x 40.
Rect search_bar_frame(double host_width, const Insets& safe, bool ipad) {
  double top = safe.top + 8;
  double reserve = std::max(host_width < 900 ? 360.0 : 260.0, safe.left + safe.right + 180);
  double max_width = ipad ? 520 : 430;
  if (ipad && host_width < 700) {
    top = safe.top + 58;
    reserve = 2 * std::max(std::max(safe.left, safe.right) + 8, 12.0);
  }
  const double width = std::min(max_width, std::max(host_width - reserve, 220.0));
  return Rect{(host_width - width) / 2, top, width, kSearchBarHeight, false};
}

bool frame_differs(const Rect& a, const Rect& b) {
  if (a.null || b.null) return true;
  return std::abs(a.x - b.x) >= kLayoutThreshold || std::abs(a.y - b.y) >= kLayoutThreshold ||
         std::abs(a.width - b.width) >= kLayoutThreshold || std::abs(a.height - b.height) >= kLayoutThreshold;
}

NativeChromeCoordinator::NativeChromeCoordinator(SearchBarView& view, CommandHandler handler)
    : view_(view), handler_(std::move(handler)) {}

// Repeated calls do nothing once installed; after a refusal by the view, the next apply tries
// again.
bool NativeChromeCoordinator::install() {
  if (installed_) return true;
  SearchBarView::Events events;
  events.focus = [this] { handler_("search.focus", json::object()); };
  events.blur = [this] { handler_("search.blur", json::object()); };
  events.change = [this] { handler_("search.change", json{{"query", view_.text()}}); };
  events.submit = [this] {
    handler_("search.submit", json{{"query", view_.text()}});
    view_.end_editing();
  };
  events.layout = [this] { layout(); };
  if (!view_.install(std::move(events))) return false;
  installed_ = true;
  layout();
  handler_("ready", json::object());
  return true;
}

void NativeChromeCoordinator::apply(const NativeChromeSnapshot& snapshot) {
  if (!install()) return;
  // A new page has not seen the earlier messages, so it gets a fresh "ready" and the remembered
  // frame is reset.
  if (snapshot.pageToken != last_page_token_) {
    last_page_token_ = snapshot.pageToken;
    last_published_ = Rect{};
    handler_("ready", json::object());
  }
  // Text being edited is left alone, so a snapshot cannot overwrite the user's typing.
  if (!view_.is_editing() && view_.text() != snapshot.searchQuery) view_.set_text(snapshot.searchQuery);
  view_.set_hidden(!snapshot.searchVisible);
  layout();
}

void NativeChromeCoordinator::layout() {
  if (!view_.host_alive()) return;
  const bool reduced = view_.reduce_transparency();
  if (reduced_transparency_ != reduced) {
    reduced_transparency_ = reduced;
    view_.restyle(reduced);
  }
  view_.set_frame(search_bar_frame(view_.host_width(), view_.safe_area(), view_.is_ipad()));
  // The bar is already placed in its host here; without a web view there is just no frame to
  // publish.
  if (!view_.web_view_alive()) return;
  const Rect frame = view_.frame_in_web_view();
  if (!frame_differs(frame, last_published_)) return;
  last_published_ = frame;
  handler_("search.layout", json{{"x", frame.x}, {"y", frame.y}, {"width", frame.width}, {"height", frame.height}});
}

}  // namespace qb::plugin
