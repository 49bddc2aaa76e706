/*
 * Orders strings without regard to ASCII letter case and runs a call's sink at most once: for the
 * first answer, or for the failure sent when the last resolver copy goes.
 */
#include "bridge/command.h"

#include <algorithm>

#include "platform/log.h"

namespace quizora::bridge {

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) < lower(y);
  });
}

Resolver::State::~State() {
  if (!sink) return;
  (void)platform::run_reporting("src/bridge/command", "an unanswered call's failure",
                                [this] { std::exchange(sink, nullptr)(FailureAnswer{kNoAnswer}); });
}

void Resolver::respond(CommandResponse response) const {
  if (!state_) return;
  Sink sink;
  {
    std::lock_guard guard(state_->lock);
    sink = std::move(state_->sink);
    // A moved-from std::function holds an unspecified value, so it is cleared here for later
    // callers to find empty.
    state_->sink = nullptr;
  }
  if (sink) sink(std::move(response));
}

}  // namespace quizora::bridge
