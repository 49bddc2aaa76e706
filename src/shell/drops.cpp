/*
 * Turns dropped URI lists into file paths and follows a drag through a small state machine that
 * yields the events to report. data_received starts a drag and stores its paths, motion updates
 * the position, and leave merely marks the drag as leaving. A drop with paths or leave_settled
 * then ends it, so a drop right after a leave is reported as a drop, not as a leave. drop_address
 * works apart from that state and picks the addressee from labels.
 */
#include "shell/drops.h"

#include <glib.h>

#include <algorithm>

#include "platform/utf8.h"

namespace quizora::shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte; a "%" without two hex digits stays as written.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a trailing "%4" is copied as it stands. "%41" gives
    // 4 * 16 + 1 = 65, "A"; the single pass turns "%2541" into "%41" and no further.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

std::string uri_to_path(std::string_view uri) {
  constexpr std::string_view kFile = "file://";
  constexpr std::string_view kLocalhost = "localhost/";
  if (uri.starts_with(kFile)) {
    uri.remove_prefix(kFile.size());
    if (uri.starts_with(kLocalhost)) uri.remove_prefix(kLocalhost.size() - 1);
  }
  // UTF-8 is checked after decoding, because escapes can produce arbitrary bytes.
  return platform::valid_utf8(percent_decode(uri));
}

std::vector<std::string> uri_list_paths(std::string_view uri_list) {
  std::vector<std::string> paths;
  while (!uri_list.empty()) {
    std::size_t end = uri_list.find('\n');
    std::string_view line = uri_list.substr(0, end);
    uri_list = end == std::string_view::npos ? std::string_view{} : uri_list.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // In a URI list, a line starting with "#" is a comment.
    if (line.empty() || line.front() == '#') continue;
    paths.push_back(uri_to_path(line));
  }
  return paths;
}

DropTracker::Report DropTracker::data_received(std::vector<std::string> paths) {
  paths_ = std::move(paths);
  state_ = State::Dragging;
  // The position is that of the latest motion, which is recorded even before a drag has its data.
  return {DropEvent::Enter, {{"paths", paths_}, {"position", position()}}};
}

std::optional<DropTracker::Report> DropTracker::motion(double x, double y) {
  x_ = x;
  y_ = y;
  if (state_ != State::Dragging) return std::nullopt;
  return Report{DropEvent::Over, {{"position", position()}}};
}

bool DropTracker::leave() {
  if (state_ != State::Dragging) return false;  // idle, or a leave already pending
  state_ = State::Leaving;
  return true;
}

std::optional<DropTracker::Report> DropTracker::leave_settled() {
  // A drop or new data since leave() has changed the state, so the pending leave is no longer
  // reported.
  if (state_ != State::Leaving) return std::nullopt;
  state_ = State::Idle;
  paths_.clear();
  return Report{DropEvent::Leave, nullptr};
}

std::optional<DropTracker::Report> DropTracker::drop(double x, double y) {
  // GTK announces a leave just before the drop; a drop without it is taken all the same, so
  // that a dropped file can never reach the engine and replace the page.
  if (state_ == State::Idle || paths_.empty()) return std::nullopt;
  x_ = x;
  y_ = y;
  // Going idle from Leaving as well makes a later leave_settled return nothing.
  state_ = State::Idle;
  Report report{DropEvent::Drop, {{"paths", paths_}, {"position", position()}}};
  paths_.clear();
  return report;
}

DropAddress drop_address(const std::string& window_label, const std::string& webview_label,
                         const std::vector<std::string>& window_webview_labels) {
  if (webview_label != window_label) return {EventAddress::Webview, webview_label};
  // True for an empty list too. In window "main", a lone "main" view gives AnyLabel; adding a view
  // "side" gives Window.
  bool all_carry = std::ranges::all_of(window_webview_labels,
                                       [&](const std::string& l) { return l == window_label; });
  return {all_carry ? EventAddress::AnyLabel : EventAddress::Window, window_label};
}

}  // namespace quizora::shell
