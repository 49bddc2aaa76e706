/*
 * Parses, edits and serializes URLs, along with the hosts, origins, percent-encoding and form data
 * that go with them. Input is decoded to code points, stripped of tabs and newlines, and fed to a
 * state machine that writes straight into a Url; host text branches off to the IPv6, opaque,
 * domain and IPv4 parsers. Parsing runs the machine from its first state into a fresh Url, while
 * several setters rerun it on an existing one from a chosen state. Components are stored already
 * encoded, so serializing mostly joins strings.
 */
#include "platform/url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>

#include "platform/utf8.h"

namespace quizora::platform {
namespace {

// Stands for a read outside the input. It lies above U+10FFFF, so it equals no real code point and
// fails the ASCII class tests; loops such as the hex digit scan in parse_ipv6 stop at the end
// because of that.
constexpr char32_t kEof = 0xFFFFFFFF;

// ---------------------------------------------------------------------------------------------
// Character classes and UTF-8

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex_digit(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_alphanumeric(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
// The caller must have checked that c is a hex digit. 'B' is lowered to 'b', which gives 1 + 10 =
// 11.
int hex_value(char32_t c) {
  if (is_ascii_digit(c)) return static_cast<int>(c - '0');
  return static_cast<int>(ascii_lower(c) - 'a' + 10);
}

bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// The host parser applies this after percent-decoding, so a '%' that is still there, as when
// "%2541" has become "%41", makes the domain fail.
bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---------------------------------------------------------------------------------------------
// Percent-encoding

bool in_encode_set(unsigned char b, EncodeSet set) {
  // The larger sets build on the smaller ones: a byte added to Query also reaches SpecialQuery,
  // Path, Userinfo, Component and FormUrlencoded. Fragment stands apart and does not hold '#'. '%'
  // first appears in Component, so text that is already encoded passes through the sets before it
  // without being encoded twice.
  if (b <= 0x1F || b > 0x7E) return true;  // the C0 control set, part of every set
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case EncodeSet::Query:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    case EncodeSet::SpecialQuery:
      return in_encode_set(b, EncodeSet::Query) || b == '\'';
    case EncodeSet::Path:
      return in_encode_set(b, EncodeSet::Query) || b == '?' || b == '^' || b == '`' || b == '{' ||
             b == '}';
    case EncodeSet::Userinfo:
      return in_encode_set(b, EncodeSet::Path) || b == '/' || b == ':' || b == ';' || b == '=' ||
             b == '@' || (b >= '[' && b <= ']') || b == '|';
    case EncodeSet::Component:
      return in_encode_set(b, EncodeSet::Userinfo) || (b >= '$' && b <= '&') || b == '+' ||
             b == ',';
    case EncodeSet::FormUrlencoded:
      return in_encode_set(b, EncodeSet::Component) || b == '!' || (b >= '\'' && b <= ')') ||
             b == '~';
  }
  return true;
}

void append_percent_encoded_byte(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[b >> 4];
  out += kHex[b & 0x0F];
}

// Percent-encodes valid UTF-8: code-point-wise encoding equals byte-wise encoding, since every
// byte of a multi-byte sequence is above U+007E.
void append_encoded(std::string& out, std::string_view utf8, EncodeSet set) {
  for (char ch : utf8) {
    const auto b = static_cast<unsigned char>(ch);
    if (in_encode_set(b, set)) {
      append_percent_encoded_byte(out, b);
    } else {
      out += ch;
    }
  }
}

// Encodes one code point. ASCII is handled directly; anything above becomes UTF-8 first and then
// one escape per byte, so U+00E9 gives "%C3%A9".
void append_encoded(std::string& out, char32_t c, EncodeSet set) {
  if (c < 0x80) {
    if (in_encode_set(static_cast<unsigned char>(c), set)) {
      append_percent_encoded_byte(out, static_cast<unsigned char>(c));
    } else {
      out += static_cast<char>(c);
    }
    return;
  }
  std::string bytes;
  append_utf8(bytes, c);
  append_encoded(out, bytes, set);
}

// ---------------------------------------------------------------------------------------------
// IDNA through ICU's UTS #46

// ToASCII errors the standard's options turn off when not strict: CheckHyphens (hyphen errors)
// and VerifyDnsLength (length and empty-label errors).
constexpr std::uint32_t kLenientIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// Both instances are opened on the first call, whichever is asked for, and live until exit.
// Callers borrow the pointer and must not close it. A failed open is kept as null and not tried
// again.
const UIDNA* idna_instance(bool strict) {
  auto open = [](std::uint32_t options) -> std::unique_ptr<UIDNA, IdnaCloser> {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(options, &status);
    if (U_FAILURE(status)) return nullptr;
    return std::unique_ptr<UIDNA, IdnaCloser>(idna);
  };
  constexpr std::uint32_t kBase = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                  UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;
  static const auto lenient = open(kBase);
  static const auto strict_idna = open(kBase | UIDNA_USE_STD3_RULES);
  return strict ? strict_idna.get() : lenient.get();
}

// Unicode ToASCII with the standard's options; nothing on failure.
std::optional<std::string> unicode_to_ascii(std::string_view domain, bool strict) {
  const UIDNA* idna = idna_instance(strict);
  // ICU takes sizes as int32_t and the buffer below is four times the input, so longer input is
  // refused before that product could go out of range.
  if (idna == nullptr || domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) {
    return std::nullopt;
  }
  std::string out(std::max<std::size_t>(domain.size() * 4, 64), '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    // On overflow ICU reports the length it needs; the buffer grows to that plus one and the
    // second attempt runs. A second overflow counts as a failure.
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    // ICU reports problems with the name itself in info.errors, not in status, so both have to be
    // checked. When not strict, the hyphen and length bits are masked off and whatever is left
    // still fails the name.
    std::uint32_t errors = info.errors;
    if (!strict) errors &= ~kLenientIdnaErrors;
    if (errors != 0) return std::nullopt;
    // Cuts off the unused part of the buffer; the host would otherwise carry trailing NUL bytes.
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Hosts

std::vector<std::string_view> split_dots(std::string_view s) {
  // There is at least one part, which lets callers use back() at once: "1.2." gives "1", "2" and
  // "", and empty text gives one empty part. The views point into s, which must outlive them.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// The IPv4 number parser. Values beyond 32 bits saturate: any such value fails later anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  // A leading zero means octal, so "010" is 8 and "08" fails, 8 not being below the radix. "0"
  // alone is too short for either prefix and stays decimal. A bare "0x" leaves no digits and
  // counts as 0.
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return 0;
  // Capping after each digit keeps value * radix far inside 64 bits however long the input is, and
  // 2^40 is still above the largest limit in parse_ipv4, 2^32.
  constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (char ch : input) {
    const auto c = static_cast<char32_t>(static_cast<unsigned char>(ch));
    bool ok = radix == 16 ? is_ascii_hex_digit(c)
                          : (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix);
    if (!ok) return std::nullopt;
    value = std::min(kCap, value * radix + static_cast<std::uint64_t>(hex_value(c)));
  }
  return value;
}

// Chooses between IPv4 and a domain by the last part alone, after dropping one trailing dot. A
// host such as "example.1" must then parse as IPv4 or fail; it does not fall back to being a
// domain.
bool ends_in_a_number(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // Needed beside the number parser: "09" is all digits but not valid octal. It has to count as a
  // number here so that parse_ipv4 rejects the host instead of it passing as a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) {
        return is_ascii_digit(static_cast<unsigned char>(c));
      })) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

// Takes one to four parts, the last one filling the bytes the others leave. "127.1" gives the
// numbers 127 and 1, a limit of 2^24 for the last, and the sum 1 + (127 << 24), which is
// 127.0.0.1.
Result<std::uint32_t> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("IPv4 address with too many parts");
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return fail("IPv4 address with a non-numeric part");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("IPv4 address part out of range");
  }
  // With n parts the last one has 5 - n bytes: below 2^32 when it stands alone, below 256 when
  // there are four. The check for more than four parts must come first to keep the shift valid.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail("IPv4 address out of range");
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

Result<std::array<std::uint16_t, 8>> parse_ipv6(std::u32string_view input) {
  // piece_index is the next piece to fill and compress the index just after a "::". The pieces are
  // first stored close together, and the gap is opened once the text has been read.
  std::array<std::uint16_t, 8> address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto c = [&](std::size_t at) { return at < input.size() ? input[at] : kEof; };
  const auto failure = [] { return fail("invalid IPv6 address"); };

  if (c(p) == ':') {
    // A leading colon is valid only as the first half of "::". The pair takes up one zero piece,
    // so "::1" holds its 1 at index 1 until the final shift.
    if (c(p + 1) != ':') return failure();
    p += 2;
    compress = ++piece_index;
  }
  while (c(p) != kEof) {
    // Guards the writes to address below: a ninth piece fails here.
    if (piece_index == 8) return failure();
    if (c(p) == ':') {
      // A second "::" would leave the lengths of the two gaps open, so it is refused.
      if (compress) return failure();
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex_digit(c(p))) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(c(p)));
      ++p;
      ++length;
    }
    if (c(p) == '.') {
      if (length == 0) return failure();
      // The digits just read as hex are the first decimal number of an IPv4 tail, so step back and
      // read them again. The tail fills two pieces and may therefore start at piece 6 at the
      // latest.
      p -= length;
      if (piece_index > 6) return failure();
      int numbers_seen = 0;
      while (c(p) != kEof) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (c(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return failure();
          }
        }
        if (!is_ascii_digit(c(p))) return failure();
        while (is_ascii_digit(c(p))) {
          const unsigned number = c(p) - '0';
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            // A digit after a leading zero: "01" is refused here, while parse_ipv4_number reads it
            // as octal.
            return failure();
          } else {
            *ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return failure();
          ++p;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return failure();
      break;
    }
    if (c(p) == ':') {
      ++p;
      // A single colon at the end, as in "1:2:", is an error. "1::" passes, because its second
      // colon is taken at the top of the loop.
      if (c(p) == kEof) return failure();
    } else if (c(p) != kEof) {
      return failure();
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // Moves the pieces read after "::" to the end, last one first. For "1::2" the pieces are 1, 0,
    // 2 with compress at 2 and piece_index at 3: one swap exchanges index 2 with index 7 and
    // leaves zeros between.
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return failure();
  }
  return address;
}

Result<Host> parse_opaque_host(std::u32string_view input) {
  // Opaque hosts are neither percent-decoded nor lower-cased: "Ex%41mple" stays as it is, '%'
  // being in neither the forbidden host set nor the C0 control set.
  for (char32_t c : input) {
    if (is_forbidden_host_code_point(c)) return fail("forbidden code point in host");
  }
  Host host;
  if (input.empty()) return host;  // the empty host
  host.kind = Host::Kind::Opaque;
  for (char32_t c : input) append_encoded(host.text, c, EncodeSet::C0Control);
  return host;
}

// The host parser on a valid scalar value string.
Result<Host> parse_host_code_points(std::u32string_view input, bool is_opaque) {
  // Tested before is_opaque, so a bracketed IPv6 address is recognised for special and other
  // schemes alike.
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return fail("unclosed IPv6 address");
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(address.error());
    Host host;
    host.kind = Host::Kind::Ipv6;
    host.ipv6 = *address;
    return host;
  }
  if (is_opaque) return parse_opaque_host(input);
  if (input.empty()) return fail("empty host");
  // Decoding comes before the domain checks, so "%65xample.com" and "example.com" give the same
  // host, and an encoded slash ("%2F") is found and refused as a forbidden code point.
  const std::string decoded = percent_decode(encode_utf8(input));
  // UTF-8 decode: invalid bytes become U+FFFD, which the domain parser rejects.
  auto domain = domain_to_ascii(sanitize_utf8(decoded), false);
  if (!domain) return std::unexpected(domain.error());
  Host host;
  // Tested on the ASCII form, after mapping, so a host written with full-width digits is treated
  // as IPv4 as well.
  if (ends_in_a_number(*domain)) {
    auto ipv4 = parse_ipv4(*domain);
    if (!ipv4) return std::unexpected(ipv4.error());
    host.kind = Host::Kind::Ipv4;
    host.ipv4 = *ipv4;
    return host;
  }
  host.kind = Host::Kind::Domain;
  host.text = std::move(*domain);
  return host;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The compressed piece: the first longest run of more than one zero piece.
  std::optional<std::size_t> compress;
  std::size_t longest = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > longest) {
      longest = end - i;
      compress = i;
    }
    i = end;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // The piece before the run has already written its own ':', so one more completes the "::";
      // at index 0 there is no such piece and both are written. ignore0 then skips the rest of the
      // run: 1,0,0,0,0,0,0,2 gives "1::2".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    std::uint16_t v = address[i];
    // The test comes last so that a zero piece still gives one digit. Leading zeros do not appear:
    // 0x0DB8 gives "db8".
    do {
      piece.insert(piece.begin(), kHex[v & 0xF]);
      v = static_cast<std::uint16_t>(v >> 4);
    } while (v != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// URL helpers

bool is_special_scheme(std::string_view scheme) {
  // The exact comparison relies on the Scheme state having lower-cased its buffer. Being special
  // makes '\' work like '/' and sends hosts to the domain parser instead of the opaque one.
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// Accepts both "C:" and "C|". The Path state rewrites the second form when it stores a file URL's
// first segment, so stored paths are tested with the normalized variant.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// Looks at the beginning of a longer text: "C:/x" and "C|" match, but "C:x" does not, since the
// pair must be followed by a separator or the end.
bool starts_with_windows_drive_letter(std::u32string_view s) {
  if (s.size() < 2 || !is_ascii_alpha(s[0]) || (s[1] != ':' && s[1] != '|')) return false;
  if (s.size() == 2) return true;
  const char32_t third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(static_cast<unsigned char>(x)) ==
                  ascii_lower(static_cast<unsigned char>(y));
         });
}

bool is_single_dot_segment(std::string_view s) { return s == "." || iequals_ascii(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
  // The Path state does not percent-decode, so the encoded spellings have to be recognised here;
  // otherwise "/a/%2e%2E/b" would keep its parent step unresolved.
  return s == ".." || iequals_ascii(s, ".%2e") || iequals_ascii(s, "%2e.") ||
         iequals_ascii(s, "%2e%2e");
}

std::size_t code_point_length(std::string_view utf8) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). The Authority state needs
  // this because its buffer is UTF-8 while the pointer it moves back counts code points.
  return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char ch) {
    return (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  }));
}

