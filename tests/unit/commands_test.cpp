// The command groups' logic without a display: base directories, path text, the bundle stamp
// and window records written by a page.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bridge/commands/app_bundle.h"
#include "bridge/commands/path_ops.h"
#include "bridge/commands/window_ops.h"
#include "bridge/commands/window_record.h"
#include "platform/xdg.h"

namespace quizora::bridge::commands {
namespace {

namespace fs = std::filesystem;

// The tail of the message for a refused directory code. It has to list the same codes that
// base_directory_code accepts.
constexpr const char* kCodes =
    "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23";

// Sets or unsets environment variables for one scope.
class ScopedEnv {
 public:
  // A null value unsets the variable. The old value is saved only on the first call for a name, so
  // setting a variable twice, as the tests below do after SetUp, still restores what was there
  // before the scope.
  void set(const char* name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      // Copied into a string at once, because the pointer from getenv may stop being valid when
      // the variable is changed. nullopt records that the variable was not set.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  // Variables that did not exist before are removed again, not left behind as empty ones.
  ~ScopedEnv() {
    for (const auto& [name, old] : saved_) {
      old ? setenv(name.c_str(), old->c_str(), 1) : unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Gives each test a home directory of its own under /tmp and clears the variables that would
// redirect the base directories, so results do not depend on the account that runs the tests.
class BaseDirectories : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/quizora-commands-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    home_ = root_ + "/home";
    fs::create_directories(home_ + "/.config");
    env_.set("HOME", home_.c_str());
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_BIN_HOME",
                             "XDG_RUNTIME_DIR", "TMPDIR"}) {
      env_.set(name, nullptr);
    }
  }
  // Removes the files only. The environment comes back later, when env_ is destroyed together with
  // the fixture object.
  void TearDown() override { fs::remove_all(root_); }

  void write_user_dirs(const std::string& dir, const std::string& text) {
    fs::create_directories(dir);
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before any test reads it.
    std::ofstream(dir + "/user-dirs.dirs") << text;
  }

