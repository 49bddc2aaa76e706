#include "shell/script_batch.h"

namespace quizora::shell {

namespace {
constexpr std::string_view kOpen = "try {\n";
// reportError is the page's global: a page that made it throw loses the report, never the
// scripts after it.
constexpr std::string_view kClose = "\n} catch (e) { try { reportError(e); } catch (_) {} }\n";
}  // namespace

std::string batch_script(const std::vector<std::string>& scripts) {
  if (scripts.size() == 1) return scripts.front();
  std::size_t size = 0;
  for (const auto& s : scripts) size += s.size() + kOpen.size() + kClose.size();
  std::string out;
  out.reserve(size);
  for (const auto& s : scripts) {
    out.append(kOpen);
    out.append(s);
    out.append(kClose);
  }
  return out;
}

}  // namespace quizora::shell
