// The "webview" group: the web views inside the windows, found by label. Every operation runs
// on the main thread; the command waits for it on a worker.

#include <algorithm>
#include <cmath>

#include "bridge/args.h"
#include "bridge/commands/commands.h"
#include "bridge/commands/window_ops.h"
#include "bridge/commands/window_record.h"
#include "shell/shell.h"

namespace quizora::bridge::commands {
namespace {

using nlohmann::json;

using WebViewOp = std::function<Result<json>(shell::Shell&, shell::WebView&)>;

int scale_of(shell::WebView& v) { return gtk_widget_get_scale_factor(GTK_WIDGET(v.view)); }

// A web view that keeps the size it was given instead of filling its window's box, or fills it
// again.
void set_auto_resize(shell::WebView& v, bool fill) {
  GtkWidget* widget = GTK_WIDGET(v.view);
  // Both the alignment and the box packing have to change: START keeps the widget at its requested
  // size inside its slot, and the packing decides whether the slot itself takes the spare room.
  gtk_widget_set_halign(widget, fill ? GTK_ALIGN_FILL : GTK_ALIGN_START);
  gtk_widget_set_valign(widget, fill ? GTK_ALIGN_FILL : GTK_ALIGN_START);
  if (GtkWidget* box = gtk_widget_get_parent(widget); box && GTK_IS_BOX(box)) {
    gtk_box_set_child_packing(GTK_BOX(box), widget, fill, fill, 0, GTK_PACK_START);
  }
  // -1 clears a size set earlier by `set_webview_size`, which would otherwise stay as the widget's
  // minimum.
  if (fill) gtk_widget_set_size_request(widget, -1, -1);
}

// Moves the widget between the GTK boxes and its owning entry between the windows' lists. Every
// check comes before the first change, so a failure leaves the view where it was.
Result<json> reparent(shell::Shell& shell, shell::WebView& v, const std::string& target) {
  shell::Window* to = shell.window(target);
  if (!to || to->destroyed || !to->box) return fail("window not found");
  shell::Window* from = v.window;
  // Besides saving work, this guarantees two different lists below: appending to the list that
  // `it` points into could invalidate the iterator.
  if (from == to) return nullptr;
  auto it = std::find_if(from->webviews.begin(), from->webviews.end(),
                         [&](const auto& owned) { return owned.get() == &v; });
  if (it == from->webviews.end()) return fail("webview not found");
  GtkWidget* widget = GTK_WIDGET(v.view);
  auto keep = platform::GRef<GtkWidget>::retain(widget);  // while no box holds it
  gtk_container_remove(GTK_CONTAINER(from->box), widget);
  gtk_box_pack_start(GTK_BOX(to->box), widget, TRUE, TRUE, 0);
  // Only the owning pointer moves, so the view keeps its address and `v` stays valid. The entry
  // left behind is empty and has to be erased.
  to->webviews.push_back(std::move(*it));
  from->webviews.erase(it);
  v.window = to;
  return nullptr;
}

class WebViewService : public Group {
 public:
  explicit WebViewService(CommandGroup& windows) : Group("webview"), windows_(windows) {}

  Result<void> initialise(shell::ShellHandle handle, const json&) override {
    handle_ = handle;
    return {};
  }

  bool handle_command(Invoke& invoke) override;

 private:
  // Has three outcomes: nullopt for a command this group does not know, an error for bad
  // arguments, or the operation to run on the main thread.
  std::optional<Result<WebViewOp>> operation(const Invoke& invoke);
  void create_webview(Invoke& invoke);
  void clear_browsing_data(Invoke& invoke, const std::string& label);

