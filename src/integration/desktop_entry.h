#pragma once

// The handler desktop entry that makes the program the desktop's handler for its link schemes,
// and the rewrite of the user's "mimeapps.list". Text rules only; the files and the desktop's
// tools are handled by the deep-link service.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/ini.h"

namespace quizora::integration {

inline constexpr std::string_view kDesktopEntrySection = "Desktop Entry";
inline constexpr std::string_view kDefaultApplications = "Default Applications";

// The configured link schemes, from the settings' "deep-link" entry: `desktop` is one protocol
// object or a list of them, each with `schemes` (and `domains`, `name`, `role`, which this
// platform ignores); `mobile` is a list and ignored. Null means no configuration.
Result<std::optional<std::vector<std::string>>> deep_link_schemes(const nlohmann::json& config);

// "x-scheme-handler/{scheme}".
std::string scheme_mime_type(std::string_view scheme);

// The entry's file name for the executable `path`: its last component (invalid UTF-8 replaced)
// followed by "-handler.desktop".
std::string handler_file_name(std::string_view executable_path);

// One argument of an Exec line by the Desktop Entry rules: in double quotes, with '"', '`', '$'
// and '\' preceded by a backslash and '%' written "%%", so that no path adds arguments or field
// codes. (The writer of the file then escapes each backslash once more, as string values of
// the format require.)
std::string quote_exec_argument(std::string_view argument);

// The program of an Exec line: the path as it is when it holds none of the characters the
// Desktop Entry rules reserve (space, tab, newline, quotes, backslash, '<', '>', '~', '|', '&',
// ';', '$', '*', '?', '#', parentheses, '`'), only '%' written "%%"; quoted as
// quote_exec_argument() does otherwise. Launchers that take the first word of the line as the
// program (xdg-open without a desktop environment) can then run every unreserved path.
std::string exec_program(std::string_view path);

// The launch command: the program path as exec_program() writes it (the AppImage's when
// `appimage` is given, which the caller does only when running from one) followed by " %u".
// Invalid UTF-8 is replaced. An entry holding another command, the quoted form of the same
// path included, is out of date and gets this one.
std::string launch_command(std::string_view executable_path,
                           const std::optional<std::string>& appimage);

// The seven-line new entry.
platform::Ini new_handler_entry(std::string_view name, std::string_view exec,
                                std::string_view mime_type);

// Brings an existing entry up to date: the scheme's MIME type joins "MimeType" when missing (in
// front of the old value) and "Exec" becomes `exec` when it differs; both keys move to the end
// of the section, "MimeType" before "Exec". Returns whether the entry changed (and must be
// written). An entry without the "Desktop Entry" section is left alone and reports no change.
bool update_handler_entry(platform::Ini& entry, std::string_view exec, std::string_view mime_type);

// Removes the scheme's default from the "Default Applications" section of "mimeapps.list"
// when it names `file_name`; a default naming another handler stays.
void remove_default_handler(platform::Ini& mimeapps, std::string_view mime_type,
                            std::string_view file_name);

}  // namespace quizora::integration
