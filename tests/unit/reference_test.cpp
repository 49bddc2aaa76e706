// The page's reference (src/bridge/commands/reference.cpp) against the grant tables, and the
// committed docs/ files against both.

#include "bridge/commands/reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>

namespace reference = quizora::bridge::reference;

namespace {

std::string committed(const std::string& name) {
  std::ifstream in(std::string(QUIZORA_DOCS_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The command names written between `before` and `after` (a name runs from "plugin:" to the
// first character of `after`), pipes unescaped. (A plain search: GCC 12 warns inside <regex>.)
std::multiset<std::string> names_in(const std::string& text, std::string_view before,
                                    std::string_view after) {
  std::multiset<std::string> names;
  const std::string start = std::string(before) + "plugin:";
  for (auto at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) {
    const auto from = at + before.size();
    const auto to = text.find(after.front(), from);
    if (to == std::string::npos) break;
    if (text.compare(to, after.size(), after) != 0) continue;
    std::string name = text.substr(from, to - from);
    name.erase(std::remove(name.begin(), name.end(), '\\'), name.end());
    names.insert(name);
  }
  return names;
}

}  // namespace

TEST(BridgeReference, CommittedFilesListExactlyTheGrantedCommands) {
  const auto granted = reference::granted_commands();
  const std::multiset<std::string> expected(granted.begin(), granted.end());
  // A command's row in a table of docs/bridge.md, and its member of `Commands` in the d.ts.
  EXPECT_EQ(names_in(committed("bridge.md"), "\n| `", "` |"), expected);
  EXPECT_EQ(names_in(committed("quizora-bridge.d.ts"), "\n    \"", "\": { args: "), expected);
}

TEST(BridgeReference, DescribesEveryEventOnce) {
  std::set<std::string_view> names;
  for (const auto& event : reference::events()) {
    EXPECT_TRUE(names.insert(event.name).second) << event.name;
    EXPECT_FALSE(event.payload_type.empty()) << event.name;
  }
  for (const char* name : {"deep-link://new-url", "kite://resize", "kite://drag-drop",
                           "kite://close-requested", "kite://theme-changed"}) {
    EXPECT_TRUE(names.contains(name)) << name;
  }
}