  shell::ShellHandle handle_;
  // Used to forward `create_webview_window`; held by reference, so the window group must outlive
  // this one.
  CommandGroup& windows_;
};

Result<WebViewOp> getter(std::function<json(shell::WebView&)> fn) {
  return WebViewOp(
      [fn = std::move(fn)](shell::Shell&, shell::WebView& v) { return Result<json>(fn(v)); });
}

// Wraps an operation that has nothing to report, so that the page gets null as its answer.
Result<WebViewOp> action(std::function<void(shell::WebView&)> fn) {
  return WebViewOp([fn = std::move(fn)](shell::Shell&, shell::WebView& v) {
    fn(v);
    return Result<json>(nullptr);
  });
}

// Arguments are read here, before the main thread is involved, and the lambdas capture copies of
// them rather than `invoke`, since they run later.
std::optional<Result<WebViewOp>> WebViewService::operation(const Invoke& invoke) {
  const std::string& c = invoke.command;
  using V = shell::WebView;
  if (c == "get_all_webviews") {
    // The target view is not used, but `handle_command` still has to find one before this runs.
    return WebViewOp([](shell::Shell& s, V&) -> Result<json> {
      json all = json::array();
      for (shell::Window* w : s.windows()) {
        if (w->destroyed) continue;
        for (const auto& v : w->webviews) {
          all.push_back({{"window_label", w->label}, {"label", v->label}});
        }
      }
      return all;
    });
  }
  if (c == "webview_position") {
    return getter([](V& v) {
      // From the corner of the window's content: GTK's own title bar and shadow (Wayland) lie
      // above and around it, in the same surface.
      int x = 0, y = 0;
      GtkWidget* widget = GTK_WIDGET(v.view);
      GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
      // GTK refuses the translation when a widget is not realized or the two share no ancestor;
      // the position is then reported as 0, 0.
      if (!gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &x, &y)) {
        x = y = 0;
      } else if (GtkWidget* content =
                     GTK_IS_BIN(toplevel) ? gtk_bin_get_child(GTK_BIN(toplevel)) : nullptr) {
        GtkAllocation area{};
        gtk_widget_get_allocation(content, &area);
        int border = int(gtk_container_get_border_width(GTK_CONTAINER(toplevel)));
        // The content's allocation already includes the toplevel's border, so the border is put
        // back and still counts in the position. With y = 60, area.y = 50 and a border of 3, the
        // result is 60 - 47 = 13, or 26 at scale 2.
        x -= area.x - border;
        y -= area.y - border;
      }
      return position_json(x * scale_of(v), y * scale_of(v));
    });
  }
  if (c == "webview_size") {
    return getter([](V& v) {
      GtkAllocation area{};
      gtk_widget_get_allocation(GTK_WIDGET(v.view), &area);
      // GTK allocates in logical pixels and the page gets physical ones: 800 × 600 at scale 2 is
      // answered as 1600 × 1200.
      return size_json(area.width * scale_of(v), area.height * scale_of(v));
    });
  }
  if (c == "webview_close") {
    // Closing needs the shell, which `action` does not pass on, so the operation is built
    // directly.
    return WebViewOp([](shell::Shell& s, V& v) {
      s.close_webview(v);
      return Result<json>(nullptr);
    });
  }
  if (c == "webview_hide") return action([](V& v) { gtk_widget_hide(GTK_WIDGET(v.view)); });
  if (c == "webview_show") return action([](V& v) { gtk_widget_show(GTK_WIDGET(v.view)); });
  if (c == "set_webview_focus") {
    return action([](V& v) { gtk_widget_grab_focus(GTK_WIDGET(v.view)); });
  }
  if (c == "set_webview_size" || c == "set_webview_position") {
    bool size = c == "set_webview_size";
    auto value = arg<json>(invoke, "value");
    if (!value) return std::unexpected(value.error());
    std::string command = c;
    // The pair can only be read once the view and its scale factor are at hand, so a malformed
    // value is reported from the main thread, with the command's name kept for the message.
    return WebViewOp([size, value = *value, command](shell::Shell&, V& v) -> Result<json> {
      auto pair = read_pair(value, size ? "width" : "x", size ? "height" : "y", scale_of(v));
      if (!pair) {
        return fail("invalid args `value` for command `" + command + "`: " + pair.error().message);
      }
      GtkWidget* widget = GTK_WIDGET(v.view);
      int a = int(std::lround(pair->first)), b = int(std::lround(pair->second));
      if (size) {
        // Filling has to be off first, or the box would go on stretching the view past the
        // requested size.
        set_auto_resize(v, false);
        // The lower bound keeps out -1, which GTK takes as "no request", and other negatives:
        // 300.6 becomes 301 and -1 becomes 1.
        gtk_widget_set_size_request(widget, std::max(1, a), std::max(1, b));
      } else {
        // The position is made of margins inside the view's slot in the box, and margins cannot be
        // negative: x = -20 and y = 35.5 give 0 and 36.
        gtk_widget_set_margin_start(widget, std::max(0, a));
        gtk_widget_set_margin_top(widget, std::max(0, b));
      }
      return nullptr;
    });
  }
  if (c == "set_webview_auto_resize") {
    auto value = arg<bool>(invoke, "value");
    if (!value) return std::unexpected(value.error());
    return action([fill = *value](V& v) { set_auto_resize(v, fill); });
  }
  if (c == "set_webview_zoom") {
    auto value = arg<double>(invoke, "value");
    if (!value) return std::unexpected(value.error());
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused too; `isfinite` then refuses infinity.
    if (!(*value > 0) || !std::isfinite(*value)) {
      return std::unexpected(
          detail::invalid_argument(invoke, "value", "the zoom factor must be a positive number"));
    }
    return action([zoom = *value](V& v) { webkit_web_view_set_zoom_level(v.view, zoom); });
  }
  if (c == "set_webview_background_color") {
    auto value = optional_arg<json>(invoke, "value");
    if (!value) return std::unexpected(value.error());
    GdkRGBA colour{1, 1, 1, 1};  // the engine's own default
    // Without a value the default above is applied, which is how a page undoes an earlier colour.
    if (*value) {
      auto read = read_colour(**value);
      if (!read) {
        return std::unexpected(detail::invalid_argument(invoke, "value", read.error().message));
      }
      colour = *read;
    }
    return action([colour](V& v) { webkit_web_view_set_background_color(v.view, &colour); });
  }
  if (c == "reparent") {
    auto window = arg<std::string>(invoke, "window");
    if (!window) return std::unexpected(window.error());
    return WebViewOp([target = *window](shell::Shell& s, V& v) { return reparent(s, v, target); });
  }
  if (c == "print") {
    return action([](V& v) {
      // The dialog runs its own loop; the command has its answer before it opens.
      g_idle_add_once(
          +[](gpointer data) {
            // Takes over the reference released to the idle source below, so the view's widget
            // stays alive until the dialog returns, even if the view is closed in the meantime.
            auto view = platform::GRef<WebKitWebView>::adopt(static_cast<WebKitWebView*>(data));
            auto print =
                platform::GRef<WebKitPrintOperation>::adopt(webkit_print_operation_new(view.get()));
            // For a widget that has left its window this returns a widget that is not a GtkWindow,
            // and the dialog then opens without a parent.
            GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view.get()));
            webkit_print_operation_run_dialog(print.get(),
                                              GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
          },
          platform::GRef<WebKitWebView>::retain(v.view).release());
    });
  }
  return std::nullopt;
}

