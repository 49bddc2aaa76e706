// ECMAScript regular expressions (unicode sets mode, the `v` flag) translated to PCRE2.
//
// The translation validates the ECMAScript grammar, so that what a browser rejects is rejected
// here too (PCRE2 alone accepts much more: possessive quantifiers, recursion, \H, ...), and it
// spells out every construct whose meaning differs between the two: `.`, `\s`, `^`/`$`, class
// set operations, `[^]`, escapes, and backreferences to groups that did not take part.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/url_pattern/internal.h"
#include "platform/utf8.h"

namespace quizora::platform::url_pattern_detail {

namespace {

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Expects a hexadecimal digit. Callers test with is_ascii_hex first, because any other character
// would give a meaningless number.
int hex_value(char32_t c) {
  if (is_ascii_digit(c)) return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return static_cast<int>(c - 'A' + 10);
}

// A full range instead of a dot, so the result does not depend on how PCRE2 is told to treat
// newlines.
constexpr std::string_view kAnyCodePoint = "[\\x{0}-\\x{10FFFF}]";
// Can never match, yet it is still a complete atom, so a quantifier may follow it or it may stand
// in an alternation.
constexpr std::string_view kNoCodePoint = "[^\\x{0}-\\x{10FFFF}]";
// The body of a bracket expression without the brackets, so the same list serves the dot and the
// multiline forms of "^" and "$".
constexpr std::string_view kLineTerminators = "\\x{A}\\x{D}\\x{2028}\\x{2029}";
// Also a bracket body. Spelling the set out keeps U+FEFF and the two line separators in it without
// relying on what PCRE2 counts as white space.
constexpr std::string_view kWhiteSpace =
    "\\x{9}-\\x{D}\\x{20}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
    "\\x{3000}\\x{FEFF}";

std::string hex_escape(char32_t c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string digits;
  // The loop body runs before the test so that zero still yields a digit, \x{0}. Digits come out
  // lowest first and are put at the front: 0x2028 is built as 8, 28, 028, 2028.
  do {
    digits.insert(digits.begin(), kDigits[c & 0xF]);
    c >>= 4;
  } while (c != 0);
  return "\\x{" + digits + "}";
}

// An empty alias means there is none; general_category checks for that before comparing.
struct GeneralCategory {
  std::string_view short_name;
  std::string_view long_name;
  std::string_view alias;
};

constexpr std::array<GeneralCategory, 38> kGeneralCategories{{
    {"C", "Other", ""},
    {"Cc", "Control", "cntrl"},
    {"Cf", "Format", ""},
    {"Cn", "Unassigned", ""},
    {"Co", "Private_Use", ""},
    {"Cs", "Surrogate", ""},
    {"L", "Letter", ""},
    {"LC", "Cased_Letter", ""},
    {"Ll", "Lowercase_Letter", ""},
    {"Lm", "Modifier_Letter", ""},
    {"Lo", "Other_Letter", ""},
    {"Lt", "Titlecase_Letter", ""},
    {"Lu", "Uppercase_Letter", ""},
    {"M", "Mark", "Combining_Mark"},
    {"Mc", "Spacing_Mark", ""},
    {"Me", "Enclosing_Mark", ""},
    {"Mn", "Nonspacing_Mark", ""},
    {"N", "Number", ""},
    {"Nd", "Decimal_Number", "digit"},
    {"Nl", "Letter_Number", ""},
    {"No", "Other_Number", ""},
    {"P", "Punctuation", "punct"},
    {"Pc", "Connector_Punctuation", ""},
    {"Pd", "Dash_Punctuation", ""},
    {"Pe", "Close_Punctuation", ""},
    {"Pf", "Final_Punctuation", ""},
    {"Pi", "Initial_Punctuation", ""},
    {"Po", "Other_Punctuation", ""},
    {"Ps", "Open_Punctuation", ""},
    {"S", "Symbol", ""},
    {"Sc", "Currency_Symbol", ""},
    {"Sk", "Modifier_Symbol", ""},
    {"Sm", "Math_Symbol", ""},
    {"So", "Other_Symbol", ""},
    {"Z", "Separator", ""},
    {"Zl", "Line_Separator", ""},
    {"Zp", "Paragraph_Separator", ""},
    {"Zs", "Space_Separator", ""},
}};

// The binary properties ECMAScript accepts alone in \p{...}, long names and aliases.
constexpr std::string_view kBinaryProperties[] = {"ASCII",
                                                  "ASCII_Hex_Digit",
                                                  "AHex",
                                                  "Alphabetic",
                                                  "Alpha",
                                                  "Any",
                                                  "Bidi_Control",
                                                  "Bidi_C",
                                                  "Bidi_Mirrored",
                                                  "Bidi_M",
                                                  "Case_Ignorable",
                                                  "CI",
                                                  "Cased",
                                                  "Changes_When_Casefolded",
                                                  "CWCF",
                                                  "Changes_When_Casemapped",
                                                  "CWCM",
                                                  "Changes_When_Lowercased",
                                                  "CWL",
                                                  "Changes_When_NFKC_Casefolded",
                                                  "CWKCF",
                                                  "Changes_When_Titlecased",
                                                  "CWT",
                                                  "Changes_When_Uppercased",
                                                  "CWU",
                                                  "Dash",
                                                  "Default_Ignorable_Code_Point",
                                                  "DI",
                                                  "Deprecated",
                                                  "Dep",
                                                  "Diacritic",
                                                  "Dia",
                                                  "Emoji",
                                                  "Emoji_Component",
                                                  "EComp",
                                                  "Emoji_Modifier",
                                                  "EMod",
                                                  "Emoji_Modifier_Base",
                                                  "EBase",
                                                  "Emoji_Presentation",
                                                  "EPres",
                                                  "Extended_Pictographic",
                                                  "ExtPict",
                                                  "Extender",
                                                  "Ext",
                                                  "Grapheme_Base",
                                                  "Gr_Base",
                                                  "Grapheme_Extend",
                                                  "Gr_Ext",
                                                  "Hex_Digit",
                                                  "Hex",
                                                  "IDS_Binary_Operator",
                                                  "IDSB",
                                                  "IDS_Trinary_Operator",
                                                  "IDST",
                                                  "ID_Continue",
                                                  "IDC",
                                                  "ID_Start",
                                                  "IDS",
                                                  "Ideographic",
                                                  "Ideo",
                                                  "Join_Control",
                                                  "Join_C",
                                                  "Logical_Order_Exception",
                                                  "LOE",
                                                  "Lowercase",
                                                  "Lower",
                                                  "Math",
                                                  "Noncharacter_Code_Point",
                                                  "NChar",
                                                  "Pattern_Syntax",
                                                  "Pat_Syn",
                                                  "Pattern_White_Space",
                                                  "Pat_WS",
                                                  "Quotation_Mark",
                                                  "QMark",
                                                  "Radical",
                                                  "Regional_Indicator",
                                                  "RI",
                                                  "Sentence_Terminal",
                                                  "STerm",
                                                  "Soft_Dotted",
                                                  "SD",
                                                  "Terminal_Punctuation",
                                                  "Term",
                                                  "Unified_Ideograph",
                                                  "UIdeo",
                                                  "Uppercase",
                                                  "Upper",
                                                  "Variation_Selector",
                                                  "VS",
                                                  "White_Space",
                                                  "space",
                                                  "XID_Continue",
                                                  "XIDC",
                                                  "XID_Start",
                                                  "XIDS"};

// Known only so that parse_property can report them as unsupported instead of as invalid names.
constexpr std::array<std::string_view, 7> kStringProperties{"Basic_Emoji",
                                                            "Emoji_Keycap_Sequence",
                                                            "RGI_Emoji_Modifier_Sequence",
                                                            "RGI_Emoji_Flag_Sequence",
                                                            "RGI_Emoji_Tag_Sequence",
                                                            "RGI_Emoji_ZWJ_Sequence",
                                                            "RGI_Emoji"};

// The comparison is exact and case-sensitive, and any spelling maps to the short name: "Letter"
// and "L" both give "L", while "letter" gives nothing.
std::optional<std::string_view> general_category(std::string_view name) {
  for (const auto& gc : kGeneralCategories) {
    if (name == gc.short_name || name == gc.long_name || (!gc.alias.empty() && name == gc.alias)) {
      return gc.short_name;
    }
  }
  return std::nullopt;
}

// One character class: what it matches, as PCRE2 text. Every piece matches exactly one code
// point, except `strings`, which come from \q{...}.
struct ClassSet {
  // Pieces can simply be appended for a union, and the whole can be negated by writing it after
  // "[^".
  std::string items;                      // the body of a PCRE2 bracket expression
  // Holds what cannot sit inside a bracket expression, such as a lookahead followed by a class or
  // an already negated bracket.
  std::vector<std::string> alternatives;  // PCRE2 atoms
  // The empty string belongs here too, as its length is not one.
  std::vector<std::u32string> strings;    // strings of other than one code point

