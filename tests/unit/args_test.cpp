// Reading command arguments: the exact errors the page receives.

#include "bridge/args.h"

#include <gtest/gtest.h>

namespace quizora::bridge {
namespace {

// The messages checked below use the short command name, "unlisten", and not the full one with its
// group.
bridge::Invoke call(bridge::CommandBody body) {
  bridge::Invoke invoke;
  invoke.full_command = "plugin:event|unlisten";
  invoke.command = "unlisten";
  invoke.body = std::move(body);
  return invoke;
}

TEST(Args, RequiredAndOptional) {
  // "none" is present but null. An optional argument treats it like an absent key, and both give
  // nullopt.
  auto invoke = call(nlohmann::json{{"event", "x"}, {"eventId", 7}, {"none", nullptr}});
  EXPECT_EQ(arg<std::string>(invoke, "event").value(), "x");
  EXPECT_EQ(arg<std::uint32_t>(invoke, "eventId").value(), 7u);
  EXPECT_EQ(optional_arg<std::string>(invoke, "none").value(), std::nullopt);
  EXPECT_EQ(optional_arg<std::string>(invoke, "absent").value(), std::nullopt);
  EXPECT_EQ(arg<std::string>(invoke, "absent").error().message,
            "command unlisten missing required key absent");
  // A body of raw bytes has no keys, so the message speaks of the payload and not of a missing
  // key.
  EXPECT_EQ(arg<std::string>(call(bridge::Bytes{1}), "event").error().message,
            "command unlisten expected a value for key event but the IPC call used a bytes "
            "payload");
  EXPECT_EQ(nameless_argument(invoke).message,
            "command unlisten has an argument with no name with a non-optional value");
}

TEST(Args, WrongShapesNameTheKeyAndTheCommand) {
  auto invoke = call(nlohmann::json{{"event", 3}});
  auto result = arg<std::string>(invoke, "event");
  ASSERT_FALSE(result);
  // Only the beginning is pinned, the part that names the key and the command; the reason after
  // the colon may vary.
  EXPECT_TRUE(result.error().message.starts_with("invalid args `event` for command `unlisten`: "))
      << result.error().message;
}

TEST(Args, IntegersMustBeWholeAndInRange) {
  // 4294967296 is one more than 32 unsigned bits hold. The text "7" and the value true are refused
  // too: nothing is converted, rounded or wrapped.
  for (auto bad : {nlohmann::json(-1), nlohmann::json(1.5), nlohmann::json(4294967296LL),
                   nlohmann::json("7"), nlohmann::json(true)}) {
    auto result = arg<std::uint32_t>(call(nlohmann::json{{"eventId", bad}}), "eventId");
    EXPECT_FALSE(result) << bad.dump();
  }
  EXPECT_EQ(arg<std::uint32_t>(call(nlohmann::json{{"eventId", 4294967295LL}}), "eventId").value(),
            4294967295u);
  EXPECT_EQ(arg<std::int32_t>(call(nlohmann::json{{"x", -5}}), "x").value(), -5);
  // One past the largest signed 32-bit value, 2147483647.
  EXPECT_FALSE(arg<std::int32_t>(call(nlohmann::json{{"x", 2147483648LL}}), "x"));
}

}  // namespace
}  // namespace quizora::bridge
