// Windows, web views and web contexts: their creation from a window record, and the GTK and
// WebKit signals the shell listens to.

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "platform/directories.h"
#include "platform/log.h"
#include "shell/downloads.h"
#include "shell/drops.h"
#include "shell/labels.h"
#include "shell/load_failure.h"
#include "shell/shell.h"
#include "shell/side_buttons.h"
#include "shell/theme.h"

namespace quizora::shell {
namespace {

// Builds GTK windows with a WebKit view inside from settings records, and turns the toolkit's
// signals into the shell's events and calls to its services. Shell::create_window sets the window
// up, stores it in windows_ and hands it to create_webview, which takes a web context from
// web_context_for, shared between windows that use the same data directory. The static handlers
// receive the Shell as their data and find their Window by comparing widgets, so a window has to
// be in windows_ before its signals can do anything. Size limits, minimising and reported sizes
// have separate Wayland paths, because the surface there also holds the decoration GTK draws. The
// colour scheme is one setting for the process, fed by the desktop portal unless a record names a
// theme.
constexpr const char* kLogFile = "src/shell/window";

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";
// The isolated script world (PageScript::World::Isolated).
constexpr const char* kIsolatedWorld = "quizora-isolated";

// On Wayland the desktop finds a window's launcher entry by its toplevel's app id, which GDK
// takes from the program name unless told otherwise: once GDK has made the toplevel (it maps
// it), the window says it is the identifier the entry is named after, as WM_CLASS does on X11.
void on_map_set_app_id(GtkWidget* widget, gpointer identifier) {
#ifdef GDK_WINDOWING_WAYLAND
  // Both checks are needed at run time: the window may have no GDK window, and a build with
  // Wayland support can still be running on X11, where the Wayland call must not be made.
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (gdk && GDK_IS_WAYLAND_WINDOW(gdk)) {
    gdk_wayland_window_set_application_id(gdk, static_cast<const char*>(identifier));
  }
#else
  (void)widget;
  (void)identifier;
#endif
}

// The title bar GTK draws itself (client-side decorations): the window's internal child that is
// neither its content nor a popover. None when the window manager decorates the window.
GtkWidget* client_title_bar(GtkWindow* window) {
  // gtk_container_forall also visits internal children, which gtk_container_foreach would leave
  // out, and the title bar is one of them. A captureless lambda can be passed as a C callback, so
  // the search state travels through the data pointer. If several children match, the last one
  // visited wins.
  struct Search {
    GtkWidget* content;
    GtkWidget* found = nullptr;
  } search{gtk_bin_get_child(GTK_BIN(window))};
  gtk_container_forall(
      GTK_CONTAINER(window),
      +[](GtkWidget* child, gpointer data) {
        auto* s = static_cast<Search*>(data);
        if (child != s->content && !GTK_IS_POPOVER(child)) s->found = child;
      },
      &search);
  return search.found;
}

// GTK's geometry hints on Wayland apply to the whole surface, so the decoration is added to limits
// that are meant for the content. With a minimum of 400 x 300 and a decoration of 52 x 89, the
// hint becomes 452 x 389. On X11, or before the window is mapped, the decoration is zero and the
// limits go through unchanged.
void apply_size_limits(Window& w) {
  auto decoration = client_decoration(w);
  // Remembered so that on_size_allocate can tell when the decoration has changed since the hints
  // were computed, and call for them again only then.
  w.limits_decoration = decoration;
  GdkGeometry hints{};
  // Only limits that are set put their bit in the mask. With neither set the mask stays 0, which
  // removes hints given earlier.
  int mask = 0;
  if (w.min_size) {
    hints.min_width = int(std::lround(w.min_size->first)) + decoration.first;
    hints.min_height = int(std::lround(w.min_size->second)) + decoration.second;
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (w.max_size) {
    // No limit stays no limit.
    auto grow = [](double limit, int by) {
      // create_window fills in G_MAXINT16 (32767) for a side without a maximum. That value is kept
      // as it is, while a real limit grows: 800 with 52 of decoration gives 852.
      int value = int(std::lround(limit));
      return value >= G_MAXINT16 ? value : value + by;
    };
    hints.max_width = grow(w.max_size->first, decoration.first);
    hints.max_height = grow(w.max_size->second, decoration.second);
    mask |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(w.gtk, nullptr, &hints, GdkWindowHints(mask));
}

GdkRGBA to_gdk(const settings::Rgba& c) {
  return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
}

// Paints the background of the widget it is added to in `colour`. The text comes from GDK, whose
// numbers do not follow the locale.
platform::GRef<GtkCssProvider> background_css(const GdkRGBA& colour) {
  auto text = platform::adopt_g(gdk_rgba_to_string(&colour));
  // Opaque red, for example, gives "* { background-color: rgb(255,0,0); }". The -1 below tells GTK
  // that the text ends at its null byte, and the null error argument means a parse failure is not
  // reported.
  std::string rule = std::string("* { background-color: ") + text.get() + "; }";
  auto css = platform::GRef<GtkCssProvider>::adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
  return css;
}

// The setting belongs to the default GtkSettings object, so it changes the look of all the
// process's windows on that screen, not just of the one whose record asked for it.
void apply_prefer_dark(bool dark) {
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
}

// WebDriver: when the process allows automation, its first web context hands its main web view
// to the automation session that WebKit starts for a driver. The state lives on the context.
struct Automation {
  // Not owned. The web context owns this record and frees it, and the signal handlers receive the
  // same pointer as their data.
  Shell* shell = nullptr;
  std::string label;   // the web view created as controlled by automation; "" until then
  bool taken = false;  // handed to a session already
};

constexpr const char* kAutomationKey = "quizora-automation";

// Null for a context that allow_automation was not called on, which is how create_webview knows
// that its view is not for a driver.
Automation* automation_of(WebKitWebContext* context) {
  return static_cast<Automation*>(g_object_get_data(G_OBJECT(context), kAutomationKey));
}

// The session asks for a browsing context: the main web view, once. There is no second window
// to offer, so any later request fails (WebKit reports the failure to the driver).
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* automation = static_cast<Automation*>(data);
  // The label is still empty if the driver asks before create_webview has chosen a view for it.
  if (automation->taken || automation->label.empty()) return nullptr;
  // Looked up by label at each request instead of keeping a pointer, so that a view the shell no
  // longer has gives null here. The record is marked as taken only after all checks pass, so a
  // refused request does not use up the one view.
  WebView* wv = automation->shell->webview(automation->label);
  if (!wv || !webkit_web_view_is_controlled_by_automation(wv->view)) return nullptr;
  automation->taken = true;
  return wv->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* automation = static_cast<Automation*>(data);
  const settings::AppSettings& s = automation->shell->settings();
  // The package version is the starting point, and the settings' own version replaces it only if
  // it parses as a semantic version. A text that does not parse is passed over without an error.
  settings::SemVer version = s.package.version;
  if (s.version) {
    if (auto parsed = settings::SemVer::parse(*s.version)) version = *parsed;
  }
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, s.product_name.value_or(s.package.name).c_str());
  webkit_application_info_set_version(info, version.major, version.minor, version.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view),
                   automation);
}

void allow_automation(Shell* shell, WebKitWebContext* context) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  auto* automation = new Automation;
  automation->shell = shell;
  // Attaching the record to the context gives it the context's lifetime: the destroy function
  // deletes it when the context goes or when the key is set again. The handler connected below
  // relies on that, as it holds the bare pointer.
  g_object_set_data_full(G_OBJECT(context), kAutomationKey, automation,
                         [](gpointer data) { delete static_cast<Automation*>(data); });
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), automation);
}

}  // namespace