  void add(ClassSet&& other) {
    items += other.items;
    for (auto& a : other.alternatives) alternatives.push_back(std::move(a));
    for (auto& s : other.strings) strings.push_back(std::move(s));
  }

  // One PCRE2 atom that matches one member of the class (longest strings first).
  std::string atom() const {
    std::vector<std::string> pieces;
    // Alternation takes the first branch that fits, so "abc" has to be tried before "ab". A copy
    // is sorted because the method is const.
    std::vector<std::u32string> sorted = strings;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& s : sorted) {
      std::string text;
      // Text being matched holds no lone surrogate, so one impossible piece makes the whole string
      // unmatchable, as it should be.
      for (char32_t c : s) text += is_surrogate(c) ? std::string(kNoCodePoint) : hex_escape(c);
      pieces.push_back(text);
    }
    if (!items.empty()) pieces.push_back("[" + items + "]");
    for (const auto& a : alternatives) pieces.push_back(a);
    // An empty class matches nothing but must still be an atom, or a following quantifier would
    // bind to whatever came before it.
    if (pieces.empty()) return std::string(kNoCodePoint);
    // One bracket expression stands alone; anything else is grouped, so that a quantifier
    // after the class applies to all of it.
    if (pieces.size() == 1 && strings.empty() && alternatives.empty()) return pieces.front();
    std::string out = "(?:";
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0) out += '|';
      out += pieces[i];
    }
    return out + ")";
  }
};

