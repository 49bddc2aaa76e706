/*
 * Exercises the INI model in both directions: text is parsed into ordered sections and entries,
 * edited, and written back. Repeated keys and sections stay separate, with look-ups answering from
 * the first. Escapes carry the bytes that the line syntax would otherwise consume, so a written
 * model parses back equal. Comments and blank lines are not part of the model and do not survive a
 * rewrite.
 */
#include "platform/ini.h"

#include <gtest/gtest.h>

#include <string>

namespace quizora::platform {
namespace {

// On a parse error the failure is recorded with its message and an empty Ini is returned, so the
// calling test carries on.
Ini parse_ok(std::string_view text) {
  auto ini = Ini::parse(text);
  EXPECT_TRUE(ini) << ini.error().message;
  return ini ? *ini : Ini{};
}

TEST(Ini, ReadsSectionsKeysAndValues) {
  const Ini ini = parse_ok(
      "; leading comment\n"
      "\n"
      "  [Desktop Entry]  \r\n"
      "Type=Application\n"
      "  Name  =  Quiz  Time  \n"
      "# a comment = not a key\n"
      "  ; indented comment\n"
      "Exec=\"/opt/q/quizora\" %u\n"
      "Empty=\n"
      "Url=https://x/?a=b\n"
      "Name=Second\n"
      "Name[de]=Zeit\n"
      "\n"
      "[Default Applications]\n"
      "x-scheme-handler/quizora=quizora-handler.desktop;\n"
      "[Empty Section]");
  // Keys before the first header go to global(), which is not counted among the sections.
  ASSERT_EQ(ini.sections().size(), 3u);
  EXPECT_TRUE(ini.global().entries().empty());
  const IniSection* entry = ini.section("Desktop Entry");
  ASSERT_NE(entry, nullptr);
  // Blanks around the key and value are trimmed, but the two spaces inside the value stay.
  EXPECT_EQ(*entry->get("Name"), "Quiz  Time");
  EXPECT_EQ(entry->values("Name"), (std::vector<std::string>{"Quiz  Time", "Second"}));
  EXPECT_EQ(*entry->get("Exec"), "\"/opt/q/quizora\" %u");
  EXPECT_EQ(*entry->get("Empty"), "");
  // The line is split at its first =, so later ones belong to the value.
  EXPECT_EQ(*entry->get("Url"), "https://x/?a=b");
  EXPECT_EQ(*entry->get("Name[de]"), "Zeit");
  EXPECT_EQ(entry->get("# a comment"), nullptr);
  EXPECT_EQ(entry->get("Missing"), nullptr);
  EXPECT_EQ(entry->entries().size(), 7u);
  EXPECT_EQ(*ini.get("Default Applications", "x-scheme-handler/quizora"),
            "quizora-handler.desktop;");
  EXPECT_TRUE(ini.section("Empty Section")->entries().empty());
  EXPECT_EQ(ini.section("desktop entry"), nullptr);  // names are case-sensitive
}

TEST(Ini, KeysBeforeAnySectionAndRepeatedSectionsAreKept) {
  const Ini ini = parse_ok("a=1\n[S]\nb=2\n[S]\nb=3\n");
  EXPECT_EQ(*ini.global().get("a"), "1");
  ASSERT_EQ(ini.sections().size(), 2u);
  EXPECT_EQ(*ini.get("S", "b"), "2");  // the first section of the name
  EXPECT_EQ(ini.serialise(), "a=1\n\n[S]\nb=2\n\n[S]\nb=3\n");
  // A leading byte order mark is skipped and not written again.
  EXPECT_EQ(parse_ok("\xEF\xBB\xBF[S]\nb=2\n").serialise(), "[S]\nb=2\n");
}

TEST(Ini, UndoesEscapesWhenReading) {
  const Ini ini = parse_ok(
      "[E]\n"
      "k=a\\\\b\\nc\\td\\re\\0f\\x01\\x7F\n"
      "path=C:\\\\dir\\\\\n"
      "pad=\\x20x\\x20\n"
      "tab=\\t\n"
      "[sec\\tname]\n");
  // The length is given because the value holds a NUL byte, where a plain literal would end after
  // "e".
  EXPECT_EQ(*ini.get("E", "k"), std::string("a\\b\nc\td\re\0f\x01\x7f", 13));
  EXPECT_EQ(*ini.get("E", "path"), "C:\\dir\\");
  // Trimming happens before escapes are undone, so spaces written as \x20 survive at both ends.
  EXPECT_EQ(*ini.get("E", "pad"), " x ");
  EXPECT_EQ(*ini.get("E", "tab"), "\t");  // escapes are not trimmed away
  EXPECT_NE(ini.section("sec\tname"), nullptr);
}

TEST(Ini, ReportsLineColumnAndReason) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Columns count bytes from 1, with a tab as one. A missing ] is reported just past the text:
  // "[Desktop Entry" has 14 characters, giving column 15. Escape errors point at the backslash. In
  // "[a\]" the last ] closes the header first, which leaves the name "a\" ending in a lone
  // backslash at column 3.
  const Case cases[] = {
      {"[Desktop Entry", "1:15 missing ]"},
      {"\n\n  [a] b", "3:8 missing ]"},
      {"[]", "1:2 empty section name"},
      {"[S]\njust words", "2:1 missing ="},
      {"[S]\n  = value", "2:3 missing key"},
      {"[S]\nk=ab\\", "2:5 backslash at end of line"},
      {"[S]\nk=a\\s", "2:4 unknown escape \\s"},
      {"[S]\nk=\\;x", "2:3 unknown escape \\;"},
      {"[S]\nk=\\x4", "2:3 invalid \\x escape"},
      {"[S]\nk=\\xg0", "2:3 invalid \\x escape"},
      {"[S]\n\\q=1", "2:1 unknown escape \\q"},
      {"[a\\]", "1:3 backslash at end of line"},
      {"ok=1\r\n\tbad line\r\n", "2:2 missing ="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto ini = Ini::parse(c.text);
    // Must stop the test here, since error() may be read only when parsing failed.
    ASSERT_FALSE(ini);
    EXPECT_EQ(ini.error().message, c.message);
  }
}

TEST(Ini, WritesSectionsInOrderWithOneBlankLineBetween) {
  EXPECT_EQ(Ini{}.serialise(), "");
  Ini ini;
  // set() creates the section when it is missing; the next call finds the same one and adds to it.
  ini.set("Desktop Entry", "Type", "Application");
  ini.set("Desktop Entry", "Name", "Quizora");
  ini.ensure_section("Empty");
  ini.set("Other", "k", "v");
  EXPECT_EQ(ini.serialise(),
            "[Desktop Entry]\nType=Application\nName=Quizora\n\n[Empty]\n\n[Other]\nk=v\n");
}

TEST(Ini, SerialiseThenParseGivesTheSameModel) {
  Ini ini;
  // A key that starts with the bytes of a byte order mark, first in the file: read back, they
  // are the key's, not a mark.
  ini.global().append(std::string("\xEF\xBB\xBF") + "bom", "v");
  ini.global().append("before", "sections");
  // The name holds brackets and ends in a backslash, so the writer has to escape that backslash or
  // it would run into the closing ].
  IniSection& s = ini.add_section("Tricky [name] \t\\");
  // Each value breaks something if written raw: a newline would end the entry, outer spaces would
  // be trimmed, and a lone final backslash would be an error. The NUL string needs its length of 8
  // to keep "byte".
  const std::string values[] = {
      "",
      "plain",
      "back\\slash\\",
      "line\nfeed\r\nand\ttab",
      std::string("nul\0byte", 8),
      "\x01\x1f\x7f",
      "  padded  ",
      " ",
      "=;#[]",
      "ünïcödé ✓",
      "\xff\xfe not utf-8",
  };
  for (const std::string& value : values) s.append("k", value);
  // Written raw, these keys would be misread: a leading = leaves an empty key, # and ; start
  // comments, [ starts a header, and outer spaces are trimmed.
  s.append("=odd key=", "v");
  s.append("#notcomment", "v");
  s.append(";semi", "v");
  s.append("[notsection", "v");
  s.append(" spaced key ", "v");
  ini.add_section("Tricky [name] \t\\").append("k", "second section, same name");
  ini.add_section("last");

  const std::string text = ini.serialise();
  const auto back = Ini::parse(text);
  ASSERT_TRUE(back) << back.error().message << "\n" << text;
  EXPECT_EQ(*back, ini) << text;
  // Only the first section of that name is consulted. Had the parser merged the two, the count
  // would be one higher.
  EXPECT_EQ(back->section("Tricky [name] \t\\")->values("k").size(), std::size(values));
  EXPECT_EQ(back->serialise(), text);
}

TEST(Ini, EditingHelpersKeepOtherEntriesInPlace) {
  Ini ini = parse_ok("[S]\na=1\nb=2\na=3\nc=4\n");
  IniSection& s = *ini.section("S");
  s.set("a", "x");  // replaces the first value only
  EXPECT_EQ(s.values("a"), (std::vector<std::string>{"x", "3"}));
  s.set("d", "5");  // appends
  // take() returns the first value but removes every entry of the key, so "3" goes too and the
  // next call finds nothing.
  EXPECT_EQ(s.take("a"), "x");
  EXPECT_EQ(s.take("a"), std::nullopt);
  EXPECT_EQ(s.remove("b"), 1u);
  EXPECT_EQ(s.remove("b"), 0u);
  EXPECT_EQ(ini.remove("Nope", "c"), 0u);
  EXPECT_EQ(ini.serialise(), "[S]\nc=4\nd=5\n");
  EXPECT_EQ(ini.remove_section("S"), 1u);
  EXPECT_EQ(ini.serialise(), "");
}

// A hand-edited desktop entry: comments, blank lines, a repeated key, escapes and a second
// section. Updating MimeType and Exec the way the handler registration does must change those
// two keys and nothing else.
constexpr std::string_view kDesktopEntry = R"(# Written by hand
[Desktop Entry]
Type=Application
Name=Quizora
Name=Quizora (duplicate, ignored by look-ups)

; the program
Exec="/old/place/quizora" %u
Comment=Line one\nLine two\twith tab and a \\ backslash
MimeType=x-scheme-handler/other;
Terminal=false

[Desktop Action New]
Name=New quiz
Exec=quizora --new
)";

