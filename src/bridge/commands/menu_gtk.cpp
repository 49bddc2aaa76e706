/*
 * Builds GTK menus from a tree of menu nodes, shows them as a window's menu bar or as a popup, and
 * runs predefined actions. A node may be on screen in several places at once, and an Instance
 * record for each place ties the node to its widgets. Showing runs from show_in through fill and
 * build_item, which recurse down the tree. Property setters update the existing widgets, while a
 * change of children rebuilds them through refill. A click comes back through activated, which
 * sends the node's id to its handler and posts a predefined action to the main thread.
 */
#include "bridge/commands/menu_gtk.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <climits>
#include <map>

#include "shell/shell.h"

namespace quizora::bridge::commands {
namespace {

constexpr int kIconSize = 16;
// At most this many items are built for one menu shown (a page may put one submenu into
// another many times over, which multiplies what a menu shows).
constexpr int kMaxShownItems = 4096;

// The shortcut a predefined item shows (the web view handles these keys itself).
const char* predefined_shortcut(PredefinedAction action) {
  switch (action) {
    case PredefinedAction::Copy:
      return "<Control>c";
    case PredefinedAction::Cut:
      return "<Control>x";
    case PredefinedAction::Paste:
      return "<Control>v";
    case PredefinedAction::SelectAll:
      return "<Control>a";
    case PredefinedAction::Undo:
      return "<Control>z";
    case PredefinedAction::Redo:
      return "<Control><Shift>z";
    case PredefinedAction::Quit:
      return "<Control>q";
    case PredefinedAction::CloseWindow:
      return "<Control>w";
    default:
      return nullptr;
  }
}

// Null means the action is not an editing one; run_predefined relies on that to tell the two
// groups apart.
const char* editing_command(PredefinedAction action) {
  switch (action) {
    case PredefinedAction::Copy:
      return WEBKIT_EDITING_COMMAND_COPY;
    case PredefinedAction::Cut:
      return WEBKIT_EDITING_COMMAND_CUT;
    case PredefinedAction::Paste:
      return WEBKIT_EDITING_COMMAND_PASTE;
    case PredefinedAction::SelectAll:
      return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    case PredefinedAction::Undo:
      return WEBKIT_EDITING_COMMAND_UNDO;
    case PredefinedAction::Redo:
      return WEBKIT_EDITING_COMMAND_REDO;
    default:
      return nullptr;
  }
}

std::string app_name_of(shell::ShellHandle shell) {
  const auto& settings = shell.settings();
  return settings.product_name.value_or(settings.package.name);
}

// The web view of the window that has the keyboard focus, else its first one.
WebKitWebView* focused_view(shell::Window& window) {
  // This can be null or a widget that is no web view; both fall through to the first view, so an
  // editing command still has a target.
  GtkWidget* focus = gtk_window_get_focus(window.gtk);
  for (const auto& view : window.webviews) {
    if (GTK_WIDGET(view->view) == focus) return view->view;
  }
  return window.webviews.empty() ? nullptr : window.webviews.front()->view;
}

// Anything that is not 16 by 16 is stretched to that size without keeping its proportions: a 32x16
// image is squeezed to 16x16. Null if pixbuf_of rejects the image.
platform::GRef<GdkPixbuf> icon_pixbuf(const Image& image) {
  auto full = pixbuf_of(image);
  if (!full || (image.width == kIconSize && image.height == kIconSize)) return full;
  return platform::GRef<GdkPixbuf>::adopt(
      gdk_pixbuf_scale_simple(full.get(), kIconSize, kIconSize, GDK_INTERP_BILINEAR));
}

// Fills each field from the page's values first and then, where there is a fallback, from the
// application's settings. The dialog is shown without a nested main loop, so this returns at once
// and the dialog destroys itself on its first response.
void show_about(const AboutInfo& about, shell::ShellHandle shell, shell::Window* window) {
  const auto& settings = shell.settings();
  GtkAboutDialog* dialog = GTK_ABOUT_DIALOG(gtk_about_dialog_new());
  gtk_about_dialog_set_program_name(dialog, about.name.value_or(app_name_of(shell)).c_str());
  // The first value that is present wins, even an empty one: an empty version given by the page
  // hides the version line instead of falling back to the settings.
  std::string version =
      about.version.value_or(about.short_version.value_or(settings.version.value_or("")));
  if (!version.empty()) gtk_about_dialog_set_version(dialog, version.c_str());
  std::string comments = about.comments.value_or(settings.package.description);
  if (!comments.empty()) gtk_about_dialog_set_comments(dialog, comments.c_str());
  if (about.copyright) gtk_about_dialog_set_copyright(dialog, about.copyright->c_str());
  if (about.license) {
    gtk_about_dialog_set_license(dialog, about.license->c_str());
    gtk_about_dialog_set_wrap_license(dialog, TRUE);
  }
  if (about.website) gtk_about_dialog_set_website(dialog, about.website->c_str());
  if (about.website_label) {
    gtk_about_dialog_set_website_label(dialog, about.website_label->c_str());
  }
  std::vector<std::string> authors = about.authors;
  if (authors.empty() && !settings.package.authors.empty()) {
    authors.push_back(settings.package.authors);
  }
  // GTK wants a null-terminated array of C strings. The pointers borrow from authors, which must
  // stay alive and unchanged until the call below.
  std::vector<const char*> author_list;
  for (const auto& author : authors) author_list.push_back(author.c_str());
  author_list.push_back(nullptr);
  if (!authors.empty()) gtk_about_dialog_set_authors(dialog, author_list.data());
  // Credits come as one string and are shown one line per entry: "Ann\nBob" gives two entries, and
  // a trailing newline gives an empty last one.
  if (about.credits) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : *about.credits) {
      if (c == '\n') {
        lines.push_back(std::move(line));
        // A moved-from string has an unspecified value, so it is emptied before the next line is
        // collected.
        line.clear();
      } else {
        line += c;
      }
    }
    lines.push_back(std::move(line));
    std::vector<const char*> credit_list;
    for (const auto& l : lines) credit_list.push_back(l.c_str());
    credit_list.push_back(nullptr);
    gtk_about_dialog_add_credit_section(dialog, "Credits", credit_list.data());
  }
  Image logo;
  if (about.icon_image) {
    logo = *about.icon_image;
  } else {
    logo.width = settings.default_window_icon.width;
    logo.height = settings.default_window_icon.height;
    logo.rgba = settings.default_window_icon.rgba;
  }
  if (auto pixbuf = pixbuf_of(logo)) gtk_about_dialog_set_logo(dialog, pixbuf.get());
  if (window) gtk_window_set_transient_for(GTK_WINDOW(dialog), window->gtk);
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(GTK_WIDGET(dialog));
}

}  // namespace