  std::string root_, home_;
  ScopedEnv env_;
};

// The desktop's own file, as xdg-user-dirs-update writes it, minus the templates line.
constexpr const char* kUserDirs = R"(# This file is written by xdg-user-dirs-update
XDG_DESKTOP_DIR="$HOME/Desktop"
XDG_DOWNLOAD_DIR="$HOME/Downloads"
XDG_PUBLICSHARE_DIR="$HOME/Public"
XDG_DOCUMENTS_DIR="$HOME/Documents"
XDG_MUSIC_DIR="$HOME/Music"
XDG_PICTURES_DIR="$HOME/Pictures"
XDG_VIDEOS_DIR="/srv/videos/"
)";

TEST_F(BaseDirectories, EveryCodeWithDefaults) {
  write_user_dirs(home_ + "/.config", kUserDirs);
  env_.set("XDG_RUNTIME_DIR", "/run/user/1000");
  BaseDirectoryInputs inputs{"com.quizora.quizora", "/usr/lib/Quizora"};
  const std::string h = home_;
  const std::string app = "com.quizora.quizora";
  // Codes 13 to 17 append the identifier to a base directory, and 17 adds "logs" after it. Code 10
  // loses the trailing slash of the file's "/srv/videos/", code 11 is the resource directory from
  // the inputs, and 12 is /tmp because TMPDIR is unset.
  std::map<int, std::string> expected = {
      {1, h + "/Music"},
      {2, h + "/.cache"},
      {3, h + "/.config"},
      {4, h + "/.local/share"},
      {5, h + "/.local/share"},
      {6, h + "/Documents"},
      {7, h + "/Downloads"},
      {8, h + "/Pictures"},
      {9, h + "/Public"},
      {10, "/srv/videos"},
      {11, "/usr/lib/Quizora"},
      {12, "/tmp"},
      {13, h + "/.config/" + app},
      {14, h + "/.local/share/" + app},
      {15, h + "/.local/share/" + app},
      {16, h + "/.cache/" + app},
      {17, h + "/.local/share/" + app + "/logs"},
      {18, h + "/Desktop"},
      {19, h + "/.local/bin"},
      {20, h + "/.local/share/fonts"},
      {21, h},
      {22, "/run/user/1000"},
  };
  for (const auto& [code, path] : expected) {
    auto got = base_directory(code, inputs);
    ASSERT_TRUE(got) << code << ": " << got.error().message;
    EXPECT_EQ(*got, path) << code;
  }
  // No templates line in the file.
  EXPECT_EQ(base_directory(23, inputs).error().message, "unknown path");
}

TEST_F(BaseDirectories, EnvironmentOverridesAndMissingPlaces) {
  // Each variable points to a place of its own that no default would give, so a result shows where
  // it came from.
  const std::string config = root_ + "/conf";
  write_user_dirs(config, "XDG_TEMPLATES_DIR=\"$HOME/Templates\"\n");
  env_.set("XDG_CONFIG_HOME", config.c_str());
  env_.set("XDG_DATA_HOME", (root_ + "/data").c_str());
  env_.set("XDG_CACHE_HOME", "relative/cache");  // not absolute: ignored
  env_.set("XDG_BIN_HOME", (root_ + "/bin").c_str());
  env_.set("TMPDIR", (root_ + "/tmp").c_str());
  // No resource directory is given, which makes code 11 fail below.
  BaseDirectoryInputs inputs{"id", std::nullopt};
  EXPECT_EQ(*base_directory(3, inputs), config);
  EXPECT_EQ(*base_directory(13, inputs), config + "/id");
  EXPECT_EQ(*base_directory(15, inputs), root_ + "/data/id");
  EXPECT_EQ(*base_directory(16, inputs), home_ + "/.cache/id");
  EXPECT_EQ(*base_directory(19, inputs), root_ + "/bin");
  EXPECT_EQ(*base_directory(12, inputs), root_ + "/tmp");
  EXPECT_EQ(*base_directory(23, inputs), home_ + "/Templates");
  // The user directories come from the configuration directory in use, which has no music line;
  // there is no runtime directory and no resource directory.
  for (int code : {1, 6, 11, 22}) {
    auto got = base_directory(code, inputs);
    // The message dereferences got only when the check fails, which is when it does hold a value.
    ASSERT_FALSE(got) << code << " gave " << *got;
    EXPECT_EQ(got.error().message, "unknown path") << code;
  }
}

TEST_F(BaseDirectories, NoUserDirsFile) {
  // These eight codes depend on the user-dirs file. Without it they fail; there is no fallback
  // such as a Music directory under the home directory.
  for (int code : {1, 6, 7, 8, 9, 10, 18, 23}) {
    EXPECT_EQ(base_directory(code, {"id", {}}).error().message, "unknown path") << code;
  }
}

TEST(BaseDirectoryCode, OnlyTheIntegersOneToTwentyThree) {
  EXPECT_EQ(*base_directory_code(1), 1);
  EXPECT_EQ(*base_directory_code(23), 23);
  // The texts are parsed as JSON, so "\"5\"" is a string and is refused although it holds a valid
  // number. The last one is the largest unsigned 64-bit value: it must be neither narrowed into
  // range nor altered in the message.
  for (const char* text : {"0", "24", "-1", "1.5", "\"5\"", "null", "18446744073709551615"}) {
    auto got = base_directory_code(nlohmann::json::parse(text));
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().message,
              std::string("invalid value: ") + text + ", expected one of: " + kCodes);
  }
}

