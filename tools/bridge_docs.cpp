// Writes the page's bridge reference, docs/bridge.md and docs/quizora-bridge.d.ts, from the
// compiled-in command descriptions and grant tables; with --check, compares the files with a
// fresh generation instead and fails when they differ.
//
//   quizora_bridge_docs [--check] DOCS_DIR

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "bridge/commands/reference.h"

namespace {

namespace reference = quizora::bridge::reference;

// A path that can't be opened sets found to false and yields empty text, so found is what tells a
// missing file from an empty one. Binary mode keeps line endings as they are on disk for the exact
// comparison in main.
std::string read_file(const std::string& path, bool& found) {
  std::ifstream in(path, std::ios::binary);
  found = bool(in);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first line at which two texts differ, 1-based.
std::size_t first_difference(std::string_view a, std::string_view b) {
  // Counts the newlines in the common prefix: "a\nb" against "a\nc" share one, giving 2. If one
  // text is a prefix of the other, the result is the line where the shorter one ends.
  std::size_t line = 1;
  for (std::size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i) {
    if (a[i] == '\n') ++line;
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  bool check = false;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--check") {
      check = true;
    } else if (dir.empty()) {
      dir = a;
    } else {
      // A second directory argument empties dir, so the check below prints the usage and exits
      // with 2.
      dir.clear();
      break;
    }
  }
  if (dir.empty()) {
    std::cerr << "usage: " << argv[0] << " [--check] DOCS_DIR\n";
    return 2;
  }

  // Runs in both modes and before any file is opened, so a mismatch leaves the existing documents
  // untouched.
  auto problems = reference::mismatches(reference::granted_commands());
  if (!problems.empty()) {
    std::cerr << "the command descriptions (src/bridge/commands/reference.cpp) do not match "
                 "the grant tables (src/settings/capabilities.cpp):\n";
    for (const auto& p : problems) std::cerr << "  " << p << "\n";
    return 1;
  }

  const std::pair<std::string, std::string> files[] = {
      {dir + "/bridge.md", reference::markdown()},
      {dir + "/quizora-bridge.d.ts", reference::typescript()},
  };
  int status = 0;
  for (const auto& [path, text] : files) {
    if (check) {
      bool found = false;
      std::string committed = read_file(path, found);
      if (!found) {
        std::cerr << path << " is missing; build the target bridge-docs and commit it\n";
        // Only the status is set here, so one check run reports on both files.
        status = 1;
      } else if (committed != text) {
        std::cerr << path << " differs from the tables from line "
                  << first_difference(committed, text)
                  << " on; build the target bridge-docs and commit the result\n";
        status = 1;
      }
      continue;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing brings out errors in buffered writes, which the destructor would otherwise swallow.
    if (!out.flush()) {
      std::cerr << "cannot write " << path << "\n";
      return 1;
    }
  }
  return status;
}