// Turns raw RGBA bytes, four per pixel and without row padding, into a pixbuf. Returns null for an
// empty image or one whose byte count does not match its size, so callers must test the result.
platform::GRef<GdkPixbuf> pixbuf_of(const Image& image) {
  if (image.width == 0 || image.height == 0) return nullptr;
  // The row stride passed below is width * 4 as an int, so the width is limited to a quarter of
  // INT_MAX.
  if (image.width > INT_MAX / 4 || image.height > INT_MAX) return nullptr;
  // A 2x3 image must hold exactly 2 * 3 * 4 = 24 bytes. Widening the first factor makes the whole
  // product use size_t, and the check keeps GDK from reading past the data.
  if (image.rgba.size() != std::size_t(image.width) * image.height * 4) return nullptr;
  // The bytes are copied here and the pixbuf holds its own reference to them, so the image may go
  // away afterwards.
  auto bytes = platform::GRef<GBytes>::adopt(g_bytes_new(image.rgba.data(), image.rgba.size()));
  return platform::GRef<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, int(image.width),
                                int(image.height), int(image.width) * 4));
}

// --- Predefined actions ---

void run_predefined(const PredefinedItem& item, shell::ShellHandle shell,
                    const std::string& window_label) {
  // Handles the actions in three groups: editing commands, which need a window; application-wide
  // ones, which also run without one; and those that act on the window itself. The window is
  // looked up by label because this runs after the click, when the window may already be gone.
  shell::Shell& s = shell.shell();
  shell::Window* window = s.window(window_label);
  if (window && window->destroyed) window = nullptr;
  if (const char* command = editing_command(item.action)) {
    if (!window) return;
    if (WebKitWebView* view = focused_view(*window)) {
      webkit_web_view_execute_editing_command(view, command);
    }
    return;
  }
  switch (item.action) {
    case PredefinedAction::Quit:
      s.request_exit(0);
      return;
    case PredefinedAction::About:
      show_about(item.about, shell, window);
      return;
    case PredefinedAction::ShowAll:
      for (shell::Window* w : s.windows()) gtk_widget_show(GTK_WIDGET(w->gtk));
      return;
    case PredefinedAction::BringAllToFront:
      for (shell::Window* w : s.windows()) gtk_window_present(w->gtk);
      return;
    case PredefinedAction::HideOthers:
      for (shell::Window* w : s.windows()) {
        if (w != window) gtk_widget_hide(GTK_WIDGET(w->gtk));
      }
      return;
    default:
      break;
  }
  if (!window) return;
  GtkWindow* gtk = window->gtk;
  switch (item.action) {
    case PredefinedAction::Minimize:
      gtk_window_iconify(gtk);
      break;
    case PredefinedAction::Maximize:
      if (gtk_window_is_maximized(gtk)) {
        gtk_window_unmaximize(gtk);
      } else {
        gtk_window_maximize(gtk);
      }
      break;
    case PredefinedAction::Fullscreen: {
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk));
      // The fullscreen state is read from the GDK window, which does not exist before the widget
      // is realized; in that case the window counts as not fullscreen.
      bool full = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
      if (full) {
        gtk_window_unfullscreen(gtk);
      } else {
        gtk_window_fullscreen(gtk);
      }
      break;
    }
    case PredefinedAction::Hide:
      gtk_widget_hide(GTK_WIDGET(gtk));
      break;
    case PredefinedAction::CloseWindow:
      s.request_close(*window);
      break;
    default:
      break;  // Separator, Services: nothing to do here
  }
}