// Asks the window's own display, because GDK chooses its backend when the program starts and the
// build alone does not settle it.
bool on_wayland(const Window& window) {
#ifdef GDK_WINDOWING_WAYLAND
  return GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window.gtk)));
#else
  (void)window;
  return false;
#endif
}

std::pair<int, int> client_decoration(const Window& window) {
  GtkWidget* widget = GTK_WIDGET(window.gtk);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  // Zero on X11, and zero before mapping, when the two sizes compared below do not yet describe
  // the same surface.
  if (!on_wayland(window) || !gdk || !gtk_widget_get_mapped(widget)) return {0, 0};
  // Once mapped, GTK's size of the window is its surface's size less what it draws around the
  // content.
  int width = 0, height = 0;
  gtk_window_get_size(window.gtk, &width, &height);
  // A surface 852 wide and 689 high around a content of 800 x 600 gives {52, 89}. The lower bound
  // of 0 keeps a passing mismatch between the two sizes from turning into a negative decoration.
  return {std::max(0, gdk_window_get_width(gdk) - width),
          std::max(0, gdk_window_get_height(gdk) - height)};
}

int client_title_bar_height(const Window& window) {
  // As GTK counts it when it takes its decoration from the window's size.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.gtk));
  // The GDK window may still be null before the widget is realised. The fullscreen test is then
  // left out and only the decorated flag counts.
  if (!gtk_window_get_decorated(window.gtk) ||
      (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN))) {
    return 0;
  }
  GtkWidget* bar = client_title_bar(window.gtk);
  // A bar can exist without taking any room: hidden itself, or hidden by its parent through the
  // child-visible flag. Both count as no title bar.
  if (!bar || !gtk_widget_get_visible(bar) || !gtk_widget_get_child_visible(bar)) return 0;
  int natural = 0;
  gtk_widget_get_preferred_height(bar, nullptr, &natural);
  return std::max(0, natural);
}

// Replaces both limits at once, so passing nothing for one removes it. The stored values stay free
// of decoration, and apply_size_limits adds the current decoration each time it runs.
void set_size_limits(Window& window, std::optional<std::pair<double, double>> min,
                     std::optional<std::pair<double, double>> max) {
  window.min_size = min;
  window.max_size = max;
  apply_size_limits(window);
}

void set_window_icon(Window& window, std::span<const std::uint8_t> rgba, std::uint32_t width,
                     std::uint32_t height) {
  // A buffer of the wrong length leaves the current icon in place: 32 x 32 needs exactly 4096
  // bytes. The cast makes the product size_t, so that large sides do not wrap in 32 bits.
  if (rgba.size() != std::size_t(width) * height * 4) return;
  // Reached only with an empty buffer, since a zero side makes the expected length 0. This is the
  // way to clear a window's icon.
  if (width == 0 || height == 0) return gtk_window_set_icon(window.gtk, nullptr);
  // g_bytes_new copies the pixels, so the caller's buffer need not outlive this call. The rows are
  // tightly packed, hence the stride of width times 4 below.
  auto bytes = platform::GRef<GBytes>::adopt(g_bytes_new(rgba.data(), rgba.size()));
  auto pixbuf = platform::GRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
      bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, int(width), int(height), int(width) * 4));
  gtk_window_set_icon(window.gtk, pixbuf.get());
}

