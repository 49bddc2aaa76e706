// Drops, side buttons and downloads: the rules behind the web view's input handlers, without a
// display.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "scoped_env.h"
#include "shell/downloads.h"
#include "shell/drops.h"
#include "shell/side_buttons.h"

namespace quizora::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  // mkdtemp overwrites the six X characters in place with the name it picked, so the pattern has
  // to be a writable string of its own and not a literal.
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quizora-input-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }
  // Joins as plain text, so a name may itself hold slashes: dir / "new/deeper" gives a path two
  // levels down without either level having to exist.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

using testing::ScopedEnv;

// A directory iterator gives entries in no fixed order and leaves out "." and "..", so the sorted
// result is stable and its size counts real entries, dangling links included.
std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// --- drops --------------------------------------------------------------------------------

TEST(Drops, UrisBecomePaths) {
  // Escapes are decoded to bytes before the UTF-8 check. %C3%A9 therefore joins into one é, while
  // %E9 alone is an unfinished sequence and becomes U+FFFD. Checking each escape on its own would
  // break the second row.
  struct Case {
    const char* uri;
    const char* path;
  } cases[] = {
      {"file:///home/user/My%20Report.pdf", "/home/user/My Report.pdf"},
      {"file:///tmp/%C3%A9t%C3%A9%20%E2%9C%93.txt", "/tmp/été ✓.txt"},
      {"file:///tmp/caf%E9", "/tmp/caf\uFFFD"},       // Latin-1 byte, not UTF-8
      {"file:///tmp/%FF%FEx", "/tmp/\uFFFD\uFFFDx"},  // each invalid byte replaced
      {"file:///tmp/100%", "/tmp/100%"},              // "%" without digits stays
      {"file:///tmp/%zz%4", "/tmp/%zz%4"},
      {"file:///tmp/a%2Fb", "/tmp/a/b"},
      {"file://localhost/etc/hosts", "/etc/hosts"},              // localhost is this machine
      {"https://example.com/a%20b", "https://example.com/a b"},  // only file:// is stripped
      {"/already/a path", "/already/a path"},
  };
  for (const auto& c : cases) EXPECT_EQ(uri_to_path(c.uri), c.path) << c.uri;
}

TEST(Drops, UriListLinesCommentsAndLineEnds) {
  // Four lines go in and two paths come out: the comment and the blank line give nothing. Both
  // CRLF and a bare LF end a line, and the next check shows that the last line needs no ending.
  EXPECT_EQ(uri_list_paths("file:///a%20b\r\n# a comment\r\n\r\nfile:///c\r\n"),
            (std::vector<std::string>{"/a b", "/c"}));
  EXPECT_EQ(uri_list_paths("file:///one\nfile:///two"), (std::vector<std::string>{"/one", "/two"}));
  EXPECT_EQ(uri_list_paths(""), std::vector<std::string>{});
  EXPECT_EQ(uri_list_paths(std::string("file:///n\0ul", 12)).size(), 1u);
}

TEST(Drops, DropReportsEnterOverAndDropButNoLeave) {
  DropTracker t;
  EXPECT_FALSE(t.motion(5, 6));  // before the data arrives: only remembered
  // data_received is given only paths. The position in its Enter report comes from the motion
  // before it, which is why the payload below says 5, 6.
  auto enter = t.data_received({"/tmp/a b.txt"});
  EXPECT_EQ(enter.event, DropEvent::Enter);
  EXPECT_EQ(enter.payload,
            json::parse(R"({"paths": ["/tmp/a b.txt"], "position": {"x": 5.0, "y": 6.0}})"));
  // Once the data is there, each motion is reported as Over with just its position, since the page
  // already got the paths with Enter.
  auto over = t.motion(10.5, 20);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->event, DropEvent::Over);
  EXPECT_EQ(over->payload, json::parse(R"({"position": {"x": 10.5, "y": 20.0}})"));

  // GTK: leave, then drop, in one go; the idle callback runs after both.
  EXPECT_TRUE(t.leave());
  // leave() must not throw the paths away: GTK signals the leave before the drop, and this report
  // still needs them. The position is the drop's own, 12, 22, not that of the last motion.
  auto drop = t.drop(12, 22);
  ASSERT_TRUE(drop);
  EXPECT_EQ(drop->event, DropEvent::Drop);
  EXPECT_EQ(drop->payload,
            json::parse(R"({"paths": ["/tmp/a b.txt"], "position": {"x": 12.0, "y": 22.0}})"));
  // The idle callback scheduled by the leave still runs after the drop. It has to find nothing
  // pending, or the page would get a Leave for a drag that ended in a Drop.
  EXPECT_FALSE(t.leave_settled());
  EXPECT_EQ(t.state(), DropTracker::State::Idle);
}