// --- Menu nodes ---

struct MenuNode::Instance {
  MenuNode* node = nullptr;
  // For a menu item this is the item itself; for a bar or popup it is the menu shell.
  GtkWidget* anchor = nullptr;  // its destruction ends the instance
  GtkWidget* item = nullptr;    // the menu item; null for a menu shown in a bar or popup
  GtkWidget* shell = nullptr;   // where the children go, if any
  GtkWidget* label = nullptr;
  GtkWidget* image = nullptr;
  // The accelerator now displayed, or 0 for none. It is kept so that apply_accelerator can take
  // back exactly what it set.
  guint key = 0;
  GdkModifierType mods = GdkModifierType(0);
  // True if the key was registered with the accel group, false if it is merely drawn in the label;
  // the two are undone in different ways.
  bool key_bound = false;
  int depth = 0;  // levels below the menu shown
  MenuContext context;
  platform::GRef<GtkAccelGroup> accel;  // keeps context.accel for the widgets
  // The anchor's destruction and the item's activation, which end with the instance.
  platform::SignalConnection destroyed, activate;
};

MenuNode::~MenuNode() {
  // Deleting the instances also ends their signal connections, so widgets that outlive the node no
  // longer call into it.
  for (Instance* instance : instances_) delete instance;
  // Children are released one at a time from a list, not recursively, so that a long chain of
  // submenus cannot exhaust the stack.
  static thread_local std::vector<std::shared_ptr<MenuNode>>* releasing = nullptr;
  // An outer destructor on this thread is already draining its list, so this one hands over its
  // children and returns. For a chain A > B > C, A's loop releases B, B's destructor adds C to the
  // list, and the loop then releases C.
  if (releasing) {
    for (auto& child : children_) releasing->push_back(std::move(child));
    return;
  }
  std::vector<std::shared_ptr<MenuNode>> pending = std::move(children_);
  releasing = &pending;
  while (!pending.empty()) {
    // Taken out of the list before it is released, because its destructor may append to the same
    // vector and reallocate it.
    auto last = std::move(pending.back());
    pending.pop_back();
    last.reset();
  }
  releasing = nullptr;
}