// Works in two passes over the decoded source. scan_groups first collects the capture groups, then
// a recursive descent checks the grammar while appending PCRE2 text to out_. The parse methods
// return false once fail() has stored a message, and every caller passes that straight up. An
// instance serves one translation.
class RegexpTranslator {
 public:
  explicit RegexpTranslator(std::string_view source) : s_(decode_utf8(source)) {}

  Result<Translation> translate() {
    if (!scan_groups()) return std::unexpected(type_error(error_));
    // The bottom entry of the flag stack must exist before parsing, since terms and groups read
    // flags_.back().
    flags_.push_back({});
    if (!parse_disjunction()) return std::unexpected(type_error(error_));
    // The top-level parse stops early only at a ")" that no group opened; "|" is consumed by
    // parse_disjunction.
    if (pos_ < s_.size()) {
      return std::unexpected(type_error("Invalid regular expression: unmatched ')'"));
    }
    return Translation{std::move(out_), next_group_, markers_};
  }

 private:
  struct Flags {
    bool multiline = false;
    bool dot_all = false;
  };

  std::u32string s_;
  size_t pos_ = 0;
  std::string out_;
  // Keeps the first failure only, which is the one closest to the cause.
  std::string error_;
  std::vector<std::u32string> group_names_;  // one entry per capture group, "" when unnamed
  // One entry for each open group or assertion above the base entry. The last one is in force, and
  // popping it restores the outer flags.
  std::vector<Flags> flags_;
  // Capture groups opened so far. It is raised before use, so the first group is g1, in step with
  // the position of its entry in group_names_.
  size_t next_group_ = 0;
  // Numbered from zero as quantified atoms are completed, so an inner marker gets a lower number
  // than the one around it.
  size_t markers_ = 0;
  size_t depth_ = 0;  // groups and classes open; bounded so that recursion stays shallow

  // PCRE2 itself refuses more than 250 nested parentheses.
  static constexpr size_t kMaxDepth = 200;

  // The matching decrement is done by the caller, and only on success: a failure ends the whole
  // translation, so nothing needs unwinding.
  bool enter() {
    if (++depth_ > kMaxDepth) return fail("nesting too deep");
    return true;
  }

  bool fail(std::string message) {
    if (error_.empty()) error_ = "Invalid regular expression: " + std::move(message);
    return false;
  }
  bool eof() const { return pos_ >= s_.size(); }
  // Past the end it returns a value that is no code point, so comparing it with a character is
  // simply false. Loops that run until some character appears still need eof(), or they would not
  // stop at the end.
  char32_t peek(size_t ahead = 0) const {
    return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : 0xFFFFFFFF;
  }

  // Reads "name>" at `i` (just past "<"); understands \u escapes in names.
  bool read_group_name(size_t& i, std::u32string& name) const {
    // On failure `i` may already have moved, which is why callers pass a copy and store it in pos_
    // only after success.
    name.clear();
    while (i < s_.size() && s_[i] != '>') {
      char32_t c = s_[i];
      if (c == '\\') {
        size_t j = i + 1;
        if (j >= s_.size() || s_[j] != 'u') return false;
        if (!read_unicode_escape(j, c)) return false;
        i = j;
      } else {
        ++i;
      }
      // The flag tells whether this is the first code point of the name, for which a stricter set
      // applies: a digit can continue a name but not begin one.
      if (!is_valid_name_code_point(c, name.empty())) return false;
      name += c;
    }
    if (i >= s_.size() || name.empty()) return false;
    ++i;  // '>'
    return true;
  }

  // Reads the part of a \u escape at `i` (pointing at 'u'); joins surrogate pairs.
  bool read_unicode_escape(size_t& i, char32_t& out) const {
    ++i;  // 'u'
    if (i < s_.size() && s_[i] == '{') {
      ++i;
      char32_t value = 0;
      size_t digits = 0;
      while (i < s_.size() && is_ascii_hex(s_[i])) {
        value = value * 16 + hex_value(s_[i]);
        // Testing after every digit keeps the value far below the range of char32_t, however many
        // digits follow. Leading zeros are accepted in any number.
        if (value > 0x10FFFF) return false;
        ++i, ++digits;
      }
      if (digits == 0 || i >= s_.size() || s_[i] != '}') return false;
      ++i;
      out = value;
      return true;
    }
    // Reads exactly four hexadecimal digits and leaves the position to the caller, so the second
    // half of a pair can be tried without committing to it.
    auto four = [&](size_t at, char32_t& v) {
      if (at + 4 > s_.size()) return false;
      v = 0;
      for (size_t k = at; k < at + 4; ++k) {
        if (!is_ascii_hex(s_[k])) return false;
        v = v * 16 + hex_value(s_[k]);
      }
      return true;
    };
    char32_t lead = 0;
    if (!four(i, lead)) return false;
    i += 4;
    out = lead;
    char32_t trail = 0;
    if (lead >= 0xD800 && lead <= 0xDBFF && i + 1 < s_.size() && s_[i] == '\\' &&
        s_[i + 1] == 'u' && four(i + 2, trail) && trail >= 0xDC00 && trail <= 0xDFFF) {
      i += 6;
      out = 0x10000 + ((lead - 0xD800) << 10) + (trail - 0xDC00);
    }
    return true;
  }