TEST(Drops, DraggingOutReportsOneLeave) {
  DropTracker t;
  t.data_received({"/x"});
  // True asks the caller to schedule the idle callback, which then calls leave_settled(). Nothing
  // is reported yet, because a drop may still follow.
  EXPECT_TRUE(t.leave());
  EXPECT_FALSE(t.leave());       // a second leave before the idle callback schedules nothing
  EXPECT_FALSE(t.motion(1, 1));  // leaving: not a drag-over
  // No drop came in between, so the pending leave turns into a report now. The call after it
  // returns nothing, which keeps the page from seeing two Leaves for one drag.
  auto leave = t.leave_settled();
  ASSERT_TRUE(leave);
  EXPECT_EQ(leave->event, DropEvent::Leave);
  EXPECT_TRUE(leave->payload.is_null());
  EXPECT_FALSE(t.leave_settled());
  // The drag is over: a late drop is the engine's, and so is any drop without files.
  EXPECT_FALSE(t.drop(1, 1));
  EXPECT_FALSE(t.leave());
  // An empty path list still counts as a drag, so leave() is true again, but the drop that follows
  // has no files to report.
  t.data_received({});
  EXPECT_TRUE(t.leave());
  EXPECT_FALSE(t.drop(1, 1));
}

TEST(Drops, ANewDragAfterADropStartsAfresh) {
  DropTracker t;
  t.data_received({"/first"});
  t.leave();
  ASSERT_TRUE(t.drop(0, 0));
  // The drop has put the tracker back to Idle, so this motion is held for the next Enter and is
  // not an Over of the finished drag.
  EXPECT_FALSE(t.motion(3, 4));
  // The new list replaces the old one. If paths were added up, "/first" would show here as well.
  EXPECT_EQ(t.data_received({"/second"}).payload["paths"], json::array({"/second"}));
  EXPECT_EQ(t.drop(7, 8)->payload["paths"], json::array({"/second"}));  // no leave first
}

TEST(Drops, Addressing) {
  // Two things decide the kind. A webview whose label differs from the window's is addressed as
  // Webview, however many labels there are. With equal labels, a single entry in the list gives
  // AnyLabel and a second entry gives Window.
  struct Case {
    const char* window;
    const char* webview;
    std::vector<std::string> labels;
    EventAddress kind;
    const char* label;
  } cases[] = {
      {"main", "main", {"main"}, EventAddress::AnyLabel, "main"},
      {"main", "main", {"main", "side"}, EventAddress::Window, "main"},
      {"main", "side", {"main", "side"}, EventAddress::Webview, "side"},
      {"main", "side", {"side"}, EventAddress::Webview, "side"},
  };
  for (const auto& c : cases) {
    DropAddress a = drop_address(c.window, c.webview, c.labels);
    EXPECT_EQ(a.kind, c.kind) << c.window << " " << c.webview;
    EXPECT_EQ(a.label, c.label);
  }
}

// --- side buttons -------------------------------------------------------------------------