std::string MenuNode::label() const {
  // The flag tells a text that was set to empty from one never given; a predefined item uses its
  // built-in label only in the second case.
  if (has_text_ || kind_ != MenuKind::Predefined) return text_;
  return predefined_label(predefined_.action, app_name_);
}

void MenuNode::init(const ItemOptions& options, std::optional<Image> icon,
                    std::optional<PageChannel> handler, std::string app_name) {
  // Only stores the values and updates no widget, so it has to run before the node is shown.
  app_name_ = std::move(app_name);
  text_ = options.text;
  has_text_ = options.has_text;
  enabled_ = options.enabled;
  checked_ = options.checked;
  accelerator_ = options.accelerator;
  if (options.predefined) predefined_ = *options.predefined;
  icon_ = std::move(icon);
  handler_ = std::move(handler);
}

// Records a new place where this node is shown and ties the record's life to the anchor widget.
// The caller fills in label and image afterwards, since a bar or popup has neither.
MenuNode::Instance* MenuNode::track(GtkWidget* anchor, GtkWidget* item, GtkWidget* shell,
                                    const MenuContext& context, int depth) {
  auto* instance = new Instance;
  instance->depth = depth;
  instance->node = this;
  instance->anchor = anchor;
  instance->item = item;
  instance->shell = shell;
  instance->context = context;
  instance->accel = platform::GRef<GtkAccelGroup>::retain(context.accel);
  instance->destroyed = platform::connect<void(GtkWidget*)>(
      anchor, "destroy", [instance](GtkWidget*) { instance->node->forget(instance); });
  instances_.push_back(instance);
  return instance;
}

// Called when the anchor is destroyed. The instance is dead on return, so nothing may use it
// afterwards.
void MenuNode::forget(Instance* instance) {
  std::erase(instances_, instance);
  delete instance;
}

void MenuNode::show_in(GtkMenuShell* shell, const MenuContext& context) {
  // The shell serves as both anchor and parent of the children, at depth 0 and without an item.
  // Destroying the bar or popup therefore ends this instance.
  Instance* instance = track(GTK_WIDGET(shell), nullptr, GTK_WIDGET(shell), context, 0);
  int budget = kMaxShownItems;
  fill(*instance, budget);
}

