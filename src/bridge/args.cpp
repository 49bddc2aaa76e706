/*
 * Looks up a command's arguments in its JSON body and words the errors for those that are missing
 * or of the wrong type. The typed readers in the header call the lookup first, then convert the
 * value it points to.
 */
#include "bridge/args.h"

namespace quizora::bridge::detail {

// The pointer leads into the invoke's own body, so it must not outlive it. A bytes body fails even
// for an optional argument, while JSON that is not an object counts as lacking the key.
Result<const nlohmann::json*> argument(const Invoke& invoke, std::string_view key, bool required) {
  const auto* json = std::get_if<nlohmann::json>(&invoke.body);
  if (!json) {
    return fail("command " + invoke.command + " expected a value for key " + std::string(key) +
                " but the IPC call used a bytes payload");
  }
  if (json->is_object()) {
    if (auto it = json->find(key); it != json->end()) return &*it;
  }
  if (required)
    return fail("command " + invoke.command + " missing required key " + std::string(key));
  // A null pointer means the key is absent; a key holding JSON null yields a pointer to that null.
  return nullptr;
}

Error invalid_argument(const Invoke& invoke, std::string_view key, std::string_view error) {
  return Error{"invalid args `" + std::string(key) + "` for command `" + invoke.command +
               "`: " + std::string(error)};
}

}  // namespace quizora::bridge::detail

namespace quizora::bridge {

Error nameless_argument(const Invoke& invoke) {
  return Error{"command " + invoke.command +
               " has an argument with no name with a non-optional value"};
}

std::string describe_json(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::string:
      // dump supplies the quotes and escapes itself.
      return "string " + value.dump();
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace quizora::bridge