void set_window_background(Window& window, const std::optional<GdkRGBA>& colour) {
  GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(window.gtk));
  // The earlier provider has to come off first, or each change of colour would leave one more
  // provider on the style context.
  if (window.background) {
    gtk_style_context_remove_provider(style, GTK_STYLE_PROVIDER(window.background.get()));
    window.background.reset();
  }
  if (!colour) return;
  window.background = background_css(*colour);
  // One step above the priority create_window uses for the record's own colour, so this one wins
  // while it is set. When it is removed, the record's colour shows again.
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(window.background.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

void minimize_window(Window& window) {
  // A window that is not mapped has nothing for the compositor to minimise (weston shows it
  // when it maps).
  if (on_wayland(window) && gtk_widget_get_mapped(GTK_WIDGET(window.gtk))) {
    // Read by restore_window, which needs a different way back on Wayland, and cleared by on_map
    // once the window is mapped again.
    window.minimize_asked = true;
  }
  gtk_window_iconify(window.gtk);
}

void restore_window(Window& window) {
  GtkWidget* widget = GTK_WIDGET(window.gtk);
  // The visibility test keeps a restore from showing a window that was hidden in the meantime.
  // Such a window takes the plain path below, which only withdraws the request to be minimised.
  if (on_wayland(window) && window.minimize_asked && gtk_widget_get_visible(widget)) {
    // The compositor keeps a minimised surface until it is mapped anew; GTK is told first, so
    // that it does not minimise the window again as it maps it.
    window.minimize_asked = false;
    gtk_window_deiconify(window.gtk);
    gtk_widget_hide(widget);
    gtk_widget_show(widget);
    return;
  }
  gtk_window_deiconify(window.gtk);
}

Result<Window*> Shell::create_window(const settings::WindowRecord& record) {
  assert_main_thread("Shell::create_window");
  // All refusals come before the GTK window is made, so they leave nothing to undo. The label is
  // checked against web views too, because create_webview gives its view the label of the window.
  if (auto valid = validate_label(record.label); !valid) return std::unexpected(valid.error());
  if (window(record.label)) return fail(window_exists_error(record.label));
  if (webview(record.label)) return fail(webview_exists_error(record.label));

  GtkWidget* widget = gtk_application_window_new(app_);
  if (!widget) return fail("failed to create window");
  auto owned = std::make_unique<Window>();
  Window& w = *owned;
  w.label = record.label;
  w.gtk = GTK_WINDOW(widget);
  // The Window lives on the heap, so w stays valid after the pointer moves into the map. It is
  // stored this early because the handlers and services below look windows up in the shell.
  windows_.emplace(record.label, std::move(owned));

  gtk_window_set_accept_focus(w.gtk, record.focus && record.focusable);
  gtk_window_set_default_size(w.gtk, 1, 1);
  gtk_window_resize(w.gtk, static_cast<int>(record.width), static_cast<int>(record.height));
  // Drops the fraction as the casts on width and height above do, so a limit of 800.9 and a width
  // of 800.9 both become 800.
  auto whole = [](double limit) { return double(static_cast<int>(limit)); };
  // One side is enough to set the pair. The absent side gets a value that does not restrict: 0 for
  // a minimum, and G_MAXINT16 for a maximum in the block below.
  if (record.min_width || record.min_height) {
    w.min_size =
        std::pair{whole(record.min_width.value_or(0)), whole(record.min_height.value_or(0))};
  }
  if (record.max_width || record.max_height) {
    w.max_size = std::pair{whole(record.max_width.value_or(G_MAXINT16)),
                           whole(record.max_height.value_or(G_MAXINT16))};
  }
  // The window is not mapped yet, so the decoration counts as zero here. on_size_allocate has the
  // limits computed again once GTK's real decoration is known.
  if (w.min_size || w.max_size) apply_size_limits(w);
  gtk_window_set_resizable(w.gtk, record.resizable);
  gtk_window_set_deletable(w.gtk, record.closable);
  // A position needs both coordinates. A record with only one of them is treated as having none,
  // and centring is then considered.
  if (record.x && record.y) {
    gtk_window_move(w.gtk, static_cast<int>(*record.x), static_cast<int>(*record.y));
  } else if (record.center) {
    gtk_window_set_position(w.gtk, GTK_WIN_POS_CENTER);
  }
  if (record.fullscreen) gtk_window_fullscreen(w.gtk);
  if (record.maximized) gtk_window_maximize(w.gtk);
  gtk_window_set_decorated(w.gtk, record.decorations);
  gtk_window_set_keep_above(w.gtk, record.always_on_top);
  gtk_window_set_keep_below(w.gtk, record.always_on_bottom);
  if (record.visible_on_all_workspaces) gtk_window_stick(w.gtk);
  gtk_window_set_skip_taskbar_hint(w.gtk, record.skip_taskbar);
  gtk_window_set_title(w.gtk, record.title.c_str());

  // A record with a theme sets the preference directly and does not start the portal watch.
  // Without one, the desktop's choice is followed.
  if (record.theme) {
    apply_prefer_dark(*record.theme == settings::Theme::Dark);
  } else {
    watch_theme();
  }

  const settings::Icon& icon = settings_.default_window_icon;
  set_window_icon(w, icon.rgba, icon.width, icon.height);
  // Transparency takes precedence over a background colour, and create_webview makes the same
  // choice for the view. The visual has to be set before the widget is realised, which showing it
  // further down brings about. A screen without an alpha visual gives null, and the default visual
  // then stays.
  if (record.transparent) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
      gtk_widget_set_visual(widget, rgba);
    }
    gtk_widget_set_app_paintable(widget, TRUE);
  } else if (record.background_color) {
    // The style context takes its own reference to the provider, so the temporary one may end with
    // this statement.
    gtk_style_context_add_provider(
        gtk_widget_get_style_context(widget),
        GTK_STYLE_PROVIDER(background_css(to_gdk(*record.background_color)).get()),
        GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }

  // Connected before the window is shown below, so that the first map, configure and state events
  // already reach the shell.
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_window_destroy), this);
  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus), this);
  g_signal_connect(widget, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(widget, "notify::scale-factor", G_CALLBACK(on_scale_factor), this);
  g_signal_connect(widget, "map", G_CALLBACK(on_map), this);
  // Runs after GTK's own allocation, so that client_decoration measures the new layout and not the
  // previous one.
  g_signal_connect_after(widget, "size-allocate", G_CALLBACK(on_size_allocate), this);
  // The handler gets its own copy of the identifier, freed together with the connection. It runs
  // after GTK's default map handler, because the Wayland toplevel that takes the app id exists
  // only then.
  g_signal_connect_data(
      widget, "map", G_CALLBACK(on_map_set_app_id), g_strdup(settings_.identifier.c_str()),
      [](gpointer p, GClosure*) { g_free(p); }, G_CONNECT_AFTER);

  // The window has no children of ours at this point, so the box and later the view are shown one
  // by one. A record that is not visible leaves all of them hidden.
  if (record.visible) gtk_widget_show_all(widget);
  w.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(widget), w.box);
  if (record.visible) gtk_widget_show(w.box);

  // The services hear of the window while it has no web view yet; webview_created follows from
  // create_webview.
  for (auto& s : services_) s->window_created(w);
  // A window is not kept without its web view. It is marked as destroyed before the widget goes,
  // and w must not be used once its entry is erased; the error is held by made, so it can still be
  // returned.
  if (auto made = create_webview(w, record); !made) {
    w.destroyed = true;
    gtk_widget_destroy(widget);
    windows_.erase(record.label);
    return std::unexpected(made.error());
  }
  // Sent only when both parts exist. create_webview has already announced the view by now, so the
  // sink hears of the web view before its window.
  if (event_sink_) {
    event_sink_->emit_window_created(w.label);
  }
  return &w;
}

