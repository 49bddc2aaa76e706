#pragma once

// INI text as desktop entries and "mimeapps.list" use it.
//
// Reading:
//   - a UTF-8 byte order mark at the very start is skipped (and not written back);
//   - lines end at "\n"; a "\r" right before it is dropped;
//   - a line is trimmed of white space (space, tab, \v, \f, \r); an empty line is skipped;
//   - a line beginning with ";" or "#" is a comment and is skipped;
//   - "[name]" opens a section; the name is everything between the first "[" and the closing
//     "]" at the end of the line; an empty name is an error;
//   - "key = value" belongs to the section above it; key and value are trimmed; the value may be
//     empty and may contain "=" (the first "=" separates); a key may repeat, and look-ups take
//     the first value; a line without "=" or with an empty key is an error;
//   - key = value lines before the first section header are kept in an unnamed leading section
//     (`Ini::global()`), written back before the first header without a header of its own;
//   - a section name may repeat; the sections are kept apart, as read, and look-ups find the
//     first one of that name;
//   - escapes in section names, keys and values: "\\" backslash, "\n" line feed, "\t" tab,
//     "\r" carriage return, "\0" NUL, "\xHH" the byte of two hexadecimal digits. Any other
//     character after a backslash, or a backslash at the end of a line, is an error: taking it
//     as it stands would change it on the next write.
//   - a failure reads "{line}:{column} {reason}", both counted from 1, the column in bytes.
//
// Writing: section by section in order, each as its "[name]" line followed by its "key=value"
// lines in order, one empty line between sections, every line ended by "\n". A backslash is
// written as "\\"; the control characters line feed, tab, carriage return and NUL as "\n",
// "\t", "\r", "\0"; every other control character (U+0001..U+001F, U+007F) as "\xHH" with
// lower-case digits. So that reading gives back exactly what was written, "\xHH" is also used
// for a space at either end of a key or value, for "=" in a key and for ";", "#", "[" or a byte
// order mark at the start of a key. Everything else is written as it is. Empty keys and empty
// section names cannot be written in a readable form; callers do not set them.
//
// Comments and blank lines are not part of the model and so are not written back; sections, key
// order, repeated keys and values survive a read-modify-write unchanged.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace quizora::platform {

struct IniEntry {
  std::string key;
  std::string value;
  bool operator==(const IniEntry&) const = default;
};

class IniSection {
 public:
  IniSection() = default;
  explicit IniSection(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  const std::vector<IniEntry>& entries() const { return entries_; }

  // The first value of `key`, or null.
  const std::string* get(std::string_view key) const;
  bool contains(std::string_view key) const { return get(key) != nullptr; }
  // Every value of `key`, in order.
  std::vector<std::string> values(std::string_view key) const;

  // Replaces the first value of `key` (later repeats stay), or appends the key at the end.
  void set(std::string_view key, std::string_view value);
  // Appends `key = value` at the end, beside any earlier values of `key`.
  void append(std::string_view key, std::string_view value);
  // Removes every value of `key`; returns how many there were.
  std::size_t remove(std::string_view key);
  // Removes every value of `key` and returns the first one, or nothing when absent.
  std::optional<std::string> take(std::string_view key);

  bool operator==(const IniSection&) const = default;

 private:
  std::string name_;
  std::vector<IniEntry> entries_;
};

class Ini {
 public:
  static Result<Ini> parse(std::string_view text);
  std::string serialise() const;

  // The keys before the first section header (usually none).
  IniSection& global() { return global_; }
  const IniSection& global() const { return global_; }

  // Sections in file order, without the leading unnamed one.
  const std::vector<IniSection>& sections() const { return sections_; }

  // The first section called `name`, or null.
  IniSection* section(std::string_view name);
  const IniSection* section(std::string_view name) const;
  // The first section called `name`, appended (empty) at the end when there is none.
  IniSection& ensure_section(std::string_view name);
  // Appends a new section even when one of that name exists.
  IniSection& add_section(std::string_view name);
  // Removes every section called `name`; returns how many there were.
  std::size_t remove_section(std::string_view name);

  // Conveniences over the first section of that name.
  const std::string* get(std::string_view section, std::string_view key) const;
  void set(std::string_view section, std::string_view key, std::string_view value);
  std::size_t remove(std::string_view section, std::string_view key);

  bool operator==(const Ini&) const = default;

 private:
  IniSection global_;
  std::vector<IniSection> sections_;
};

}  // namespace quizora::platform
