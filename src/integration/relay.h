#pragma once

// The messenger's side of the single-instance relay, on GIO alone: the executable hands a
// command line to a running copy with it before it loads the rest of the application.

#include <gio/gio.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integration/bus.h"
#include "platform/gobject.h"

namespace quizora::integration {

// How long connecting to the session bus (its authentication and "Hello") may take.
inline constexpr std::chrono::milliseconds kConnectTimeout{8000};

// A new connection to the session bus (the address rule of `session_bus_address`); null when
// there is no usable bus or it did not let us in within `kConnectTimeout`.
platform::GRef<GDBusConnection> connect_session_bus();
// Flushes and closes the connection, and drops the reference.
void close_connection(platform::GRef<GDBusConnection> connection);

// The working directory, or none when it cannot be read.
std::optional<std::string> working_directory();

// The platform data (a{sv}, floating) that carries `ids`: a string under each key whose id is
// set.
GVariant* platform_data_variant(const StartupIds& ids);
// The ids in platform data: the string values of the two keys; anything else is ignored.
StartupIds startup_ids_from_platform_data(GVariant* platform_data);

// Calls "ExecuteCallback" of the copy that owns the relay name of `identifier` with `args` (each
// made valid UTF-8) and the working directory, over a connection of its own, and waits for the
// answer; `ids`, when set, go just before it as the call's platform data ("SetPlatformData",
// which expects no reply, so that a copy without it costs nothing). True only when that copy took
// the launch (an empty method return); false when there is no bus, no owner, an error reply or no
// answer within `kRelayCallTimeoutMs`: the launch is then this start's own to carry out.
bool relay_command_line(std::string_view identifier, const std::vector<std::string>& args,
                        const StartupIds& ids = {});

}  // namespace quizora::integration