// Chooses the context by where the browsing data goes. An incognito record gets a fresh one of its
// own; others share one per data directory. data_directory is an output that stays as the caller
// passed it for incognito, and is empty when no directory applies.
Result<WebKitWebContext*> Shell::web_context_for(const settings::WindowRecord& record,
                                                 std::string& data_directory) {
  // An ephemeral data manager keeps its data in memory. These contexts go to a separate list and
  // not into contexts_, so no later window can be given one of them.
  if (record.incognito) {
    auto manager = platform::GRef<WebKitWebsiteDataManager>::adopt(
        webkit_website_data_manager_new_ephemeral());
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager.get());
    ContextEntry entry{context, {record.label}, {}};
    for (const auto& [scheme, _] : schemes_) {
      if (auto done = register_scheme(entry, scheme); !done) return std::unexpected(done.error());
    }
    ephemeral_contexts_.push_back(std::move(entry));
    return context;
  }

  data_directory =
      browsing_data_directory(record.data_directory, settings_.identifier).value_or("");
  if (!data_directory.empty()) {
    if (auto made = platform::create_directories(data_directory); !made)
      return std::unexpected(made.error());
  }

  auto it = contexts_.find(data_directory);
  if (it != contexts_.end()) {
    // The schemes were registered when the context was made, and registering them again would fail
    // as duplicates. Only the label is added, and on_window_destroy takes it out again.
    it->second.labels.insert(record.label);
    return it->second.context;
  }

  WebKitWebContext* context;
  if (data_directory.empty()) {
    context = webkit_web_context_new();
  } else {
    auto manager =
        platform::GRef<WebKitWebsiteDataManager>::adopt(WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
            WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_directory.c_str(),
            "base-cache-directory", data_directory.c_str(), nullptr)));
    context = webkit_web_context_new_with_website_data_manager(manager.get());
    // WebKit does not keep cookies across runs by itself, even with a data directory, so the
    // cookie manager is given a file in it.
    std::string cookies = data_directory + "/cookies";
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_TEXT);
  }
  const char* automation = std::getenv("KITE_WEBVIEW_AUTOMATION");
  // WebKit lets only one context allow automation, so the flag limits this to the first context
  // that gets here. Incognito contexts have returned above and do not take part. The variable must
  // be exactly "true"; "1" has no effect.
  if (!automation_used_ && automation && std::string_view(automation) == "true") {
    allow_automation(this, context);
    automation_used_ = true;
  }
  // The engine's own overlay scrollbars. The call is deprecated in the engine's headers; it is
  // kept so that the scrollbars stay as they are.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  webkit_web_context_set_use_system_appearance_for_scrollbars(context, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS

  // A test build trusts its own certificate for the application's host, and nothing else.
  if (const char* pem = settings::trusted_cert_pem(); pem && *pem) {
    platform::GUnique<GError> error;
    // A certificate that does not parse gives null, and then no host gets an exception.
    if (auto cert = platform::GRef<GTlsCertificate>::adopt(
            g_tls_certificate_new_from_pem(pem, -1, out(error)))) {
      // The exception is made for each host named by an external window of the settings. Windows
      // that show the application's own pages add no host.
      for (const auto& w : settings_.app.windows) {
        if (w.url.kind != settings::WindowUrl::Kind::External) continue;
        std::string host = w.url.url.get_hostname();
        webkit_web_context_allow_tls_certificate_for_host(context, cert.get(), host.c_str());
      }
    }
  }

  ContextEntry entry{context, {record.label}, {}};
  // Done before the entry goes into contexts_, so that later windows find a context there only
  // with its full set of schemes.
  for (const auto& [scheme, _] : schemes_) {
    if (auto done = register_scheme(entry, scheme); !done) return std::unexpected(done.error());
  }
  contexts_.emplace(data_directory, std::move(entry));
  return context;
}

