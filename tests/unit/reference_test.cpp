// The page's reference (src/bridge/commands/reference.cpp) against the grant tables, and the
// committed docs/ files against both.

#include "bridge/commands/reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace reference = quizora::bridge::reference;

namespace {

std::string committed(const std::string& name) {
  std::ifstream in(std::string(QUIZORA_DOCS_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The command names `pattern` finds (its first group), pipes unescaped.
std::multiset<std::string> names_in(const std::string& text, const std::regex& pattern) {
  std::multiset<std::string> names;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
    std::string name = (*it)[1];
    name.erase(std::remove(name.begin(), name.end(), '\\'), name.end());
    names.insert(name);
  }
  return names;
}

}  // namespace

TEST(BridgeReference, DescribesExactlyTheGrantedCommands) {
  const auto granted = reference::granted_commands();
  ASSERT_FALSE(granted.empty());
  const std::vector<std::string> none;
  EXPECT_EQ(reference::mismatches(granted), none);

  // The shipped grants, never the test build's own group; a few known members and non-members.
  const std::set<std::string> set(granted.begin(), granted.end());
  for (const char* name :
       {"plugin:app|name", "plugin:deep-link|get_current", "plugin:opener|open_url",
        "plugin:event|listen", "plugin:window|inner_size", "plugin:tray|new"}) {
    EXPECT_TRUE(set.contains(name)) << name;
  }
  for (const char* name :
       {"plugin:window|set_title", "plugin:deep-link|register", "plugin:opener|open_path",
        "plugin:log|log", "plugin:test|nested_loop"}) {
    EXPECT_FALSE(set.contains(name)) << name;
  }
}

TEST(BridgeReference, ReportsEveryDifferenceFromTheGrants) {
  auto granted = reference::granted_commands();
  // One granted command withdrawn, one new one granted.
  granted.erase(std::find(granted.begin(), granted.end(), "plugin:path|join"));
  granted.push_back("plugin:window|set_title");
  const std::vector<std::string> expected = {"described but not granted: plugin:path|join",
                                             "granted but not described: plugin:window|set_title"};
  EXPECT_EQ(reference::mismatches(granted), expected);
}

TEST(BridgeReference, CommittedFilesListExactlyTheGrantedCommands) {
  const auto granted = reference::granted_commands();
  const std::multiset<std::string> expected(granted.begin(), granted.end());
  // A command's row in a table of docs/bridge.md, and its member of `Commands` in the d.ts.
  EXPECT_EQ(names_in(committed("bridge.md"), std::regex(R"re(\n\| `(plugin:[^`]*)` \|)re")),
            expected);
  EXPECT_EQ(names_in(committed("quizora-bridge.d.ts"),
                     std::regex(R"re(\n    "(plugin:[^"]*)": \{ args: )re")),
            expected);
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