TEST(UserDirs, QuotingExpansionAndBadLines) {
  // Mixes lines to accept with lines to skip. Blanks before the name and after the closing quote
  // are allowed, but other trailing text is not. "$HOMEWORK" must not be read as $HOME followed by
  // "WORK".
  auto dirs = platform::parse_user_dirs(R"(
# comment
  XDG_MUSIC_DIR="$HOME/My Music"
XDG_DESKTOP_DIR="$HOME"
XDG_DOWNLOAD_DIR="/data/down\"loads\\x/"
XDG_VIDEOS_DIR=$HOME/unquoted
XDG_PICTURES_DIR="relative/pictures"
XDG_PUBLICSHARE_DIR="$HOMEWORK/public"
XDG_TEMPLATES_DIR="$HOME/t" trailing
XDG_DOCUMENTS_DIR="$HOME/old"
XDG_DOCUMENTS_DIR="$HOME/new"
XDG__DIR="/x"
OTHER="/y"
XDG_CRLF_DIR="/crlf"  
)",
                                        "/home/u");
  // Within quotes a backslash escapes the next character, so down\"loads\\x/ becomes down"loads\x,
  // with the trailing slash cut. For DOCUMENTS the later line wins. The unquoted, relative and
  // nameless entries leave nothing in the map.
  std::map<std::string, std::string> expected = {
      {"MUSIC", "/home/u/My Music"}, {"DESKTOP", "/home/u"}, {"DOWNLOAD", "/data/down\"loads\\x"},
      {"DOCUMENTS", "/home/u/new"},  {"CRLF", "/crlf"},
  };
  EXPECT_EQ(dirs, expected);
  // A carriage return at the end of a line is tolerated. "/" keeps its only slash, although
  // trailing slashes are cut elsewhere.
  EXPECT_EQ(platform::parse_user_dirs("XDG_A_DIR=\"/a\"\r\nXDG_B_DIR=\"/\"", "/h"),
            (std::map<std::string, std::string>{{"A", "/a"}, {"B", "/"}}));
}

// The answer as the page sees it: the text, or the error's message after "error: ".
std::string outcome(const Result<std::string>& r) { return r ? *r : "error: " + r.error().message; }

TEST(PathText, Operations) {
  const std::string no_parent = "error: path does not have a parent";
  const std::string no_base = "error: path does not have a basename";
  const std::string no_ext = "error: path does not have an extension";
  // One path with the expected result of four operations. They work on the text alone: none of
  // these paths has to exist.
  struct Case {
    const char* path;
    std::string normalized, dirname, basename, extname;
  } cases[] = {
      {"a/./b/../c", "a/c", "a/b/..", "c", no_ext},
      {"/x/report.pdf", "/x/report.pdf", "/x", "report.pdf", "pdf"},
      {"/x/README", "/x/README", "/x", "README", no_ext},
      {"/", "/", no_parent, no_base, no_ext},
      {"", ".", no_parent, no_base, no_ext},
      {"a", "a", "", "a", no_ext},
      {"/a", "/a", "/", "a", no_ext},
      {"a//b///", "a/b", "a", "b", no_ext},
      {"./a", "a", ".", "a", no_ext},
      {".", ".", "", no_base, no_ext},
      {"a/..", ".", "a", no_base, no_ext},
      {"../../a", "../../a", "../..", "a", no_ext},
      {"/../a/../..", "/", "/../a/..", no_base, no_ext},
      {".bashrc", ".bashrc", "", ".bashrc", no_ext},
      {"archive.tar.gz", "archive.tar.gz", "", "archive.tar.gz", "gz"},
      {"dir.d/file", "dir.d/file", "dir.d", "file", no_ext},
      {"a/b.", "a/b.", "a", "b.", ""},
      {"a/./", "a", "", "a", no_ext},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A ".." removes the name before it, stays at the front of a relative path, and is dropped at
    // the root: "../../a" is unchanged and "/../a/../.." gives "/". When nothing remains the
    // result is ".".
    EXPECT_EQ(normalize_path(c.path), c.normalized);
    // Cuts the last part without resolving "..": "a/./b/../c" gives "a/b/..". Parts that are a
    // single dot inside the path do disappear.
    EXPECT_EQ(outcome(path_dirname(c.path)), c.dirname);
    EXPECT_EQ(outcome(path_basename(c.path)), c.basename);
    // The text after the last dot, unless that dot starts the name: ".bashrc" has no extension,
    // while "b." has an empty one, which is not an error.
    EXPECT_EQ(outcome(path_extname(c.path)), c.extname);
    // Reading the first character is fine for the empty path as well, where it is the terminating
    // zero.
    EXPECT_EQ(path_is_absolute(c.path), c.path[0] == '/');
  }
  // The second argument is removed as plain text from the end of the name. Without the dot, "pdf"
  // leaves "report.", and an ending that does not match changes nothing.
  EXPECT_EQ(*path_basename("/x/report.pdf", ".pdf"), "report");
  EXPECT_EQ(*path_basename("/x/report.pdf", "pdf"), "report.");
  EXPECT_EQ(*path_basename("/x/report.pdf", ".txt"), "report.pdf");
}