TEST(SideButtons, PressAndReleaseFields) {
  SideButtonTracker tracker;
  ButtonInput press{.press = true,
                    .button = 8,
                    .click_count = 1,
                    .x = 100,
                    .y = 50.5,
                    .screen_x = 300,
                    .screen_y = 250.5,
                    .primary_held = true,
                    .ctrl = true,
                    .meta = true};
  // Button 8 of the input is button 3 in the DOM's numbering. "buttons" is the DOM's bit mask of
  // what is held: 1 for the primary button plus 8 for this one gives 9. The client, page and layer
  // coordinates all repeat x and y.
  auto down = side_button_event(tracker, press);
  ASSERT_TRUE(down);
  EXPECT_EQ(*down, json::parse(R"({
    "type": "mousedown", "button": 3, "buttons": 9,
    "x": 100.0, "y": 50.5, "clientX": 100.0, "clientY": 50.5, "pageX": 100.0, "pageY": 50.5,
    "layerX": 100.0, "layerY": 50.5, "screenX": 300.0, "screenY": 250.5, "detail": 1,
    "ctrlKey": true, "shiftKey": false, "altKey": false, "metaKey": true,
    "bubbles": true, "cancelable": true, "composed": true})"));
  // The input has flags for the primary, secondary and middle buttons but none for the side
  // buttons, so the tracker has to remember those from one event to the next.
  EXPECT_TRUE(tracker.back_held);

  // Copying the press keeps its coordinates and modifiers; only the fields that a release changes
  // are set anew.
  ButtonInput release = press;
  release.press = false;
  release.primary_held = false;
  release.click_count = 2;
  auto up = side_button_event(tracker, release);
  ASSERT_TRUE(up);
  EXPECT_EQ((*up)["type"], "mouseup");
  EXPECT_EQ((*up)["buttons"], 0);  // the released button is no longer held
  EXPECT_EQ((*up)["detail"], 2);
  EXPECT_FALSE(tracker.back_held);
}

TEST(SideButtons, HeldButtonsCombine) {
  SideButtonTracker tracker;
  // The result is dropped on purpose: the call is made for its effect on the tracker, which now
  // has the back button held.
  side_button_event(tracker, {.press = true, .button = 8});
  auto forward = side_button_event(
      tracker, {.press = true, .button = 9, .secondary_held = true, .middle_held = true});
  // The mask of 30 is put together from three sources: 2 and 4 from the flags of this input, 8
  // from the earlier press in the tracker, and 16 from the button now going down.
  EXPECT_EQ((*forward)["button"], 4);
  EXPECT_EQ((*forward)["buttons"], 2 | 4 | 8 | 16);
  // This input carries no flags, and the release clears 8, so the remaining 16 can only come from
  // the forward press the tracker remembers.
  auto back_up = side_button_event(tracker, {.press = false, .button = 8});
  EXPECT_EQ((*back_up)["buttons"], 16);
  // Only 8 and 9 count as side buttons. The list includes their direct neighbours, 7 and 10, so a
  // range that is one too wide fails here.
  for (unsigned other : {1u, 2u, 3u, 4u, 5u, 7u, 10u}) {
    EXPECT_FALSE(side_button_event(tracker, {.press = true, .button = other})) << other;
  }
}

TEST(SideButtons, ScriptTakesTheFieldsAsLiteralData) {
  std::string script = side_button_script({{"type", "mouseup"}, {"odd", "it's \\ \n"}});
  auto start = script.find("JSON.parse('");
  ASSERT_NE(start, std::string::npos);
  // The value is escaped twice. JSON turns the backslash into two and the line break into \n; the
  // single-quoted JavaScript literal then doubles each of those backslashes and escapes the
  // apostrophe. "odd" comes before "type" because the JSON object sorts its keys.
  EXPECT_NE(script.find(R"(JSON.parse('{"odd":"it\'s \\\\ \\n","type":"mouseup"}'));)"),
            std::string::npos)
      << script;
  // The search begins at the literal, so line breaks in the script ahead of it do not count.
  EXPECT_EQ(script.find('\n', start), std::string::npos);  // the literal stays on one line
}

// U+2028 and U+2029 end a string literal in older engines: in the fields they are escapes.
TEST(SideButtons, ScriptEscapesLineAndParagraphSeparators) {
  std::string script = side_button_script({{"type", "mouseup"}, {"odd", "a\u2028b\u2029c"}});
  EXPECT_NE(script.find(R"(JSON.parse('{"odd":"a\u2028b\u2029c","type":"mouseup"}'));)"),
            std::string::npos)
      << script;
  EXPECT_EQ(script.find("\u2028"), std::string::npos);
  EXPECT_EQ(script.find("\u2029"), std::string::npos);
}

// --- downloads ----------------------------------------------------------------------------

