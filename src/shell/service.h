#pragma once

// A named unit hosted by the shell. Every operation has a default that does nothing, so a
// service defines only what it takes part in. The shell calls the operations on the main thread,
// in the order of its service list.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/url.h"
#include "shell/handle.h"

namespace quizora::shell {

struct Window;
struct WebView;

enum class LoopEvent { Ready, Resumed, MainEventsCleared, ExitRequested, Exit };

enum class WindowEvent {
  CloseRequested,
  Destroyed,
  Focused,
  Blurred,
  Moved,
  Resized,
  ScaleFactorChanged,
  ThemeChanged
};

// What a drag of files over a web view does, as the page hears of it.
enum class DropEvent { Enter, Over, Drop, Leave };

struct PageScript {
  // The page's own script world, or the isolated one: a world of the shell's that no page
  // script reaches, where the message handler lives (`Shell::set_message_handler`).
  enum class World { Page, Isolated };
  std::string source;
  bool main_frame_only = true;
  World world = World::Page;
};

class Service {
 public:
  virtual ~Service() = default;

  virtual std::string_view name() const = 0;
  // `config` is the service's entry of the settings' plugins map, or JSON null.
  virtual Result<void> initialise(ShellHandle, const nlohmann::json& config) {
    (void)config;
    return {};
  }
  virtual std::vector<PageScript> page_scripts() const { return {}; }
  virtual void window_created(Window&) {}
  virtual void webview_created(WebView&) {}
  // The web view goes on its own (its page or a command closed it), its window stays; a later
  // web view may take its label. Not called for the web views of a destroyed window: they go
  // with its `WindowEvent::Destroyed`.
  virtual void webview_closed(WebView&) {}
  // Returning false refuses the navigation.
  virtual bool allow_navigation(WebView&, const platform::Url&) { return true; }
  virtual void page_loaded(WebView&, const platform::Url&) {}
  // A new document has replaced the one shown in the web view (the load was committed).
  virtual void page_started(WebView&) {}
  virtual void window_event(Window&, WindowEvent) {}
  virtual void loop_event(LoopEvent) {}
};

// How an event the shell raises for a label is addressed.
enum class EventAddress {
  AnyLabel,  // whatever carries the label: its window, its web view, both, or the label itself
  Window,    // the window of the label
  Webview,   // the web view of the label
};

// What the shell needs from the event system without knowing it: raising the window events and
// asking whether a page listens for one before closing.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // An event for everyone (any thread).
  virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
  // A window, or a web view, of this label was made: an event for everyone (main thread).
  virtual void emit_window_created(const std::string& label) = 0;
  virtual void emit_webview_created(const std::string& label) = 0;
  // What happened to a window, as an event addressed to it (main thread); the sink names it.
  virtual void emit_window_event(const std::string& window_label, WindowEvent event,
                                 const nlohmann::json& payload) = 0;
  // A drag of files over a web view, as an event addressed to a label (main thread); the sink
  // names it.
  virtual void emit_drop_event(EventAddress address, const std::string& label, DropEvent event,
                               const nlohmann::json& payload) = 0;
  // Whether a page listens for the window's event of this kind (main thread).
  virtual bool page_listens(const std::string& window_label, WindowEvent event) = 0;
};

}  // namespace quizora::shell