TEST(PathText, JoinAndResolve) {
  EXPECT_EQ(join_paths({"a", "b", "..", "c"}), "a/c");
  // Joining keeps the elements before an absolute one, whereas resolve_paths starts again there:
  // "a" followed by "/etc" resolves to a path under /etc.
  EXPECT_EQ(join_paths({"/a", "/b"}), "/a/b");
  // An empty element adds nothing; it does not turn the path absolute.
  EXPECT_EQ(join_paths({"", "a", "", "b"}), "a/b");
  EXPECT_EQ(join_paths({}), ".");

  // Counts how often the current directory is asked for, so the test can show when it is not
  // needed.
  int asked = 0;
  auto cwd = [&]() -> Result<std::string> {
    ++asked;
    return std::string("/work/dir");
  };
  // /work/dir/a, up twice to /work, then down to b.
  EXPECT_EQ(*resolve_paths({"a", "../../b"}, cwd), "/work/b");
  EXPECT_EQ(*resolve_paths({}, cwd), "/work/dir");
  EXPECT_EQ(asked, 2);
  // "/etc" discards the "a" before it, "x/./y" leads to /etc/x/y, ".." goes back to /etc/x, and
  // the empty element adds nothing.
  EXPECT_EQ(*resolve_paths({"a", "/etc", "x/./y", "..", ""}, cwd), "/etc/x");
  EXPECT_EQ(asked, 2);  // an absolute element makes the current directory unneeded
  auto gone = [] { return Result<std::string>(fail("No such file or directory (os error 2)")); };
  // A failure to get the current directory is passed on with its message unchanged.
  EXPECT_EQ(resolve_paths({"a"}, gone).error().message, "No such file or directory (os error 2)");

  char buffer[4096];
  ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
  EXPECT_EQ(*current_directory(), buffer);
}

// For a program in a "bin" directory the answer is the neighbouring "lib" directory with the
// product's name, under whatever prefix comes before it. The build directory and the root show the
// other case: there it is the directory that holds the program.
TEST(ResourceDirectory, FollowsTheInstallPrefix) {
  EXPECT_EQ(resource_directory("/usr/bin/quizora", "Quizora"), "/usr/lib/Quizora");
  EXPECT_EQ(resource_directory("/usr/local/bin/quizora", "Quizora"), "/usr/local/lib/Quizora");
  EXPECT_EQ(resource_directory("/tmp/.mount_Q/usr/bin/quizora", "Quizora"),
            "/tmp/.mount_Q/usr/lib/Quizora");
  EXPECT_EQ(resource_directory("/home/u/build/quizora", "Quizora"), "/home/u/build");
  EXPECT_EQ(resource_directory("/quizora", "Quizora"), "/");
}

TEST(BundleStamp, DecodingAndSearch) {
  const std::string marker = std::string("__KITE_BUNDLE_") + "TYPE_VAR_";
  struct Case {
    const char* stamp;
    std::optional<std::string> kind;
  } kinds[] = {{"DEB", "deb"},  {"RPM", "rpm"},        {"APP", "appimage"},  {"MSI", "msi"},
               {"NSS", "nsis"}, {"XYZ", std::nullopt}, {"app", std::nullopt}};
  for (const auto& c : kinds) {
    // "\x7f" stands in a literal of its own because the E after it is a hexadecimal digit and
    // would be read as part of the escape.
    auto found = find_bundle_stamp(
        "\x7f"
        "ELF...\0..." +
        marker + c.stamp + std::string("\0", 1));
    // Finding a stamp and knowing its meaning are separate steps: "XYZ" and the lower-case "app"
    // are found, but stand for no bundle type.
    ASSERT_EQ(found, c.stamp);
    EXPECT_EQ(bundle_type_of_stamp(*found), c.kind) << c.stamp;
  }
  // The bare prefix (as a search text would leave it) and short tails are no stamp; the first
  // real stamp wins.
  EXPECT_EQ(find_bundle_stamp(marker + std::string("\0DEB", 4)), std::nullopt);
  EXPECT_EQ(find_bundle_stamp(marker + "DE"), std::nullopt);
  // "1AB" is passed over and the search goes on to "RPM", which wins over the "DEB" behind it.
  EXPECT_EQ(find_bundle_stamp(marker + "1AB" + marker + "RPM" + marker + "DEB"), "RPM");
  EXPECT_EQ(find_bundle_stamp(""), std::nullopt);
}

