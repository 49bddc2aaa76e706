#pragma once

// The resources a page creates through commands (images, menus and their items), held in three
// kinds of table: one per web view, one per window and one for the application. The page names a
// resource by its id; a lookup searches the calling web view's table, then its window's, then
// the application's. Every table has its own lock.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/command.h"
#include "platform/error.h"
#include "shell/handle.h"
#include "shell/service.h"

namespace quizora::bridge::commands {

using ResourceId = std::uint32_t;

class Resource {
 public:
  virtual ~Resource() = default;
};

class ResourceTable {
 public:
  void add(ResourceId rid, std::shared_ptr<Resource> resource);
  std::shared_ptr<Resource> get(ResourceId rid) const;
  bool contains(ResourceId rid) const;
  // Removes and returns the resource (null when the table does not hold it).
  std::shared_ptr<Resource> take(ResourceId rid);
  // Removes and returns everything.
  std::vector<std::shared_ptr<Resource>> take_all();
  std::size_t size() const;

 private:
  mutable std::mutex lock_;
  std::map<ResourceId, std::shared_ptr<Resource>> entries_;
};

// The caller of a command: its web view and that web view's window.
struct ResourceScope {
  std::string webview;
  std::string window;
};

// "The resource id {rid} is invalid."
Error invalid_resource(ResourceId rid);

class ResourceTables {
 public:
  // Ids count up from `first_id`, wrap at 2^32 and skip ids that are still in use.
  explicit ResourceTables(ResourceId first_id = 1) : next_(first_id) {}

  // Adds a resource to the caller's web view table and returns its new id.
  ResourceId add(const ResourceScope& scope, std::shared_ptr<Resource> resource);
  ResourceId add_to_window(const std::string& window, std::shared_ptr<Resource> resource);
  ResourceId add_to_app(std::shared_ptr<Resource> resource);

  // The first of the caller's three tables that holds `rid`, searched in order.
  std::shared_ptr<Resource> find(const ResourceScope& scope, ResourceId rid) const;
  template <class T>
  Result<std::shared_ptr<T>> find_as(const ResourceScope& scope, ResourceId rid) const {
    if (auto typed = std::dynamic_pointer_cast<T>(find(scope, rid))) return typed;
    return std::unexpected(invalid_resource(rid));
  }

  // Drops `rid` from the first of the caller's tables that holds it.
  Result<void> close(const ResourceScope& scope, ResourceId rid);

  // Forgets the tables of a window and of its web views. The resources are returned so that the
  // caller decides where they are destroyed.
  std::vector<std::shared_ptr<Resource>> drop_window(const std::string& window,
                                                     const std::vector<std::string>& webviews);
  // Forgets the table of a web view that goes on its own, and returns its resources.
  std::vector<std::shared_ptr<Resource>> drop_webview(const std::string& webview);
  // Empties every table: the application's, each window's, then each web view's.
  std::vector<std::shared_ptr<Resource>> take_all();

 private:
  using Tables = std::map<std::string, std::unique_ptr<ResourceTable>, std::less<>>;
  ResourceId add_to(ResourceTable& table, std::shared_ptr<Resource> resource);
  ResourceTable& table_in(Tables& tables, const std::string& label);
  bool in_use(ResourceId rid) const;

  // Guards the maps of tables and the id counter; taken before a table's own lock.
  mutable std::mutex lock_;
  ResourceId next_;
  Tables webviews_;
  Tables windows_;
  ResourceTable app_;
};

// An image held as straight-alpha RGBA rows from the top, 4 bytes a pixel.
struct Image : Resource {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// Checks that `rgba` holds exactly width × height × 4 bytes.
Result<Image> make_image(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);

// The caller of a command, as the tables know it.
ResourceScope scope_of(const Invoke& invoke);

// The group "resources": owns the tables, closes resources for the page, forgets the tables of
// a window when it is destroyed (and of a web view closed on its own) and empties all of them at
// exit.
class ResourcesService : public CommandGroup {
 public:
  explicit ResourcesService(std::shared_ptr<ResourceTables> tables) : tables_(std::move(tables)) {}
  std::string_view name() const override { return "resources"; }
  void window_event(shell::Window& window, shell::WindowEvent event) override;
  void webview_closed(shell::WebView& view) override;
  void loop_event(shell::LoopEvent event) override;
  bool handle_command(Invoke& invoke) override;

  const std::shared_ptr<ResourceTables>& tables() const { return tables_; }

 private:
  std::shared_ptr<ResourceTables> tables_;
};

}  // namespace quizora::bridge::commands
