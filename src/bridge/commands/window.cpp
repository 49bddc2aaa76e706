// The "window" group: the page reads and shapes the window that holds it (or another one by
// label). A command is found by its name in the tables of the getters (window_getters.cpp) and of
// the setters and actions (window_setters.cpp); its operation runs on the main thread and what it
// returns is the answer.

#include <map>

#include "bridge/args.h"
#include "bridge/commands/commands.h"
#include "bridge/commands/window_commands.h"
#include "bridge/commands/window_ops.h"
#include "bridge/commands/window_record.h"
#include "bridge/scripts.h"
#include "shell/shell.h"

namespace quizora::bridge::commands {
namespace window_group {
namespace {

// The flags of a window made from `record`.
WindowFlags flags_of(const settings::WindowRecord& record) {
  WindowFlags f;
  f.maximizable = record.maximizable;
  f.minimizable = record.minimizable;
  f.always_on_top = record.always_on_top;
  return f;
}

class WindowService : public Group {
 public:
  explicit WindowService(std::shared_ptr<ResourceTables> tables)
      : Group("window", scripts::window_drag_region()), tables_(std::move(tables)) {
    for (auto table : {getters(), setters()}) {
      for (const Command& command : table) {
        if (!handlers_.emplace(command.name, &command.handler).second) {
          g_error("the window command %.*s is in the tables twice", int(command.name.size()),
                  command.name.data());
        }
      }
    }
  }

  Result<void> initialise(shell::ShellHandle handle, const json&) override {
    handle_ = handle;
    return {};
  }

  void window_event(shell::Window& window, shell::WindowEvent event) override {
    if (event != shell::WindowEvent::Destroyed) return;
    flags_.erase(window.label);
  }

  bool handle_command(Invoke& invoke) override;

 private:
  // Main thread: the flags of a window, first taken from the record it was made from.
  WindowFlags& flags(const shell::Window& w) {
    // Windows made by create have an entry already; others get theirs on first use, from the
    // settings record with the same label. Without such a record the defaults of WindowRecord
    // apply, and with several the last one counts. The returned reference survives the adding and
    // erasing of other entries, since std::map does not move its elements.
    auto it = flags_.find(w.label);
    if (it != flags_.end()) return it->second;
    settings::WindowRecord record;
    for (const auto& r : handle_.settings().app.windows) {
      if (r.label == w.label) record = r;
    }
    return flags_.emplace(w.label, flags_of(record)).first->second;
  }

  void create(Invoke& invoke);

  std::map<std::string_view, const Handler*, std::less<>> handlers_;
  shell::ShellHandle handle_;
  std::shared_ptr<ResourceTables> tables_;
  std::map<std::string, WindowFlags> flags_;  // main thread
};

// Also reached as the web view group's `create_webview_window`, whose name the errors carry.
void WindowService::create(Invoke& invoke) {
  Invoke named = invoke;
  if (auto bar = invoke.full_command.find('|'); bar != std::string::npos) {
    named.command = invoke.full_command.substr(bar + 1);
  }
  auto options = arg<json>(named, "options");
  if (!options) return invoke.resolver.reject(options.error().message);
  auto record = window_record_from_json(*options);
  if (!record) {
    return invoke.resolver.reject(
        detail::invalid_argument(named, "options", record.error().message).message);
  }
  shell::Shell* shell = &handle_.shell();
  answer_on_main(handle_, invoke.resolver, [this, shell, record = *record]() -> Result<json> {
    auto made = shell->create_window(record);
    if (!made) return std::unexpected(made.error());
    flags_.insert_or_assign(record.label, flags_of(record));
    return nullptr;
  });
}

bool WindowService::handle_command(Invoke& invoke) {
  if (invoke.command == "create") {
    create(invoke);
    return true;
  }
  auto handler = handlers_.find(invoke.command);
  if (handler == handlers_.end()) return false;  // activity_name, scene_identifier, ...
  auto op = (*handler->second)(Arguments(invoke, *tables_));
  auto label = target_label(invoke, invoke.window_label);
  if (!label) {
    invoke.resolver.reject(label.error().message);
    return true;
  }
  if (!op) {
    invoke.resolver.reject(op.error().message);
    return true;
  }
  shell::Shell* shell = &handle_.shell();
  answer_on_main(handle_, invoke.resolver,
                 [this, shell, label = *label, op = std::move(*op), command = invoke.command,
                  args = std::holds_alternative<json>(invoke.body) ? std::get<json>(invoke.body)
                                                                   : json()]() -> Result<json> {
                   shell::Window* w = shell->window(label);
                   if (!w || w->destroyed) return fail("window not found");
                   if (shell::on_wayland(*w)) {
                     if (const char* refusal = wayland_refusal(command, args)) return fail(refusal);
                   }
                   return op(*shell, *w, flags(*w));
                 });
  return true;
}

}  // namespace
}  // namespace window_group

std::unique_ptr<CommandGroup> window(std::shared_ptr<ResourceTables> tables) {
  return std::make_unique<window_group::WindowService>(std::move(tables));
}

}  // namespace quizora::bridge::commands