TEST(BundleStamp, ReadFromAFileAcrossPieces) {
  char pattern[] = "/tmp/quizora-stamp-XXXXXX";
  int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  // mkstemp is used only to get a file name that nobody else has; the contents are written through
  // streams.
  close(fd);
  const std::string marker = std::string("__KITE_BUNDLE_") + "TYPE_VAR_";
  // The file is read a mebibyte at a time: put the stamp across the first boundary.
  std::string bytes((1 << 20) - 10, 'x');
  // The filler is 1048576 - 10 bytes long, so the first piece ends after ten characters of the
  // marker. A search that looked at each piece alone would miss the stamp.
  bytes += marker + "DEB" + std::string(100, 'y');
  std::ofstream(pattern, std::ios::binary) << bytes;
  EXPECT_EQ(read_bundle_stamp(pattern), "DEB");
  // Opening the stream empties the file first, so the stamp is gone. Three full mebibytes also
  // make the file end exactly where a piece ends.
  std::ofstream(pattern, std::ios::binary) << std::string(3 << 20, 'z');
  EXPECT_EQ(read_bundle_stamp(pattern), std::nullopt);
  std::remove(pattern);
  EXPECT_EQ(read_bundle_stamp("/nonexistent/file"), std::nullopt);
}

TEST(WindowRecordJson, KeysDefaultsAndTypeErrors) {
  // The keys are in camel case as a page writes them. An unknown key is ignored, and a key left
  // out keeps its default, such as no minimum height and resizable true.
  auto record = window_record_from_json(nlohmann::json::parse(R"({
    "label": "other", "url": "https://example.com/x", "title": "T", "width": 640,
    "height": 480.5, "minWidth": 100, "maximizable": false, "alwaysOnTop": true,
    "theme": "dark", "backgroundColor": [1, 2, 3], "visible": false, "unknownKey": {}
  })"));
  ASSERT_TRUE(record) << record.error().message;
  EXPECT_EQ(record->label, "other");
  EXPECT_EQ(record->url.kind, settings::WindowUrl::Kind::External);
  EXPECT_EQ(record->url.url.href(), "https://example.com/x");
  EXPECT_EQ(record->title, "T");
  EXPECT_EQ(record->width, 640);
  EXPECT_EQ(record->height, 480.5);
  EXPECT_EQ(record->min_width, 100);
  EXPECT_FALSE(record->min_height);
  EXPECT_FALSE(record->maximizable);
  EXPECT_TRUE(record->always_on_top);
  EXPECT_EQ(record->theme, settings::Theme::Dark);
  ASSERT_TRUE(record->background_color);
  EXPECT_EQ(record->background_color->b, 3);
  // Three numbers give no alpha, which then becomes 255, fully opaque.
  EXPECT_EQ(record->background_color->a, 255);
  EXPECT_FALSE(record->visible);
  EXPECT_TRUE(record->resizable);

  // An address without a scheme is a page of the application, and its leading slash is dropped. A
  // record with no address at all opens about:blank.
  auto app_page = window_record_from_json({{"url", "/settings.html"}});
  ASSERT_TRUE(app_page);
  EXPECT_EQ(app_page->url.kind, settings::WindowUrl::Kind::App);
  EXPECT_EQ(app_page->url.path, "settings.html");
  EXPECT_EQ(window_record_from_json(nlohmann::json::object())->url.url.href(), "about:blank");

  struct Bad {
    const char* json;
    const char* error;
  } bad[] = {
      {R"({"width": "wide"})", "invalid type: string \"wide\", expected a number for key `width`"},
      {R"({"visible": 1})", "invalid type: number 1, expected a boolean for key `visible`"},
      {R"({"theme": "blue"})",
       "invalid type: string \"blue\", expected one of \"light\" or \"dark\" for key `theme`"},
      {R"({"backgroundColor": [1, 2, 300]})",
       "invalid type: array [1,2,300], expected an array of 3 or 4 bytes or a \"#RRGGBB[AA]\" "
       "string for key `backgroundColor`"},
      {R"([1])", "invalid type: array [1], expected a window record object"},
  };
  // The messages quote the offending value as JSON, then what was expected and the key. The 300
  // does not fit a byte, and the whole array is refused and shown, not just that element.
  for (const auto& b : bad) {
    auto got = window_record_from_json(nlohmann::json::parse(b.json));
    ASSERT_FALSE(got) << b.json;
    EXPECT_EQ(got.error().message, b.error);
  }
  // Read two digits at a time: 10, B9, 81 and, as the alpha, 80.
  EXPECT_EQ(window_record_from_json({{"backgroundColor", "#10B98180"}})->background_color->a, 0x80);
}