void WebViewService::create_webview(Invoke& invoke) {
  auto window = arg<std::string>(invoke, "windowLabel");
  if (!window) return invoke.resolver.reject(window.error().message);
  auto options = arg<json>(invoke, "options");
  if (!options) return invoke.resolver.reject(options.error().message);
  auto record = window_record_from_json(*options);
  if (!record) {
    return invoke.resolver.reject(
        detail::invalid_argument(invoke, "options", record.error().message).message);
  }
  shell::Shell* shell = &handle_.shell();
  // The window is looked up inside the task because it may be destroyed between the call and the
  // task's turn.
  answer_on_main(handle_, invoke.resolver,
                 [shell, label = *window, record = *record]() -> Result<json> {
                   shell::Window* w = shell->window(label);
                   if (!w || w->destroyed) return fail("window not found");
                   auto made = shell->add_webview(*w, record);
                   if (!made) return std::unexpected(made.error());
                   return nullptr;
                 });
}

// Does not go through `answer_on_main`, because clearing is asynchronous: the task only starts it,
// and the answer comes from WebKit's callback. The resolver is therefore copied into the task and
// again onto the heap for the callback.
void WebViewService::clear_browsing_data(Invoke& invoke, const std::string& label) {
  shell::Shell* shell = &handle_.shell();
  Resolver resolver = invoke.resolver;
  auto posted = handle_.main_thread().post([shell, label, resolver] {
    shell::WebView* v = shell->webview(label);
    if (!v) return resolver.reject("webview not found");
    WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(v->view);
    // A timespan of 0 means data of any age. The clearing applies to the view's data manager, so
    // other views that share the manager lose their data as well.
    webkit_website_data_manager_clear(
        data, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer user) {
          // Owns the Resolver allocated for this call, so it is freed on both the success and the
          // failure path.
          std::unique_ptr<Resolver> resolver(static_cast<Resolver*>(user));
          platform::GUnique<GError> error;
          if (webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                       out(error))) {
            resolver->resolve(nullptr);
          } else {
            resolver->reject(message_of(error, "failed to clear the browsing data"));
          }
        },
        new Resolver(resolver));
  });
  // A task that was not posted never runs, so the call has to be answered here or the page would
  // wait forever.
  if (!posted) invoke.resolver.reject(posted.error().message);
}

bool WebViewService::handle_command(Invoke& invoke) {
  const std::string& c = invoke.command;
  if (c == "create_webview") {
    create_webview(invoke);
    return true;
  }
  if (c == "create_webview_window") {
    // The same window record and the same creation as the window group's `create`.
    Invoke forwarded = invoke;
    // Only `command` changes; `full_command` keeps the name the page used, and the window group
    // takes the part after its `|` for its error messages.
    forwarded.command = "create";
    windows_.handle_command(forwarded);
    return true;
  }
  std::optional<Result<WebViewOp>> op;
  if (c != "clear_all_browsing_data") {
    op = operation(invoke);
    // Unknown commands leave before the label is read, so they are never answered with a label
    // error.
    if (!op) return false;  // internal_toggle_devtools and anything unknown
  }
  auto label = target_label(invoke, invoke.webview_label);
  if (!label) {
    invoke.resolver.reject(label.error().message);
    return true;
  }
  if (c == "clear_all_browsing_data") {
    clear_browsing_data(invoke, *label);
    return true;
  }
  // Argument errors wait until here, so when both the label and an argument are bad, the page
  // hears about the label.
  if (!*op) {
    invoke.resolver.reject(op->error().message);
    return true;
  }
  shell::Shell* shell = &handle_.shell();
  // Only the label crosses to the main thread, where the view is looked up afresh: it may have
  // closed by then, and a pointer taken here could dangle.
  answer_on_main(handle_, invoke.resolver,
                 [shell, label = *label, op = std::move(**op)]() -> Result<json> {
                   shell::WebView* v = shell->webview(label);
                   if (!v) return fail("webview not found");
                   return op(*shell, *v);
                 });
  return true;
}

}  // namespace

// The caller must keep `windows` alive for as long as the returned group.
std::unique_ptr<CommandGroup> webview(CommandGroup& windows) {
  return std::make_unique<WebViewService>(windows);
}

}  // namespace quizora::bridge::commands