bool is_c0_control_or_space(char32_t c) { return c <= 0x20; }
bool is_tab_or_newline(char32_t c) { return c == 0x09 || c == 0x0A || c == 0x0D; }

// ---------------------------------------------------------------------------------------------
// The basic URL parser

class BasicParser {
 public:
  // Holds a reference to url and a pointer to base, so both must outlive the parser. run() changes
  // url as it goes and undoes nothing when it fails.
  BasicParser(std::u32string input, const Url* base, Url& url, std::optional<UrlState> override)
      : input_(std::move(input)), base_(base), url_(url), override_(override) {}

  // False where the algorithm returns failure; error() then says why.
  bool run();
  const std::string& error() const { return error_; }

 private:
  // The current code point, or kEof outside the input. The pointer is signed because stepping back
  // can put it at -1 until the loop's increment brings it to 0.
  char32_t c() const {
    return pointer_ >= 0 && static_cast<std::size_t>(pointer_) < input_.size()
               ? input_[static_cast<std::size_t>(pointer_)]
               : kEof;
  }
  char32_t at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < input_.size()
               ? input_[static_cast<std::size_t>(i)]
               : kEof;
  }
  // The code point after c, as the first of "remaining".
  char32_t remaining(std::ptrdiff_t offset = 0) const { return at(pointer_ + 1 + offset); }
  bool remaining_starts_with_two_hex_digits() const {
    return is_ascii_hex_digit(remaining(0)) && is_ascii_hex_digit(remaining(1));
  }
  std::u32string_view rest_from_pointer() const {
    // Clamped at both ends, so at the end of the input the result is an empty view and not an
    // out-of-range substr.
    const auto start = static_cast<std::size_t>(std::max<std::ptrdiff_t>(pointer_, 0));
    return std::u32string_view(input_).substr(std::min(start, input_.size()));
  }
  bool has_override() const { return override_.has_value(); }
  bool special() const { return url_.is_special(); }

  std::u32string input_;
  const Url* base_;
  Url& url_;
  std::optional<UrlState> override_;
  std::ptrdiff_t pointer_ = 0;
  std::string error_;

  bool failure(std::string why) {
    error_ = std::move(why);
    return false;
  }
};