// Which window commands Wayland cannot carry out, by their (already checked) arguments: the
// position and cursor ones always; the ones that switch a window-system feature only when they
// ask for it, so that asking for what a Wayland window has anyway still works.
TEST(WaylandRefusal, ByCommandAndArguments) {
  using nlohmann::json;
  // Takes the arguments by value so that the checks can pass them as brace lists. A null result
  // means that the command may go ahead; otherwise it is the sentence that says why not.
  auto refused = [](const char* command, json args) { return wayland_refusal(command, args); };
  for (const char* command : {"inner_position", "outer_position", "set_position", "center",
                              "cursor_position", "set_cursor_position", "set_icon"}) {
    SCOPED_TRACE(command);
    EXPECT_NE(refused(command, json::object()), nullptr);
    // False does not help here: these commands are refused whatever their arguments say.
    EXPECT_NE(refused(command, {{"value", false}}), nullptr);
  }
  for (const char* command : {"set_always_on_top", "set_always_on_bottom", "set_skip_taskbar",
                              "set_visible_on_all_workspaces", "request_user_attention"}) {
    SCOPED_TRACE(command);
    // Both true and a named kind such as "Informational" ask for the feature. False, null, a
    // missing key and arguments that are not an object do not, so those calls go through.
    EXPECT_NE(refused(command, {{"value", true}}), nullptr);
    EXPECT_NE(refused(command, {{"value", "Informational"}}), nullptr);
    EXPECT_EQ(refused(command, {{"value", false}}), nullptr);
    EXPECT_EQ(refused(command, {{"value", nullptr}}), nullptr);
    EXPECT_EQ(refused(command, json::object()), nullptr);
    EXPECT_EQ(refused(command, json()), nullptr);
  }
  // Sizes, minimising, focus and dragging are never refused, and neither is asking whether a
  // window is always on top; only switching that on is.
  for (const char* command : {"inner_size", "outer_size", "set_size", "minimize", "unminimize",
                              "set_focus", "start_dragging", "set_min_size", "is_always_on_top"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(refused(command, {{"value", true}}), nullptr);
  }
  // One sentence per kind, all in the same words.
  EXPECT_STREQ(refused("inner_position", {}), refused("outer_position", {}));
  EXPECT_STREQ(refused("set_position", {}), refused("center", {}));
  // Reading a position and setting one are different kinds, so each has its own sentence.
  EXPECT_STRNE(refused("inner_position", {}), refused("set_position", {}));
  EXPECT_STREQ(refused("set_always_on_top", {{"value", true}}),
               "the window system does not let a window keep above others");
}

}  // namespace
}  // namespace quizora::bridge::commands