Result<void> Shell::register_scheme(ContextEntry& entry, const std::string& scheme) {
  // The set belongs to the entry, so the same scheme may be registered on several contexts but
  // only once on each. The insertion both tests and records it.
  if (!entry.schemes.insert(scheme).second) {
    return fail("Duplicate custom protocol '" + scheme +
                "' registered on the same web context on Linux");
  }
  webkit_web_context_register_uri_scheme(entry.context, scheme.c_str(), on_scheme_request, this,
                                         nullptr);
  // Pages of the scheme then count as a secure origin, as https pages do. Otherwise the engine
  // would hold back features it reserves for secure contexts.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(entry.context), scheme.c_str());
  return {};
}

Result<void> Shell::create_webview(Window& window, const settings::WindowRecord& record) {
  std::string data_directory;
  // The only step here that can fail. It comes first, so that a failure leaves the window without
  // a half-made view.
  auto context = web_context_for(record, data_directory);
  if (!context) return std::unexpected(context.error());

  auto content = platform::GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  auto policies = platform::GRef<WebKitWebsitePolicies>::adopt(
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
  // The first web view of a context that allows automation is the one a driver controls.
  Automation* automation = automation_of(*context);
  gboolean controlled = automation && automation->label.empty();
  // Claims the driver's place for this label, so the next view on the same context is created as
  // an ordinary one.
  if (controlled) automation->label = record.label;
  // The context, the content manager and the automation flag can be given only at construction,
  // which is why the view is made with g_object_new and these are settled beforehand.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", *context, "user-content-manager", content.get(),
      "website-policies", policies.get(), "is-controlled-by-automation", controlled, nullptr));

  // The view paints its own background over the window's, so the colour or the transparency has to
  // be set here as well.
  if (record.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  } else if (record.background_color) {
    GdkRGBA colour = to_gdk(*record.background_color);
    webkit_web_view_set_background_color(view, &colour);
  }

  // Without preedit, text being composed is displayed by the input method and not inside the page.
  if (WebKitInputMethodContext* im = webkit_web_view_get_input_method_context(view)) {
    webkit_input_method_context_set_enable_preedit(im, FALSE);
  }
  WebKitSettings* engine = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_webgl(engine, TRUE);
  webkit_settings_set_enable_webaudio(engine, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(engine, FALSE);
  webkit_settings_set_enable_page_cache(engine, TRUE);
  // Null selects the engine's default user agent.
  webkit_settings_set_user_agent(engine, record.user_agent ? record.user_agent->c_str() : nullptr);
  webkit_settings_set_enable_developer_extras(engine, record.devtools.value_or(false));
  if (record.javascript_disabled) webkit_settings_set_enable_javascript(engine, FALSE);

  auto owned = std::make_unique<WebView>();
  WebView& wv = *owned;
  wv.label = record.label;
  wv.view = view;
  wv.window = &window;
  wv.data_directory = data_directory;
  // The window owns the view's record. It sits on the heap, so wv stays valid after this move and
  // when the vector grows.
  window.webviews.push_back(std::move(owned));

  g_signal_connect(view, "close", G_CALLBACK(on_webview_close), this);
  track_presses(wv);  // before the side buttons, which keep their presses from the engine
  install_side_buttons(*this, wv);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  install_download_handling(*this, wv);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  // The handler exists only in the isolated world, so scripts in the page's own world do not see
  // it. The part of the signal name after "::" limits the callback to messages sent under this
  // name. Without a name, no message channel is set up.
  if (!message_handler_name_.empty()) {
    webkit_user_content_manager_register_script_message_handler_in_world(
        content.get(), message_handler_name_.c_str(), kIsolatedWorld);
    g_signal_connect(content.get(), ("script-message-received::" + message_handler_name_).c_str(),
                     G_CALLBACK(on_script_message), this);
  }
  // The message signal passes the content manager and not the view, so on_script_message reads the
  // view from here. The pointer holds no reference.
  g_object_set_data(G_OBJECT(content.get()), "quizora-view", view);
  if (record.drag_drop_enabled) install_drop_handling(*this, wv);

  // Scripts with the same injection time run in the order they are added, so the sequence of the
  // calls below matters. The null lists mean that no address is singled out or excluded. The
  // manager takes its own reference to each script, hence the unref.
  auto add_scripts = [content = content.get()](const std::vector<PageScript>& scripts) {
    for (const auto& script : scripts) {
      const auto frames = script.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                 : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
      const auto time = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
      WebKitUserScript* user_script =
          script.world == PageScript::World::Isolated
              ? webkit_user_script_new_for_world(script.source.c_str(), frames, time,
                                                 kIsolatedWorld, nullptr, nullptr)
              : webkit_user_script_new(script.source.c_str(), frames, time, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, user_script);
      webkit_user_script_unref(user_script);
    }
  };
  // First, so that it is there for whatever is queued for the document.
  add_scripts({{std::string(call_runner_script())}});
  // The scripts from scripts_before_ precede those of the services, and the ones from
  // scripts_after_ may rely on both. webview_created comes last, when the view has all its
  // scripts.
  if (scripts_before_) add_scripts(scripts_before_(wv, record));
  for (auto& s : services_) add_scripts(s->page_scripts());
  if (scripts_after_) add_scripts(scripts_after_(wv, record));
  for (auto& s : services_) s->webview_created(wv);

  gtk_box_pack_start(GTK_BOX(window.box), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_widget_set_name(GTK_WIDGET(view), wv.label.c_str());
  std::string address = record.url.kind == settings::WindowUrl::Kind::App
                            ? app_page_base_ + record.url.path
                            : record.url.url.href();
  if (address != "about:blank") {
    // The windows of the settings' own records show why their page did not come; a window the
    // page opened keeps the engine's own error pages.
    const auto& own = settings_.app.windows;
    // Decided by address and not by content: the record must be an element of the settings' vector
    // itself. A copy of one, even with equal fields, counts as a window from elsewhere.
    bool own_record = !own.empty() && &record >= own.data() && &record < own.data() + own.size();
    guard_loads(wv, std::move(address), own_record,
                settings_.product_name.value_or(settings_.package.name));
  }
  if (record.visible) gtk_widget_show(GTK_WIDGET(view));
  if (record.focus) gtk_widget_grab_focus(GTK_WIDGET(view));
  if (event_sink_) {
    event_sink_->emit_webview_created(wv.label);
  }
  return {};
}

void Shell::watch_theme() {
  // The watch starts once per shell. A later call only applies the last known preference again,
  // which matters if a window with its own theme has changed the shared setting since.
  if (theme_watched_) {
    apply_prefer_dark(prefer_dark_);
    return;
  }
  // Set before the bus has answered, so that a second window created meanwhile does not start
  // another watch. It stays set if the bus cannot be reached, so there is no further attempt.
  theme_watched_ = true;
  // The bus connection and the portal's answer arrive on the loop, so that a slow bus or portal
  // never holds up the first paint.
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        platform::GUnique<GError> error;
        auto bus = platform::GRef<GDBusConnection>::adopt(g_bus_get_finish(result, out(error)));
        if (!bus) {
          QZ_ERROR(platform::kProgramTarget, kLogFile,
                   std::string("Unable to receive theme changed events: ") + message_of(error));
          return;
        }
        static_cast<Shell*>(data)->watch_portal_theme(std::move(bus));
      },
      this);
}