// Each turn handles one code point, with kEof as the last, and the loop then moves the pointer on.
// A state that does not use up its code point steps back with --pointer_ so that the next state
// sees it again. The buffer collects the current component and is cleared between components,
// except for a drive letter handed from FileHost to Path. With an override, several states return
// true as soon as their component is done.
bool BasicParser::run() {
  UrlState state = override_.value_or(UrlState::SchemeStart);
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;

  for (pointer_ = 0;; ++pointer_) {
    const char32_t ch = c();
    switch (state) {
      case UrlState::SchemeStart:
        if (is_ascii_alpha(ch)) {
          buffer += static_cast<char>(ascii_lower(ch));
          state = UrlState::Scheme;
        } else if (!has_override()) {
          // No letter to start a scheme, so the text is a relative reference; stepping back lets
          // NoScheme see this code point.
          state = UrlState::NoScheme;
          --pointer_;
        } else {
          return failure("scheme start not a letter");
        }
        break;

      case UrlState::Scheme:
        if (is_ascii_alphanumeric(ch) || ch == '+' || ch == '-' || ch == '.') {
          buffer += static_cast<char>(ascii_lower(ch));
        } else if (ch == ':') {
          if (has_override()) {
            // A refused change returns true and leaves the URL as it was. Special and other
            // schemes do not mix ("https" to "mailto"), a URL with credentials or a port cannot
            // become file, and a file URL with an empty host keeps its scheme, since other special
            // URLs need a host.
            if (url_.is_special() != is_special_scheme(buffer)) return true;
            if ((url_.includes_credentials() || url_.port) && buffer == "file") return true;
            if (url_.scheme == "file" && url_.host && url_.host->kind == Host::Kind::Empty) {
              return true;
            }
          }
          url_.scheme = buffer;
          if (has_override()) {
            if (url_.port && url_.port == Url::default_port(url_.scheme)) url_.port.reset();
            return true;
          }
          buffer.clear();
          if (url_.scheme == "file") {
            state = UrlState::File;
          } else if (special() && base_ != nullptr && base_->scheme == url_.scheme) {
            state = UrlState::SpecialRelativeOrAuthority;
          } else if (special()) {
            state = UrlState::SpecialAuthoritySlashes;
          } else if (remaining() == '/') {
            state = UrlState::PathOrAuthority;
            ++pointer_;
          } else {
            url_.path.clear();
            // Once opaque_path is set, even to empty text, serialize_path() returns it and ignores
            // the segment list. "mailto:x" takes this branch.
            url_.opaque_path = "";
            state = UrlState::OpaquePath;
          }
        } else if (!has_override()) {
          buffer.clear();
          state = UrlState::NoScheme;
          // The increment brings this to 0. Text such as "a/b" looks like a scheme up to the '/',
          // and now has to be read again from its start.
          pointer_ = -1;
        } else {
          return failure("invalid code point in scheme");
        }
        break;

      case UrlState::NoScheme:
        // A base with an opaque path, such as "mailto:x", has no segments to resolve against; a
        // reference to it can only replace the fragment.
        if (base_ == nullptr || (base_->has_opaque_path() && ch != '#')) {
          return failure("relative URL without a base");
        } else if (base_->has_opaque_path() && ch == '#') {
          url_.scheme = base_->scheme;
          url_.path = base_->path;
          url_.opaque_path = base_->opaque_path;
          url_.query = base_->query;
          url_.fragment = "";
          state = UrlState::Fragment;
        } else if (base_->scheme != "file") {
          state = UrlState::Relative;
          --pointer_;
        } else {
          state = UrlState::File;
          --pointer_;
        }
        break;

      case UrlState::SpecialRelativeOrAuthority:
        if (ch == '/' && remaining() == '/') {
          state = UrlState::SpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          state = UrlState::Relative;
          --pointer_;
        }
        break;

      case UrlState::PathOrAuthority:
        if (ch == '/') {
          state = UrlState::Authority;
        } else {
          state = UrlState::Path;
          --pointer_;
        }
        break;

      case UrlState::Relative:
        if (base_ == nullptr)
          return failure("relative URL without a base");  // only reachable through a state override
        // Copied before the tests below because special() reads the scheme from url_.
        url_.scheme = base_->scheme;
        if (ch == '/') {
          state = UrlState::RelativeSlash;
        } else if (special() && ch == '\\') {
          state = UrlState::RelativeSlash;
        } else {
          url_.username = base_->username;
          url_.password = base_->password;
          url_.host = base_->host;
          url_.port = base_->port;
          url_.path = base_->path;
          url_.opaque_path = base_->opaque_path;
          url_.query = base_->query;
          if (ch == '?') {
            url_.query = "";
            state = UrlState::Query;
          } else if (ch == '#') {
            url_.fragment = "";
            state = UrlState::Fragment;
          } else if (ch != kEof) {
            url_.query.reset();
            url_.shorten_path();
            state = UrlState::Path;
            --pointer_;
          }
        }
        break;

      case UrlState::RelativeSlash:
        // A second slash means the reference brings its own authority, as in "//other/x". With one
        // slash the base's authority is kept and a new path begins.
        if (special() && (ch == '/' || ch == '\\')) {
          state = UrlState::SpecialAuthorityIgnoreSlashes;
        } else if (ch == '/') {
          state = UrlState::Authority;
        } else {
          if (base_ == nullptr)
            return failure(
                "relative URL without a base");  // only reachable through a state override
          url_.username = base_->username;
          url_.password = base_->password;
          url_.host = base_->host;
          url_.port = base_->port;
          state = UrlState::Path;
          --pointer_;
        }
        break;

      case UrlState::SpecialAuthoritySlashes:
        if (ch == '/' && remaining() == '/') {
          state = UrlState::SpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          state = UrlState::SpecialAuthorityIgnoreSlashes;
          --pointer_;
        }
        break;

      case UrlState::SpecialAuthorityIgnoreSlashes:
        if (ch != '/' && ch != '\\') {
          state = UrlState::Authority;
          --pointer_;
        }
        break;

      case UrlState::Authority:
        if (ch == '@') {
          // Another '@' shows that the previous one belonged to the credentials, so it is put back
          // in encoded form. For "u:p@q@h" the first round stores "u" and "p"; the second starts
          // with "%40q" and makes the password "p%40q". '%' is not in the Userinfo set, so the
          // inserted escape survives.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (std::size_t i = 0; i < buffer.size();) {
            // One code point at a time; a ':' byte is always a whole code point.
            std::size_t len = 1;
            while (i + len < buffer.size() &&
                   (static_cast<unsigned char>(buffer[i + len]) & 0xC0) == 0x80) {
              ++len;
            }
            const std::string_view cp(buffer.data() + i, len);
            i += len;
            // The first ':' separates the user name from the password and is dropped; later ones
            // are encoded into the password as "%3A".
            if (cp == ":" && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url_.password : url_.username, cp,
                           EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (ch == kEof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\')) {
          if (at_sign_seen && buffer.empty()) return failure("credentials without a host");
          // What was buffered is the host and not credentials, so go back to its first code point
          // and let the Host state read it; the extra one makes up for the loop's increment. With
          // "h.org" starting at index 8 and its end at 13, the pointer becomes 13 - 6 = 7, then 8.
          pointer_ -= static_cast<std::ptrdiff_t>(code_point_length(buffer)) + 1;
          buffer.clear();
          state = UrlState::Host;
        } else {
          append_utf8(buffer, ch);
        }
        break;

      case UrlState::Host:
      case UrlState::Hostname:
        if (has_override() && url_.scheme == "file") {
          --pointer_;
          state = UrlState::FileHost;
        } else if (ch == ':' && !inside_brackets) {
          if (buffer.empty()) return failure("port without a host");
          // set_hostname("h:81") is refused as a whole and the old host stays, whereas
          // set_host("h:81") stores the host and goes on to read the port.
          if (override_ == UrlState::Hostname) return failure("port given to the hostname");
          auto host = parse_host_code_points(decode_utf8(buffer), !special());
          if (!host) return failure(host.error().message);
          url_.host = std::move(*host);
          buffer.clear();
          state = UrlState::Port;
        } else if (ch == kEof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\')) {
          --pointer_;
          if (special() && buffer.empty()) return failure("missing host");
          // Other schemes may have an empty host, but not while credentials or a port would be
          // left attached to it.
          if (has_override() && buffer.empty() && (url_.includes_credentials() || url_.port)) {
            return failure("empty host with credentials or port");
          }
          auto host = parse_host_code_points(decode_utf8(buffer), !special());
          if (!host) return failure(host.error().message);
          url_.host = std::move(*host);
          buffer.clear();
          state = UrlState::PathStart;
          // A host setter ends here, so in "a/b" the text from the slash on is ignored.
          if (has_override()) return true;
        } else {
          // Between brackets a ':' is part of an IPv6 address and must not start the port.
          if (ch == '[') inside_brackets = true;
          if (ch == ']') inside_brackets = false;
          append_utf8(buffer, ch);
        }
        break;

      case UrlState::Port:
        if (is_ascii_digit(ch)) {
          buffer += static_cast<char>(ch);
        } else if (ch == kEof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\') ||
                   has_override()) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Checked after each digit, so a long run of digits cannot overflow the number.
              if (port > 0xFFFF) return failure("port out of range");
            }
            if (Url::default_port(url_.scheme) == port) {
              url_.port.reset();
            } else {
              url_.port = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
            // With an override, the first code point that is not a digit ends the port: "8080abc"
            // sets 8080, while "abc" has no digits and fails just below.
            if (has_override()) return true;
          }
          if (has_override()) return failure("invalid port");
          state = UrlState::PathStart;
          --pointer_;
        } else {
          return failure("invalid port");
        }
        break;

      case UrlState::File:
        url_.scheme = "file";
        url_.host = Host{};
        if (ch == '/' || ch == '\\') {
          state = UrlState::FileSlash;
        } else if (base_ != nullptr && base_->scheme == "file") {
          url_.host = base_->host;
          url_.path = base_->path;
          url_.query = base_->query;
          if (ch == '?') {
            url_.query = "";
            state = UrlState::Query;
          } else if (ch == '#') {
            url_.fragment = "";
            state = UrlState::Fragment;
          } else if (ch != kEof) {
            url_.query.reset();
            if (!starts_with_windows_drive_letter(rest_from_pointer())) {
              url_.shorten_path();
            } else {
              url_.path.clear();
            }
            state = UrlState::Path;
            --pointer_;
          }
        } else {
          state = UrlState::Path;
          --pointer_;
        }
        break;

      case UrlState::FileSlash:
        if (ch == '/' || ch == '\\') {
          state = UrlState::FileHost;
        } else {
          if (base_ != nullptr && base_->scheme == "file") {
            url_.host = base_->host;
            if (!starts_with_windows_drive_letter(rest_from_pointer()) && !base_->path.empty() &&
                is_normalized_windows_drive_letter(base_->path[0])) {
              url_.path.push_back(base_->path[0]);
            }
          }
          state = UrlState::Path;
          --pointer_;
        }
        break;

      case UrlState::FileHost:
        if (ch == kEof || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
          --pointer_;
          if (!has_override() && is_windows_drive_letter(buffer)) {
            state = UrlState::Path;
          } else if (buffer.empty()) {
            url_.host = Host{};
            if (has_override()) return true;
            state = UrlState::PathStart;
          } else {
            auto host = parse_host_code_points(decode_utf8(buffer), !special());
            if (!host) return failure(host.error().message);
            if (host->kind == Host::Kind::Domain && host->text == "localhost") host = Host{};
            url_.host = std::move(*host);
            if (has_override()) return true;
            buffer.clear();
            state = UrlState::PathStart;
          }
        } else {
          append_utf8(buffer, ch);
        }
        break;

      case UrlState::PathStart:
        if (special()) {
          state = UrlState::Path;
          if (ch != '/' && ch != '\\') --pointer_;
        } else if (!has_override() && ch == '?') {
          url_.query = "";
          state = UrlState::Query;
        } else if (!has_override() && ch == '#') {
          url_.fragment = "";
          state = UrlState::Fragment;
        } else if (ch != kEof) {
          state = UrlState::Path;
          if (ch != '/') --pointer_;
        } else if (has_override() && !url_.host) {
          // An empty pathname set on a URL without a host leaves one empty segment, so "foo:/a"
          // becomes "foo:/".
          url_.path.emplace_back();
        }
        break;

      case UrlState::Path:
        // With an override '?' and '#' do not end the path; they are encoded like other text, so
        // set_pathname("a?b") gives "/a%3Fb".
        if (ch == kEof || ch == '/' || (special() && ch == '\\') ||
            (!has_override() && (ch == '?' || ch == '#'))) {
          const bool slash = ch == '/' || (special() && ch == '\\');
          // Dot segments are resolved as each one ends: for "/a/b/../c" the list goes from a, b to
          // a, then to a, c. When the dots are the last segment, an empty one is added to keep the
          // trailing slash, so "/a/b/.." gives "/a/".
          if (is_double_dot_segment(buffer)) {
            url_.shorten_path();
            if (!slash) url_.path.emplace_back();
          } else if (is_single_dot_segment(buffer)) {
            if (!slash) url_.path.emplace_back();
          } else {
            if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer)) {
              // Turns "C|" into "C:", the form shorten_path() looks for when it keeps a drive in
              // place.
              buffer[1] = ':';
            }
            url_.path.push_back(buffer);
          }
          buffer.clear();
          if (ch == '?') {
            url_.query = "";
            state = UrlState::Query;
          }
          if (ch == '#') {
            url_.fragment = "";
            state = UrlState::Fragment;
          }
        } else {
          // Encoded while being read. '%' passes unchanged, so the dot tests above see "%2e" as it
          // was typed.
          append_encoded(buffer, ch, EncodeSet::Path);
        }
        break;

      case UrlState::OpaquePath:
        if (!url_.opaque_path) {
          url_.path.clear();
          url_.opaque_path = "";
        }
        if (ch == '?') {
          url_.query = "";
          state = UrlState::Query;
        } else if (ch == '#') {
          url_.fragment = "";
          state = UrlState::Fragment;
        } else if (ch == ' ') {
          // A space before the query or fragment is encoded so that it cannot be lost as
          // trailing space when those are removed later.
          *url_.opaque_path += (remaining() == '?' || remaining() == '#') ? "%20" : " ";
        } else if (ch != kEof) {
          append_encoded(*url_.opaque_path, ch, EncodeSet::C0Control);
        }
        break;

      case UrlState::Query:
        // With an override '#' is buffered and then encoded as "%23", so a query setter cannot
        // create a fragment.
        if ((!has_override() && ch == '#') || ch == kEof) {
          if (!url_.query) url_.query = "";
          append_encoded(*url_.query, buffer,
                         special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
          buffer.clear();
          if (ch == '#') {
            url_.fragment = "";
            state = UrlState::Fragment;
          }
        } else if (ch != kEof) {
          append_utf8(buffer, ch);
        }
        break;

      case UrlState::Fragment:
        if (ch != kEof) {
          if (!url_.fragment) url_.fragment = "";
          append_encoded(*url_.fragment, ch, EncodeSet::Fragment);
        }
        break;
    }
    // Tested after the state has run, so the turn on kEof takes place and states can finish their
    // buffers there. A state that stepped back at the end gets the next state one more turn.
    if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
  }
  return true;
}