TEST(Ini, ReadModifyWriteChangesOnlyWhatWasChanged) {
  Ini ini = parse_ok(kDesktopEntry);
  IniSection& entry = *ini.section("Desktop Entry");
  EXPECT_EQ(*entry.get("Comment"), "Line one\nLine two\twith tab and a \\ backslash");

  const std::string mime = "x-scheme-handler/quizora";
  // Taking and then appending moves the key to the end of its section, which is why MimeType and
  // Exec come after Terminal below. A missing key would give an empty old value, leaving just the
  // new type and its semicolon.
  const std::string old_mime = entry.take("MimeType").value_or("");
  entry.append("MimeType", mime + ";" + old_mime);
  const std::string old_exec = entry.take("Exec").value_or("");
  EXPECT_EQ(old_exec, "\"/old/place/quizora\" %u");
  entry.append("Exec", "\"/new/place/quizora\" %u");

  EXPECT_EQ(ini.serialise(), R"([Desktop Entry]
Type=Application
Name=Quizora
Name=Quizora (duplicate, ignored by look-ups)
Comment=Line one\nLine two\twith tab and a \\ backslash
Terminal=false
MimeType=x-scheme-handler/quizora;x-scheme-handler/other;
Exec="/new/place/quizora" %u

[Desktop Action New]
Name=New quiz
Exec=quizora --new
)");

  // Without a change, a rewrite keeps every section, key and value.
  const Ini untouched = parse_ok(kDesktopEntry);
  // Models are compared, not text, because the comments in the source are absent from the rewrite.
  EXPECT_EQ(parse_ok(untouched.serialise()), untouched);
}

}  // namespace
}  // namespace quizora::platform