// Creates the widget for this node and, for a submenu, everything below it. The result is not yet
// in a menu; fill appends and shows it. The budget is shared by reference through the whole
// recursion, so it limits the total and not each level.
GtkWidget* MenuNode::build_item(const MenuContext& context, int depth, int& budget) {
  GtkWidget* item;
  GtkWidget* label = nullptr;
  GtkWidget* image = nullptr;
  bool separator =
      kind_ == MenuKind::Predefined && predefined_.action == PredefinedAction::Separator;
  if (separator) {
    item = gtk_separator_menu_item_new();
  } else if (kind_ == MenuKind::Check) {
    item = gtk_check_menu_item_new_with_mnemonic("");
    // Setting the state emits "activate" when it changes. The handler is connected further down,
    // so building a checked item is not taken for a click.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), checked_);
    label = gtk_bin_get_child(GTK_BIN(item));
  } else if (kind_ == MenuKind::Icon || (kind_ == MenuKind::Submenu && icon_)) {
    item = gtk_menu_item_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    image = gtk_image_new();
    label = gtk_accel_label_new("");
    gtk_label_set_use_underline(GTK_LABEL(label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    // Lets the label follow the accelerators registered on the item, as the label of a stock item
    // does.
    gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
    gtk_box_pack_start(GTK_BOX(box), image, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(item), box);
  } else {
    item = gtk_menu_item_new_with_mnemonic("");
    label = gtk_bin_get_child(GTK_BIN(item));
  }
  GtkWidget* submenu = nullptr;
  if (kind_ == MenuKind::Submenu) {
    submenu = gtk_menu_new();
    if (context.accel) gtk_menu_set_accel_group(GTK_MENU(submenu), context.accel);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
  }
  // The instance must exist before the apply calls, which find their widgets through it, and
  // before fill, which reads the shell and depth from it.
  Instance* instance = track(item, item, submenu, context, depth);
  instance->label = label;
  instance->image = image;
  apply_label(*instance);
  apply_icon(*instance);
  apply_accelerator(*instance);
  gtk_widget_set_sensitive(item, enabled_);
  // fill calls gtk_widget_show_all on each item it adds, which would reveal this one without the
  // flag.
  if (kind_ == MenuKind::Predefined && predefined_.action == PredefinedAction::Services) {
    gtk_widget_set_no_show_all(item, TRUE);  // no such thing on this desktop
  }
  instance->activate = platform::connect<void(GtkMenuItem*)>(
      item, "activate", [instance](GtkMenuItem*) { instance->node->activated(*instance); });
  if (submenu) fill(*instance, budget);
  return item;
}

void MenuNode::fill(Instance& instance, int& budget) {
  // Deeper than a menu may nest (reachable only through menus that were put inside others
  // after they were filled), the submenu stays empty.
  if (instance.depth >= kMaxMenuDepth) return;
  for (const auto& child : children_) {
    // With a budget of 4096 the 4096th item is still built and the next one stops the loop; the
    // callers up the recursion then stop at their next child too.
    if (budget-- <= 0) return;
    GtkWidget* widget = child->build_item(instance.context, instance.depth + 1, budget);
    gtk_menu_shell_append(GTK_MENU_SHELL(instance.shell), widget);
    gtk_widget_show_all(widget);
  }
}

// Rebuilds the children in every place this node is shown. Destroying the old widgets makes the
// child nodes forget their instances, and each place starts again with a full budget.
void MenuNode::refill() {
  // Copied: destroying the old children never touches this node's own instances, but be safe.
  std::vector<Instance*> instances = instances_;
  for (Instance* instance : instances) {
    // An instance without a shell, such as a plain item, has nowhere to put children.
    if (!instance->shell) continue;
    GList* old = gtk_container_get_children(GTK_CONTAINER(instance->shell));
    // The list returned by GTK is a separate copy, so destroying widgets while walking it is fine.
    for (GList* l = old; l; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
    g_list_free(old);
    int budget = kMaxShownItems;
    fill(*instance, budget);
  }
}

void MenuNode::apply_label(Instance& instance) {
  if (!instance.label) return;
  gtk_label_set_text_with_mnemonic(GTK_LABEL(instance.label), mnemonic_label(label()).c_str());
}

void MenuNode::apply_icon(Instance& instance) {
  // Items built without an image widget are left as they are; clearing applies to those that have
  // one but no usable icon.
  if (!instance.image) return;
  if (auto pixbuf = icon_ ? icon_pixbuf(*icon_) : nullptr) {
    gtk_image_set_from_pixbuf(GTK_IMAGE(instance.image), pixbuf.get());
  } else {
    gtk_image_clear(GTK_IMAGE(instance.image));
  }
}

// First takes back the accelerator set earlier, then works out the new one, so it can be called
// again after any change. Separators have no label and submenus show no shortcut.
void MenuNode::apply_accelerator(Instance& instance) {
  if (!instance.item || !instance.label || kind_ == MenuKind::Submenu) return;
  if (instance.key) {
    if (instance.key_bound) {
      gtk_widget_remove_accelerator(instance.item, instance.context.accel, instance.key,
                                    instance.mods);
    } else {
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(instance.label), 0, GdkModifierType(0));
    }
    instance.key = 0;
    instance.key_bound = false;
  }
  std::string accel;
  // An accelerator that was set takes precedence over the predefined shortcut, even if it cannot
  // be converted; the item then shows none.
  if (accelerator_) {
    accel = gtk_accelerator(*accelerator_).value_or("");
  } else if (kind_ == MenuKind::Predefined) {
    if (const char* shortcut = predefined_shortcut(predefined_.action)) accel = shortcut;
  }
  if (accel.empty()) return;
  guint key = 0;
  GdkModifierType mods = GdkModifierType(0);
  gtk_accelerator_parse(accel.c_str(), &key, &mods);
  // A key of 0 is how GTK reports text it could not parse.
  if (!key) return;
  instance.key = key;
  instance.mods = mods;
  // Only an explicitly set accelerator is bound, and only where there is an accel group, as in a
  // menu bar. Predefined shortcuts and all shortcuts in popups are merely displayed.
  if (accelerator_ && instance.context.accel) {
    gtk_widget_add_accelerator(instance.item, "activate", instance.context.accel, key, mods,
                               GTK_ACCEL_VISIBLE);
    instance.key_bound = true;
  } else {
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(instance.label), key, mods);
  }
}

// Runs on a click and also whenever code changes a check item's state, since GTK emits "activate"
// for both. The syncing_ flag filters out the second case.
void MenuNode::activated(Instance& instance) {
  if (syncing_ || kind_ == MenuKind::Submenu || kind_ == MenuKind::Menu) return;
  auto self = shared_from_this();  // an action may drop the last other reference
  if (kind_ == MenuKind::Check) {
    // GTK has already toggled the clicked widget by the time this handler runs, so the widget
    // holds the new state.
    checked_ = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(instance.item));
    syncing_ = true;
    // The same check item may be visible elsewhere, for example in a bar and a popup; the other
    // widgets are brought in line without reporting further clicks.
    for (Instance* other : instances_) {
      if (other != &instance) {
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(other->item), checked_);
      }
    }
    syncing_ = false;
  }
  // Copied out of the instance, because the posted action runs later, when the instance may be
  // gone.
  shell::ShellHandle shell = instance.context.shell;
  std::string window = instance.context.window;
  if (handler_) handler_->send(id_);
  if (kind_ == MenuKind::Predefined) {
    // After the menu has finished with the click: the action may close the window showing it.
    (void)shell.main_thread().post(
        [item = predefined_, shell, window] { run_predefined(item, shell, window); });
  }
}