// Removes what the parser drops before it starts: leading and trailing C0 controls and spaces
// (not for a state override) and every tab or newline.
std::u32string prepare_input(std::string_view input, bool trim) {
  std::u32string decoded = decode_utf8(input);
  std::u32string_view view(decoded);
  // Setters pass false here, so a space in front of a query is kept and encoded as "%20" rather
  // than dropped.
  if (trim) {
    while (!view.empty() && is_c0_control_or_space(view.front())) view.remove_prefix(1);
    while (!view.empty() && is_c0_control_or_space(view.back())) view.remove_suffix(1);
  }
  std::u32string out;
  out.reserve(view.size());
  for (char32_t c : view) {
    if (!is_tab_or_newline(c)) out += c;
  }
  return out;
}

}  // namespace

// -----------------------------------------------------------------------------------------------
// Public functions

std::string percent_encode(std::string_view input, EncodeSet set) {
  std::string out;
  // append_encoded expects valid UTF-8, hence the sanitizing. Whether '%' is encoded depends on
  // the set: "50%" stays "50%" with Path but becomes "50%25" with Component.
  append_encoded(out, sanitize_utf8(input), set);
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char ch = input[i];
    // A '%' without two hex digits after it is copied as it is, so "100%" and "%zz" come back
    // unchanged and there is no failure to report. The result is raw bytes that may not be valid
    // UTF-8; the callers here sanitize it.
    if (ch == '%' && i + 2 < input.size() &&
        is_ascii_hex_digit(static_cast<unsigned char>(input[i + 1])) &&
        is_ascii_hex_digit(static_cast<unsigned char>(input[i + 2]))) {
      out += static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                               hex_value(static_cast<unsigned char>(input[i + 2])));
      i += 2;
    } else {
      out += ch;
    }
  }
  return out;
}

Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  const std::string input = sanitize_utf8(domain);
  std::optional<std::string> result;
  // The strict way returns what ICU accepts under its STD3 rules, without the checks that close
  // the function.
  if (be_strict) {
    result = unicode_to_ascii(input, true);
    if (!result) return fail("invalid domain");
    return *result;
  }
  if (is_ascii(input)) {
    // ASCII domains are only lower-cased, whatever UTS #46 would say of them (for example of
    // Punycode that does not decode): this is what the web depends on.
    result = input;
    for (char& ch : *result) ch = static_cast<char>(ascii_lower(static_cast<unsigned char>(ch)));
  } else {
    result = unicode_to_ascii(input, false);
    if (!result) return fail("invalid domain");
  }
  // Mapping can remove everything: a lone soft hyphen (U+00AD) becomes empty text, and the empty
  // label error is among those ignored when not strict.
  if (result->empty()) return fail("empty domain");
  for (char ch : *result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(ch))) {
      return fail("forbidden code point in domain");
    }
  }
  return *result;
}

