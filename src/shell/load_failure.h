#pragma once

// Why the page the client loads into one of its own windows did not come, as the window says
// it: the kind of failure a load error or the end of the web process is, the sentence shown for
// it, the delays between the tries that follow, and the colours of that view.
//
// Free of GTK; load_failure_gtk.cpp shows the view and runs the tries.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quizora::shell {

struct Window;
struct WebView;

enum class LoadFailure {
  Offline,      // no network: the name did not resolve, or no route to the host
  Unreachable,  // the server refused, reset or did not answer the connection
  Insecure,     // no secure connection: a certificate the client does not trust, a failed handshake
  Stopped,      // the web process keeps ending: past the reloads a minute allows
};

// The failure a load error is, by its GError domain's name and code; nothing for an error that
// is no failure to show (the load was cancelled or replaced by another, or the engine turned it
// into a download or refused it by policy).
std::optional<LoadFailure> classify_load_error(std::string_view domain, int code);

// The one sentence the window shows for `failure`; `product` names the application.
std::string failure_sentence(LoadFailure failure, std::string_view product);

// How long the window waits before it tries again after `failures` failed tries in a row (1 for
// the first): a few seconds, doubling up to a minute.
std::chrono::seconds retry_delay(unsigned failures);

struct Rgb {
  std::uint8_t r, g, b;
};
// The failure view's colours: its text, and the Retry button's text, stay readable (WCAG AA)
// on the backgrounds they are drawn on.
struct FailurePalette {
  Rgb background;      // the window's own indigo
  Rgb text;            // the sentence
  Rgb button;          // the Retry button, and its focus ring around it
  Rgb button_text;     // its label, on each of the button's backgrounds
  Rgb button_hover;    // under the pointer
  Rgb button_pressed;  // held down
};
inline constexpr FailurePalette kFailurePalette{
    {0x4F, 0x46, 0xE5}, {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
    {0x4F, 0x46, 0xE5}, {0xEE, 0xF2, 0xFF}, {0xE0, 0xE7, 0xFF},
};
// The style sheet of the failure view, the widget named `name`, in `palette`'s colours.
std::string failure_css(std::string_view name, const FailurePalette& palette);

// Main thread. Watches the loads of `view` and loads `address` into it now. When its web process
// ends, the address is loaded again, a few times a minute. For a web view of one of the
// settings' own windows (`shows_failures`), a load the client started that fails, and a web
// process that keeps ending, leave the web view for a small view of the window's own that says
// what happened and offers to retry; it tries again by itself when the network comes back, and
// otherwise after a growing delay (`retry_delay`), and gives the window back to the web view
// once a page comes; `product` names the application in what it says. Loads the page started
// itself are the page's.
void guard_loads(WebView& view, std::string address, bool shows_failures, std::string product);

// Main thread. Loads the page of each web view of `window` that shows why it could not be loaded
// again, at once; nothing for the others.
void retry_failed_loads(Window& window);

}  // namespace quizora::shell