void MenuNode::set_text(std::string text) {
  text_ = std::move(text);
  has_text_ = true;
  for (Instance* instance : instances_) apply_label(*instance);
}

void MenuNode::set_enabled(bool enabled) {
  enabled_ = enabled;
  for (Instance* instance : instances_) {
    if (instance->item) gtk_widget_set_sensitive(instance->item, enabled);
  }
}

void MenuNode::set_checked(bool checked) {
  checked_ = checked;
  // Changing the widgets emits "activate"; the flag keeps activated from sending the page a click
  // it did not get.
  syncing_ = true;
  for (Instance* instance : instances_) {
    if (instance->item && GTK_IS_CHECK_MENU_ITEM(instance->item)) {
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(instance->item), checked);
    }
  }
  syncing_ = false;
}

void MenuNode::set_accelerator(std::optional<std::string> accelerator) {
  accelerator_ = std::move(accelerator);
  for (Instance* instance : instances_) apply_accelerator(*instance);
}

void MenuNode::set_icon(std::optional<Image> icon) {
  icon_ = std::move(icon);
  for (Instance* instance : instances_) apply_icon(*instance);
}

void MenuNode::insert_children(std::size_t position, std::vector<std::shared_ptr<MenuNode>> items) {
  // A position past the end appends: 9 in a list of three becomes 3. Nesting is not checked here;
  // can_hold is the separate test for that.
  position = std::min(position, children_.size());
  children_.insert(children_.begin() + std::ptrdiff_t(position), items.begin(), items.end());
  refill();
}