Result<Host> parse_host(std::string_view input, bool is_opaque) {
  return parse_host_code_points(decode_utf8(input), is_opaque);
}

std::string Host::serialize() const {
  switch (kind) {
    case Kind::Ipv4:
      return std::to_string(ipv4 >> 24) + '.' + std::to_string((ipv4 >> 16) & 0xFF) + '.' +
             std::to_string((ipv4 >> 8) & 0xFF) + '.' + std::to_string(ipv4 & 0xFF);
    case Kind::Ipv6:
      return '[' + serialize_ipv6(ipv6) + ']';
    case Kind::Domain:
    case Kind::Opaque:
      return text;
    case Kind::Empty:
      break;
  }
  return {};
}

std::string Origin::serialize() const {
  if (opaque) return "null";
  std::string out = scheme + "://" + host.serialize();
  if (port) out += ':' + std::to_string(*port);
  return out;
}

bool Origin::same_origin(const Origin& other) const {
  // An opaque origin is not the same as any other, itself included, even though opaque origins all
  // serialize as "null". Comparing the serialized text is therefore no substitute for this call.
  if (opaque || other.opaque) return false;
  return scheme == other.scheme && host == other.host && port == other.port;
}

Result<Url> Url::parse(std::string_view input, const Url* base) {
  Url url;
  // The parser fills a local Url, so a failed parse hands out no half-filled result.
  BasicParser parser(prepare_input(input, true), base, url, std::nullopt);
  if (!parser.run()) return fail(parser.error());
  return url;
}

