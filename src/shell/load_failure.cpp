#include "shell/load_failure.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdio>

namespace quizora::shell {

namespace {
// The error domains, by the names of their quarks (webkit_network_error_quark,
// g_io_error_quark and the others).
constexpr std::string_view kIoDomain = "g-io-error-quark";
constexpr std::string_view kResolverDomain = "g-resolver-error-quark";
constexpr std::string_view kTlsDomain = "g-tls-error-quark";
constexpr std::string_view kNetworkDomain = "WebKitNetworkError";
constexpr std::string_view kPolicyDomain = "WebKitPolicyError";
constexpr std::string_view kDownloadDomain = "WebKitDownloadError";
constexpr int kNetworkCancelled = 302;  // WEBKIT_NETWORK_ERROR_CANCELLED
}  // namespace

std::optional<LoadFailure> classify_load_error(std::string_view domain, int code) {
  if (domain == kPolicyDomain || domain == kDownloadDomain) return std::nullopt;
  if (domain == kNetworkDomain) {
    if (code == kNetworkCancelled) return std::nullopt;
    return LoadFailure::Unreachable;
  }
  if (domain == kResolverDomain) return LoadFailure::Offline;
  if (domain == kTlsDomain) {
    // A certificate or a handshake the client does not accept; a peer that ends the
    // connection before or during the handshake is only not answering.
    if (code == G_TLS_ERROR_BAD_CERTIFICATE || code == G_TLS_ERROR_HANDSHAKE) {
      return LoadFailure::Insecure;
    }
    return LoadFailure::Unreachable;
  }
  if (domain == kIoDomain) {
    switch (code) {
      case G_IO_ERROR_CANCELLED:
        return std::nullopt;
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_HOST_UNREACHABLE:
        return LoadFailure::Offline;
      default:
        return LoadFailure::Unreachable;
    }
  }
  // The HTTP layer's own errors (a reply it cannot read, too many redirects), and anything else
  // that ended the load: the server did not give a page.
  return LoadFailure::Unreachable;
}

std::string failure_sentence(LoadFailure failure, std::string_view product) {
  std::string name(product);
  switch (failure) {
    case LoadFailure::Offline:
      return name + " cannot connect to the internet right now.";
    case LoadFailure::Unreachable:
      return "The " + name + " service is not answering right now.";
    case LoadFailure::Insecure:
      return name + " did not open because the connection to it is not secure.";
    case LoadFailure::Stopped:
      return name + " stopped working unexpectedly.";
  }
  return {};
}

std::chrono::seconds retry_delay(unsigned failures) {
  constexpr std::chrono::seconds kFirst{3}, kLongest{60};
  std::chrono::seconds delay = kFirst;
  for (unsigned i = 1; i < failures && delay < kLongest; ++i) delay *= 2;
  return std::min(delay, kLongest);
}

std::string failure_css(std::string_view name, const FailurePalette& palette) {
  auto hex = [](Rgb c) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", c.r, c.g, c.b);
    return std::string(text);
  };
  const std::string id = "#" + std::string(name);
  // The theme's gradients, shadows and borders go, so that only these colours meet.
  return id + " { background-color: " + hex(palette.background) + "; }\n" +        //
         id + " label { color: " + hex(palette.text) + "; font-size: 15pt; }\n" +  //
         id + " button { background-image: none; background-color: " + hex(palette.button) +
         "; border: none; box-shadow: none; text-shadow: none; border-radius: 6px;"
         " padding: 8px 28px; outline-color: " +
         hex(palette.button) +
         "; outline-style: solid; outline-width: 2px; outline-offset: 4px; }\n" +           //
         id + " button:hover { background-color: " + hex(palette.button_hover) + "; }\n" +  //
         id + " button:active { background-color: " + hex(palette.button_pressed) + "; }\n" + id +
         " button label { color: " + hex(palette.button_text) +
         "; font-size: 12pt; font-weight: bold; text-shadow: none; }\n";
}

}  // namespace quizora::shell
