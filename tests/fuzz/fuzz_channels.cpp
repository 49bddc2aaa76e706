// Channels: the channel argument "__CHANNEL__:{id}" a page passes to a command, and the queue of
// bodies waiting to be fetched. The first byte picks what the rest is:
//   even: a channel value, checked against the rule (prefix, optional "+", decimal u32);
//   odd:  a run of queue operations on two web views, checked against a model: with ids drawn
//         from a counter near the wrap (in place of the random source), a web view's ids skip
//         those it still has waiting, each body is taken once and unchanged, and a dropped web
//         view keeps nothing.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/channels.h"
#include "check.h"

using namespace quizora;

namespace {

std::optional<std::uint32_t> reference_value(std::string_view text) {
  constexpr std::string_view kPrefix = "__CHANNEL__:";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  text.remove_prefix(kPrefix.size());
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + std::uint64_t(c - '0');
    if (value > 0xffffffffull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

void check_value(const std::string& text) {
  auto id = bridge::parse_channel_value(text);
  auto expected = reference_value(text);
  FUZZ_CHECK(id.has_value() == expected.has_value(), "value", text);
  if (id) {
    FUZZ_CHECK(*id == *expected, "value", text);
  } else {
    FUZZ_CHECK(id.error().message == "invalid channel value `" + text +
                                         "`, expected a string in the `__CHANNEL__:ID` format",
               "message", id.error().message);
  }
}

void check_queue(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint32_t kFirst = 0xfffffffau;  // the counter wraps within a few stores
  std::uint32_t counter = kFirst;
  bridge::ChannelQueue queue([&counter] { return counter++; });
  std::uint32_t next = kFirst;  // what the model expects the counter to give next
  struct Model {
    std::map<std::uint32_t, std::string> waiting;
  };
  std::map<std::string, Model> model;
  const std::string labels[] = {"main", "other"};
  std::uint32_t serial = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const std::string& label = labels[data[i] & 1];
    Model& m = model[label];
    const unsigned op = (data[i] >> 1) % 4;
    const std::uint8_t arg = data[i + 1];
    if (op <= 1) {  // store
      std::string text = "\"body " + std::to_string(serial++) + "\"";
      std::uint32_t id = queue.store(label, bridge::JsonAnswer{text});
      std::uint32_t expected = next;
      while (m.waiting.contains(expected)) ++expected;
      next = expected + 1;
      FUZZ_CHECK(id == expected, "label", label, "id", std::to_string(id), "expected",
                 std::to_string(expected));
      m.waiting.emplace(id, text);
    } else if (op == 2) {  // take an id near the counter, or one waiting
      std::uint32_t id = kFirst + (arg % 16);
      auto body = queue.take(label, id);
      auto it = m.waiting.find(id);
      FUZZ_CHECK(body.has_value() == (it != m.waiting.end()), "label", label, "id",
                 std::to_string(id));
      if (body) {
        FUZZ_CHECK(std::get<bridge::JsonAnswer>(*body).text == it->second, "id",
                   std::to_string(id));
        m.waiting.erase(it);
      }
    } else {  // drop the web view
      queue.drop(label);
      model.erase(label);
    }
  }
  // Whatever is left can be taken exactly once.
  for (auto& [label, m] : model) {
    for (auto& [id, text] : m.waiting) {
      auto body = queue.take(label, id);
      FUZZ_CHECK(body && std::get<bridge::JsonAnswer>(*body).text == text, "left", text);
      FUZZ_CHECK(!queue.take(label, id), "taken twice", text);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    check_value(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  } else {
    check_queue(data + 1, size - 1);
  }
  return 0;
}