Result<Url> Url::parse(std::string_view input, std::string_view base) {
  auto base_url = parse(base);
  if (!base_url) return fail("invalid base URL: " + base_url.error().message);
  return parse(input, &*base_url);
}

bool Url::parse_with_override(std::string_view input, UrlState state) {
  // Edits this object in place, without a base and without trimming. A failure is not rolled back:
  // set_host("h:99999") stores the new host before the port is found to be out of range, and the
  // old port stays.
  BasicParser parser(prepare_input(input, false), nullptr, *this, state);
  return parser.run();
}

bool Url::is_special() const { return is_special_scheme(scheme); }

bool Url::cannot_have_username_password_port() const {
  return !host || host->kind == Host::Kind::Empty || scheme == "file";
}

std::optional<std::uint16_t> Url::default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::string Url::serialize(bool exclude_fragment) const {
  std::string out = scheme + ':';
  if (host) {
    out += "//";
    if (includes_credentials()) {
      out += username;
      if (!password.empty()) out += ':' + password;
      out += '@';
    }
    out += host->serialize();
    if (port) out += ':' + std::to_string(*port);
  } else if (!has_opaque_path() && path.size() > 1 && path[0].empty()) {
    out += "/.";
  }
  out += serialize_path();
  if (query) out += '?' + *query;
  if (!exclude_fragment && fragment) out += '#' + *fragment;
  return out;
}

