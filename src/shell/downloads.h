#pragma once

// Downloads: every download the engine starts is saved without asking, in the user's download
// directory, under a name that never replaces an existing file.
//
// The naming rules are free of GTK; downloads_gtk.cpp answers the engine's downloads with them.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/error.h"

namespace quizora::shell {

class Shell;
struct WebView;

// The longest file name the file systems take, in bytes.
inline constexpr std::size_t kMaxFileName = 255;
// Until a download is complete, the engine writes it to its destination's name followed by this.
inline constexpr std::string_view kPartialSuffix = ".wkdownload";
// The longest name a download is given, so that the name of its partial file fits as well.
inline constexpr std::size_t kMaxDownloadName = kMaxFileName - kPartialSuffix.size();

// The server's suggested name made safe to create inside the download directory: its last path
// component only, with control characters removed and bytes that are not UTF-8 replaced.
// Nothing usable left ("", ".", "..") gives "Unknown".
std::string safe_file_name(std::string_view suggested);

// A file name split at its first ".": the extension keeps the dot and all after it.
struct NameParts {
  std::string stem;
  std::string extension;
  bool operator==(const NameParts&) const = default;
};
NameParts split_file_name(std::string_view name);

// For a "data:" address, a stem that starts with the address's media subtype (the text after
// the "/" of the media type, up to the first ",") was made from the address itself, not named
// by the page: it becomes "Unknown".
void apply_data_address_rule(NameParts& parts, std::string_view uri);

// Try `n` of a name: "{stem}{extension}" for 0, else "{stem} ({n}){extension}". A name longer
// than kMaxDownloadName loses bytes from its middle, cut at character boundaries, and keeps its
// end, the file's type: a short extension whole; of a long one (a name with dots of its own,
// "notes 2024.01.05 ... .pdf"), its last part, from its last dot, when that is short; else as
// much of the extension's start as there is room for beside the stem.
std::string numbered_name(const NameParts& parts, unsigned n);

// The download directory now: XDG_DOWNLOAD_DIR of $XDG_CONFIG_HOME/user-dirs.dirs, else the
// working directory, else "" (relative to it, whatever it is).
std::string download_directory();

// A file created for a download: its path and identity.
struct ClaimedFile {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
};

// Creates, exclusively, the first free name for the suggested name in `directory` (made if
// missing): no existing file, link or directory is ever replaced, and two claims never get the
// same name.
Result<ClaimedFile> claim_download_file(const std::string& directory, std::string_view suggested,
                                        std::string_view uri);

// Removes a claimed file that is still the empty file the claim made (a download that failed).
void release_claim(const ClaimedFile& file);

// Connects the download handling to the web view's context (main thread; once per context).
void install_download_handling(Shell& shell, WebView& view);

}  // namespace quizora::shell
