#pragma once

// The package kind the executable was stamped with. The packaging step finds the marker text
// in the executable and overwrites its last three letters; the program reads them back from its
// own file at run time.

#include <optional>
#include <string>
#include <string_view>

namespace quizora::bridge::commands {

// The three letters that follow the first marker in `bytes`, if any.
std::optional<std::string> find_bundle_stamp(std::string_view bytes);
// The stamp found in the file at `path` (read in pieces), if any.
std::optional<std::string> read_bundle_stamp(const std::string& path);
// "DEB" -> "deb", "RPM" -> "rpm", "APP" -> "appimage", "MSI" -> "msi", "NSS" -> "nsis"; any other
// stamp is no known kind.
std::optional<std::string> bundle_type_of_stamp(std::string_view stamp);
// The package kind of the running executable (read once, then remembered).
std::optional<std::string> bundle_type();

}  // namespace quizora::bridge::commands
