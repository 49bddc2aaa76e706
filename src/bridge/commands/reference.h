#pragma once

// What the hosted page may call and receive, described for the people who write it: one entry
// per command the shipped capability grants (arguments, answer, errors, with TypeScript types),
// and one per event the client raises. The build target `bridge-docs` (tools/bridge_docs.cpp)
// turns these tables into docs/bridge.md and docs/quizora-bridge.d.ts; a unit test checks them
// against the grant tables, so a command granted or withdrawn there must be described or
// dropped here.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/capabilities.h"

namespace quizora::bridge::reference {

struct CommandDoc {
  std::string_view command;    // "plugin:window|title"
  std::string_view args_type;  // TypeScript type of the payload, "{ label?: string }"
  std::string_view answer_type;
  std::string_view arguments;  // Markdown, empty when there are none
  std::string_view answer;
  std::string_view errors;  // Markdown, the errors particular to this command
};

struct GroupDoc {
  std::string_view group;  // as in command names: "window", "deep-link"
  std::string_view title;
  std::string_view summary;  // Markdown
};

struct EventDoc {
  std::string_view name;
  std::string_view payload_type;  // TypeScript
  std::string_view when;          // Markdown
  std::string_view payload;       // Markdown
};

std::span<const GroupDoc> groups();
std::span<const CommandDoc> commands();
std::span<const EventDoc> events();

// The commands the shipped capability lets the application's pages call ("plugin:app|name",
// ...), in name order.
std::vector<std::string> granted_commands();

// Differences between the command table and `granted`: one line for each granted command
// without an entry, each entry of a command not granted, each entry named twice and each entry
// whose group has no GroupDoc. Empty when the two agree.
std::vector<std::string> mismatches(const std::vector<std::string>& granted);

// The generated files, whole.
std::string markdown();
std::string typescript();

}  // namespace quizora::bridge::reference
