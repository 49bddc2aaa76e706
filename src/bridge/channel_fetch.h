#pragma once

// The command with which a page fetches a body parked for it in the channel queue (see
// channels.h), and the header that names the body: the page's transport script, the access
// authority and the channel service all go by these.

#include <string_view>

namespace quizora::bridge {

inline constexpr std::string_view kChannelFetch = "plugin:__KITE_CHANNEL__|fetch";
inline constexpr std::string_view kChannelIdHeader = "Kite-Channel-Id";

}  // namespace quizora::bridge