// Removes the first occurrence only, as the same node may be listed more than once. Returns false
// and rebuilds nothing if the item is not a direct child.
bool MenuNode::remove_child(const MenuNode* item) {
  auto it = std::find_if(children_.begin(), children_.end(),
                         [&](const auto& child) { return child.get() == item; });
  if (it == children_.end()) return false;
  auto kept = *it;  // destroyed after the widgets are rebuilt
  children_.erase(it);
  refill();
  return true;
}

std::shared_ptr<MenuNode> MenuNode::remove_child_at(std::size_t position) {
  if (position >= children_.size()) return nullptr;
  auto removed = children_[position];
  children_.erase(children_.begin() + std::ptrdiff_t(position));
  refill();
  return removed;
}

Result<void> MenuNode::can_hold(const MenuNode& item) const {
  // Depth first through what `item` holds, without recursion; a node is walked again only when
  // reached deeper than before, so shared submenus cost little.
  std::vector<std::pair<const MenuNode*, int>> stack{{&item, 1}};
  std::map<const MenuNode*, int> deepest;
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    // Finding this node anywhere below the item means that adding it would close a cycle, which
    // would make the walks over the tree endless.
    if (node == this) return fail("a menu cannot be put inside itself");
    if (depth > kMaxMenuDepth) {
      return fail("menus cannot nest more than " + std::to_string(kMaxMenuDepth) + " levels deep");
    }
    auto [seen, added] = deepest.try_emplace(node, depth);
    if (!added) {
      // A node first met at depth 2 is walked again if met at depth 4, since its children then lie
      // deeper, but not if met at depth 1.
      if (seen->second >= depth) continue;
      seen->second = depth;
    }
    for (const auto& child : node->children_) stack.emplace_back(child.get(), depth + 1);
  }
  return {};
}

std::shared_ptr<MenuNode> MenuNode::find(std::string_view id) const {
  // Depth first, in order, without recursion; what lies deeper than a menu nests is not seen.
  std::vector<std::pair<const MenuNode*, std::size_t>> path{{this, 0}};
  while (!path.empty()) {
    auto& [node, next] = path.back();
    if (next == node->children_.size()) {
      path.pop_back();
      continue;
    }
    const auto& child = node->children_[next++];
    if (child->id_ == id) return child;
    // The path's length is the depth of the child just compared: with this node alone it is 1. A
    // child at the limit is still compared, but its own children are not. Adding to the path
    // invalidates node and next, so neither is used after this.
    if (path.size() < std::size_t(kMaxMenuDepth)) path.emplace_back(child.get(), 0);
  }
  return nullptr;
}

// --- Menu bars and popups ---

MenuBar::MenuBar(std::shared_ptr<MenuNode> menu, shell::Window& window, shell::ShellHandle shell,
                 bool from_app)
    : menu_(std::move(menu)), from_app_(from_app) {
  accel_ = platform::GRef<GtkAccelGroup>::adopt(gtk_accel_group_new());
  gtk_window_add_accel_group(window.gtk, accel_.get());
  bar_ = platform::GRef<GtkWidget>::adopt(gtk_menu_bar_new());  // sunk: the bar outlives its box
  // The accel group is passed in the context, so accelerators set on items work through the window
  // while the menu is closed.
  menu_->show_in(GTK_MENU_SHELL(bar_.get()), MenuContext{shell, window.label, accel_.get()});
  gtk_box_pack_start(GTK_BOX(window.box), bar_.get(), FALSE, FALSE, 0);
  // Packing adds the bar after what the box already holds; this moves it to the top.
  gtk_box_reorder_child(GTK_BOX(window.box), bar_.get(), 0);
  gtk_widget_show_all(bar_.get());
}