void Shell::watch_portal_theme(platform::GRef<GDBusConnection> bus) {
  theme_bus_ = std::move(bus);
  // The shared session connection ends the whole process when the bus goes away, unless told
  // otherwise; losing the bus only costs us theme changes.
  g_dbus_connection_set_exit_on_close(theme_bus_.get(), FALSE);
  // Asks for the present value, which the signal below does not deliver: it only reports changes.
  // The call gives up after 2000 milliseconds.
  g_dbus_connection_call(
      theme_bus_.get(), kPortalName, kPortalPath, kPortalSettings, "Read",
      g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto reply = platform::GRef<GVariant>::adopt(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
        if (!reply) return;  // no portal: the GTK default stays
        auto value = platform::GRef<GVariant>::adopt(g_variant_get_child_value(reply.get(), 0));
        // A reply that holds no number leaves the preference as it was. This first answer changes
        // the look without a ThemeChanged event; events come from the subscription only.
        if (auto dark = dark_from_portal_value(value.get())) {
          static_cast<Shell*>(data)->prefer_dark_ = *dark;
          apply_prefer_dark(*dark);
        }
      },
      this);
  // The argument filter is the settings namespace, so the bus passes on changes in the appearance
  // group only. The handler still has to pick out the key.
  theme_subscription_ = g_dbus_connection_signal_subscribe(
      theme_bus_.get(), kPortalName, kPortalSettings, "SettingChanged", kPortalPath,
      "org.freedesktop.appearance", G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const char*, const char*, const char*, const char*,
          GVariant* parameters, gpointer data) {
        auto* shell = static_cast<Shell*>(data);
        // g_variant_get requires the value to match its format string, so a signal of another
        // shape has to be dropped first.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
        const char* key = nullptr;
        GVariant* raw = nullptr;
        // The "&s" forms borrow their text from parameters, so key is not freed. The "v" hands
        // over a new reference, which the next line adopts.
        g_variant_get(parameters, "(&s&sv)", nullptr, &key, &raw);
        auto value = platform::GRef<GVariant>::adopt(raw);
        auto dark = std::string_view(key) == "color-scheme" ? dark_from_portal_value(value.get())
                                                            : std::nullopt;
        if (!dark) return;
        // Stored before it is applied, so that watch_theme gives later windows the same value. A
        // color-scheme of 1 sends "dark" to the windows; 0 or 2 sends "light".
        shell->prefer_dark_ = *dark;
        apply_prefer_dark(*dark);
        for (Window* w : shell->windows()) {
          shell->emit_window_event(*w, WindowEvent::ThemeChanged, *dark ? "dark" : "light");
        }
      },
      this, nullptr);
}