  // Counts the capture groups and collects their names, for backreferences.
  bool scan_groups() {
    // Parentheses inside a class are literal, so they must not be counted. Depth is tracked
    // because classes nest in this mode.
    int class_depth = 0;
    for (size_t i = 0; i < s_.size(); ++i) {
      const char32_t c = s_[i];
      // Skips the escaped character, so that \( and \[ open nothing.
      if (c == '\\') {
        ++i;
        continue;
      }
      if (class_depth > 0) {
        if (c == '[') ++class_depth;
        if (c == ']') --class_depth;
        continue;
      }
      if (c == '[') {
        class_depth = 1;
      } else if (c == '(') {
        if (i + 1 < s_.size() && s_[i + 1] == '?') {
          // "(?<=" and "(?<!" are lookbehinds, not named groups.
          if (i + 3 < s_.size() && s_[i + 2] == '<' && s_[i + 3] != '=' && s_[i + 3] != '!') {
            size_t j = i + 3;
            std::u32string name;
            if (!read_group_name(j, name)) return fail("invalid capture group name");
            if (std::find(group_names_.begin(), group_names_.end(), name) != group_names_.end()) {
              return fail("duplicate capture group name");
            }
            group_names_.push_back(name);
          }
        } else {
          // Unnamed groups take a place too, so that an entry's index plus one is always the group
          // number.
          group_names_.emplace_back();
        }
      }
    }
    return true;
  }

  // Only ASCII letters and digits are copied. Everything else becomes a hex escape, so no literal
  // can act as PCRE2 syntax: "-" turns into \x{2D}.
  void emit_literal(char32_t c) {
    if (is_surrogate(c)) {
      out_ += kNoCodePoint;  // a lone surrogate never occurs in well-formed text
    } else if (is_ascii_alpha(c) || is_ascii_digit(c)) {
      out_ += static_cast<char>(c);
    } else {
      out_ += hex_escape(c);
    }
  }

  // Stops at ")" or at the end without judging which it was. The callers check that, as only they
  // know whether a group is open.
  bool parse_disjunction() {
    if (!parse_alternative()) return false;
    while (peek() == '|') {
      ++pos_;
      out_ += '|';
      if (!parse_alternative()) return false;
    }
    return true;
  }

  // An empty alternative is valid, so "a|" and "()" pass without a term.
  bool parse_alternative() {
    while (!eof() && peek() != '|' && peek() != ')') {
      if (!parse_term()) return false;
    }
    return true;
  }

