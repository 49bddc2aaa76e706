/*
 * Runs the glob matcher over tables of pattern, text and expected verdict. A shared helper
 * compiles each pattern under one set of options and matches the text against the result, so a
 * table states the rules of one mode: whole labels, paths split at slashes, or names with a
 * guarded leading dot. Malformed patterns are compiled directly to read their error, while stray
 * bytes and long inputs use the one-shot glob_match.
 */
#include "platform/glob.h"

#include <gtest/gtest.h>

#include <string>

namespace quizora::platform {
namespace {

constexpr GlobOptions kLabel{};
constexpr GlobOptions kPath{GlobMode::Path, false};
constexpr GlobOptions kPathDot{GlobMode::Path, true};

struct MatchCase {
  const char* pattern;
  const char* text;
  bool expected;
};

// A failed ASSERT returns from this function alone: the rest of the table is skipped, while the
// calling test goes on. gtest allows ASSERT only in functions returning void, so keep this return
// type.
void run(const GlobOptions& options, std::initializer_list<MatchCase> cases) {
  for (const MatchCase& c : cases) {
    // Every row fails at the same source line, so the trace is what names the row.
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.text);
    const auto glob = Glob::compile(c.pattern, options);
    ASSERT_TRUE(glob) << glob.error().message;
    EXPECT_EQ(glob->matches(c.text), c.expected);
  }
}

TEST(Glob, LabelPatternsMatchTheWholeLabelCaseSensitively) {
  // Both ends are anchored: a*b*c takes abXbYc with the stars as nothing and XbY, but abXbYcd
  // leaves a d over. A ] directly after [ or [! is a member, so []] is a whole class. Ranges
  // compare code points: é (U+00E9) lies between à (U+00E0) and ÿ (U+00FF).
  run(kLabel, {
                  {"main", "main", true},
                  {"main", "Main", false},
                  {"main", "main2", false},
                  {"main", "xmain", false},
                  {"main", "", false},
                  {"", "", true},
                  {"", "a", false},
                  {"*", "", true},
                  {"*", "any/thing.at all", true},
                  {"win-*", "win-", true},
                  {"win-*", "win-42", true},
                  {"win-*", "wi-42", false},
                  {"*-*-*", "a-b-c", true},
                  {"*-*-*", "a-b", false},
                  {"a*b*c", "abXbYc", true},
                  {"a*b*c", "abXbYcd", false},
                  {"?", "x", true},
                  {"?", "", false},
                  {"?", "xy", false},
                  {"??", "é!", true},  // code points, not bytes
                  {"?", "é", true},
                  {"[abc]", "b", true},
                  {"[abc]", "d", false},
                  {"[a-c]x", "bx", true},
                  {"[a-c]x", "Bx", false},
                  {"[!a-c]", "d", true},
                  {"[!a-c]", "b", false},
                  {"[^a-c]", "b", false},
                  {"[]]", "]", true},
                  {"[!]]", "]", false},
                  {"[!]]", "a", true},
                  {"[a-]", "-", true},
                  {"[-a]", "-", true},
                  {"[\\]]", "]", true},
                  {"[à-ÿ]", "é", true},
                  {"\\*", "*", true},
                  {"\\*", "a", false},
                  {"a\\?", "a?", true},
                  {"a/*", "a/b/c", true},  // a label has no separators
                  {".*", ".hidden", true},
                  {"*", ".hidden", true},
              });
}

TEST(Glob, PathModeKeepsWildcardsInsideOneComponent) {
  run(kPath, {
                 {"/home/u/*", "/home/u/a.txt", true},
                 {"/home/u/*", "/home/u/d/a.txt", false},
                 {"/home/u/?", "/home/u/a", true},
                 {"/home/u?x", "/home/u/x", false},
                 {"/home/u[/]x", "/home/u/x", false},
                 {"/home/u[!a]x", "/home/u/x", false},
                 {"/home/u/**", "/home/u/a", true},
                 {"/home/u/**", "/home/u/d/e/a.txt", true},
                 {"/home/u/**", "/home/v/a", false},
                 {"/home/u/**/a.txt", "/home/u/a.txt", true},
                 {"/home/u/**/a.txt", "/home/u/d/a.txt", true},
                 {"/home/u/**/a.txt", "/home/u/d/e/a.txt", true},
                 {"/home/u/**/a.txt", "/home/u/d/e/b.txt", false},
                 {"/home/u/**/a.txt", "/home/u/xa.txt", false},
                 {"**/a.txt", "a.txt", true},
                 {"**/a.txt", "/x/y/a.txt", true},
                 {"**", "/any/where", true},
                 {"/home/u/a**", "/home/u/abc", true},  // not a whole component: one "*"
                 {"/home/u/a**", "/home/u/a/b", false},
                 {"/x/**/**/y", "/x/y", true},
                 {"/x/**/**/y", "/x/a/b/y", true},
             });
}

TEST(Glob, LiteralLeadingDotGuardsHiddenNamesOnlyWhenAsked) {
  // The dot must be written as a plain character: even a class that lists it, [.], does not take
  // it. ** applies the rule further down too, so d/.git fails at its second component.
  run(kPathDot, {
                    {"/home/u/*", "/home/u/.bashrc", false},
                    {"/home/u/.*", "/home/u/.bashrc", true},
                    {"/home/u/?bashrc", "/home/u/.bashrc", false},
                    {"/home/u/[.]bashrc", "/home/u/.bashrc", false},
                    {"/home/u/*", "/home/u/a.b", true},  // only a leading dot counts
                    {"/home/u/**", "/home/u/.ssh/id", false},
                    {"/home/u/**", "/home/u/d/.git", false},
                    {"/home/u/**/x", "/home/u/.cache/x", false},
                    {"/home/u/.ssh/**", "/home/u/.ssh/id", true},
                    {"*", ".x", false},
                });
  run(kPath, {
                 {"/home/u/*", "/home/u/.bashrc", true},
                 {"/home/u/**", "/home/u/.ssh/id", true},
             });
  run(GlobOptions{GlobMode::Label, true}, {
                                              {"*", ".x", false},
                                              {"*", "a.x", true},
                                              {"a/*", "a/.x", true},  // labels have no components
                                          });
}

TEST(Glob, MalformedPatternsFailAtCompileTime) {
  // [] and [!] are unclosed, since the ] there counts as the first member. z-a runs backwards, and
  // a final backslash has nothing to escape.
  const char* cases[] = {"[", "[abc", "a[!", "[]", "[!]", "[z-a]", "\\", "a\\", "[a\\"};
  for (const char* pattern : cases) {
    SCOPED_TRACE(pattern);
    for (const GlobOptions& options : {kLabel, kPath}) {
      const auto glob = Glob::compile(pattern, options);
      ASSERT_FALSE(glob);
      EXPECT_NE(glob.error().message.find("invalid glob pattern"), std::string::npos);
      // A pattern that does not compile matches nothing, not even a text spelled the same.
      EXPECT_FALSE(glob_match(pattern, pattern, options));
    }
  }
  EXPECT_EQ(Glob::compile("a[bc").error().message,
            "invalid glob pattern \"a[bc\": unclosed character class at offset 1");
}

TEST(Glob, InvalidUtf8BytesStandForThemselves) {
  EXPECT_TRUE(glob_match("a\xff", "a\xff"));
  EXPECT_TRUE(glob_match("a?", "a\xff"));
  EXPECT_FALSE(glob_match("a\xfe", "a\xff"));
  EXPECT_FALSE(glob_match("[a-z]", "\xc3"));  // a lone lead byte is not "Ã"
}

TEST(Glob, PatternsOfLiteralsAloneMatchExactlyTheirUnescapedText) {
  for (const GlobOptions& options : {kLabel, kPath, kPathDot}) {
    // Texts are compared without Unicode normalisation, and a lone 0xC3 must not match the first
    // half of é, whose bytes are C3 A9.
    run(options, {
                     {"\\\\", "\\", true},
                     {"a\\b", "ab", true},
                     {"a\\b", "a\\b", false},
                     {"\\é", "é", true},
                     {"é", "e\xcc\x81", false},  // the same letter, decomposed
                     {"\xc3", "\xc3", true},
                     {"\xc3", "\xc3\xa9", false},
                     {"/home/u/.bashrc", "/home/u/.bashrc", true},
                     {"/home/u/.bashrc", "/home/u/.bashrc/", false},
                 });
  }
}

TEST(Glob, ManyStarsDoNotBacktrackExponentially) {
  // insert puts the a* pairs and the b in front of the forty stars. The text has no b, so trying
  // every way to share 5000 letters among the stars would practically never end. No time is
  // measured: a hang is the failure.
  const std::string pattern = std::string(40, '*').insert(0, "a*a*a*a*a*a*a*a*a*a*a*a*a*b");
  const std::string text(5000, 'a');
  EXPECT_FALSE(glob_match(pattern, text));
  EXPECT_FALSE(glob_match("/**/**/**/**/**/**/x", "/" + std::string(4000, 'a'), kPath));
}

}  // namespace
}  // namespace quizora::platform
