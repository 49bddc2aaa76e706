#include "shell/script_batch.h"

namespace quizora::shell {

namespace embedded {
extern const std::string_view call_runner;
}  // namespace embedded

namespace {
constexpr std::string_view kOpen = "try {\n";
// reportError is the page's global: a page that made it throw loses the report, never the
// scripts after it.
constexpr std::string_view kClose = "\n} catch (e) { try { reportError(e); } catch (_) {} }\n";
constexpr std::string_view kRunCalls = "window.__quizoraRunCalls?.(";

std::size_t text_size(const QueuedScript& script) {
  if (const auto* program = std::get_if<std::string>(&script)) {
    return program->size() + kOpen.size() + kClose.size();
  }
  const auto& call = std::get<ScriptCall>(script);
  return call.function.size() + call.arguments.size() + 6;
}
}  // namespace

std::string call_script(const ScriptCall& call) {
  std::string out;
  out.reserve(call.function.size() + call.arguments.size() + 4);
  out.append(call.function);
  out.append("?.(");
  out.append(call.arguments);
  out.push_back(')');
  return out;
}

std::string batch_script(std::vector<QueuedScript> scripts) {
  if (scripts.size() == 1) {
    if (auto* program = std::get_if<std::string>(&scripts.front())) return std::move(*program);
    return call_script(std::get<ScriptCall>(scripts.front()));
  }
  std::size_t size = 0;
  for (const auto& s : scripts) size += text_size(s);
  std::string out;
  out.reserve(size + kRunCalls.size());
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    if (const auto* program = std::get_if<std::string>(&scripts[i])) {
      // The last program needs no try statement: nothing follows that its exception could
      // stop, and unwrapped it ends the evaluation as it would on its own.
      if (i + 1 == scripts.size()) {
        out.append(*program);
      } else {
        out.append(kOpen);
        out.append(*program);
        out.append(kClose);
      }
      continue;
    }
    out.append(kRunCalls);
    for (bool first = true; i < scripts.size(); ++i, first = false) {
      const auto* call = std::get_if<ScriptCall>(&scripts[i]);
      if (!call) break;
      if (!first) out.append(", ");
      out.append(call->function);
      out.append(", [");
      out.append(call->arguments);
      out.push_back(']');
    }
    --i;
    out.append(");\n");
  }
  return out;
}

std::string_view call_runner_script() { return embedded::call_runner; }

}  // namespace quizora::shell