std::string Url::serialize_path() const {
  if (opaque_path) return *opaque_path;
  std::string out;
  for (const std::string& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

Origin Url::origin() const {
  Origin origin;
  if (scheme == "blob") {
    auto path_url = parse(serialize_path());
    if (path_url && (path_url->scheme == "http" || path_url->scheme == "https")) {
      return path_url->origin();
    }
    return origin;  // file: and everything else give an opaque origin
  }
  if (scheme == "ftp" || scheme == "http" || scheme == "https" || scheme == "ws" ||
      scheme == "wss") {
    origin.opaque = false;
    origin.scheme = scheme;
    if (host) origin.host = *host;
    origin.port = port;
  }
  return origin;
}

void Url::set_username(std::string_view value) {
  username = percent_encode(value, EncodeSet::Userinfo);
}

void Url::set_password(std::string_view value) {
  password = percent_encode(value, EncodeSet::Userinfo);
}

void Url::shorten_path() {
  if (has_opaque_path()) return;
  if (scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
  if (!path.empty()) path.pop_back();
}

std::string Url::protocol() const { return scheme + ':'; }

std::string Url::get_host() const {
  if (!host) return {};
  if (!port) return host->serialize();
  return host->serialize() + ':' + std::to_string(*port);
}

std::string Url::get_hostname() const { return host ? host->serialize() : std::string(); }

std::string Url::get_port() const { return port ? std::to_string(*port) : std::string(); }

std::string Url::pathname() const { return serialize_path(); }

// An empty query and a missing one both give empty text here, while serialize() still writes the
// '?' for an empty one.
std::string Url::search() const { return query && !query->empty() ? '?' + *query : std::string(); }

std::string Url::hash() const {
  return fragment && !fragment->empty() ? '#' + *fragment : std::string();
}

bool Url::set_href(std::string_view value) {
  // Parsed without a base, so a relative value fails, and on failure this URL is left untouched.
  auto parsed = parse(value);
  if (!parsed) return false;
  *this = std::move(*parsed);
  return true;
}

void Url::set_protocol(std::string_view value) {
  std::string input(value);
  // The Scheme state completes at a ':', so one is added for a plain "https". In "https:x" the
  // value's own colon comes first and the rest is ignored.
  input += ':';
  parse_with_override(input, UrlState::SchemeStart);
}

void Url::set_username_api(std::string_view value) {
  if (cannot_have_username_password_port()) return;
  set_username(value);
}

void Url::set_password_api(std::string_view value) {
  if (cannot_have_username_password_port()) return;
  set_password(value);
}

void Url::set_host(std::string_view value) {
  if (has_opaque_path()) return;
  parse_with_override(value, UrlState::Host);
}

void Url::set_hostname(std::string_view value) {
  if (has_opaque_path()) return;
  parse_with_override(value, UrlState::Hostname);
}

void Url::set_port(std::string_view value) {
  if (cannot_have_username_password_port()) return;
  // Removing the port needs this branch, because the Port state fails when an override gives it no
  // digits.
  if (value.empty()) {
    port.reset();
    return;
  }
  parse_with_override(value, UrlState::Port);
}

void Url::set_pathname(std::string_view value) {
  if (has_opaque_path()) return;
  // Has to come before the run: the Path state appends segments, and the old ones would otherwise
  // stay in front.
  path.clear();
  parse_with_override(value, UrlState::PathStart);
}

void Url::set_search(std::string_view value) {
  if (value.empty()) {
    query.reset();
    return;
  }
  if (value.front() == '?') value.remove_prefix(1);
  // The Query state appends to a query that is already there, so it must be emptied first. A value
  // of "?" alone thus leaves an empty query, not a missing one.
  query = "";
  parse_with_override(value, UrlState::Query);
}

void Url::set_hash(std::string_view value) {
  if (value.empty()) {
    fragment.reset();
    return;
  }
  if (value.front() == '#') value.remove_prefix(1);
  // Emptied for the same reason as the query: the Fragment state appends.
  fragment = "";
  parse_with_override(value, UrlState::Fragment);
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> out;
  auto decode = [](std::string_view s) {
    std::string plus(s);
    // Must come before percent-decoding; the other way round, "%2B" would become '+' and then a
    // space.
    std::replace(plus.begin(), plus.end(), '+', ' ');
    return sanitize_utf8(percent_decode(plus));
  };
  while (!input.empty()) {
    const std::size_t amp = input.find('&');
    const std::string_view sequence = input.substr(0, amp);
    input = amp == std::string_view::npos ? std::string_view() : input.substr(amp + 1);
    // "a=1&&b=2" gives two pairs, not three. A name without '=' gets an empty value, and "=1"
    // gives an empty name with the value "1".
    if (sequence.empty()) continue;
    const std::size_t eq = sequence.find('=');
    const std::string_view name = sequence.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1);
    out.emplace_back(decode(name), decode(value));
  }
  return out;
}

std::string serialize_form_urlencoded(
    const std::vector<std::pair<std::string, std::string>>& tuples) {
  auto encode = [](std::string& out, std::string_view s) {
    for (char ch : sanitize_utf8(s)) {
      // The encode set would turn a space into "%20", so it is handled first. A real '+' is in the
      // set and becomes "%2B", which lets parse_form_urlencoded tell the two apart.
      if (ch == ' ') {
        out += '+';
      } else {
        append_encoded(out, std::string_view(&ch, 1), EncodeSet::FormUrlencoded);
      }
    }
  };
  std::string out;
  for (const auto& [name, value] : tuples) {
    // Works as a test for the first pair because each pair writes at least its '='.
    if (!out.empty()) out += '&';
    encode(out, name);
    out += '=';
    encode(out, value);
  }
  return out;
}

}  // namespace quizora::platform