void Shell::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  (void)platform::run_reporting(kLogFile, "a scheme request", [&] {
    auto* shell = static_cast<Shell*>(data);
    WebView* view = shell->webview_of(webkit_uri_scheme_request_get_web_view(request));
    std::string_view scheme = webkit_uri_scheme_request_get_scheme(request);
    auto it = std::find_if(shell->schemes_.begin(), shell->schemes_.end(),
                           [&](const auto& entry) { return entry.first == scheme; });
    // The handler takes over the request and has to finish it. A request from a view the shell
    // does not know, or for a scheme without a handler, gets the 404 below, so that it does not
    // stay pending.
    if (view && it != shell->schemes_.end() && it->second) {
      it->second(*view, request);
      return;
    }
    // Static because the stream reads the text in place without copying it. The minus 1 below
    // leaves out the closing null byte, so 9 bytes are sent.
    static const char kNotFound[] = "not found";
    auto body = platform::GRef<GInputStream>::adopt(
        g_memory_input_stream_new_from_data(kNotFound, sizeof kNotFound - 1, nullptr));
    auto response = platform::GRef<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(body.get(), sizeof kNotFound - 1));
    webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  });
}

void Shell::on_script_message(WebKitUserContentManager* content, WebKitJavascriptResult* result,
                              gpointer data) {
  (void)platform::run_reporting(kLogFile, "a script message", [&] {
    auto* shell = static_cast<Shell*>(data);
    auto* view_object =
        static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(content), "quizora-view"));
    WebView* view = shell->webview_of(view_object);
    // Messages from a view the shell no longer knows are dropped, as are values that are not
    // strings: a page script that posts an object gets no conversion.
    if (!view || !shell->message_handler_) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    auto text = platform::adopt_g(jsc_value_to_string(value));
    shell->message_handler_(*view, text ? std::string_view(text.get()) : std::string_view());
    // A call answered while it was handled has its answer evaluated now, not after the rest of
    // the turn.
    flush_queued_scripts();
  });
}

gboolean Shell::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data) {
  // FALSE passes other kinds of decision, such as new windows and responses, to the next handler
  // or to WebKit's default.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* shell = static_cast<Shell*>(data);
  // A service that fails while it decides refuses the navigation.
  bool allowed = platform::run_reporting_or(kLogFile, "a navigation decision", false, [&] {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    auto url = platform::Url::parse(uri ? uri : "");
    WebView* wv = shell->webview_of(view);
    // An address that does not parse, or a view the shell does not know, is let through without
    // asking the services.
    if (!url || !wv) return true;
    for (auto& s : shell->services_) {
      // One refusal is enough, and the services after it are not asked.
      if (!s->allow_navigation(*wv, *url)) return false;
    }
    return true;
  });
  // The decision has to be answered by one of the two calls, and TRUE then tells WebKit that no
  // other handler should decide.
  if (allowed) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void Shell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)platform::run_reporting(kLogFile, "the load-changed signal", [&] {
    auto* shell = static_cast<Shell*>(data);
    // Committed means that the new document has begun to arrive. The services get page_started
    // here, before the page_loaded of the same document.
    if (event == WEBKIT_LOAD_COMMITTED) {
      if (WebView* wv = shell->webview_of(view)) {
        for (auto& s : shell->services_) s->page_started(*wv);
      }
    }
    // WebKit also reports a load as finished after it has failed, so page_loaded by itself does
    // not say that the page arrived.
    if (event != WEBKIT_LOAD_FINISHED) return;
    WebView* wv = shell->webview_of(view);
    const char* uri = webkit_web_view_get_uri(view);
    auto url = platform::Url::parse(uri ? uri : "");
    if (!wv || !url) return;
    for (auto& s : shell->services_) s->page_loaded(*wv, *url);
  });
}

void Shell::on_webview_close(WebKitWebView* view, gpointer data) {
  (void)platform::run_reporting(kLogFile, "the close signal of a web view", [&] {
    auto* shell = static_cast<Shell*>(data);
    WebView* wv = shell->webview_of(view);
    if (!wv) return;
    // The window, and below it the automation flag, are read before close_webview, after which
    // neither the record nor the view may be relied on.
    Window* window = wv->window;
    // A driver closing its browsing context closes the window with it, as a browser does, so
    // that closing the last one (or ending the session) ends the process normally.
    bool automated = webkit_web_view_is_controlled_by_automation(view);
    shell->close_webview(*wv);
    if (automated) shell->destroy_window(*window);
  });
}

gboolean Shell::on_delete_event(GtkWidget* widget, GdkEvent*, gpointer data) {
  // TRUE is also the result if the handler fails, so an error while closing leaves the window open
  // instead of letting GTK destroy it.
  return platform::run_reporting_or<gboolean>(
      kLogFile, "the delete event", TRUE, [&]() -> gboolean {
        auto* shell = static_cast<Shell*>(data);
        for (Window* w : shell->windows()) {
          if (GTK_WIDGET(w->gtk) == widget) {
            shell->request_close(*w);
            break;
          }
        }
        return TRUE;  // the shell decides; GTK never destroys on its own
      });
}

void Shell::on_window_destroy(GtkWidget* widget, gpointer data) {
  (void)platform::run_reporting(kLogFile, "the destroy signal of a window", [&] {
    auto* shell = static_cast<Shell*>(data);
    Window* window = nullptr;
    for (Window* w : shell->windows()) {
      if (GTK_WIDGET(w->gtk) == widget) window = w;
    }
    if (!window) return;
    // Set before listeners hear of it, so that code which still reaches the window in the
    // meantime, like the task posted by on_size_allocate, can tell that its widget is gone.
    window->destroyed = true;
    // Sent while the window is still in windows_, so that listeners can still be given its record.
    shell->emit_window_event(*window, WindowEvent::Destroyed);
    for (auto& v : window->webviews) {
      // Only the label goes. The context stays in contexts_, and a later window with the same data
      // directory gets it again.
      for (auto& [_, entry] : shell->contexts_) entry.labels.erase(v->label);
    }
    // Frees the Window and the web view records it owns, so the pointer must not be used after
    // this.
    shell->windows_.erase(window->label);
    // Closing the last window asks for a normal exit with code 0.
    if (shell->windows_.empty()) shell->request_exit(0);
  });
}

