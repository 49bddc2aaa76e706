// The download handling: each download the engine starts gets its destination at once, a file
// claimed under the naming rules in the download directory.

#include <webkit2/webkit2.h>

#include "platform/gobject.h"
#include "platform/log.h"
#include "shell/downloads.h"
#include "shell/shell.h"

namespace quizora::shell {
namespace {

constexpr const char* kLogFile = "src/shell/downloads";

constexpr const char* kContextKey = "quizora-downloads";
constexpr const char* kClaimKey = "quizora-download-claim";

// An absolute form of `path` (relative to the working directory), as a file URI.
std::string file_uri(const std::string& path) {
  auto absolute = platform::adopt_g(g_canonicalize_filename(path.c_str(), nullptr));
  auto uri = platform::adopt_g(g_filename_to_uri(absolute.get(), nullptr, nullptr));
  return uri ? uri.get() : "";
}

// The folder a download goes to, as a record names it.
std::string folder_name(const std::string& directory) {
  return directory.empty() ? "the working directory" : directory;
}

// Claims the download's file and makes it the destination; false when there is none.
bool place_download(WebKitDownload* download, const gchar* suggested) {
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  const std::string directory = download_directory();
  auto claimed = claim_download_file(directory, suggested ? suggested : "", uri ? uri : "");
  if (!claimed) {
    QZ_ERROR(
        platform::kProgramTarget, kLogFile,
        "cannot save a download in " + folder_name(directory) + ": " + claimed.error().message);
    return false;
  }
  std::string destination = file_uri(claimed->path);
  if (destination.empty()) {
    release_claim(*claimed);
    return false;
  }
  // The claimed file is ours: the engine replaces it with the finished download.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, destination.c_str());
  g_object_set_data_full(G_OBJECT(download), kClaimKey, new ClaimedFile(std::move(*claimed)),
                         [](gpointer p) { delete static_cast<ClaimedFile*>(p); });
  return true;
}

// A download we could not place is cancelled, not left to the engine's default place.
gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
  if (!platform::run_reporting_or(kLogFile, "choosing a download's file", false,
                                  [&] { return place_download(download, suggested); })) {
    webkit_download_cancel(download);
  }
  return TRUE;
}

// A download the engine could not finish (it could not write the file, the connection broke)
// is recorded; one we cancelled was recorded when it was.
void on_failed(WebKitDownload* download, GError* error, gpointer) {
  (void)platform::run_reporting(kLogFile, "the failed signal of a download", [&] {
    auto* claimed = static_cast<ClaimedFile*>(g_object_get_data(G_OBJECT(download), kClaimKey));
    if (claimed) release_claim(*claimed);
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
      return;
    }
    std::string where = "a download";
    if (claimed) {
      const std::string& path = claimed->path;
      const auto slash = path.rfind('/');
      where = "the download of " + path.substr(slash == std::string::npos ? 0 : slash + 1) +
              " into " + folder_name(slash == std::string::npos ? "" : path.substr(0, slash));
    }
    QZ_ERROR(platform::kProgramTarget, kLogFile,
             where + " failed: " + (error && error->message ? error->message : "no reason given"));
  });
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
}

}  // namespace

void install_download_handling(Shell&, WebView& view) {
  WebKitWebContext* context = webkit_web_view_get_context(view.view);
  if (g_object_get_data(G_OBJECT(context), kContextKey)) return;
  g_object_set_data(G_OBJECT(context), kContextKey, GINT_TO_POINTER(1));
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace quizora::shell
