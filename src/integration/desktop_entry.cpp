#include "integration/desktop_entry.h"

#include "integration/bus.h"
#include "platform/utf8.h"

namespace quizora::integration {
namespace {

Result<std::vector<std::string>> protocol_schemes(const nlohmann::json& protocol) {
  if (!protocol.is_object()) return fail("invalid type: expected a protocol object");
  // Unknown keys are refused before `schemes` is looked at, so an object that has both a misspelt
  // key and no `schemes` reports the misspelt key.
  for (const auto& [key, _] : protocol.items()) {
    if (key != "schemes" && key != "domains" && key != "name" && key != "role") {
      return fail("unknown field `" + key +
                  "`, expected one of `schemes`, `domains`, `name`, "
                  "`role`");
    }
  }
  auto it = protocol.find("schemes");
  if (it == protocol.end()) return fail("missing field `schemes`");
  if (!it->is_array()) return fail("invalid type for `schemes`: expected a list of strings");
  std::vector<std::string> schemes;
  for (const auto& scheme : *it) {
    if (!scheme.is_string()) return fail("invalid type for `schemes`: expected a list of strings");
    schemes.push_back(scheme.get<std::string>());
  }
  return schemes;
}

}  // namespace

Result<std::optional<std::vector<std::string>>> deep_link_schemes(const nlohmann::json& config) {
  // An empty optional is success without configuration. It differs from `desktop` being an empty
  // list, which gives a present but empty list of schemes.
  if (config.is_null()) return std::optional<std::vector<std::string>>();
  if (!config.is_object()) return fail("invalid type: expected a map");
  if (auto mobile = config.find("mobile"); mobile != config.end() && !mobile->is_array()) {
    return fail("invalid type for `mobile`: expected a list");
  }
  auto desktop = config.find("desktop");
  if (desktop == config.end()) return fail("missing field `desktop`");
  std::vector<std::string> schemes;
  if (desktop->is_object()) {
    auto one = protocol_schemes(*desktop);
    if (!one) return std::unexpected(one.error());
    schemes = std::move(*one);
  } else if (desktop->is_array()) {
    for (const auto& protocol : *desktop) {
      auto one = protocol_schemes(protocol);
      if (!one) return std::unexpected(one.error());
      // Schemes keep the order of the configuration, and duplicates across protocols are not
      // merged.
      schemes.insert(schemes.end(), one->begin(), one->end());
    }
  } else {
    return fail(
        "data did not match any variant of `desktop`: expected a protocol object or a "
        "list of them");
  }
  return std::optional(std::move(schemes));
}

std::string scheme_mime_type(std::string_view scheme) {
  return "x-scheme-handler/" + std::string(scheme);
}

std::string handler_file_name(std::string_view executable_path) {
  auto slash = executable_path.rfind('/');
  std::string_view name =
      slash == std::string_view::npos ? executable_path : executable_path.substr(slash + 1);
  return platform::valid_utf8(name) + "-handler.desktop";
}

std::string quote_exec_argument(std::string_view argument) {
  std::string out = "\"";
  // The path `/a b/50%$x` becomes `"/a b/50%%\$x"`: the quotes keep the space inside one argument,
  // and the doubled percent sign is not read as a field code.
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string exec_program(std::string_view path) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  if (path.empty() || path.find_first_of(kReserved) != std::string_view::npos) {
    return quote_exec_argument(path);
  }
  std::string out;
  for (char c : path) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

std::string launch_command(std::string_view executable_path,
                           const std::optional<std::string>& appimage) {
  std::string program =
      platform::valid_utf8(appimage ? std::string_view(*appimage) : executable_path);
  return exec_program(program) + " %u";
}

platform::Ini new_handler_entry(std::string_view name, std::string_view exec,
                                std::string_view mime_type) {
  platform::Ini entry;
  platform::IniSection& section = entry.add_section(kDesktopEntrySection);
  section.append("Type", "Application");
  section.append("Name", name);
  section.append("Exec", exec);
  section.append("Terminal", "false");
  section.append("MimeType", mime_type);
  section.append("NoDisplay", "true");
  return entry;
}

bool update_handler_entry(platform::Ini& entry, std::string_view exec, std::string_view mime_type) {
  platform::IniSection* section = entry.section(kDesktopEntrySection);
  if (!section) return false;
  bool changed = false;

  // Both keys are taken out here and appended again below, so nothing between may return early or
  // the entry would lose them.
  std::string mime_value = section->take("MimeType").value_or("");
  bool listed = false;
  std::string_view rest = mime_value;
  // Whole items are compared, so "x-scheme-handler/ab" does not count as "x-scheme-handler/a". The
  // last item, after the final semicolon or without any, is checked before the loop ends.
  while (true) {
    auto semicolon = rest.find(';');
    if (rest.substr(0, semicolon) == mime_type) listed = true;
    if (semicolon == std::string_view::npos) break;
    rest.remove_prefix(semicolon + 1);
  }
  if (!listed) {
    // With "text/html;" as the old value the result is "x-scheme-handler/a;text/html;"; a missing
    // key gives "x-scheme-handler/a;".
    mime_value = std::string(mime_type) + ";" + mime_value;
    changed = true;
  }

  std::string exec_value = section->take("Exec").value_or("");
  if (exec_value != exec) {
    exec_value = std::string(exec);
    changed = true;
  }

  // Moving the keys to the end does not set `changed`, so an entry that is already up to date is
  // not rewritten for its order alone.
  section->append("MimeType", mime_value);
  section->append("Exec", exec_value);
  return changed;
}

void remove_default_handler(platform::Ini& mimeapps, std::string_view mime_type,
                            std::string_view file_name) {
  platform::IniSection* section = mimeapps.section(kDefaultApplications);
  if (!section) return;
  const std::string* current = section->get(mime_type);
  // The whole value has to equal `file_name`; a value that lists several handlers is left as it
  // is.
  if (current && *current == file_name) section->remove(mime_type);
}

}  // namespace quizora::integration