gboolean Shell::on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  return platform::run_reporting_or<gboolean>(
      kLogFile, "the configure event", FALSE, [&]() -> gboolean {
        auto* shell = static_cast<Shell*>(data);
        for (Window* w : shell->windows()) {
          if (GTK_WIDGET(w->gtk) != widget) continue;
          // GTK counts in logical pixels and the events carry physical ones: a content of 800 x
          // 600 at scale 2 is reported as 1600 x 1200.
          int scale = gtk_widget_get_scale_factor(widget);
          std::pair position{event->x * scale, event->y * scale};
          std::pair size{std::max(0, event->width) * scale, std::max(0, event->height) * scale};
          // Wayland tells a window nothing of its place (no moves), and its surface holds the
          // title bar and shadow GTK draws around the content.
          bool wayland = on_wayland(*w);
          if (wayland) {
            int width = 0, height = 0;
            gtk_window_get_size(w->gtk, &width, &height);
            size = {std::max(0, width) * scale, std::max(0, height) * scale};
          }
          // GTK sends configure events for moves and resizes alike, and sometimes with nothing
          // new. Comparing with the last stored values lets a pure move send no Resized and a
          // repeat send nothing.
          if (!wayland && w->position != position) {
            w->position = position;
            shell->emit_window_event(*w, WindowEvent::Moved,
                                     {{"x", position.first}, {"y", position.second}});
          }
          if (w->size != size) {
            w->size = size;
            shell->emit_window_event(*w, WindowEvent::Resized,
                                     {{"width", size.first}, {"height", size.second}});
          }
        }
        // FALSE lets GTK go on with its own handling of the event, which it needs for its layout.
        return FALSE;
      });
}

gboolean Shell::on_focus(GtkWidget* widget, GdkEventFocus* event, gpointer data) {
  return platform::run_reporting_or<gboolean>(kLogFile, "a focus event", FALSE, [&]() -> gboolean {
    auto* shell = static_cast<Shell*>(data);
    for (Window* w : shell->windows()) {
      if (GTK_WIDGET(w->gtk) != widget) continue;
      // One handler serves both focus signals, and the event itself says which of them it is.
      if (event->in) {
        shell->emit_window_event(*w, WindowEvent::Focused);
      } else {
        shell->emit_window_event(*w, WindowEvent::Blurred);
      }
    }
    return FALSE;
  });
}

gboolean Shell::on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
  return platform::run_reporting_or<gboolean>(
      kLogFile, "a window-state event", FALSE, [&]() -> gboolean {
        auto* shell = static_cast<Shell*>(data);
        for (Window* w : shell->windows()) {
          if (GTK_WIDGET(w->gtk) == widget) {
            // Taken from the full new state and not from the mask of changed bits, so the value is
            // right even when another part of the state changed.
            w->minimized = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
          }
        }
        return FALSE;
      });
}

void Shell::on_map(GtkWidget* widget, gpointer data) {
  for (Window* w : static_cast<Shell*>(data)->windows()) {
    // A freshly mapped surface is no longer minimised, so restore_window need not hide and show it
    // again.
    if (GTK_WIDGET(w->gtk) == widget) w->minimize_asked = false;
  }
}

// GTK's decoration changes with the window's state (no shadow once maximised or tiled) and is
// known only once the window is mapped: the size limits follow it, from the main loop, outside
// GTK's own allocation.
void Shell::on_size_allocate(GtkWidget* widget, GdkRectangle*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  for (Window* w : shell->windows()) {
    // Without limits there are no hints to correct, however the decoration changes.
    if (GTK_WIDGET(w->gtk) != widget || (!w->min_size && !w->max_size)) continue;
    // Ends the cycle: new hints can bring another allocation, but apply_size_limits has stored the
    // decoration by then, so an unchanged one posts nothing more.
    if (client_decoration(*w) == w->limits_decoration) continue;
    (void)shell->main_thread().post([shell, label = w->label] {
      // The task carries the label and not the pointer, because the window may be gone before the
      // main loop runs it. The lookup then gives null and nothing happens.
      if (Window* window = shell->window(label); window && !window->destroyed) {
        apply_size_limits(*window);
      }
    });
  }
}

void Shell::on_scale_factor(GObject* widget, GParamSpec*, gpointer data) {
  (void)platform::run_reporting(kLogFile, "the scale factor change", [&] {
    auto* shell = static_cast<Shell*>(data);
    for (Window* w : shell->windows()) {
      if (G_OBJECT(w->gtk) != widget) continue;
      int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->gtk));
      int width = 0, height = 0;
      gtk_window_get_size(w->gtk, &width, &height);
      // Carries the content size in physical pixels at the new scale: 800 x 600 going from scale 1
      // to 2 gives 1600 x 1200. The stored w->size is not touched, so a later configure event can
      // still report the change as Resized.
      shell->emit_window_event(*w, WindowEvent::ScaleFactorChanged,
                               {{"scaleFactor", double(scale)},
                                {"size", {{"width", width * scale}, {"height", height * scale}}}});
    }
  });
}

}  // namespace quizora::shell