TEST(Downloads, SafeNames) {
  // The rows fix an order of steps: take what follows the last slash, drop control characters,
  // replace invalid bytes, and only then turn an empty name, "." or ".." into "Unknown". "..\n"
  // needs that order, as it becomes ".." only once the line break is gone. One literal is split
  // after \x7f because the "d" behind it would be read as another hex digit.
  struct Case {
    std::string suggested;
    const char* name;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../.bashrc", ".bashrc"},
      {"a/b.txt", "b.txt"},
      {"/etc/passwd", "passwd"},
      {"evil\nname.txt", "evilname.txt"},
      {"tab\tand\x7f"
       "del\r.txt",
       "tabanddel.txt"},
      {"c1\xc2\x85.txt", "c1.txt"},  // U+0085, a C1 control
      {"bad\xff.txt", "bad\uFFFD.txt"},
      {"", "Unknown"},
      {".", "Unknown"},
      {"..", "Unknown"},
      {"dir/", "Unknown"},
      {"a/..", "Unknown"},
      {"\n", "Unknown"},
      {"..\n", "Unknown"},
      {"back\\slash.txt", "back\\slash.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.suggested), c.name) << c.suggested;
}

TEST(Downloads, StemAndExtensionAtTheFirstDot) {
  // Cutting at the first dot keeps ".tar.gz" together, so a number later lands before all of it.
  // In each row stem and extension joined give the name back, which is why a leading dot leaves
  // the stem empty and "end." keeps its dot.
  EXPECT_EQ(split_file_name("archive.tar.gz"), (NameParts{"archive", ".tar.gz"}));
  EXPECT_EQ(split_file_name("README"), (NameParts{"README", ""}));
  EXPECT_EQ(split_file_name(".bashrc"), (NameParts{"", ".bashrc"}));
  EXPECT_EQ(split_file_name("end."), (NameParts{"end", "."}));
}

TEST(Downloads, DataAddressRule) {
  // In the first three rows the suggestion is merely a piece of the address, beginning right after
  // the slash of the media type, so it is no real name and the stem becomes "Unknown". The scheme
  // is matched without regard to case, as the "DATA:" row shows.
  struct Case {
    const char* suggested;
    const char* uri;
    const char* stem;
  } cases[] = {
      {"plain,hello", "data:text/plain,hello", "Unknown"},
      {"pdf;base64,JVBERi0", "data:application/pdf;base64,JVBERi0", "Unknown"},
      {"plain", "DATA:text/plain,x", "Unknown"},
      {"report.pdf", "data:application/pdf;base64,JVBERi0", "report"},  // named by the page
      {"plain.txt", "https://example.com/text/plain,hello", "plain"},   // not a data: address
      {"hello", "data:,hello", "hello"},                                // no media type
  };
  for (const auto& c : cases) {
    NameParts parts = split_file_name(c.suggested);
    apply_data_address_rule(parts, c.uri);
    EXPECT_EQ(parts.stem, c.stem) << c.suggested << " " << c.uri;
  }
}

TEST(Downloads, NamesUntilFreeNeverReplacing) {
  TempDir dir;
  // Gives the bare name of the claimed file. After a failure it records the error and returns an
  // empty string, so the comparison at the call fails too and the error is not read as a value.
  auto claim = [&](std::string_view suggested, std::string_view uri = "https://h/x") {
    auto claimed = claim_download_file(dir.path(), suggested, uri);
    EXPECT_TRUE(claimed) << (claimed ? "" : claimed.error().message);
    return claimed ? fs::path(claimed->path).filename().string() : "";
  };
  // A claim creates the file at once. That is what makes the next two claims of the same name move
  // on to (1) and (2).
  EXPECT_EQ(claim("report.pdf"), "report.pdf");
  EXPECT_EQ(claim("report.pdf"), "report (1).pdf");
  EXPECT_EQ(claim("report.pdf"), "report (2).pdf");
  EXPECT_EQ(claim("archive.tar.gz"), "archive.tar.gz");
  EXPECT_EQ(claim("archive.tar.gz"), "archive (1).tar.gz");
  EXPECT_EQ(claim("README"), "README");
  EXPECT_EQ(claim("README"), "README (1)");
  EXPECT_EQ(claim("plain,hello", "data:text/plain,hello"), "Unknown");
  EXPECT_EQ(claim("../../.bashrc"), ".bashrc");
  // The stem of ".bashrc" is empty, so the number stands at the very front: "" + " (1)" +
  // ".bashrc".
  EXPECT_EQ(claim(".bashrc"), " (1).bashrc");
  EXPECT_EQ(claim("a/b.txt"), "b.txt");
  EXPECT_EQ(claim("line\nbreak.txt"), "linebreak.txt");

  // Whatever already has a name keeps it: a file, a directory, a link, a dangling link.
  std::ofstream(dir / "kept.txt") << "precious";
  fs::create_directory(dir / "folder.txt");
  fs::create_symlink(dir / "kept.txt", dir / "link.txt");
  // The link points at a name that does not exist. A check that follows links would take
  // "dangling.txt" for free.
  fs::create_symlink(dir / "nowhere", dir / "dangling.txt");
  EXPECT_EQ(claim("kept.txt"), "kept (1).txt");
  EXPECT_EQ(claim("folder.txt"), "folder (1).txt");
  EXPECT_EQ(claim("link.txt"), "link (1).txt");
  EXPECT_EQ(claim("dangling.txt"), "dangling (1).txt");
  // Creating the file through the link would have made its target, so the absence of "nowhere"
  // shows that the link was not followed.
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  std::ifstream kept(dir / "kept.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "precious");

  // The 12 claims above the planted entries, the 4 planted entries and the 4 numbered claims
  // beside them make 20. One more would mean that a failed try left something behind.
  EXPECT_EQ(listing(dir.path()).size(), 20u);
}

// The size of the result is count times the bytes of the text, not characters: times(e, 150) is
// 300 bytes long.
std::string times(std::string_view text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

TEST(Downloads, LongNamesLoseTheirMiddleAndKeepTheirEnd) {
  const std::string e = "\u00e9";         // 2 bytes
  const std::string face = "\U0001F600";  // 4 bytes
  // Sizes are counted in bytes, and a cut name comes to 244 or slightly less. "n" times 235, "
  // (12)" and ".pdf" are 235 + 5 + 4 = 244. With "a" and é the room for the stem is 240: "a" and
  // 119 é take 239, and the last byte stays unused since half a character may not remain.
  struct Case {
    std::string suggested;
    unsigned n;
    std::string name;
  } cases[] = {
      // Names that fit stay as they are.
      {"report.pdf", 0, "report.pdf"},
      {"report.pdf", 1, "report (1).pdf"},
      {times("a", 240) + ".pdf", 0, times("a", 240) + ".pdf"},
      // One byte over, and the 250 bytes of a long title: the stem gives way, also to " (n)".
      {times("a", 241) + ".pdf", 0, times("a", 240) + ".pdf"},
      {times("n", 246) + ".pdf", 0, times("n", 240) + ".pdf"},
      {times("n", 246) + ".pdf", 1, times("n", 236) + " (1).pdf"},
      {times("n", 246) + ".pdf", 12, times("n", 235) + " (12).pdf"},
      {times("z", 300) + ".tar.gz", 0, times("z", 237) + ".tar.gz"},
      // The cut falls inside a character: the whole character goes.
      {"a" + times(e, 150) + ".pdf", 0, "a" + times(e, 119) + ".pdf"},
      {"ab" + times(face, 70) + ".txt", 0, "ab" + times(face, 59) + ".txt"},
      // No extension.
      {times("x", 300), 0, times("x", 244)},
      {times("x", 300), 1, times("x", 240) + " (1)"},
      // Dots of the name's own: the middle goes, the type after the last dot stays.
      {"notes.2024.01.05." + times("x", 250) + ".pdf", 0,
       "notes.2024.01.05." + times("x", 223) + ".pdf"},
      {"notes.2024.01.05." + times("x", 250) + ".pdf", 1,
       "notes (1).2024.01.05." + times("x", 219) + ".pdf"},
      // A long extension with no short end keeps its start.
      {"report." + times("b", 300), 0, "report." + times("b", 237)},
      // Dotfiles: all extension.
      {"." + times("c", 300), 0, "." + times("c", 243)},
      {"." + times("c", 300), 1, " (1)." + times("c", 239)},
      {".config." + times("d", 300) + ".json", 0, ".config." + times("d", 231) + ".json"},
      {".config." + times(e, 150) + ".json", 0, ".config." + times(e, 115) + ".json"},
  };
  for (const auto& c : cases) {
    // An n of 0 adds no number. Any other goes after the stem, and its bytes are taken from the
    // part being shortened, so the limit checked below holds with the number included.
    const std::string name = numbered_name(split_file_name(c.suggested), c.n);
    EXPECT_EQ(name, c.name) << c.suggested.size() << " bytes: " << c.suggested << " #" << c.n;
    EXPECT_LE(name.size(), kMaxDownloadName);
  }
}

TEST(Downloads, LongNamesFitAndStayUtf8) {
  TempDir dir;
  std::string stem;
  for (int i = 0; i < 200; ++i) stem += "é";  // 400 bytes
  // The three shapes put the excess in the stem, in the extension, and in both, so each place
  // where a cut can fall gets a name of two-byte characters.
  for (const std::string& suggested : {stem + ".pdf", "x." + stem, stem + "." + stem}) {
    // The first round gets the shortened name. The second finds it taken and has to make room for
    // " (1)" in a name that is already full.
    for (int round = 0; round < 2; ++round) {
      auto claimed = claim_download_file(dir.path(), suggested, "https://h/x");
      ASSERT_TRUE(claimed) << claimed.error().message;
      std::string name = fs::path(claimed->path).filename();
      EXPECT_LE(name.size(), kMaxDownloadName);
      // The engine's partial file beside it can be made too.
      const std::string partial = claimed->path + std::string(kPartialSuffix);
      EXPECT_TRUE(std::ofstream(partial).good()) << partial;
      fs::remove(partial);
      EXPECT_EQ(safe_file_name(name), name);  // still valid UTF-8, nothing cut mid-character
      if (suggested.ends_with(".pdf")) {
        EXPECT_TRUE(name.ends_with(round == 0 ? ".pdf" : " (1).pdf")) << name;
      }
    }
  }
  // Three suggestions in two rounds give six files; the partial files were removed again.
  EXPECT_EQ(listing(dir.path()).size(), 6u);
}

TEST(Downloads, MissingDirectoryIsMadeAndFailuresAreClean) {
  TempDir dir;
  auto claimed = claim_download_file(dir / "new/deeper", "report.pdf", "https://h/x");
  ASSERT_TRUE(claimed) << claimed.error().message;
  EXPECT_EQ(claimed->path, dir / "new/deeper/report.pdf");

  std::ofstream(dir / "file") << "x";
  // A plain file stands where the directory should be, so making the directory fails and no name
  // is tried. The message is the system's own text with its error number.
  auto under_file = claim_download_file(dir / "file", "report.pdf", "https://h/x");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().message, "Not a directory (os error 20)");

  // A folder the user may not write to (root may write anywhere, so only checked for others).
  if (geteuid() != 0) {
    fs::create_directory(dir / "read-only");
    fs::permissions(dir / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
    auto denied = claim_download_file(dir / "read-only", "report.pdf", "https://h/x");
    // The permissions are given back before the assertions, because a failed ASSERT leaves the
    // function at once and the folder would stay locked.
    fs::permissions(dir / "read-only", fs::perms::owner_all);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().message, "Permission denied (os error 13)");
  }
}

TEST(Downloads, ReleaseRemovesOnlyTheUntouchedClaim) {
  TempDir dir;
  auto empty = claim_download_file(dir.path(), "a.txt", "https://h/x");
  auto written = claim_download_file(dir.path(), "b.txt", "https://h/x");
  auto replaced = claim_download_file(dir.path(), "c.txt", "https://h/x");
  ASSERT_TRUE(empty && written && replaced);
  std::ofstream(written->path) << "data";
  // Another program's empty file now holds the third name (made before the claim is gone, so
  // it cannot take over its inode).
  std::ofstream(dir / "other") << "";
  // The file at this path is still empty and still has the claimed name. Only its identity differs
  // from the one the claim made, so release_claim cannot go by path and size alone.
  fs::rename(dir / "other", replaced->path);
  release_claim(*empty);
  release_claim(*written);
  release_claim(*replaced);
  EXPECT_FALSE(fs::exists(empty->path));
  EXPECT_TRUE(fs::exists(written->path));
  EXPECT_TRUE(fs::exists(replaced->path));
}

TEST(Downloads, DirectoryFromUserDirsElseWorkingDirectory) {
  TempDir config;
  ScopedEnv config_home("XDG_CONFIG_HOME", config.path().c_str());
  ScopedEnv home("HOME", "/home/someone");
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  // The configuration directory is still empty at this point. The fallback is the working
  // directory, not HOME, which is set to something else.
  EXPECT_EQ(download_directory(), cwd);
  std::ofstream(config / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  // The file was written after the first call, so the answer has to be read afresh. The "$HOME" in
  // the quoted value is replaced from the environment.
  EXPECT_EQ(download_directory(), "/home/someone/Fetched");
}

}  // namespace
}  // namespace quizora::shell
