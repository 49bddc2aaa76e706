// The desktop integration's rules: relay names and bus addresses, the handler entry and the
// association file, the opener's scopes, launchers and environment, file replacement and
// detached processes.

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "integration/bus.h"
#include "integration/desktop_entry.h"
#include "integration/files.h"
#include "integration/opener_rules.h"
#include "integration/process.h"
#include "integration/registration.h"
#include "integration/relay.h"
#include "platform/directories.h"
#include "platform/ini.h"
#include "platform/log.h"
#include "platform/utf8.h"

namespace quizora::integration {
namespace {

using platform::create_directories;
using platform::Ini;
using platform::IniEntry;
using Entries = std::vector<IniEntry>;

// After a parse error this records a failure and returns an empty Ini, so the calling test runs on
// and never reads a missing value.
Ini parse_ok(std::string_view text) {
  auto ini = Ini::parse(text);
  EXPECT_TRUE(ini) << ini.error().message;
  return ini ? *ini : Ini{};
}

// --- relay ------------------------------------------------------------------------------------

TEST(RelayNames, DerivedFromTheIdentifier) {
  // The path is the bus name with "/" for each dot and one in front. D-Bus allows only letters,
  // digits and "_" in the parts of an object path, while a bus name may hold "-", hence the
  // difference in the last row.
  struct Case {
    const char* identifier;
    const char* bus_name;
    const char* path;
  } cases[] = {
      {"com.quizora.quizora", "com.quizora.quizora.SingleInstance",
       "/com/quizora/quizora/SingleInstance"},
      // "-" is replaced in the path only.
      {"com.quiz-ora.app", "com.quiz-ora.app.SingleInstance", "/com/quiz_ora/app/SingleInstance"},
  };
  for (const auto& c : cases) {
    RelayNames names = relay_names(c.identifier);
    EXPECT_EQ(names.bus_name, c.bus_name);
    EXPECT_EQ(names.object_path, c.path);
  }
}

// In a D-Bus address ";" separates addresses, while "," and "=" separate keys and values. Left as
// they are, such characters in the directory would change the meaning of the address, so they are
// written as percent escapes.
TEST(SessionBusAddress, VariableThenRuntimeDirectoryThenUserId) {
  EXPECT_EQ(session_bus_address("unix:path=/x/bus", "/run/other", 1000), "unix:path=/x/bus");
  // Set but empty: that is the address, an unusable one.
  EXPECT_EQ(session_bus_address("", "/run/other", 1000), "");
  // A null pointer is an unset variable. The runtime directory then gets "/bus" appended, and when
  // that is unset too, the user id fills in /run/user/1234/bus.
  EXPECT_EQ(session_bus_address(nullptr, "/tmp/rt", 1000), "unix:path=/tmp/rt/bus");
  EXPECT_EQ(session_bus_address(nullptr, nullptr, 1234), "unix:path=/run/user/1234/bus");
  // A directory with characters an address cannot hold as they are.
  EXPECT_EQ(session_bus_address(nullptr, "/tmp/my dir;x=1,y", 0),
            "unix:path=/tmp/my%20dir%3bx%3d1%2cy/bus");
}

// Arguments, paths and names from the system go on as valid UTF-8 that is still a C string:
// an invalid byte and a NUL (a dropped file's "%00", say) each become U+FFFD.
TEST(ForwardedText, InvalidUtf8) {
  using namespace std::literals;
  EXPECT_EQ(platform::valid_utf8("quizora://join/7"), "quizora://join/7");
  // The literal is in two parts because a hex escape takes in all hex digits that follow, and "b"
  // is one.
  EXPECT_EQ(platform::valid_utf8("a\xff"
                                 "b"),
            "a\xEF\xBF\xBD"
            "b");
  // The sv suffix keeps the full length of the literal; taken as a C string it would end before
  // the NUL and the test would show nothing.
  EXPECT_EQ(platform::valid_utf8("/tmp/a\0b"sv),
            "/tmp/a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(forwarded_cwd(std::string("/home/u")), "/home/u");
  // A working directory is not repaired like other text: with U+FFFD in it the path would name a
  // different directory. It becomes empty, the same answer as for an unknown directory.
  EXPECT_EQ(forwarded_cwd(std::string("/home/\xff")), "");
  EXPECT_EQ(forwarded_cwd(std::nullopt), "");
}

// The startup ids a start reads: empty or non-UTF-8 values are none, and each window system
// takes its own, Wayland falling back to the startup id.
TEST(StartupIds, ReadAndChosenPerWindowSystem) {
  // The first argument is the activation token, the second the startup id. A null pointer stands
  // for a variable that is not set.
  EXPECT_EQ(startup_ids(nullptr, nullptr), StartupIds{});
  EXPECT_TRUE(startup_ids("", "").empty());
  EXPECT_EQ(startup_ids("tok", "id_TIME5"), (StartupIds{"tok", "id_TIME5"}));
  // Each value is judged alone: the invalid token is dropped and the id beside it survives.
  EXPECT_EQ(startup_ids("t\xff", "id"), (StartupIds{"", "id"}));

  StartupIds both{"tok", "id_TIME5"};
  StartupIds x11_only{"", "id_TIME5"};
  StartupIds wayland_only{"tok", ""};
  EXPECT_EQ(startup_id_for(WindowSystem::X11, both), "id_TIME5");
  // The fallback goes one way only. X11 has no use for a token and gets an empty string, while
  // Wayland without a token takes the startup id.
  EXPECT_EQ(startup_id_for(WindowSystem::X11, wayland_only), "");
  EXPECT_EQ(startup_id_for(WindowSystem::Wayland, both), "tok");
  EXPECT_EQ(startup_id_for(WindowSystem::Wayland, x11_only), "id_TIME5");
  EXPECT_EQ(startup_id_for(WindowSystem::Other, both), "");
}

TEST(StartupIds, TimestampAfterTheLastTime) {
  // What follows the last "_TIME" must be digits up to the end, so "a_TIME1_TIME22" gives 22 and
  // "12ab" gives 0. The result 0 stands for "no time". 4294967295 is the largest value that fits
  // in 32 bits, and one more counts as none.
  struct Case {
    const char* id;
    std::uint32_t time;
  } cases[] = {
      {"some-id_TIME12345", 12345},
      {"_TIME7", 7},
      {"a_TIME1_TIME22", 22},
      {"host-1-2_TIME4294967295", 4294967295u},
      {"x_TIME4294967296", 0},  // beyond 32 bits
      {"x_TIME", 0},
      {"x_TIME12ab", 0},
      {"x_TIME-1", 0},
      {"no-time", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(startup_id_timestamp(c.id), c.time) << c.id;
}

// The platform data carries what is set, and reading it back ignores keys and types it does
// not know.
TEST(StartupIds, PlatformDataRoundTrip) {
  // g_variant_ref_sink turns a floating reference into a full one, so the wrapper has a reference
  // of its own to hold for as long as the variant is read.
  auto data = [](const StartupIds& ids) {
    return platform::GRef<GVariant>::adopt(g_variant_ref_sink(platform_data_variant(ids)));
  };
  for (const StartupIds& ids :
       {StartupIds{"tok", "id_TIME5"}, StartupIds{"", "id"}, StartupIds{"tok", ""}, StartupIds{}}) {
    auto variant = data(ids);
    EXPECT_EQ(startup_ids_from_platform_data(variant.get()), ids);
  }
  // Empty values are left out rather than sent as empty strings, so this has one entry and the
  // next none.
  EXPECT_EQ(g_variant_n_children(data({"", "id"}).get()), 1u);
  EXPECT_EQ(g_variant_n_children(data({}).get()), 0u);

  // Builds a variant from GVariant's text format, which makes it possible to hand in shapes that
  // platform_data_variant would not produce. The angle brackets box a value of any type.
  auto parsed = [](const char* text) {
    auto v = platform::GRef<GVariant>::adopt(
        g_variant_ref_sink(g_variant_parse(nullptr, text, nullptr, nullptr, nullptr)));
    return startup_ids_from_platform_data(v.get());
  };
  EXPECT_EQ(parsed("{'activation-token': <'t'>, 'desktop-startup-id': <'d'>, 'x': <1>}"),
            (StartupIds{"t", "d"}));
  // A token that is a number counts as absent, and it does not spoil the startup id next to it.
  EXPECT_EQ(parsed("{'activation-token': <5>, 'desktop-startup-id': <'d'>}"),
            (StartupIds{"", "d"}));
  // An empty dictionary does not show its type, so the text has to name it.
  EXPECT_EQ(parsed("@a{sv} {}"), StartupIds{});
  EXPECT_EQ(parsed("['activation-token']"), StartupIds{});  // not platform data at all
  EXPECT_EQ(startup_ids_from_platform_data(nullptr), StartupIds{});
}

// The launches of later starts: kept in order while the copy starts, carried out as they come
// while it serves, refused once it closes; a launch not kept stays with the caller.
TEST(LaunchQueue, KeptInOrderUntilOpenThenCarriedOutAsTheyCome) {
  using Queue = LaunchQueue<std::unique_ptr<int>>;
  Queue queue;
  // A unique_ptr can only be moved, so the test can see who holds a launch: after Kept it is in
  // the queue, after any other verdict it is still with the caller.
  for (int n : {1, 2, 3}) {
    EXPECT_EQ(queue.arrive(std::make_unique<int>(n)), Queue::Verdict::Kept);
  }
  std::vector<int> opened;
  // open() does two things: it hands over what was kept, oldest first, and from then on arrive()
  // keeps nothing more.
  for (auto& launch : queue.open()) opened.push_back(*launch);
  EXPECT_EQ(opened, (std::vector<int>{1, 2, 3}));

  auto later = std::make_unique<int>(4);
  // std::move only offers the launch. arrive() takes it out of the pointer just when it keeps it,
  // so "later" is still filled afterwards and the caller can act on it.
  EXPECT_EQ(queue.arrive(std::move(later)), Queue::Verdict::CarryOut);
  ASSERT_TRUE(later);  // the caller carries it out
  EXPECT_EQ(*later, 4);
  EXPECT_TRUE(queue.open().empty());   // nothing was kept meanwhile
  EXPECT_TRUE(queue.close().empty());  // nor is anything left to refuse
}

TEST(LaunchQueue, ClosingRefusesWhatIsKeptAndWhatComesLater) {
  using Queue = LaunchQueue<std::unique_ptr<int>>;
  struct Case {
    const char* name;
    bool open_first;
    // With the queue still starting, 1 and 2 are kept and come back from close() to be refused.
    // With the queue open they were left to the caller as they came, so close() has nothing to
    // return.
    std::vector<int> refused_at_close;
  } cases[] = {
      {"closed while starting", false, {1, 2}},
      {"closed while serving", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Queue queue;
    if (c.open_first) {
      EXPECT_TRUE(queue.open().empty());
    }
    // The verdict is ignored because it differs between the two cases: Kept in the first, CarryOut
    // in the second.
    for (int n : {1, 2}) (void)queue.arrive(std::make_unique<int>(n));
    std::vector<int> refused;
    for (auto& launch : queue.close()) refused.push_back(*launch);
    EXPECT_EQ(refused, c.refused_at_close);

    auto late = std::make_unique<int>(3);
    EXPECT_EQ(queue.arrive(std::move(late)), Queue::Verdict::Refuse);
    EXPECT_TRUE(late);                  // the caller answers it
    EXPECT_TRUE(queue.open().empty());  // a closed queue does not open again
    // The open() just before must not have revived the queue, so a launch after it is refused as
    // well.
    EXPECT_EQ(queue.arrive(std::make_unique<int>(4)), Queue::Verdict::Refuse);
  }
}

// --- handler entry ----------------------------------------------------------------------------

TEST(DeepLinkSettings, SchemesFromOneOrManyProtocols) {
  auto none = deep_link_schemes(nullptr);
  // The result has two layers. The outer one says whether the settings could be read, the inner
  // one whether they name any schemes. No settings at all is a success with nothing inside.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  auto one = deep_link_schemes({{"desktop", {{"schemes", {"quizora"}}}}});
  ASSERT_TRUE(one && *one);
  EXPECT_EQ(**one, (std::vector<std::string>{"quizora"}));

  // Here "desktop" holds a list of protocols instead of a single one. Their schemes are joined in
  // order, and the keys name, role and domains are accepted without having any effect on the
  // result.
  auto many = deep_link_schemes(
      {{"desktop",
        {{{"schemes", {"a", "b"}}, {"name", "x"}, {"role", "Viewer"}, {"domains", {"d"}}},
         {{"schemes", {"c"}}}}},
       {"mobile", nlohmann::json::array()}});
  ASSERT_TRUE(many && *many);
  EXPECT_EQ(**many, (std::vector<std::string>{"a", "b", "c"}));

  // The rows are a plain string for "desktop", a key that is not known, a string where the list of
  // schemes belongs, and a number as a scheme. Each must be an error and not an empty list.
  for (const nlohmann::json& bad : {
           nlohmann::json{{"desktop", "quizora"}},
           nlohmann::json{{"desktop", {{"schemes", {"q"}}, {"other", 1}}}},
           nlohmann::json{{"desktop", {{{"schemes", "q"}}}}},
           nlohmann::json{{"desktop", {{"schemes", {1}}}}},
       }) {
    EXPECT_FALSE(deep_link_schemes(bad)) << bad.dump();
  }
}

TEST(HandlerEntry, FileNameFromTheExecutable) {
  EXPECT_EQ(handler_file_name("/usr/bin/quizora"), "quizora-handler.desktop");
  // The name is the last part of the path plus a suffix. An invalid byte becomes U+FFFD, so the
  // name is valid text wherever it is written.
  EXPECT_EQ(handler_file_name("/opt/q/qu\xffiz"), "qu\xEF\xBF\xBDiz-handler.desktop");
  EXPECT_EQ(scheme_mime_type("quizora"), "x-scheme-handler/quizora");
}

TEST(HandlerEntry, NewEntryHasExactlySevenLines) {
  // %u is the desktop entry code that a launcher replaces with the one address to open. The second
  // argument is the path of an AppImage, here none.
  std::string exec = launch_command("/usr/bin/quizora", std::nullopt);
  EXPECT_EQ(exec, "/usr/bin/quizora %u");
  EXPECT_EQ(new_handler_entry("Quizora", exec, "x-scheme-handler/quizora").serialise(),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Quizora\n"
            "Exec=/usr/bin/quizora %u\n"
            "Terminal=false\n"
            "MimeType=x-scheme-handler/quizora\n"
            "NoDisplay=true\n");
  // A given AppImage path replaces the executable's. The program inside an AppImage runs from a
  // mount that is gone after it ends, so an entry pointing there would stop working.
  EXPECT_EQ(launch_command("/usr/bin/quizora", std::string("/home/u/Quizora.AppImage")),
            "/home/u/Quizora.AppImage %u");
}

// The program is bare unless a reserved character makes quotes necessary; in the file, the
// string escapes double each backslash once more.
TEST(HandlerEntry, ExecProgramQuotesOnlyWhatNeedsIt) {
  // Each row has the path, the command as held in memory and the line in the file. A single
  // backslash shows both layers: quoting makes it two, and the file's string escape makes those
  // four. "%" is doubled by the field code rule alone, so it does not call for quotes.
  struct Case {
    const char* path;
    const char* exec;
    const char* line;
  } cases[] = {
      {"/usr/bin/quizora", "/usr/bin/quizora %u", "Exec=/usr/bin/quizora %u"},
      {"/opt/a-b_c.d/+q=z,@:/quizora", "/opt/a-b_c.d/+q=z,@:/quizora %u",
       "Exec=/opt/a-b_c.d/+q=z,@:/quizora %u"},
      {"/opt/100%/quizora", "/opt/100%%/quizora %u", "Exec=/opt/100%%/quizora %u"},
      {"/opt/My Apps/quizora", "\"/opt/My Apps/quizora\" %u", "Exec=\"/opt/My Apps/quizora\" %u"},
      {"/opt/a\"b/quizora", "\"/opt/a\\\"b/quizora\" %u", "Exec=\"/opt/a\\\\\"b/quizora\" %u"},
      {"/opt/back\\slash/quizora", "\"/opt/back\\\\slash/quizora\" %u",
       "Exec=\"/opt/back\\\\\\\\slash/quizora\" %u"},
      {"/opt/$HOME/quizora", "\"/opt/\\$HOME/quizora\" %u", "Exec=\"/opt/\\\\$HOME/quizora\" %u"},
      {"/opt/it's/quizora", "\"/opt/it's/quizora\" %u", "Exec=\"/opt/it's/quizora\" %u"},
      {"/opt/~q/quizora", "\"/opt/~q/quizora\" %u", "Exec=\"/opt/~q/quizora\" %u"},
      {"/opt/(x)#1/quizora", "\"/opt/(x)#1/quizora\" %u", "Exec=\"/opt/(x)#1/quizora\" %u"},
  };
  for (const auto& c : cases) {
    std::string exec = launch_command(c.path, std::nullopt);
    EXPECT_EQ(exec, c.exec) << c.path;
    std::string text = new_handler_entry("Quizora", exec, "x-scheme-handler/quizora").serialise();
    // The line breaks around the expected text make it match a whole line, so nothing extra before
    // or after the value goes unnoticed.
    EXPECT_NE(text.find(std::string("\n") + c.line + "\n"), std::string::npos) << text;
  }
}

// What a desktop makes of the Exec line: the file's string escapes (GKeyFile), then the
// quoting (the shell-like rules GIO applies), then the field codes.
std::vector<std::string> desktop_argv(const std::string& file_text) {
  // The layers are undone in the reverse of the order in which they were put on, so an escape
  // missing from any one of them shows up as a wrong argument.
  GKeyFile* file = g_key_file_new();
  std::vector<std::string> out;
  if (g_key_file_load_from_data(file, file_text.data(), file_text.size(), G_KEY_FILE_NONE,
                                nullptr)) {
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    gchar** argv = nullptr;
    if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
      for (gchar** a = argv; *a; ++a) {
        std::string arg = *a, expanded;
        for (std::size_t i = 0; i < arg.size(); ++i) {
          // Codes are replaced after the split into arguments, so an address with spaces would
          // still be one argument. Taking the next character at once makes "%%u" come out as "%u"
          // and not as a percent sign followed by the address. Other codes vanish.
          if (arg[i] == '%' && i + 1 < arg.size()) {
            char code = arg[++i];
            if (code == '%') expanded += '%';
            if (code == 'u') expanded += "<URL>";
          } else {
            expanded += arg[i];
          }
        }
        out.push_back(expanded);
      }
      g_strfreev(argv);
    }
    g_free(exec);
  }
  g_key_file_free(file);
  return out;
}

TEST(HandlerEntry, ExecQuotingKeepsEveryPathOneArgument) {
  // Between them the paths hold a space, a quote, a dollar sign, backticks, a backslash, percent
  // codes and a semicolon, characters that the shell rules, the key file or the field codes give a
  // meaning.
  const char* paths[] = {
      "/usr/bin/quizora",        "/opt/My Apps/quizora",     "/opt/a\"b/quizora",
      "/opt/$HOME/`id`/quizora", "/opt/back\\slash/quizora", "/opt/100%u/%f%%/quizora",
      "/opt/semi;colon/quizora",
  };
  for (const char* path : paths) {
    std::string exec = launch_command(path, std::nullopt);
    std::string text = new_handler_entry("Quizora", exec, "x-scheme-handler/quizora").serialise();
    // Exactly two arguments must come out: the path as it was, and the address. A path split at
    // its space would give three.
    EXPECT_EQ(desktop_argv(text), (std::vector<std::string>{path, "<URL>"})) << text;
    // Read back by our own reader, the value compares equal to the launch command.
    EXPECT_EQ(*parse_ok(text).get("Desktop Entry", "Exec"), exec);
  }
  // Within double quotes the quote, backtick, dollar sign and backslash each get a backslash in
  // front. The percent sign is doubled instead, as field codes are handled only after the quotes
  // are gone.
  EXPECT_EQ(quote_exec_argument("a\"b`c$d\\e%f"), "\"a\\\"b\\`c\\$d\\\\e%%f\"");
}

TEST(HandlerEntry, UpdateRules) {
  const std::string exec = "/usr/bin/quizora %u";
  const std::string mime = "x-scheme-handler/quizora";
  // "after" lists the entries in order, because update_handler_entry takes both keys out and puts
  // them back at the end. It does so even when "changed" is false, so that flag speaks of the
  // values alone: it says whether the entry is out of date, which a comparison of the entries
  // would not.
  struct Case {
    const char* name;
    const char* before;
    bool changed;
    Entries after;
  } cases[] = {
      {"scheme joins the front of another list",
       "[Desktop Entry]\nType=Application\nMimeType=x-scheme-handler/other;\n"
       "Exec=/usr/bin/quizora %u\n",
       true,
       {{"Type", "Application"},
        {"MimeType", "x-scheme-handler/quizora;x-scheme-handler/other;"},
        {"Exec", exec}}},
      {"old Exec is replaced and both keys move to the end",
       "[Desktop Entry]\nExec=\"/old/quizora\" %u\nMimeType=x-scheme-handler/quizora\n"
       "Name=Quizora\nTerminal=false\n",
       true,
       {{"Name", "Quizora"},
        {"Terminal", "false"},
        {"MimeType", "x-scheme-handler/quizora"},
        {"Exec", exec}}},
      {"the quoted form of the same path is out of date",
       "[Desktop Entry]\nExec=\"/usr/bin/quizora\" %u\nMimeType=x-scheme-handler/quizora\n",
       true,
       {{"MimeType", "x-scheme-handler/quizora"}, {"Exec", exec}}},
      {"up to date: unchanged",
       "[Desktop Entry]\nType=Application\nExec=/usr/bin/quizora %u\n"
       "MimeType=x-scheme-handler/a;x-scheme-handler/quizora;\nNoDisplay=true\n",
       false,
       {{"Type", "Application"},
        {"NoDisplay", "true"},
        {"MimeType", "x-scheme-handler/a;x-scheme-handler/quizora;"},
        {"Exec", exec}}},
      {"a longer scheme name is not the scheme",
       "[Desktop Entry]\nMimeType=x-scheme-handler/quizora2\nExec=/usr/bin/quizora %u\n",
       true,
       {{"MimeType", "x-scheme-handler/quizora;x-scheme-handler/quizora2"}, {"Exec", exec}}},
      {"absent keys are added; the first of repeated keys counts",
       "[Desktop Entry]\nType=Application\n",
       true,
       {{"Type", "Application"}, {"MimeType", "x-scheme-handler/quizora;"}, {"Exec", exec}}},
      {"repeated keys: the first value counts, the others go",
       "[Desktop Entry]\nExec=/usr/bin/quizora %u\nExec=other\n"
       "MimeType=x-scheme-handler/quizora\nMimeType=x\n",
       false,
       {{"MimeType", "x-scheme-handler/quizora"}, {"Exec", exec}}},
  };
  for (const auto& c : cases) {
    Ini entry = parse_ok(c.before);
    // The list of types is searched by whole items. "quizora2" merely begins like the scheme, so
    // the scheme is still added in front: the new type, ";", then the old value. With no old value
    // that leaves the type with its ";" alone.
    EXPECT_EQ(update_handler_entry(entry, exec, mime), c.changed) << c.name;
    EXPECT_EQ(entry.section("Desktop Entry")->entries(), c.after) << c.name;
  }

  // Without the section the file is not the program's to change.
  Ini foreign = parse_ok("[Other]\nExec=x\n");
  // The update works on the object it is given, so a copy is needed to show that a refused file
  // stays exactly as it was.
  const Ini before = foreign;
  EXPECT_FALSE(update_handler_entry(foreign, exec, mime));
  EXPECT_EQ(foreign, before);
}

TEST(MimeApps, UnregisterRemovesOnlyTheProgramsDefault) {
  Ini ours = parse_ok(
      "[Default Applications]\nx-scheme-handler/quizora=quizora-handler.desktop\n"
      "x-scheme-handler/quizora=again\ntext/html=firefox.desktop\n"
      "[Added Associations]\nx-scheme-handler/quizora=quizora-handler.desktop;\n");
  // The first of the repeated keys names our file, which settles that the default is ours; then
  // every entry with that key goes, "again" included. Only [Default Applications] is touched, so
  // the added association stays.
  remove_default_handler(ours, "x-scheme-handler/quizora", "quizora-handler.desktop");
  EXPECT_EQ(ours.serialise(),
            "[Default Applications]\ntext/html=firefox.desktop\n\n"
            "[Added Associations]\nx-scheme-handler/quizora=quizora-handler.desktop;\n");

  Ini other = parse_ok("[Default Applications]\nx-scheme-handler/quizora=other.desktop\n");
  const Ini before = other;
  // The default names another program's file, so there is nothing of ours to take out.
  remove_default_handler(other, "x-scheme-handler/quizora", "quizora-handler.desktop");
  EXPECT_EQ(other, before);

  Ini none = parse_ok("[Added Associations]\na=b\n");
  // A missing section is no error, and it is not added either.
  remove_default_handler(none, "x-scheme-handler/quizora", "quizora-handler.desktop");
  EXPECT_EQ(none.serialise(), "[Added Associations]\na=b\n");
}

// --- opener scopes ----------------------------------------------------------------------------

OpenerScope scope_of(const std::vector<nlohmann::json>& allow,
                     const std::vector<nlohmann::json>& deny = {}) {
  // Takes the place of the environment and knows HOME alone, so the results do not depend on the
  // machine and any other variable counts as unknown.
  auto variables = [](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return "/home/u";
    return std::nullopt;
  };
  auto a = read_scope_entries(allow, variables);
  auto d = read_scope_entries(deny, variables);
  EXPECT_TRUE(a) << a.error().message;
  EXPECT_TRUE(d) << d.error().message;
  OpenerScope scope;
  // Both lists are needed. If one could not be read, the scope stays empty and the failure has
  // been recorded above, so later checks do not run with allowances whose denials are missing.
  if (a && d) scope.add(std::move(*a), std::move(*d));
  return scope;
}

std::string url_outcome(const OpenerScope& scope, const std::string& url,
                        std::optional<std::string> with = std::nullopt) {
  // Success and failure become one string, so a table row can state either outcome in a single
  // field.
  auto r = check_url_scope(scope, url, with);
  return r ? "ok" : r.error().message;
}

TEST(OpenerScope, ShippedUrlList) {
  const OpenerScope shipped = scope_of(
      {{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}});
  struct Case {
    const char* url;
    // An entry without an "app" rule covers opening with the default program only. The same
    // address that is fine without a launcher is therefore refused when "firefox" or
    // "inAppBrowser" is named.
    std::optional<std::string> with;
    const char* outcome;
  } cases[] = {
      {"https://example.com/a?b#c", std::nullopt, "ok"},
      {"http://127.0.0.1/", std::nullopt, "ok"},
      // The pattern names no port, which by the URL Pattern Standard is the default port only.
      {"http://127.0.0.1:8080/", std::nullopt, "Not allowed to open url http://127.0.0.1:8080/"},
      {"mailto:someone@example.com", std::nullopt, "ok"},
      {"tel:+123", std::nullopt, "ok"},
      {"ftp://example.com/file", std::nullopt, "Not allowed to open url ftp://example.com/file"},
      {"file:///etc/passwd", std::nullopt, "Not allowed to open url file:///etc/passwd"},
      {"example", std::nullopt, "Not allowed to open url example"},
      {"https://example.com/", "firefox",
       "Not allowed to open url https://example.com/ with firefox"},
      {"https://example.com/", "inAppBrowser",
       "Not allowed to open url https://example.com/ with inAppBrowser"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_outcome(shipped, c.url, c.with), c.outcome) << c.url;
}

TEST(OpenerScope, AppRulesAndDenials) {
  // The last allowed pattern also matches the hosts of the entries before it. An address passes if
  // any one entry permits it, while a single matching denial outweighs them all.
  const OpenerScope scope = scope_of({{{"url", "https://any.example/*"}, {"app", true}},
                                      {{"url", "https://none.example/*"}, {"app", false}},
                                      {{"url", "https://ff.example/*"}, {"app", "firefox"}},
                                      {{"url", "https://*.example/*"}, {"app", true}}},
                                     {{{"url", "https://evil.example/*"}}});
  EXPECT_EQ(url_outcome(scope, "https://any.example/x"), "ok");
  EXPECT_EQ(url_outcome(scope, "https://any.example/x", "chromium"), "ok");
  EXPECT_EQ(url_outcome(scope, "https://ff.example/x", "firefox"), "ok");
  // app false permits nothing; the wildcard entry still does.
  EXPECT_EQ(url_outcome(scope, "https://none.example/x", "x"), "ok");
  // A denial holds whatever launcher is named.
  for (std::optional<std::string> with :
       {std::optional<std::string>(), std::optional<std::string>("firefox")}) {
    EXPECT_NE(url_outcome(scope, "https://evil.example/x", with), "ok");
  }

  // Without the wildcard entry the rules show on their own: false refuses even the default
  // program, and a named launcher permits that launcher and nothing else, not even opening without
  // one.
  const OpenerScope strict = scope_of({{{"url", "https://a.example/*"}, {"app", false}},
                                       {{"url", "https://b.example/*"}, {"app", "firefox"}}});
  EXPECT_EQ(url_outcome(strict, "https://a.example/"),
            "Not allowed to open url https://a.example/");
  EXPECT_EQ(url_outcome(strict, "https://b.example/"),
            "Not allowed to open url https://b.example/");
  EXPECT_EQ(url_outcome(strict, "https://b.example/", "chromium"),
            "Not allowed to open url https://b.example/ with chromium");
}

TEST(OpenerScope, Paths) {
  const OpenerScope scope = scope_of({{{"path", "$HOME/Downloads/**"}},
                                      {{"path", "/tmp/*"}, {"app", true}},
                                      {{"path", "$UNKNOWN/**"}, {"app", true}}},
                                     {{{"path", "$HOME/Downloads/secret/**"}}});
  auto outcome = [&](const std::string& path, std::optional<std::string> with = std::nullopt,
                     bool literal_dot = false) {
    auto r = check_path_scope(scope, path, with, literal_dot);
    return r ? std::string("ok") : r.error().message;
  };
  EXPECT_EQ(outcome("/home/u/Downloads/a.pdf"), "ok");
  // This path matches both the allowed directory and the denied one below it, and the denial
  // decides.
  EXPECT_EQ(outcome("/home/u/Downloads/secret/a"),
            "Not allowed to open path /home/u/Downloads/secret/a");
  EXPECT_EQ(outcome("/tmp/x", "gimp"), "ok");
  // Only an entry that matches the path may permit the launcher.
  EXPECT_EQ(outcome("/home/u/Downloads/a.pdf", "gimp"),
            "Not allowed to open path /home/u/Downloads/a.pdf with gimp");
  // The entry with an unknown variable was dropped.
  EXPECT_EQ(outcome("/anything/x", "gimp"), "Not allowed to open path /anything/x with gimp");
  // No way out of an allowed directory through "..", and no relative paths.
  EXPECT_EQ(outcome("/home/u/Downloads/../.ssh/id_rsa"),
            "Not allowed to open path /home/u/Downloads/../.ssh/id_rsa");
  // A relative path depends on the working directory, so it is refused although "Downloads" looks
  // like the allowed directory.
  EXPECT_EQ(outcome("Downloads/a.pdf"), "Not allowed to open path Downloads/a.pdf");
  EXPECT_EQ(outcome("/home/u/Downloads/.hidden"), "ok");
  // With literal_dot set, a wildcard no longer stands for a leading dot, so the very path allowed
  // just before is refused. A pattern would have to spell the dot out.
  EXPECT_NE(outcome("/home/u/Downloads/.hidden", std::nullopt, true), "ok");
}

TEST(OpenerScope, BadEntriesFail) {
  // In order: no address or path at all, a pattern that does not parse, an app rule that is
  // neither a truth value nor a name, and an entry that is not an object.
  for (const nlohmann::json& bad :
       {nlohmann::json{{"app", true}}, nlohmann::json{{"url", "https://[x"}},
        nlohmann::json{{"url", "https://*"}, {"app", 3}}, nlohmann::json("https://*")}) {
    // No variable lookup is needed, because none of these entries holds a path to expand.
    EXPECT_FALSE(read_scope_entries({bad}, nullptr)) << bad.dump();
  }
}

// --- launching --------------------------------------------------------------------------------

std::vector<std::vector<std::string>> command_lines(const std::vector<Command>& commands) {
  // Flattens each command to its program and arguments, leaving the environment out, so that whole
  // candidate lists can be compared at once.
  std::vector<std::vector<std::string>> out;
  for (const auto& c : commands) {
    std::vector<std::string> line{c.program};
    line.insert(line.end(), c.args.begin(), c.args.end());
    out.push_back(line);
  }
  return out;
}

TEST(Launchers, CandidateOrderAndTheDashRule) {
  using Lines = std::vector<std::vector<std::string>>;
  EXPECT_EQ(command_lines(default_handler_candidates("https://x/", false, "", {})),
            (Lines{{"xdg-open", "https://x/"},
                   {"gio", "open", "https://x/"},
                   {"gnome-open", "https://x/"},
                   {"kde-open", "--", "https://x/"}}));
  // Most of these tools would read "-rf" as options, so they get "./-rf" instead. kde-open accepts
  // "--" as the end of options and is given the target unchanged.
  EXPECT_EQ(command_lines(default_handler_candidates("-rf", false, "", {})),
            (Lines{{"xdg-open", "./-rf"},
                   {"gio", "open", "./-rf"},
                   {"gnome-open", "./-rf"},
                   {"kde-open", "--", "-rf"}}));

  // Inside WSL the Windows side is tried first, so powershell.exe joins the four usual candidates
  // at the front.
  auto wsl = default_handler_candidates("/mnt/c/Users/u/a b.txt", true, "Debian",
                                        {"PATH=/bin", "WSLENV=FOO/p"});
  ASSERT_EQ(wsl.size(), 5u);
  EXPECT_EQ(wsl[0].program, "powershell.exe");
  EXPECT_EQ(wsl[0].args.size(), 4u);
  EXPECT_EQ(wsl[0].args[0], "-NoProfile");
  // The target travels in the environment, never in the script.
  EXPECT_EQ(wsl[0].args[3].find("a b.txt"), std::string::npos);
  // /mnt/c is where WSL mounts drive C, so the path is turned into its Windows form. Passed as a
  // variable, it needs no quoting for its space.
  EXPECT_EQ(environment_value(wsl[0].environment, "QUIZORA_OPEN_TARGET"), "C:\\Users\\u\\a b.txt");
  // WSLENV lists the variables that WSL hands on to Windows programs, separated by colons. The
  // user's own entry is kept and ours is appended; without it the script would find no target.
  EXPECT_EQ(environment_value(wsl[0].environment, "WSLENV"), "FOO/p:QUIZORA_OPEN_TARGET");
  EXPECT_EQ(wsl[1].program, "xdg-open");
  // Only the first candidate gets the extra variable; the Linux tools run with the environment as
  // it was.
  EXPECT_EQ(environment_value(wsl[1].environment, "QUIZORA_OPEN_TARGET"), std::nullopt);

  // A single letter under /mnt is a drive, and a drive alone needs its backslash to mean the root.
  // Other paths go through the \\wsl$ share of the distribution. "data2" is longer than one
  // letter, so it is an ordinary directory, and an address with a scheme stays as it is.
  EXPECT_EQ(wsl_target("/mnt/d", "Debian"), "D:\\");
  EXPECT_EQ(wsl_target("/home/u/x", "Debian"), "\\\\wsl$\\Debian\\home\\u\\x");
  EXPECT_EQ(wsl_target("/mnt/data2/x", "Debian"), "\\\\wsl$\\Debian\\mnt\\data2\\x");
  EXPECT_EQ(wsl_target("https://x/", "Debian"), "https://x/");
}

TEST(Launchers, AppImageSettingsStayBehind) {
  // The fourth part of PATH only begins like the mount directory: "/tmp/.mount_Qx" is a different
  // one. Cutting by plain text prefix would remove it by mistake.
  const std::vector<std::string> env = {
      "PATH=/tmp/.mount_Q/usr/bin:/usr/bin:/tmp/.mount_Q:/tmp/.mount_Qx/bin",
      "XDG_DATA_DIRS=/tmp/.mount_Q/usr/share",
      "LD_LIBRARY_PATH=/tmp/.mount_Q/usr/lib",
      "LD_PRELOAD=/tmp/.mount_Q/x.so",
      "APPDIR=/tmp/.mount_Q",
      "APPIMAGE=/home/u/Q.AppImage",
      "HOME=/home/u",
  };
  // The flag decides, not the directory: when it is false nothing is taken out.
  EXPECT_EQ(launch_environment(env, false, std::string("/tmp/.mount_Q")), env);
  // The slash at the end of the directory makes no difference. Parts of lists below the mount go,
  // and XDG_DATA_DIRS, with no part left, goes as a whole rather than staying empty. APPIMAGE is
  // dropped too, though its value lies outside the mount.
  EXPECT_EQ(launch_environment(env, true, std::string("/tmp/.mount_Q/")),
            (std::vector<std::string>{"PATH=/usr/bin:/tmp/.mount_Qx/bin", "HOME=/home/u"}));
}

// --- files ------------------------------------------------------------------------------------

class TempDir : public ::testing::Test {
 protected:
  // The pattern is an array because mkdtemp writes the chosen name into it. A failed ASSERT in
  // SetUp keeps the test body from running with an empty directory name.
  void SetUp() override {
    char pattern[] = "/tmp/quizora-integration-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // A test may have taken rights away from the directory. Without its write and search bits
    // nothing inside could be removed.
    chmod(dir_.c_str(), 0700);
    std::filesystem::remove_all(dir_);
  }
  // Lists everything in the directory in sorted order, so comparing with the expected names also
  // catches a temporary file that was left behind.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      out.push_back(e.path().filename());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string dir_;
};

using Files = TempDir;

TEST_F(Files, ReplaceKeepsModeAndLinks) {
  std::string path = dir_ + "/mimeapps.list";
  ASSERT_TRUE(replace_file(path, "one\n", 0640));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask can only be read by setting it, so it is set to 0 and put back at once.
  mode_t mask = umask(0);
  umask(mask);
  // A new file's mode is still subject to the mask: with 077, the requested 0640 becomes 0600.
  EXPECT_EQ(st.st_mode & 0777, 0640 & ~mask);

  // 0604 differs from the mode the file was created with, so keeping it shows that the replacement
  // takes over the old file's mode when none is given.
  chmod(path.c_str(), 0604);
  ASSERT_TRUE(replace_file(path, "two\n"));
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
  EXPECT_EQ(*read_file(path), "two\n");

  // A linked file is replaced where it lives; the link stays a link.
  std::string link = dir_ + "/link.list";
  // The target is relative and counts from the link's directory, not from the working directory,
  // so replace_file has to resolve it that way.
  ASSERT_EQ(symlink("mimeapps.list", link.c_str()), 0);
  ASSERT_TRUE(replace_file(link, "three\n"));
  // lstat looks at the link itself; stat would follow it and report a regular file in any case.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(*read_file(path), "three\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"link.list", "mimeapps.list"}));
}

TEST_F(Files, FailedReplaceLeavesTheOldFileWhole) {
  std::string path = dir_ + "/mimeapps.list";
  ASSERT_TRUE(replace_file(path, "[Default Applications]\ntext/html=firefox.desktop\n"));
  // A write that runs out of room half way (a file size limit stands in for a full disk).
  struct sigaction ignore {
  }, old_action{};
  // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
  // write fail with an ordinary error, number 27.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old_action);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // Of the 100 bytes only 16 fit, so the write stops part of the way. Only the soft limit is
  // lowered, because a lowered hard limit could not be raised again without privileges.
  small.rlim_cur = 16;
  setrlimit(RLIMIT_FSIZE, &small);
  auto failed = replace_file(path, std::string(100, 'x'));
  // Limit and signal are restored before any assertion: a failed ASSERT would return with both
  // still changed, and the limit would hit later files of the whole test program.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  sigaction(SIGXFSZ, &old_action, nullptr);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "File too large (os error 27)");
  // The 16 bytes that did get written must not be seen here, so the new content has to go to
  // another file that takes the name only when complete.
  EXPECT_EQ(*read_file(path), "[Default Applications]\ntext/html=firefox.desktop\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"mimeapps.list"}));

  // A target that cannot be replaced leaves no temporary file behind.
  ASSERT_TRUE(create_directories(dir_ + "/dir.desktop/x"));
  // The target is a directory with something in it, which a file cannot be renamed over. The
  // failure comes after the new content was written, so the temporary file has to be cleaned up.
  EXPECT_FALSE(replace_file(dir_ + "/dir.desktop", "text"));
  EXPECT_EQ(names(), (std::vector<std::string>{"dir.desktop", "mimeapps.list"}));

  EXPECT_EQ(read_file(dir_ + "/missing").error().message, "No such file or directory (os error 2)");
}

TEST_F(Files, CreateDirectories) {
  EXPECT_TRUE(create_directories(dir_ + "/a/b/applications"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/a/b/applications"));
  // A second call finds the directories in place and counts that as success, so callers need no
  // check beforehand.
  EXPECT_TRUE(create_directories(dir_ + "/a/b/applications"));
  ASSERT_TRUE(replace_file(dir_ + "/file", ""));
  // The parent is a regular file, so this must be reported as a failure and not taken for an
  // existing directory.
  EXPECT_FALSE(create_directories(dir_ + "/file/x"));
}

// --- processes --------------------------------------------------------------------------------

using Processes = TempDir;

// Runs the default main context until `done` holds, for ten seconds at most.
template <class Done>
bool run_main_context_until(Done done) {
  // The steady clock is used because a change of the system time must not shorten or stretch the
  // wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The iteration does not block, so the condition and the deadline are looked at again even if
    // no event ever comes. The short sleep keeps an idle loop from using a whole processor.
    if (!g_main_context_iteration(nullptr, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return true;
}

TEST_F(Processes, WaitedOnTheMainContextAndCaptured) {
  std::vector<Result<int>> ended;
  auto record = [&](Result<int> status) { ended.push_back(std::move(status)); };
  auto missing =
      run_async({"quizora-no-such-program", {}, {"PATH=/usr/bin:/bin"}}, kToolTimeout, record);
  // A program that cannot be started is reported by the return value alone. The check that "ended"
  // is still empty, further down, shows that the callback was not called as well.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");

  // Started, and answered only once the main context runs after the program has ended.
  ASSERT_TRUE(run_async({"sh", {"-c", "exit 3"}, {"PATH=/usr/bin:/bin"}}, kToolTimeout, record));
  EXPECT_TRUE(ended.empty());
  ASSERT_TRUE(run_main_context_until([&] { return !ended.empty(); }));
  ASSERT_EQ(ended.size(), 1u);
  ASSERT_TRUE(ended[0]);
  // The callback gets the raw status as waitpid gives it, so the exit code 3 has to be taken out
  // with the macro.
  EXPECT_EQ(WEXITSTATUS(*ended[0]), 3);

  // One that outlasts its time is answered then, left to run, and reaped once it ends.
  ended.clear();
  std::string pid_file = dir_ + "/pid";
  // The argument after the script becomes $0, so the shell writes its process id to pid_file. exec
  // keeps that id, which is how the test can later find and stop the sleep.
  ASSERT_TRUE(
      run_async({"sh", {"-c", "echo $$ > \"$0\"; exec sleep 30", pid_file}, {"PATH=/usr/bin:/bin"}},
                std::chrono::seconds(1), record));
  ASSERT_TRUE(run_main_context_until([&] { return !ended.empty(); }));
  ASSERT_FALSE(ended[0]);
  EXPECT_EQ(ended[0].error().message, "`sh` did not finish within 1 seconds");
  // The file holds the id and a line break, and pop_back removes the break. Without the file, "0"
  // gives /proc/0, which does not exist, so the next assertion fails.
  std::string proc = "/proc/" + read_file(pid_file).value_or("0\n");
  proc.pop_back();
  ASSERT_TRUE(std::filesystem::exists(proc));
  // The first six characters are "/proc/", so the rest is the process id.
  kill(std::stoi(proc.substr(6)), SIGKILL);
  // A dead child keeps its entry in /proc until its parent collects it. The entry going away
  // therefore shows that the program was reaped, which happens only while the main context runs.
  EXPECT_TRUE(run_main_context_until([&] { return !std::filesystem::exists(proc); }));
  // The caller already had its answer at the timeout, so the later end must not call it a second
  // time.
  EXPECT_EQ(ended.size(), 1u);

  // The program is looked up in the PATH it is given, not in this process's.
  std::string bin = dir_ + "/bin";
  ASSERT_TRUE(create_directories(bin));
  ASSERT_TRUE(replace_file(bin + "/hello", "#!/bin/sh\necho \"out $1\"; echo err >&2\n", 0755));
  // PATH names only this directory, so "hello" can be found in no other place. That "a b" arrives
  // as $1 shows that no shell splits the arguments again.
  auto captured = run_captured({"hello", {"a b"}, {"PATH=" + bin}}, kQueryTimeout);
  ASSERT_TRUE(captured) << captured.error().message;
  EXPECT_EQ(captured->out, "out a b\n");
  EXPECT_EQ(captured->err, "err\n");

  // A captured program that outlasts its time (its output still open) is not waited for.
  auto slow = run_captured(
      {"sh", {"-c", "echo $$ > \"$0\"; exec sleep 30", pid_file}, {"PATH=/usr/bin:/bin"}},
      std::chrono::seconds(1));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message, "`sh` did not finish within 1 seconds");
  // The shell truncates the file when it writes, so this is the id of the second program, not that
  // of the one stopped before.
  proc = "/proc/" + read_file(pid_file).value_or("0\n");
  proc.pop_back();
  ASSERT_TRUE(std::filesystem::exists(proc));
  kill(std::stoi(proc.substr(6)), SIGKILL);
  EXPECT_TRUE(run_main_context_until([&] { return !std::filesystem::exists(proc); }));
}

// Tries 200 times, 25 ms apart, so about five seconds. Text that does not end in a line break is
// taken as not finished yet and read again.
std::optional<std::string> read_when_ready(const std::string& path) {
  for (int i = 0; i < 200; ++i) {
    auto text = read_file(path);
    if (text && text->ends_with('\n')) return *text;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return std::nullopt;
}

TEST_F(Processes, DetachedProgramIsNotOurChildAndHasItsOwnSession) {
  std::string report = dir_ + "/report";
  int leaked = open("/dev/null", O_RDONLY);  // without O_CLOEXEC on purpose
  ASSERT_GE(leaked, 0);
  // The order within the script matters. The descriptors are listed first, and the id goes to a
  // temporary name and is then moved into place, so once the report exists both files are
  // complete. exec keeps the id, so it stays valid for the checks below.
  auto started =
      spawn_detached({"sh",
                      {"-c",
                       "ls /proc/$$/fd > \"$0.fds\"; echo $$ > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"; "
                       "exec sleep 30",
                       report},
                      {"PATH=/usr/bin:/bin"}});
  close(leaked);
  ASSERT_TRUE(started) << started.error().message;
  auto pid_text = read_when_ready(report);
  ASSERT_TRUE(pid_text);
  pid_t pid = std::stoi(*pid_text);

  // The second field of stat is the command name in parentheses, which may itself hold spaces or
  // parentheses. Counting therefore starts after the last ")", and the 2 skips it and the space
  // behind it.
  auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  ASSERT_TRUE(stat);
  // Fields after the command name: state ppid pgrp session.
  std::string rest = stat->substr(stat->rfind(')') + 2);
  char state;
  int ppid, pgrp, session;
  ASSERT_EQ(std::sscanf(rest.c_str(), "%c %d %d %d", &state, &ppid, &pgrp, &session), 4);
  // The program has another parent, so this process never has to collect it, and it does not
  // become a zombie here when it ends.
  EXPECT_NE(ppid, getpid());
  // A session carries the id of the process that started it, so equality means the program leads a
  // session of its own.
  EXPECT_EQ(session, pid);
  for (int fd = 0; fd < 3; ++fd) {
    EXPECT_EQ(
        std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)),
        "/dev/null");
  }
  // Only the three standard streams (and the listing's own descriptor) were open.
  auto fds = read_file(report + ".fds");
  ASSERT_TRUE(fds);
  std::vector<std::string> listed;
  // Splits the listing into whole lines, so that descriptor 3 is not found inside "13".
  for (std::size_t start = 0, end; (end = fds->find('\n', start)) != std::string::npos;
       start = end + 1) {
    listed.push_back(fds->substr(start, end - start));
  }
  EXPECT_EQ(std::count(listed.begin(), listed.end(), std::to_string(leaked)), 0) << *fds;
  kill(pid, SIGKILL);

  // Although the program is detached, a failed start still reaches the caller with the error of
  // the exec itself.
  auto missing = spawn_detached({"/nonexistent/program", {}, {}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

// A program that appends its arguments, one a line, and then "--end", to `log`.
void write_recorder(const std::string& path, const std::string& log, mode_t mode = 0755) {
  ASSERT_TRUE(replace_file(path,
                           "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done >> '" + log +
                               "'\necho --end >> '" + log + "'\n",
                           mode));
}

TEST_F(Processes, DefaultHandlerCandidatesInTurn) {
  std::string bin = dir_ + "/bin", log = dir_ + "/log";
  ASSERT_TRUE(create_directories(bin));
  // PATH holds only the test's directory, so real openers on the machine are not found and just
  // the planted scripts can start.
  auto open = [&](std::string_view target) {
    return start_first(default_handler_candidates(target, false, "", {"PATH=" + bin}));
  };
  // No candidate exists yet, so all of them fail in the same way.
  auto missing = open("-x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");

  // The last candidate's error is the one reported.
  write_recorder(bin + "/kde-open", log, 0644);
  EXPECT_EQ(open("-x").error().message, "Permission denied (os error 13)");

  // Only the mode changes. The first three candidates are still missing, so the search has to go
  // on past them to reach the fourth.
  chmod((bin + "/kde-open").c_str(), 0755);
  ASSERT_TRUE(open("-x"));
  EXPECT_EQ(read_when_ready(log), "--\n-x\n--end\n");

  // xdg-open comes first, and gets a target beginning with "-" as "./…".
  std::filesystem::remove(log);
  write_recorder(bin + "/xdg-open", log);
  // Both openers can run now. The log ends after a single "--end", so the first that starts ends
  // the search and kde-open is not tried.
  ASSERT_TRUE(open("--help"));
  EXPECT_EQ(read_when_ready(log), "./--help\n--end\n");
}

// Registration against the desktop's real tools, in a private home.
class Registration : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    // These variables steer where the tools read and write. Their values are saved before anything
    // is set, with "not set" kept apart from "set but empty".
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS",
                             "XDG_CONFIG_DIRS", "XDG_CURRENT_DESKTOP"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    // From here on, everything goes to the private directory. XDG_DATA_HOME stays unset so that
    // its default below HOME is used, the place entry() expects. The system lists point at a
    // directory that does not exist, so associations of the machine cannot influence a result.
    setenv("HOME", dir_.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    setenv("XDG_DATA_DIRS", (dir_ + "/nowhere").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (dir_ + "/nowhere").c_str(), 1);
    unsetenv("XDG_CURRENT_DESKTOP");
    ASSERT_TRUE(create_directories(dir_ + "/config"));
    registration_.executable = std::string("/opt/Quiz Apps/quizora");
    registration_.product_name = "Quizora";
    // The environment is copied after the variables are set. Copied earlier, it would make the
    // tools work on the user's real files.
    registration_.environment = current_environment();
    set_environment(registration_.environment, "PATH", "/usr/bin:/bin");
    // The function holds a pointer to this fixture, so TearDown has to take it out again before
    // the fixture is gone.
    platform::set_log_output(
        [this](const platform::LogRecord& r) { logged_.push_back(std::string(r.message)); });
  }
  void TearDown() override {
    platform::set_log_output({});
    // Puts each variable back, removing those that were not set before. The directory goes last,
    // once nothing points at it any more.
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    TempDir::TearDown();
  }
  // Registers and runs the main context until the registration has answered.
  Result<void> register_now(std::string_view scheme) {
    // The callback writes to this local variable, so the function waits for the answer before it
    // returns. After ten seconds without one it fails and gives "no answer".
    std::optional<Result<void>> result;
    registration_.register_scheme(scheme, [&](Result<void> done) { result = std::move(done); });
    EXPECT_TRUE(run_main_context_until([&] { return result.has_value(); }));
    return result.value_or(fail("no answer"));
  }
  std::string entry() const { return dir_ + "/.local/share/applications/quizora-handler.desktop"; }
  std::string mimeapps() const { return dir_ + "/config/mimeapps.list"; }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  HandlerRegistration registration_;
  std::vector<std::string> logged_;
};

TEST_F(Registration, RegisterQueryAndUnregister) {
  // Comparing with a Result separates "not registered" from a query that failed; a failure would
  // not equal Result<bool>(false).
  ASSERT_EQ(registration_.is_registered("quizora"), Result<bool>(false));
  ASSERT_TRUE(register_now("quizora"));
  EXPECT_EQ(*read_file(entry()),
            "[Desktop Entry]\nType=Application\nName=Quizora\nExec=\"/opt/Quiz Apps/quizora\" "
            "%u\nTerminal=false\nMimeType=x-scheme-handler/quizora\nNoDisplay=true\n");
  // Only the line is searched for, since xdg-mime writes this file and its other content is not
  // ours to fix.
  EXPECT_NE(read_file(mimeapps())->find("x-scheme-handler/quizora=quizora-handler.desktop"),
            std::string::npos);
  EXPECT_EQ(registration_.is_registered("quizora"), Result<bool>(true));

  // A second registration leaves the entry as it is.
  struct stat before {
  }, after{};
  stat(entry().c_str(), &before);
  ASSERT_TRUE(register_now("quizora"));
  stat(entry().c_str(), &after);
  // Any replacement puts a new file under the name, and writing in place would change the time.
  // Both staying equal shows that an entry that is up to date is not written at all.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

  ASSERT_TRUE(registration_.unregister_scheme("quizora"));
  auto text = read_file(mimeapps());
  EXPECT_EQ(text->find("x-scheme-handler/quizora="), std::string::npos) << *text;
  EXPECT_TRUE(logged_.empty());
}

TEST_F(Registration, UnregisterKeepsAnotherHandlersDefault) {
  ASSERT_TRUE(replace_file(mimeapps(),
                           "# my associations\n[Default Applications]\n"
                           "x-scheme-handler/quizora=other.desktop\ntext/html=firefox.desktop\n"));
  // Finding another program as the default is a success, not an error: there is simply nothing of
  // ours to remove.
  ASSERT_TRUE(registration_.unregister_scheme("quizora"));
  // Rewritten (the comment is not kept), the other handler's default stays.
  EXPECT_EQ(*read_file(mimeapps()),
            "[Default Applications]\nx-scheme-handler/quizora=other.desktop\n"
            "text/html=firefox.desktop\n");
}

TEST_F(Registration, UnregisterFailures) {
  auto missing = registration_.unregister_scheme("quizora");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  // The failed call must not leave an empty association file behind.
  EXPECT_FALSE(std::filesystem::exists(mimeapps()));

  const std::string broken = "[Default Applications]\nno equals sign here\n";
  ASSERT_TRUE(replace_file(mimeapps(), broken));
  auto unparsable = registration_.unregister_scheme("quizora");
  ASSERT_FALSE(unparsable);
  // The message begins with the number of the line that could not be parsed, here the second,
  // which has no equals sign.
  EXPECT_TRUE(unparsable.error().message.starts_with("2:")) << unparsable.error().message;
  // A file that cannot be read in full is left alone, since writing back the part that was
  // understood would lose the rest.
  EXPECT_EQ(*read_file(mimeapps()), broken);
}

// Stand-ins for the desktop's tools that note their name and arguments in `log`;
// update-desktop-database waits until `release` exists.
void write_tools(const std::string& bin, const std::string& log, const std::string& release,
                 bool with_xdg_mime) {
  ASSERT_TRUE(create_directories(bin));
  // The log line is written after the wait, so the log stays empty for as long as the release file
  // is missing. The -e test is also true for a directory.
  ASSERT_TRUE(replace_file(bin + "/update-desktop-database",
                           "#!/bin/sh\nwhile [ ! -e '" + release +
                               "' ]; do sleep 0.02; done\necho udd \"$@\" >> '" + log + "'\n",
                           0755));
  if (with_xdg_mime) {
    ASSERT_TRUE(replace_file(bin + "/xdg-mime",
                             "#!/bin/sh\necho xdg-mime \"$@\" >> '" + log + "'\n", 0755));
  }
}

TEST_F(Registration, ToolsRunInTurnWithoutBeingWaitedFor) {
  std::string bin = dir_ + "/bin", log = dir_ + "/log", release = dir_ + "/release";
  write_tools(bin, log, release, true);
  set_environment(registration_.environment, "PATH", bin + ":/usr/bin:/bin");
  std::optional<Result<void>> result;
  registration_.register_schemes({"quizora", "quizora-beta"},
                                 [&](Result<void> done) { result = std::move(done); });
  // Back at once: the entry is written, the first tool runs and nothing has answered yet.
  EXPECT_TRUE(std::filesystem::exists(entry()));
  // The first tool is still held back, and the main context has not run since the call. An answer
  // here would mean that the call had waited or had skipped the tools.
  EXPECT_FALSE(result.has_value());
  EXPECT_FALSE(std::filesystem::exists(log));
  // Creating the file lets the first tool finish; from there each end that the main context sees
  // starts the next tool.
  ASSERT_TRUE(replace_file(release, ""));
  ASSERT_TRUE(run_main_context_until([&] { return result.has_value(); }));
  ASSERT_TRUE(*result) << result->error().message;
  std::string applications = dir_ + "/.local/share/applications";
  // The exact order shows that the tools never overlap: for each scheme the database is updated
  // first and the default set after it, and the second scheme starts when the first is done.
  EXPECT_EQ(*read_file(log), "udd " + applications +
                                 "\nxdg-mime default quizora-handler.desktop "
                                 "x-scheme-handler/quizora\nudd " +
                                 applications +
                                 "\nxdg-mime default quizora-handler.desktop "
                                 "x-scheme-handler/quizora-beta\n");
  EXPECT_TRUE(logged_.empty());
}

TEST_F(Registration, MissingToolIsLoggedAndReported) {
  struct Case {
    const char* missing;
    std::string log;  // what ran before the failure
  } cases[] = {
      {"update-desktop-database", ""},
      {"xdg-mime", "udd " + dir_ + "/.local/share/applications\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.missing);
    // Each case gets a directory and a log of its own, so nothing from the first run can satisfy
    // the second. In the first case the directory is not even created.
    std::string bin = dir_ + "/bin-" + c.missing, log = bin + ".log";
    // (Released at once: the release file is the directory itself.)
    if (c.missing == std::string("xdg-mime")) write_tools(bin, log, bin, false);
    // PATH holds this directory alone, so a real tool installed on the machine cannot stand in for
    // the missing one.
    set_environment(registration_.environment, "PATH", bin);
    logged_.clear();
    auto failed = register_now("quizora");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "No such file or directory (os error 2)");
    EXPECT_EQ(logged_,
              (std::vector<std::string>{"Failed to run OS command `" + std::string(c.missing) +
                                        "`: No such file or directory (os error 2)"}));
    // In the first case nothing ran, so there is no log file, and the fallback makes that equal to
    // an empty log.
    EXPECT_EQ(read_file(log).value_or(""), c.log);
    // What was done before stays done; xdg-mime did not run.
    EXPECT_TRUE(std::filesystem::exists(entry()));
    // The association file is the work of xdg-mime, so it must be absent in both cases, while the
    // entry was written before any tool was started.
    EXPECT_FALSE(std::filesystem::exists(mimeapps()));
  }

  logged_.clear();
  // This is false because the query itself failed, not because the answer is "no". PATH still
  // names the directory of the last case, which has no xdg-mime.
  EXPECT_FALSE(registration_.is_registered("quizora"));
  EXPECT_EQ(logged_, (std::vector<std::string>{
                         "Failed to run OS command `xdg-mime`: No such file or directory (os "
                         "error 2)"}));
}

}  // namespace
}  // namespace quizora::integration
