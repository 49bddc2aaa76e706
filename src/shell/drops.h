#pragma once

// File drops on a web view: the files dragged onto the view never reach the engine as a drop
// (so a dropped file never replaces the page); they are reported to the page as events.
//
// The tracker and the rules here are free of GTK; drops_gtk.cpp connects them to the web view's
// drag-and-drop signals.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/service.h"

namespace quizora::shell {

class Shell;

// A dropped URI as a path: a leading "file://" removed (with a "localhost" host, which names this
// machine), then percent-decoded; bytes that are not UTF-8 become U+FFFD.
std::string uri_to_path(std::string_view uri);
// The paths of a text/uri-list (one URI a line, CRLF or LF, "#" lines are comments).
std::vector<std::string> uri_list_paths(std::string_view uri_list);

// The drag in progress over one web view. Positions are web-view coordinates in physical pixels.
class DropTracker {
 public:
  enum class State { Idle, Dragging, Leaving };

  // An event to raise: its name and payload.
  struct Report {
    DropEvent event;
    nlohmann::json payload;
  };

  State state() const { return state_; }

  // The drag's URI list arrived: the drag is in progress from now on.
  Report data_received(std::vector<std::string> paths);
  // The pointer moved over the view; reported only while dragging.
  std::optional<Report> motion(double x, double y);
  // The pointer left (GTK also says so just before a drop). True when the caller should
  // schedule `leave_settled` for when the loop is idle.
  bool leave();
  // The deferred end of a leave: unless a drop came first, the drag is over.
  std::optional<Report> leave_settled();
  // A drop at (x, y). Returns the report when the drop is ours (the caller finishes the drag as
  // handled); nothing when it is left to the engine.
  std::optional<Report> drop(double x, double y);

 private:
  nlohmann::json position() const { return {{"x", x_}, {"y", y_}}; }

  State state_ = State::Idle;
  std::vector<std::string> paths_;
  double x_ = 0, y_ = 0;
};

// Whom the drop events of a web view are for. A web view that carries its window's label, in a
// window whose web views all carry it, is addressed as the label (any target of that label);
// a web view with a label of its own, inside another window, as itself; otherwise the window.
struct DropAddress {
  EventAddress kind;
  std::string label;
};
DropAddress drop_address(const std::string& window_label, const std::string& webview_label,
                         const std::vector<std::string>& window_webview_labels);

struct Window;
struct WebView;

// Connects the drop handling to the web view widget (main thread).
void install_drop_handling(Shell& shell, WebView& view);

}  // namespace quizora::shell