  // Assertions return before a quantifier is looked for. In "^*" the "*" therefore starts the next
  // term, where parse_atom rejects it.
  bool parse_term() {
    const char32_t c = peek();
    // A reference into the stack, good only until the next push. It is read only in the two
    // branches below.
    const Flags& flags = flags_.back();
    if (c == '^') {
      ++pos_;
      // The double negative holds at the very start, where there is no previous character, and
      // after any of the four line terminators.
      out_ += flags.multiline ? "(?<![^" + std::string(kLineTerminators) + "])" : "\\A";
      return true;
    }
    if (c == '$') {
      ++pos_;
      // PCRE2's own "$" would also match before a final newline by default; \z does not.
      out_ += flags.multiline ? "(?![^" + std::string(kLineTerminators) + "])" : "\\z";
      return true;
    }
    // Must be handled before the general escapes, because inside a class \b means backspace
    // instead.
    if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
      out_ += peek(1) == 'b' ? "\\b" : "\\B";
      pos_ += 2;
      return true;
    }
    if (c == '(' && peek(1) == '?') {
      const char32_t k = peek(2);
      const bool behind = k == '<' && (peek(3) == '=' || peek(3) == '!');
      if (k == '=' || k == '!' || behind) {
        // Both engines write these four openings the same way, so they are copied: three
        // characters for a lookahead, four for a lookbehind.
        const size_t len = behind ? 4 : 3;
        for (size_t i = 0; i < len; ++i) out_ += static_cast<char>(s_[pos_ + i]);
        pos_ += len;
        if (!enter()) return false;
        flags_.push_back(flags_.back());
        if (!parse_disjunction()) return false;
        flags_.pop_back();
        --depth_;
        if (peek() != ')') return fail("unterminated group");
        ++pos_;
        out_ += ')';
        return true;  // assertions take no quantifier in unicode mode
      }
    }
    // An offset rather than an iterator, because out_ grows while the atom is parsed. The wrapper
    // may later have to be inserted at this point.
    const size_t atom_start = out_.size();
    const size_t groups_before = next_group_;
    if (!parse_atom()) return false;
    std::string quantifier;
    uint64_t min = 1;
    if (!parse_quantifier(quantifier, min)) return false;
    if (!quantifier.empty() && min == 0 && next_group_ > groups_before) {
      // ECMAScript refuses an iteration that matches the empty string once the minimum count is
      // reached, so the groups inside stay unset; PCRE2 keeps such an iteration. A marker group
      // records where each iteration starts, and a callout at its end refuses an empty one.
      const std::string id = std::to_string(markers_++);
      // The source (a*)* becomes (?:(?<m0>)(?<g1>a*)(?C{0}))*. The wrapper keeps marker, atom and
      // callout inside one repeated unit, and the quantifier is appended after it. Atoms with no
      // capture group inside, or with a minimum above zero, are left as they are.
      out_.insert(atom_start, "(?:(?<m" + id + ">)");
      out_ += "(?C{" + id + "}))";
    }
    out_ += quantifier;
    return true;
  }

  bool parse_decimal(uint64_t& value) {
    if (eof() || !is_ascii_digit(peek())) return false;
    value = 0;
    while (!eof() && is_ascii_digit(peek())) {
      // Capping at 2^53 keeps value * 10 + 9 within 64 bits for any number of digits. A capped
      // value still exceeds every limit it is later compared with.
      value = std::min<uint64_t>(value * 10 + (peek() - '0'), uint64_t{1} << 53);
      ++pos_;
    }
    return true;
  }

  // When there is no quantifier it succeeds with `out` empty and the minimum untouched, so
  // parse_term can tell the two cases apart by the text alone.
  bool parse_quantifier(std::string& out, uint64_t& min_count) {
    const char32_t c = peek();
    if (c == '*' || c == '+' || c == '?') {
      out += static_cast<char>(c);
      min_count = c == '+' ? 1 : 0;
      ++pos_;
    } else if (c == '{') {
      ++pos_;
      uint64_t min = 0;
      uint64_t max = 0;
      bool bounded = true;
      if (!parse_decimal(min)) return fail("incomplete quantifier");
      // "{2}" means exactly two, so the maximum starts equal to the minimum and changes only after
      // a comma.
      max = min;
      if (peek() == ',') {
        ++pos_;
        if (peek() == '}') {
          bounded = false;
        } else if (!parse_decimal(max)) {
          return fail("incomplete quantifier");
        }
      }
      if (peek() != '}') return fail("incomplete quantifier");
      ++pos_;
      if (bounded && max < min) return fail("numbers out of order in {} quantifier");
      // PCRE2 takes no repeat count above 65535, so larger bounds get a clear message here instead
      // of a compile error later.
      if (min > 65535 || (bounded && max > 65535)) {
        return fail("quantifier bound too large for this engine");
      }
      min_count = min;
      out += "{" + std::to_string(min);
      if (!bounded) {
        out += ",";
      } else if (max != min) {
        out += "," + std::to_string(max);
      }
      out += "}";
    } else {
      return true;
    }
    // Only "?" may follow a quantifier. In "a++" the second "+" is left for the next term and
    // refused there, which keeps PCRE2's possessive form out.
    if (peek() == '?') {
      out += '?';
      ++pos_;
    }
    return true;
  }

  // A ")" never gets here because parse_alternative stops at it. Stray brackets and braces are
  // errors in unicode mode instead of literals.
  bool parse_atom() {
    const char32_t c = peek();
    switch (c) {
      case '.':
        ++pos_;
        out_ += flags_.back().dot_all ? std::string(kAnyCodePoint)
                                      : "[^" + std::string(kLineTerminators) + "]";
        return true;
      case '(':
        return parse_group();
      case '[': {
        ClassSet set;
        if (!parse_class(set)) return false;
        out_ += set.atom();
        return true;
      }
      case '\\':
        return parse_atom_escape();
      case '*':
      case '+':
      case '?':
        return fail("nothing to repeat");
      case '{':
      case '}':
      case ']':
        return fail("lone quantifier brackets");
      default:
        ++pos_;
        emit_literal(c);
        return true;
    }
  }

  bool parse_group() {
    ++pos_;  // '('
    // A copy of the outer flags, so changes made by modifiers last only until this group closes.
    Flags flags = flags_.back();
    if (peek() == '?') {
      if (peek(1) == ':') {
        pos_ += 2;
        out_ += "(?:";
      } else if (peek(1) == '<') {
        size_t i = pos_ + 2;
        std::u32string name;
        if (!read_group_name(i, name)) return fail("invalid capture group name");
        pos_ = i;
        // The source name is not written out; groups are named by number, and backreferences use
        // the same scheme. Its value was already stored by scan_groups, so reading it again serves
        // only to move past it.
        out_ += "(?<g" + std::to_string(++next_group_) + ">";
      } else {
        // Modifiers: (?ims-ims:...)
        ++pos_;
        std::u32string add;
        std::u32string remove;
        std::u32string* into = &add;
        bool dash = false;
        while (!eof() && peek() != ':') {
          const char32_t f = peek();
          if (f == '-' && !dash) {
            dash = true;
            into = &remove;
          } else if (f == 'i' || f == 'm' || f == 's') {
            // A flag may appear once across both sides, so "(?i-i:" is refused as well as "(?ii:".
            if (add.find(f) != std::u32string::npos || remove.find(f) != std::u32string::npos) {
              return fail("repeated flag in modifiers");
            }
            *into += f;
          } else {
            return fail("invalid group");
          }
          ++pos_;
        }
        // "(?-:" changes nothing and is invalid, while "(?i-:" is allowed.
        if (eof() || (dash && add.empty() && remove.empty())) return fail("invalid group");
        ++pos_;  // ':'
        auto has = [](const std::u32string& s, char32_t f) {
          return s.find(f) != std::u32string::npos;
        };
        if (has(add, 'm')) flags.multiline = true;
        if (has(remove, 'm')) flags.multiline = false;
        if (has(add, 's')) flags.dot_all = true;
        if (has(remove, 's')) flags.dot_all = false;
        // Only case folding is handed to PCRE2. The other two flags are already settled by how
        // ".", "^" and "$" are written, using the flag stack.
        out_ += has(add, 'i') ? "(?i:" : has(remove, 'i') ? "(?-i:" : "(?:";
      }
    } else {
      out_ += "(?<g" + std::to_string(++next_group_) + ">";
    }
    if (!enter()) return false;
    flags_.push_back(flags);
    if (!parse_disjunction()) return false;
    flags_.pop_back();
    --depth_;
    if (peek() != ')') return fail("unterminated group");
    ++pos_;
    out_ += ')';
    return true;
  }

  // \d \D \w \W \s \S \p{..} \P{..} at pos_ (the letter); fills `set`. False when not one.
  bool parse_class_escape(ClassSet& set, bool& is_class_escape) {
    // Assumed true and withdrawn in the default case, where nothing is consumed, so the caller can
    // try the same letter as another kind of escape.
    is_class_escape = true;
    const char32_t c = peek();
    switch (c) {
      case 'd':
        set.items += "0-9";
        break;
      case 'D':
        set.items += "\\D";
        break;
      case 'w':
        set.items += "A-Za-z0-9_";
        break;
      case 'W':
        set.items += "\\W";
        break;
      case 's':
        set.items += kWhiteSpace;
        break;
      case 'S':
        // A negated set cannot be nested in a bracket body, so it becomes an alternative of its
        // own.
        set.alternatives.push_back("[^" + std::string(kWhiteSpace) + "]");
        break;
      case 'p':
      case 'P': {
        ++pos_;
        std::string property;
        if (!parse_property(c == 'P', property)) return false;
        set.items += property;
        // Returns here because parse_property has already moved past "}"; the shared increment
        // below would skip one character too many.
        return true;
      }
      default:
        is_class_escape = false;
        return true;
    }
    ++pos_;
    return true;
  }

  // At "{...}" after \p or \P; produces a PCRE2 \p{..} or \P{..} item.
  bool parse_property(bool negated, std::string& out) {
    if (peek() != '{') return fail("invalid property name");
    ++pos_;
    std::string name;
    std::string value;
    bool has_value = false;
    while (!eof() && peek() != '}') {
      const char32_t c = peek();
      // Only the first "=" separates name from value. A second one falls through to the error.
      if (c == '=' && !has_value) {
        has_value = true;
      } else if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '_') {
        (has_value ? value : name) += static_cast<char>(c);
      } else {
        return fail("invalid property name");
      }
      ++pos_;
    }
    if (eof() || name.empty() || (has_value && value.empty())) {
      return fail("invalid property name");
    }
    ++pos_;  // '}'
    const std::string p = negated ? "\\P{" : "\\p{";
    if (has_value) {
      if (name == "General_Category" || name == "gc") {
        auto gc = general_category(value);
        if (!gc) return fail("invalid property name");
        out = p + std::string(*gc) + "}";
      } else if (name == "Script" || name == "sc") {
        // The value is copied as written; unlike general categories, script names are not looked
        // up in a table here.
        out = p + "sc:" + value + "}";
      } else if (name == "Script_Extensions" || name == "scx") {
        out = p + "scx:" + value + "}";
      } else {
        return fail("invalid property name");
      }
      return true;
    }
    if (auto gc = general_category(name)) {
      out = p + std::string(*gc) + "}";
      return true;
    }
    if (name == "Assigned") {
      // Assigned is the complement of the category Cn, so the two forms are swapped: \p{Assigned}
      // becomes \P{Cn}.
      out = negated ? "\\p{Cn}" : "\\P{Cn}";
      return true;
    }
    if (std::find(std::begin(kBinaryProperties), std::end(kBinaryProperties), name) !=
        std::end(kBinaryProperties)) {
      out = p + name + "}";
      return true;
    }
    if (std::find(kStringProperties.begin(), kStringProperties.end(), name) !=
        kStringProperties.end()) {
      return fail("properties of strings are not supported by this engine");
    }
    return fail("invalid property name");
  }

  // A CharacterEscape (and, in classes, \b and the escapable punctuators) at pos_ (just past
  // the backslash).
  bool parse_character_escape(bool in_class, char32_t& out) {
    // Cases that take several characters move pos_ themselves and return. The others break out to
    // the single increment at the end.
    if (eof()) return fail("\\ at end of pattern");
    const char32_t c = peek();
    switch (c) {
      case 'f':
        out = 0x0C;
        break;
      case 'n':
        out = 0x0A;
        break;
      case 'r':
        out = 0x0D;
        break;
      case 't':
        out = 0x09;
        break;
      case 'v':
        out = 0x0B;
        break;
      case 'c':
        if (!is_ascii_alpha(peek(1))) return fail("invalid unicode escape");
        // Folds upper and lower case together: "J" is 74 and "j" is 106, and both leave 10, the
        // line feed.
        out = peek(1) % 32;
        pos_ += 2;
        return true;
      case '0':
        // \0 stands for the null character only when no digit follows, which rules out octal
        // escapes such as \01.
        if (is_ascii_digit(peek(1))) return fail("invalid decimal escape");
        out = 0;
        break;
      case 'x':
        if (!is_ascii_hex(peek(1)) || !is_ascii_hex(peek(2))) return fail("invalid escape");
        out = static_cast<char32_t>(hex_value(peek(1)) * 16 + hex_value(peek(2)));
        pos_ += 3;
        return true;
      case 'u': {
        size_t i = pos_;
        if (!read_unicode_escape(i, out)) return fail("invalid unicode escape");
        pos_ = i;
        return true;
      }
      default: {
        static constexpr std::u32string_view kSyntax = U"^$\\.*+?()[]{}|/";
        static constexpr std::u32string_view kClassPunctuators = U"&-!#%,:;<=>@`~";
        // Only listed punctuation may be escaped to mean itself. An unknown letter such as \H is
        // an error instead of reaching PCRE2, where it may have a meaning.
        if (kSyntax.find(c) != std::u32string_view::npos ||
            (in_class && kClassPunctuators.find(c) != std::u32string_view::npos)) {
          out = c;
        } else if (in_class && c == 'b') {
          out = 0x08;
        } else {
          return fail("invalid escape");
        }
      }
    }
    ++pos_;
    return true;
  }

  bool parse_atom_escape() {
    ++pos_;  // '\'
    if (eof()) return fail("\\ at end of pattern");
    const char32_t c = peek();
    ClassSet set;
    bool is_class_escape = false;
    // Class escapes are tried first and consume nothing when they do not apply. Then come named
    // and numbered references, and only then single characters; \0 lands in the last group because
    // references start at 1.
    if (!parse_class_escape(set, is_class_escape)) return false;
    if (is_class_escape) {
      out_ += set.atom();
      return true;
    }
    if (c == 'k') {
      ++pos_;
      if (peek() != '<') return fail("invalid named reference");
      size_t i = pos_ + 1;
      std::u32string name;
      if (!read_group_name(i, name)) return fail("invalid named reference");
      pos_ = i;
      auto it = std::find(group_names_.begin(), group_names_.end(), name);
      if (it == group_names_.end()) return fail("invalid named capture referenced");
      // Turns the name into its group number: in (a)(?<x>b)\k<x> the name is at index 1, so the
      // result is \k<g2>.
      out_ += "\\k<g" + std::to_string(it - group_names_.begin() + 1) + ">";
      return true;
    }
    if (c >= '1' && c <= '9') {
      uint64_t n = 0;
      parse_decimal(n);
      // The total comes from scan_groups, so a reference ahead of its group, as in \1(a), is
      // accepted, while a number beyond the last group is not.
      if (n > group_names_.size()) return fail("invalid escape");
      out_ += "\\k<g" + std::to_string(n) + ">";
      return true;
    }
    char32_t cp = 0;
    if (!parse_character_escape(false, cp)) return false;
    emit_literal(cp);
    return true;
  }

  // ---- character classes (unicode sets mode)

  static std::string class_item(char32_t c) { return is_surrogate(c) ? "" : hex_escape(c); }

  // Nested classes come back here through parse_class_operand, so depth counts each level.
  // `result` is filled only on success.
  bool parse_class(ClassSet& result) {
    ++pos_;  // '['
    if (!enter()) return false;
    bool negated = false;
    if (peek() == '^') {
      negated = true;
      ++pos_;
    }
    ClassSet body;
    if (!parse_class_contents(body)) return false;
    if (peek() != ']') return fail("unterminated character class");
    ++pos_;
    --depth_;
    if (!negated) {
      result = std::move(body);
      return true;
    }
    // A negated class must match exactly one code point, which has no meaning for longer strings.
    if (!body.strings.empty()) return fail("negated character class may contain strings");
    result = ClassSet{};
    if (body.alternatives.empty()) {
      // An empty body covers [^], which matches anything. The finished bracket goes into the
      // alternatives, since items hold only the inside of one.
      result.alternatives.push_back(body.items.empty() ? std::string(kAnyCodePoint)
                                                       : "[^" + body.items + "]");
    } else {
      // With alternatives no single bracket can be negated. The lookahead rules out every member,
      // then one arbitrary code point is consumed.
      result.alternatives.push_back("(?!" + body.atom() + ")" + std::string(kAnyCodePoint));
    }
    return true;
  }

  // `character` has a meaning only while `single` is true. Nested classes, \d and the like, and
  // \q{...} leave it false and so cannot be the end of a range.
  struct Operand {
    ClassSet set;
    bool single = false;  // one ClassSetCharacter, which may start a range
    char32_t character = 0;
  };

  bool parse_class_operand(Operand& op) {
    if (eof()) return fail("unterminated character class");
    const char32_t c = peek();
    if (c == '[') return parse_class(op.set);
    if (c == '\\') {
      ++pos_;
      if (eof()) return fail("\\ at end of pattern");
      bool is_class_escape = false;
      if (!parse_class_escape(op.set, is_class_escape)) return false;
      if (is_class_escape) return true;
      if (peek() == 'q') {
        ++pos_;
        if (peek() != '{') return fail("invalid escape");
        ++pos_;
        std::u32string current;
        while (true) {
          if (eof()) return fail("unterminated class string disjunction");
          const char32_t k = peek();
          if (k == '}' || k == '|') {
            // In \q{ab|c|} the member "ab" goes to the strings, "c" joins the ordinary items, and
            // the empty last member is stored as an empty string.
            if (current.size() == 1) {
              op.set.items += class_item(current.front());
            } else {
              op.set.strings.push_back(current);
            }
            current.clear();
            ++pos_;
            if (k == '}') break;
            continue;
          }
          char32_t member = 0;
          if (!parse_class_set_character(member)) return false;
          current += member;
        }
        return true;
      }
      char32_t escaped = 0;
      if (!parse_character_escape(true, escaped)) return false;
      op.single = true;
      op.character = escaped;
      // A lone surrogate adds no item, but its value stays in `character`, because it may still be
      // the end of a range that covers real code points.
      op.set.items += class_item(escaped);
      return true;
    }
    char32_t ch = 0;
    if (!parse_class_set_character(ch)) return false;
    op.single = true;
    op.character = ch;
    op.set.items += class_item(ch);
    return true;
  }

  // A ClassSetCharacter that is not escaped, or an escaped one, at pos_.
  bool parse_class_set_character(char32_t& out) {
    const char32_t c = peek();
    if (c == '\\') {
      ++pos_;
      return parse_character_escape(true, out);
    }
    static constexpr std::u32string_view kSyntax = U"()[]{}/-\\|";
    static constexpr std::u32string_view kDoubled = U"&!#$%*+,.:;<=>?@^`~";
    // These need a backslash inside a class, including the hyphen, so a literal "-" has to be
    // written \-.
    if (kSyntax.find(c) != std::u32string_view::npos) return fail("invalid set operation");
    // Only the doubled form is reserved: a single "&" is a literal, "&&" is not.
    if (kDoubled.find(c) != std::u32string_view::npos && peek(1) == c) {
      return fail("invalid set operation");
    }
    out = c;
    ++pos_;
    return true;
  }

  // For the right side of a subtraction. The left side holds no strings by then, so removing
  // strings from it could have no effect, and dropping them here loses nothing.
  static std::string single_atom(const ClassSet& set) {
    ClassSet singles = set;
    singles.strings.clear();
    return singles.atom();
  }

  bool parse_class_contents(ClassSet& out) {
    // Leaves the bracket for parse_class to consume, so [] arrives there as an empty set.
    if (peek() == ']') return true;
    Operand first;
    if (!parse_class_operand(first)) return false;
    // What follows the first operand settles the kind of the whole class. Operators cannot be
    // mixed with each other or with a plain union, so the loop accepts only the same one again.
    const bool subtraction = peek() == '-' && peek(1) == '-';
    const bool intersection = peek() == '&' && peek(1) == '&';
    if (subtraction || intersection) {
      ClassSet acc = std::move(first.set);
      while ((subtraction && peek() == '-' && peek(1) == '-') ||
             (intersection && peek() == '&' && peek(1) == '&')) {
        pos_ += 2;
        // Refuses "&&&", which could be split in two ways.
        if (intersection && peek() == '&') return fail("invalid set operation");
        Operand rhs;
        if (!parse_class_operand(rhs)) return false;
        if (!acc.strings.empty() || (intersection && !rhs.set.strings.empty())) {
          return fail("set operations on strings are not supported by this engine");
        }
        ClassSet next;
        if (subtraction) {
          // The lookahead consumes nothing, so exactly one member of the left side is matched:
          // [\w--\d] becomes (?![0-9])[A-Za-z0-9_]. In a chain the result is the next left side,
          // so it groups from the left.
          next.alternatives.push_back("(?!" + single_atom(rhs.set) + ")" + acc.atom());
        } else {
          // Both sides must match at the same position: [\w&&\d] becomes (?=[A-Za-z0-9_])[0-9].
          next.alternatives.push_back("(?=" + acc.atom() + ")" + rhs.set.atom());
        }
        acc = std::move(next);
      }
      if (peek() != ']') return fail("invalid set operation");
      out = std::move(acc);
      return true;
    }
    // A union of operands and ranges.
    Operand op = std::move(first);
    // Each round begins with an operand already read and either extends it to a range or adds it
    // as it is. At the end of the input parse_class_operand reports the unclosed class.
    while (true) {
      if (op.single && peek() == '-' && peek(1) != '-') {
        ++pos_;
        Operand hi;
        if (!parse_class_operand(hi)) return false;
        if (!hi.single) return fail("invalid character class");
        // Compared before the ends are adjusted below, so that order is judged on the values as
        // written.
        if (hi.character < op.character) return fail("range out of order in character class");
        char32_t lo = op.character;
        char32_t up = hi.character;
        if (is_surrogate(lo)) lo = 0xE000;
        if (is_surrogate(up)) up = 0xD7FF;
        if (lo <= up) {
          out.items += hex_escape(lo) + (lo == up ? "" : "-" + hex_escape(up));
        }
      } else {
        out.add(std::move(op.set));
      }
      if (peek() == ']') return true;
      // An operator after a union, as in [ab--c], is invalid; the left side would have to be a
      // nested class, [[ab]--c].
      if ((peek() == '-' && peek(1) == '-') || (peek() == '&' && peek(1) == '&')) {
        return fail("invalid set operation");
      }
      // The old operand was moved from or replaced by a range, so a fresh one is needed: leftover
      // items or a stale `single` would leak into the next round.
      op = Operand{};
      if (!parse_class_operand(op)) return false;
    }
  }
};

}  // namespace

// Builds a translator for this one call. As a small case, "^a$" without flags becomes \Aa\z, with
// no groups and no markers.
Result<Translation> translate_regexp(std::string_view source) {
  return RegexpTranslator(source).translate();
}

}  // namespace quizora::platform::url_pattern_detail
