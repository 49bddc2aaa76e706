#pragma once

// Menu objects as resources, shown with GTK menus. A menu object is a model (text, state,
// children); every place it is shown (a window's menu bar, an open popup) builds its own GTK
// widgets from it, and a change to the model reaches all of them. Main thread only.

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/channels.h"
#include "bridge/commands/menu_items.h"
#include "bridge/commands/resources.h"
#include "platform/gobject.h"
#include "shell/handle.h"

namespace quizora::shell {
struct Window;
}

namespace quizora::bridge::commands {

// Where built widgets are shown and what their actions reach.
struct MenuContext {
  shell::ShellHandle shell;
  std::string window;              // label of the window showing the widgets
  GtkAccelGroup* accel = nullptr;  // binds accelerators (menu bars); null only shows them
};

class MenuNode : public Resource, public std::enable_shared_from_this<MenuNode> {
 public:
  MenuNode(MenuKind kind, std::string id) : kind_(kind), id_(std::move(id)) {}
  ~MenuNode() override;
  MenuNode(const MenuNode&) = delete;
  MenuNode& operator=(const MenuNode&) = delete;

  MenuKind kind() const { return kind_; }
  const std::string& id() const { return id_; }
  ResourceId rid() const { return rid_; }
  void set_rid(ResourceId rid) { rid_ = rid; }

  // The text shown: the page's, else a predefined item's own label.
  std::string label() const;
  bool enabled() const { return enabled_; }
  bool checked() const { return checked_; }
  const std::vector<std::shared_ptr<MenuNode>>& children() const { return children_; }
  const PredefinedItem& predefined() const { return predefined_; }

  // Setting up, before the node is shown.
  void init(const ItemOptions& options, std::optional<Image> icon,
            std::optional<PageChannel> handler, std::string app_name);

  // Changes, applied to every widget built from the node.
  void set_text(std::string text);
  void set_enabled(bool enabled);
  void set_checked(bool checked);
  // The accelerator text must have passed gtk_accelerator.
  void set_accelerator(std::optional<std::string> accelerator);
  void set_icon(std::optional<Image> icon);
  void insert_children(std::size_t position, std::vector<std::shared_ptr<MenuNode>> items);
  // Removes the first occurrence of `item`; false when it is not a child.
  bool remove_child(const MenuNode* item);
  std::shared_ptr<MenuNode> remove_child_at(std::size_t position);

  // Whether `item` may go into this node: it is not this node or one that holds it, and what it
  // holds does not nest deeper than kMaxMenuDepth.
  Result<void> can_hold(const MenuNode& item) const;
  // The first node with `id` among the descendants, depth first.
  std::shared_ptr<MenuNode> find(std::string_view id) const;

  // Builds the children into `shell` (a menu bar or a popup menu) and keeps them in step with
  // the node until the shell is destroyed.
  void show_in(GtkMenuShell* shell, const MenuContext& context);

 private:
  struct Instance;

  GtkWidget* build_item(const MenuContext& context, int depth, int& budget);
  void fill(Instance& instance, int& budget);
  void refill();
  void apply_label(Instance& instance);
  void apply_accelerator(Instance& instance);
  void apply_icon(Instance& instance);
  void activated(Instance& instance);
  void forget(Instance* instance);
  Instance* track(GtkWidget* anchor, GtkWidget* item, GtkWidget* shell, const MenuContext& context,
                  int depth);

  MenuKind kind_;
  std::string id_;
  ResourceId rid_ = 0;
  std::string text_;
  bool has_text_ = false;
  std::string app_name_;  // for the labels of predefined items
  bool enabled_ = true;
  bool checked_ = false;
  std::optional<std::string> accelerator_;
  std::optional<Image> icon_;
  PredefinedItem predefined_;
  std::optional<PageChannel> handler_;
  std::vector<std::shared_ptr<MenuNode>> children_;
  std::vector<Instance*> instances_;
  bool syncing_ = false;  // set while other widgets follow a check item that was clicked
};

// A window's menu bar, packed above its web view.
class MenuBar {
 public:
  MenuBar(std::shared_ptr<MenuNode> menu, shell::Window& window, shell::ShellHandle shell,
          bool from_app);
  MenuBar(const MenuBar&) = delete;
  MenuBar& operator=(const MenuBar&) = delete;

  bool from_app() const { return from_app_; }
  // Takes the bar out of its window (which is still there).
  void remove(shell::Window& window);

 private:
  std::shared_ptr<MenuNode> menu_;
  platform::GRef<GtkAccelGroup> accel_;
  platform::GRef<GtkWidget> bar_;
  bool from_app_;
};

// Opens `menu` as a popup at `position` in the window (at the pointer when absent). The popup
// keeps the menu alive until it closes.
Result<void> popup_menu(std::shared_ptr<MenuNode> menu, shell::Window& window,
                        shell::ShellHandle shell, std::optional<PopupPosition> position);

// Performs a predefined item's action in the window of `window_label`.
void run_predefined(const PredefinedItem& item, shell::ShellHandle shell,
                    const std::string& window_label);

// A GdkPixbuf of an image (null for an empty one).
platform::GRef<GdkPixbuf> pixbuf_of(const Image& image);

}  // namespace quizora::bridge::commands
