// The "test" group, only in builds with QUIZORA_TEST_HOOKS: what the end-to-end suite needs to
// cause and that no page can.
//
//   nested_loop {from: "idle" | "task"}  turns a nested main loop on the main thread, from a
//       source of its own or from a task of the main thread's queue, until nested_loop_end is
//       called or 10 s pass; answers "ended" or "deadline".
//   nested_loop_running                  answers whether that loop runs.
//   nested_loop_end                      ends it; answers whether it was running.
//   throw {where: "handler" | "worker" | "task"}  throws from the handler itself, from a worker
//       job that answers the call, or from a main-thread task that the task answering the call
//       follows.

#include <stdexcept>

#include "bridge/args.h"
#include "bridge/commands/commands.h"
#include "shell/shell.h"

namespace quizora::bridge::commands {
namespace {

constexpr guint kNestedLoopDeadlineMs = 10'000;
constexpr const char* kThrown = "thrown by the test hook";

class TestHooks : public Group {
 public:
  TestHooks() : Group("test") {}

  Result<void> initialise(shell::ShellHandle handle, const nlohmann::json&) override {
    handle_ = handle;
    return {};
  }

  bool handle_command(Invoke& invoke) override {
    const std::string& c = invoke.command;
    if (c == "nested_loop") {
      auto from = optional_arg<std::string>(invoke, "from");
      if (!from) return reject(invoke, from.error().message);
      nested_loop(from->value_or("idle"), invoke.resolver);
    } else if (c == "nested_loop_running") {
      invoke.resolver.resolve(bool(nested_));
    } else if (c == "nested_loop_end") {
      invoke.resolver.resolve(bool(nested_));
      if (nested_) g_main_loop_quit(nested_.get());
    } else if (c == "throw") {
      auto where = optional_arg<std::string>(invoke, "where");
      if (!where) return reject(invoke, where.error().message);
      throw_from(where->value_or("handler"), invoke.resolver);
    } else {
      return false;
    }
    return true;
  }

 private:
  static bool reject(Invoke& invoke, std::string message) {
    invoke.resolver.reject(std::move(message));
    return true;
  }

  void nested_loop(const std::string& from, Resolver resolver) {
    if (nested_) return resolver.reject("a nested loop is already running");
    auto run = [this, resolver] {
      nested_ = platform::GRef<GMainLoop>::adopt(g_main_loop_new(nullptr, FALSE));
      bool deadline = false;
      auto* state = new std::pair<GMainLoop*, bool*>(nested_.get(), &deadline);
      guint timer = g_timeout_add_full(
          G_PRIORITY_DEFAULT, kNestedLoopDeadlineMs,
          +[](gpointer data) -> gboolean {
            auto* s = static_cast<std::pair<GMainLoop*, bool*>*>(data);
            *s->second = true;
            g_main_loop_quit(s->first);
            return G_SOURCE_REMOVE;
          },
          state, +[](gpointer data) { delete static_cast<std::pair<GMainLoop*, bool*>*>(data); });
      g_main_loop_run(nested_.get());
      if (!deadline) g_source_remove(timer);
      nested_.reset();
      resolver.resolve(deadline ? "deadline" : "ended");
    };
    if (from == "task") {
      if (auto posted = handle_.main_thread().post(run); !posted) {
        resolver.reject(posted.error().message);
      }
    } else if (from == "idle") {
      auto* job = new std::function<void()>(std::move(run));
      g_idle_add_full(
          G_PRIORITY_DEFAULT_IDLE,
          +[](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
          },
          job, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    } else {
      resolver.reject("unknown nested loop source `" + from + "`");
    }
  }

  void throw_from(const std::string& where, const Resolver& resolver) {
    if (where == "handler") throw std::runtime_error(kThrown);
    if (where == "worker") {
      handle_.shell().workers().submit([] { throw std::runtime_error(kThrown); },
                                       resolver.failure_answer());
    } else if (where == "task") {
      shell::MainThread& main = handle_.main_thread();
      (void)main.post([] { throw std::runtime_error(kThrown); });
      (void)main.post([resolver] { resolver.resolve("the next task ran"); });
    } else {
      resolver.reject("unknown place to throw from `" + where + "`");
    }
  }

  shell::ShellHandle handle_;
  platform::GRef<GMainLoop> nested_;  // main thread
};

}  // namespace

std::unique_ptr<CommandGroup> test_hooks() { return std::make_unique<TestHooks>(); }

}  // namespace quizora::bridge::commands