void MenuBar::remove(shell::Window& window) {
  // Undoes what the constructor did to the window. Destroying the bar also ends the node's
  // instance for it, while the node itself stays usable.
  gtk_window_remove_accel_group(window.gtk, accel_.get());
  gtk_widget_destroy(bar_.get());
}

namespace {

gboolean destroy_popup(gpointer data) {
  // Takes over the reference that on_popup_closed released to the idle source, and drops it on
  // return.
  auto popup = platform::GRef<GtkWidget>::adopt(GTK_WIDGET(data));
  gtk_widget_destroy(popup.get());
  return G_SOURCE_REMOVE;
}

void on_popup_closed(GtkMenuShell* popup, gpointer) {
  // The clicked item is activated after this; the popup goes once that is done.
  g_signal_handlers_disconnect_by_func(popup, reinterpret_cast<gpointer>(on_popup_closed), nullptr);
  g_idle_add(destroy_popup, platform::GRef<GtkMenuShell>::retain(popup).release());
}

}  // namespace

Result<void> popup_menu(std::shared_ptr<MenuNode> menu, shell::Window& window,
                        shell::ShellHandle shell, std::optional<PopupPosition> position) {
  // The popup is placed relative to the GDK window, which exists only once the widget is realized,
  // so a hidden or unrealized window is refused.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.gtk));
  if (!gdk || !gtk_widget_get_visible(GTK_WIDGET(window.gtk))) {
    return fail("the window is not shown");
  }
  GdkRectangle rect{0, 0, 1, 1};
  if (position) {
    // Physical pixels are divided by the window's scale factor, as GTK works in logical ones: x =
    // 300 at scale 2 becomes 150. Fractions are cut off.
    double scale = position->logical ? 1.0 : gtk_widget_get_scale_factor(GTK_WIDGET(window.gtk));
    rect.x = int(position->x / scale);
    rect.y = int(position->y / scale);
  }
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gdk)));
  // Without a given position the menu opens at the pointer, measured relative to the window.
  if (!position) gdk_window_get_device_position(gdk, pointer, &rect.x, &rect.y, nullptr);
  GtkWidget* popup = gtk_menu_new();
  // The popup holds its own share of the menu, freed with the widget, so the nodes stay alive
  // while it is open even if the caller lets go of them.
  auto* keep = new std::shared_ptr<MenuNode>(menu);
  g_object_set_data_full(G_OBJECT(popup), "quizora-menu", keep, [](gpointer data) {
    delete static_cast<std::shared_ptr<MenuNode>*>(data);
  });
  menu->show_in(GTK_MENU_SHELL(popup), MenuContext{shell, window.label, nullptr});
  // Attaching ties the popup to its window, so it is not left behind when the window is destroyed.
  gtk_menu_attach_to_widget(GTK_MENU(popup), GTK_WIDGET(window.gtk), nullptr);
  g_signal_connect(popup, "deactivate", G_CALLBACK(on_popup_closed), nullptr);
  gtk_widget_show_all(popup);
  // The page's call is not an input event; GTK wants one to take its grab from, so give it a
  // press of the pointer at this moment.
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  // gdk_event_free releases the event's window, so the event needs a reference of its own.
  trigger->button.window = GDK_WINDOW(g_object_ref(gdk));
  trigger->button.send_event = TRUE;
  trigger->button.time = gtk_get_current_event_time();
  trigger->button.x = rect.x;
  trigger->button.y = rect.y;
  gdk_event_set_device(trigger, pointer);
  gtk_menu_popup_at_rect(GTK_MENU(popup), gdk, &rect, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
  return {};
}

}  // namespace quizora::bridge::commands
