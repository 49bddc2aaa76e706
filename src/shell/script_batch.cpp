#include "shell/script_batch.h"

namespace quizora::shell {

namespace {
constexpr std::string_view kOpen = "try {\n";
// reportError is the page's global: a page that made it throw loses the report, never the
// scripts after it.
constexpr std::string_view kClose = "\n} catch (e) { try { reportError(e); } catch (_) {} }\n";
}  // namespace

std::string batch_script(std::vector<std::string> scripts) {
  if (scripts.size() == 1) return std::move(scripts.front());
  std::size_t size = 0;
  for (const auto& s : scripts) size += s.size() + kOpen.size() + kClose.size();
  std::string out;
  out.reserve(size);
  // The last script needs no try statement: nothing follows that its exception could stop, and
  // unwrapped it ends the evaluation as it would on its own. (Each try costs the engine as much
  // to compile as a small script.)
  for (std::size_t i = 0; i + 1 < scripts.size(); ++i) {
    out.append(kOpen);
    out.append(scripts[i]);
    out.append(kClose);
  }
  out.append(scripts.back());
  return out;
}

}  // namespace quizora::shell
