/*
 * Keeps the resource tables in step with the shell: window, web view and exit events drop entries,
 * and the `close` command drops a single one for the page. `scope_of` turns the caller's labels
 * into the scope that `close` searches.
 */
#include "bridge/commands/resources.h"

#include "bridge/args.h"
#include "bridge/commands/commands.h"
#include "bridge/commands/resource_args.h"
#include "shell/shell.h"

namespace quizora::bridge::commands {

ResourceScope scope_of(const Invoke& invoke) { return {invoke.webview_label, invoke.window_label}; }

void ResourcesService::window_event(shell::Window& window, shell::WindowEvent event) {
  if (event != shell::WindowEvent::Destroyed) return;
  // A later window may take the same labels; it must not inherit these resources.
  std::vector<std::string> webviews;
  for (const auto& view : window.webviews) webviews.push_back(view->label);
  // The returned list is discarded, so the tables' references end with this statement; a resource
  // still shared elsewhere outlives it.
  tables_->drop_window(window.label, webviews);
}

void ResourcesService::webview_closed(shell::WebView& view) { tables_->drop_webview(view.label); }

void ResourcesService::loop_event(shell::LoopEvent event) {
  if (event == shell::LoopEvent::Exit) tables_->take_all();
}

bool ResourcesService::handle_command(Invoke& invoke) {
  // False means the command is not this group's; a bad id still returns true, because the call has
  // been answered.
  if (invoke.command != "close") return false;
  auto rid = arg<std::uint32_t>(invoke, "rid");
  if (!rid) {
    invoke.resolver.reject(rid.error().message);
    return true;
  }
  if (auto closed = tables_->close(scope_of(invoke), *rid); !closed) {
    invoke.resolver.reject(closed.error().message);
  } else {
    invoke.resolver.resolve(nullptr);
  }
  return true;
}

std::unique_ptr<CommandGroup> resources(std::shared_ptr<ResourceTables> tables) {
  return std::make_unique<ResourcesService>(std::move(tables));
}

}  // namespace quizora::bridge::commands
