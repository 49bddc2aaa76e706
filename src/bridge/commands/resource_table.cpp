#include <limits>

#include "bridge/commands/resources.h"

namespace quizora::bridge::commands {

// --- One table ---

void ResourceTable::add(ResourceId rid, std::shared_ptr<Resource> resource) {
  // An entry with the same id would be replaced; add_to prevents this by choosing an unused id.
  std::lock_guard guard(lock_);
  entries_[rid] = std::move(resource);
}

// Returns a share of the ownership, so the resource stays usable if another caller removes it from
// the table meanwhile.
std::shared_ptr<Resource> ResourceTable::get(ResourceId rid) const {
  std::lock_guard guard(lock_);
  auto it = entries_.find(rid);
  return it == entries_.end() ? nullptr : it->second;
}

bool ResourceTable::contains(ResourceId rid) const {
  std::lock_guard guard(lock_);
  return entries_.contains(rid);
}

std::shared_ptr<Resource> ResourceTable::take(ResourceId rid) {
  std::lock_guard guard(lock_);
  auto it = entries_.find(rid);
  if (it == entries_.end()) return nullptr;
  auto resource = std::move(it->second);
  entries_.erase(it);
  return resource;
}

std::vector<std::shared_ptr<Resource>> ResourceTable::take_all() {
  std::lock_guard guard(lock_);
  std::vector<std::shared_ptr<Resource>> all;
  all.reserve(entries_.size());
  // The pointers are moved out first, so clear() destroys only empty ones and no resource ends
  // under the lock.
  for (auto& [_, resource] : entries_) all.push_back(std::move(resource));
  entries_.clear();
  return all;
}

std::size_t ResourceTable::size() const {
  std::lock_guard guard(lock_);
  return entries_.size();
}

// --- The three tables ---

Error invalid_resource(ResourceId rid) {
  return Error{"The resource id " + std::to_string(rid) + " is invalid."};
}

// Creates the table on first use; call with lock_ held. The table sits behind a pointer because
// its mutex makes it immovable, while drop_window has to move it out of the map.
ResourceTable& ResourceTables::table_in(Tables& tables, const std::string& label) {
  auto& slot = tables[label];
  if (!slot) slot = std::make_unique<ResourceTable>();
  return *slot;
}

// Looks through every table, not just the caller's: an id held twice would let a web view's
// resource hide one of the window or application in find. Needs lock_ held.
bool ResourceTables::in_use(ResourceId rid) const {
  if (app_.contains(rid)) return true;
  for (const Tables* tables : {&windows_, &webviews_}) {
    for (const auto& [_, table] : *tables) {
      if (table->contains(rid)) return true;
    }
  }
  return false;
}

ResourceId ResourceTables::add_to(ResourceTable& table, std::shared_ptr<Resource> resource) {
  // Called with lock_ held. Every id may be taken only when 2^32 resources exist, which memory
  // rules out long before.
  ResourceId rid;
  // With next_ at 5 and ids 5 and 6 in use, this returns 7 and leaves next_ at 8. After 2^32 - 1
  // the counter continues at 0, which is an id like the others.
  do {
    rid = next_++;
  } while (in_use(rid));
  table.add(rid, std::move(resource));
  return rid;
}

// One guard covers creating the table, choosing the id and storing the resource, so two threads
// can't pick the same id.
ResourceId ResourceTables::add(const ResourceScope& scope, std::shared_ptr<Resource> resource) {
  std::lock_guard guard(lock_);
  return add_to(table_in(webviews_, scope.webview), std::move(resource));
}

ResourceId ResourceTables::add_to_window(const std::string& window,
                                         std::shared_ptr<Resource> resource) {
  std::lock_guard guard(lock_);
  return add_to(table_in(windows_, window), std::move(resource));
}

ResourceId ResourceTables::add_to_app(std::shared_ptr<Resource> resource) {
  std::lock_guard guard(lock_);
  return add_to(app_, std::move(resource));
}

std::shared_ptr<Resource> ResourceTables::find(const ResourceScope& scope, ResourceId rid) const {
  std::lock_guard guard(lock_);
  // Uses find rather than table_in, so a lookup for an unknown label adds no empty table.
  if (auto it = webviews_.find(scope.webview); it != webviews_.end()) {
    if (auto found = it->second->get(rid)) return found;
  }
  if (auto it = windows_.find(scope.window); it != windows_.end()) {
    if (auto found = it->second->get(rid)) return found;
  }
  return app_.get(rid);
}

// Takes the resource from the first table that holds it, going outwards only while closed is still
// null. This removes the tables' reference; the object lives on while someone else shares it.
Result<void> ResourceTables::close(const ResourceScope& scope, ResourceId rid) {
  std::shared_ptr<Resource> closed;  // destroyed after the locks are released
  {
    std::lock_guard guard(lock_);
    if (auto it = webviews_.find(scope.webview); it != webviews_.end()) {
      closed = it->second->take(rid);
    }
    if (!closed) {
      if (auto it = windows_.find(scope.window); it != windows_.end()) {
        closed = it->second->take(rid);
      }
    }
    if (!closed) closed = app_.take(rid);
  }
  if (!closed) return std::unexpected(invalid_resource(rid));
  return {};
}

std::vector<std::shared_ptr<Resource>> ResourceTables::drop_window(
    const std::string& window, const std::vector<std::string>& webviews) {
  std::vector<std::unique_ptr<ResourceTable>> dropped;
  {
    std::lock_guard guard(lock_);
    auto take = [&](Tables& tables, const std::string& label) {
      // extract detaches the whole table, so it can be emptied after lock_ is released. A label
      // without a table, or one listed twice, yields an empty node and is skipped.
      if (auto node = tables.extract(label)) dropped.push_back(std::move(node.mapped()));
    };
    take(windows_, window);
    for (const auto& label : webviews) take(webviews_, label);
  }
  std::vector<std::shared_ptr<Resource>> all;
  for (auto& table : dropped) {
    for (auto& resource : table->take_all()) all.push_back(std::move(resource));
  }
  return all;
}

std::vector<std::shared_ptr<Resource>> ResourceTables::drop_webview(const std::string& webview) {
  std::unique_ptr<ResourceTable> dropped;
  {
    std::lock_guard guard(lock_);
    if (auto node = webviews_.extract(webview)) dropped = std::move(node.mapped());
  }
  return dropped ? dropped->take_all() : std::vector<std::shared_ptr<Resource>>{};
}

// The application's table is emptied but remains, while the window and web view tables are
// removed. next_ is not reset, so later ids carry on from where they were.
std::vector<std::shared_ptr<Resource>> ResourceTables::take_all() {
  std::lock_guard guard(lock_);
  std::vector<std::shared_ptr<Resource>> all = app_.take_all();
  for (Tables* tables : {&windows_, &webviews_}) {
    for (auto& [_, table] : *tables) {
      for (auto& resource : table->take_all()) all.push_back(std::move(resource));
    }
    tables->clear();
  }
  return all;
}

// --- Images ---

Result<Image> make_image(std::vector<std::uint8_t> rgba, std::uint32_t width,
                         std::uint32_t height) {
  // width × height × 4 can exceed 64 bits only in theory (2^66); check it without overflow.
  std::uint64_t pixels = std::uint64_t(width) * height;
  bool fits = pixels <= std::numeric_limits<std::uint64_t>::max() / 4;
  // Testing fits first keeps a wrapped product from being compared. A 2x3 image needs 24 bytes; a
  // zero width or height needs empty data.
  if (!fits || rgba.size() != pixels * 4) {
    return fail("the RGBA data of a " + std::to_string(width) + "x" + std::to_string(height) +
                " image must be " + (fits ? std::to_string(pixels * 4) : "width × height × 4") +
                " bytes (4 a pixel), not " + std::to_string(rgba.size()));
  }
  Image image;
  image.width = width;
  image.height = height;
  image.rgba = std::move(rgba);
  return image;
}

}  // namespace quizora::bridge::commands
