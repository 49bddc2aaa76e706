/*
 * Turns URL patterns into compiled per-component matchers and runs URLs or component dictionaries
 * against them. A constructor string is tokenized leniently and split by a state machine into an
 * init dictionary; that dictionary is then completed from the base URL, and each of its eight
 * strings is compiled separately. Compiling goes from tokens to a part list, from the parts to an
 * ECMAScript expression, and from there through a validating translator to PCRE2, while fixed text
 * passes through the URL parser so that it has the same form as a parsed URL. The protocol has to
 * be compiled before the pathname, since it decides how paths are read. Matching succeeds only
 * when all eight components match; the compiled components are shared read-only, and the PCRE2
 * match block and context are kept per thread.
 */
#include "platform/url_pattern.h"
#include "platform/utf8.h"

// Has to precede the pcre2.h include: it makes the unsuffixed pcre2_ names refer to the 8-bit
// library, which fits the UTF-8 std::string patterns and subjects passed here.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace quizora::platform {

namespace {

// ---------------------------------------------------------------------------------------------

char32_t first_code_point(std::string_view s) {
  // A UTF-8 sequence is at most four bytes long, so decoding four bytes is enough for the first
  // code point. The cut may split a later character, which does not matter because only the front
  // is returned. Empty input gives 0, which is no name character for the callers.
  const std::u32string cps = decode_utf8(s.substr(0, std::min<size_t>(s.size(), 4)));
  return cps.empty() ? 0 : cps.front();
}

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_hex(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Expects a character that is_ascii_hex accepted; whatever is neither a digit nor a lower case
// letter is treated as upper case. For example 'B' gives 66 - 65 + 10 = 11.
int hex_value(char32_t c) {
  if (is_ascii_digit(c)) return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return static_cast<int>(c - 'A' + 10);
}

// IdentifierStart / IdentifierPart of ECMAScript.
bool is_valid_name_code_point(char32_t c, bool first) {
  // '$' may stand anywhere in a name. '_' needs its own test only in first position, because
  // ID_Continue already contains it. The two joiners U+200C and U+200D are accepted only after the
  // first character.
  if (c == '$') return true;
  if (first) return c == '_' || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START);
  return c == 0x200C || c == 0x200D ||
         u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE);
}

// Looks for the same four characters that kLineTerminators lists, the last two as the UTF-8 bytes
// of U+2028 and U+2029. Component::match relies on this agreement: its shortcut must refuse
// exactly what "." refuses, so both places have to change together.
bool has_line_terminator(std::string_view s) {
  return s.find_first_of("\n\r") != std::string_view::npos ||
         s.find("\xE2\x80\xA8") != std::string_view::npos ||
         s.find("\xE2\x80\xA9") != std::string_view::npos;
}

Error type_error(std::string message) { return Error{std::move(message)}; }

// ---------------------------------------------------------------------------------------------
// ECMAScript regular expressions (unicode sets mode, the `v` flag) translated to PCRE2.
//
// The translation validates the ECMAScript grammar, so that what a browser rejects is rejected
// here too (PCRE2 alone accepts much more: possessive quantifiers, recursion, \H, ...), and it
// spells out every construct whose meaning differs between the two: `.`, `\s`, `^`/`$`, class
// set operations, `[^]`, escapes, and backreferences to groups that did not take part.

constexpr std::string_view kAnyCodePoint = "[\\x{0}-\\x{10FFFF}]";
// A negated class over the whole code point range, so it can never match. It stands for empty
// classes and lone surrogates, which keeps the surrounding expression valid while making that
// branch fail.
constexpr std::string_view kNoCodePoint = "[^\\x{0}-\\x{10FFFF}]";
// This and kWhiteSpace are bracket bodies without the brackets, so that they can be placed in a
// positive or a negated class or joined with other items.
constexpr std::string_view kLineTerminators = "\\x{A}\\x{D}\\x{2028}\\x{2029}";
constexpr std::string_view kWhiteSpace =
    "\\x{9}-\\x{D}\\x{20}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
    "\\x{3000}\\x{FEFF}";

// Collects hex digits from the lowest up, inserting each in front: 0x2F yields 'F', then '2',
// giving \x{2F}. The do-while makes sure that 0 still produces one digit. The braces end the
// number, so a literal digit written after it is not taken as part of it.
std::string hex_escape(char32_t c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[c & 0xF]);
    c >>= 4;
  } while (c != 0);
  return "\\x{" + digits + "}";
}

struct GeneralCategory {
  std::string_view short_name;
  std::string_view long_name;
  std::string_view alias;
};

// Maps each accepted spelling to the short name, which is the form handed to PCRE2. For example
// Uppercase_Letter and Lu both become Lu. An empty alias means that there is none.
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

// Listed only so that parse_property can report these names as unsupported instead of unknown.
// They match sequences of several code points, which a one-character bracket item cannot express.
constexpr std::array<std::string_view, 7> kStringProperties{"Basic_Emoji",
                                                            "Emoji_Keycap_Sequence",
                                                            "RGI_Emoji_Modifier_Sequence",
                                                            "RGI_Emoji_Flag_Sequence",
                                                            "RGI_Emoji_Tag_Sequence",
                                                            "RGI_Emoji_ZWJ_Sequence",
                                                            "RGI_Emoji"};

// The comparison is exact and case-sensitive. The test for an empty alias keeps an empty name from
// matching the first row that has no alias.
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
  std::string items;                      // the body of a PCRE2 bracket expression
  std::vector<std::string> alternatives;  // PCRE2 atoms
  std::vector<std::u32string> strings;    // strings of other than one code point

  // Forms the union by appending. Bracket bodies can simply be concatenated because each item in
  // them is complete in itself; the moved-from set must not be used afterwards.
  void add(ClassSet&& other) {
    items += other.items;
    for (auto& a : other.alternatives) alternatives.push_back(std::move(a));
    for (auto& s : other.strings) strings.push_back(std::move(s));
  }

  // One PCRE2 atom that matches one member of the class (longest strings first).
  std::string atom() const {
    std::vector<std::string> pieces;
    std::vector<std::u32string> sorted = strings;
    // PCRE2 takes the first alternative that works, so with "ab" and "abc" the longer one has to
    // be tried first. The stable sort keeps strings of equal length in source order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& s : sorted) {
      std::string text;
      // A surrogate cannot occur in UTF-8 subject text, so it makes this one string unmatchable
      // while the other alternatives stay usable.
      for (char32_t c : s) text += is_surrogate(c) ? std::string(kNoCodePoint) : hex_escape(c);
      pieces.push_back(text);
    }
    if (!items.empty()) pieces.push_back("[" + items + "]");
    for (const auto& a : alternatives) pieces.push_back(a);
    // An empty class matches nothing. Returning an empty atom instead would make it match the
    // empty string.
    if (pieces.empty()) return std::string(kNoCodePoint);
    // One bracket expression stands alone; anything else is grouped, so that a quantifier
    // after the class applies to all of it.
    if (pieces.size() == 1 && strings.empty() && alternatives.empty()) return pieces.front();
    // For a class holding the string "abc" and the character x, the result is
    // (?:\x{61}\x{62}\x{63}|[\x{78}]). A single alternative is wrapped too, since it may consist
    // of a lookahead followed by a class, and a quantifier would otherwise apply only to its last
    // piece.
    std::string out = "(?:";
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0) out += '|';
      out += pieces[i];
    }
    return out + ")";
  }
};

// The PCRE2 form of an expression. Capture group k (counted from 1, in ECMAScript order) is
// named "g<k>"; marker groups "m<j>" and callouts "{j}" enforce ECMAScript's rule on empty
// iterations (see parse_term).
struct Translation {
  std::string pattern;
  size_t groups = 0;
  size_t markers = 0;
};

// A recursive descent parser that writes its output while it reads. Each parse method starts at
// pos_, appends to out_ or fills a ClassSet, and leaves pos_ behind what it consumed; false means
// that error_ is set and the whole translation is given up, so nothing is unwound. One object
// translates one expression.
class RegexpTranslator {
 public:
  explicit RegexpTranslator(std::string_view source) : s_(decode_utf8(source)) {}

  Result<Translation> translate() {
    // The groups are scanned before parsing because a backreference may name a group that is
    // opened further on in the expression.
    if (!scan_groups()) return std::unexpected(type_error(error_));
    // The base entry of the flag stack; parse_term and parse_atom read flags_.back() without
    // checking for an empty stack.
    flags_.push_back({});
    if (!parse_disjunction()) return std::unexpected(type_error(error_));
    // parse_disjunction stops only at the end or at a ')' that it leaves for its caller. At the
    // top level no group is open, so anything left over has to be an unmatched ')'.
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

  // Decoded to code points, so pos_ and all lookahead offsets count characters and not bytes.
  std::u32string s_;
  size_t pos_ = 0;
  std::string out_;
  std::string error_;
  std::vector<std::u32string> group_names_;  // one entry per capture group, "" when unnamed
  // The top entry holds the flags of the innermost open group. Each group and lookaround pushes a
  // copy and pops it at its ')', so a modifier ends with the group that set it.
  std::vector<Flags> flags_;
  // Number of the capture group opened last. It grows in the order of the opening parentheses,
  // which is also the order of group_names_, so group n has its name at index n - 1.
  size_t next_group_ = 0;
  size_t markers_ = 0;
  size_t depth_ = 0;  // groups and classes open; bounded so that recursion stays shallow

  // PCRE2 itself refuses more than 250 nested parentheses.
  static constexpr size_t kMaxDepth = 200;

  // Callers lower depth_ again after their closing bracket. Groups, lookarounds and nested classes
  // share the one counter: the 200th open level is accepted and the 201st fails.
  bool enter() {
    if (++depth_ > kMaxDepth) return fail("nesting too deep");
    return true;
  }

  bool fail(std::string message) {
    // Keeps the first message, which is the one nearest to the cause. It returns false so that
    // callers can write "return fail(...)".
    if (error_.empty()) error_ = "Invalid regular expression: " + std::move(message);
    return false;
  }
  bool eof() const { return pos_ >= s_.size(); }
  char32_t peek(size_t ahead = 0) const {
    // The value beyond the end is no code point, so it compares unequal to every character tested
    // for. This is what lets callers look several places ahead without a length check.
    return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : 0xFFFFFFFF;
  }

  // Reads "name>" at `i` (just past "<"); understands \u escapes in names.
  bool read_group_name(size_t& i, std::u32string& name) const {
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
      // A still empty name marks the first character, for which the stricter rule applies. An
      // escaped character is held to the same rule as a plain one.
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
        // Tested after every digit, so the value stays small enough that the next multiplication
        // by 16 cannot overflow 32 bits, however many leading zeros or digits are written.
        if (value > 0x10FFFF) return false;
        ++i, ++digits;
      }
      if (digits == 0 || i >= s_.size() || s_[i] != '}') return false;
      ++i;
      out = value;
      return true;
    }
    // Reads exactly four hex digits at a given place without moving the index, so that the second
    // half of a pair can be tried and dropped when it does not fit.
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
    // Parentheses inside a class are plain characters, so class nesting is tracked and nothing is
    // counted there. Classes can nest in this mode, hence a depth and not a flag. The scan does
    // not validate; malformed brackets are reported by the parse that follows.
    int class_depth = 0;
    for (size_t i = 0; i < s_.size(); ++i) {
      const char32_t c = s_[i];
      if (c == '\\') {
        // Skips the escaped character, so that \( and \[ neither open a group nor a class.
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
          // "(?<" opens a named group unless '=' or '!' follows, which makes it a lookbehind. The
          // other "(?" forms capture nothing and add no entry.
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
          // Unnamed groups get an empty entry to keep the index equal to the group number minus
          // one. A reference cannot hit such an entry, because read_group_name refuses empty
          // names.
          group_names_.emplace_back();
        }
      }
    }
    return true;
  }

  // Only ASCII letters and digits are written as they are. Everything else becomes a hex escape,
  // so no literal can act as PCRE2 syntax: '.' is written as \x{2E}.
  void emit_literal(char32_t c) {
    if (is_surrogate(c)) {
      out_ += kNoCodePoint;  // a lone surrogate never occurs in well-formed text
    } else if (is_ascii_alpha(c) || is_ascii_digit(c)) {
      out_ += static_cast<char>(c);
    } else {
      out_ += hex_escape(c);
    }
  }

  bool parse_disjunction() {
    if (!parse_alternative()) return false;
    // Alternatives may be empty, since parse_alternative accepts zero terms. A ')' is left in
    // place for the caller that opened the group.
    while (peek() == '|') {
      ++pos_;
      out_ += '|';
      if (!parse_alternative()) return false;
    }
    return true;
  }

  bool parse_alternative() {
    while (!eof() && peek() != '|' && peek() != ')') {
      if (!parse_term()) return false;
    }
    return true;
  }

  bool parse_term() {
    const char32_t c = peek();
    // A reference into flags_, which the push_back in the lookaround branch may reallocate. It may
    // therefore be used only before that branch pushes.
    const Flags& flags = flags_.back();
    if (c == '^') {
      ++pos_;
      // The multiline form says "not preceded by a character other than a line terminator", which
      // holds both at the very start and right after any of the four terminators. Otherwise \A
      // ties the match to the start of the subject.
      out_ += flags.multiline ? "(?<![^" + std::string(kLineTerminators) + "])" : "\\A";
      return true;
    }
    if (c == '$') {
      ++pos_;
      // Mirrors '^'. The plain form is \z because PCRE2's own '$' would also match before a
      // newline at the end of the subject.
      out_ += flags.multiline ? "(?![^" + std::string(kLineTerminators) + "])" : "\\z";
      return true;
    }
    if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
      // Returns before any quantifier is read, as the other assertions do. A following '*' then
      // starts the next term and fails there with "nothing to repeat".
      out_ += peek(1) == 'b' ? "\\b" : "\\B";
      pos_ += 2;
      return true;
    }
    if (c == '(' && peek(1) == '?') {
      const char32_t k = peek(2);
      const bool behind = k == '<' && (peek(3) == '=' || peek(3) == '!');
      if (k == '=' || k == '!' || behind) {
        const size_t len = behind ? 4 : 3;
        // The opening of a lookaround, three or four ASCII characters, means the same in PCRE2 and
        // is copied as it stands.
        for (size_t i = 0; i < len; ++i) out_ += static_cast<char>(s_[pos_ + i]);
        pos_ += len;
        if (!enter()) return false;
        // The body starts with the flags in force outside. Capture groups inside a lookaround are
        // numbered along with all others, because next_group_ is shared.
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
    // Where the atom's output begins and how many groups were open before it are noted here,
    // because only after the quantifier is it known whether the atom has to be wrapped.
    const size_t atom_start = out_.size();
    const size_t groups_before = next_group_;
    if (!parse_atom()) return false;
    std::string quantifier;
    uint64_t min = 1;
    if (!parse_quantifier(quantifier, min)) return false;
    // The wrapper is needed only when zero iterations are allowed and the atom captures something;
    // otherwise no group could show that an empty iteration was kept. (a?)* becomes
    // (?:(?<m0>)(?<g1>a?)(?C{0}))*. Inner atoms finish first and so take the lower marker numbers.
    if (!quantifier.empty() && min == 0 && next_group_ > groups_before) {
      // ECMAScript refuses an iteration that matches the empty string once the minimum count is
      // reached, so the groups inside stay unset; PCRE2 keeps such an iteration. A marker group
      // records where each iteration starts, and a callout at its end refuses an empty one.
      const std::string id = std::to_string(markers_++);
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
      // Clamped at 2 to the 53rd, so a long run of digits neither wraps around nor ends up as a
      // small number. The clamped value is still far above the limits that callers compare with.
      value = std::min<uint64_t>(value * 10 + (peek() - '0'), uint64_t{1} << 53);
      ++pos_;
    }
    return true;
  }

  bool parse_quantifier(std::string& out, uint64_t& min_count) {
    // With no quantifier present, out stays empty and min_count keeps the caller's value, and the
    // result is still true; false is kept for malformed ones.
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
      // {3} leaves max equal to min and is written back as {3}; {2,} clears bounded and ignores
      // max; {1,4} sets both.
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
      // 65535 is the largest repeat count PCRE2 accepts, so a larger bound gets its own message
      // here instead of a compile error later.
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
    // Only the lazy '?' is taken. A further '+', which PCRE2 would read as possessive, stays in
    // the input and fails as the start of the next term.
    if (peek() == '?') {
      out += '?';
      ++pos_;
    }
    return true;
  }

  bool parse_atom() {
    const char32_t c = peek();
    switch (c) {
      case '.':
        ++pos_;
        // Written out as a class because PCRE2's own dot depends on its newline setting, whereas
        // here exactly four characters are excluded, or none under the s flag.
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
        // In this mode a brace or closing bracket has to be escaped to be a literal. An opening
        // '{' gets here only where no quantifier was expected, because parse_quantifier takes it
        // right after an atom.
        return fail("lone quantifier brackets");
      default:
        ++pos_;
        emit_literal(c);
        return true;
    }
  }

  bool parse_group() {
    ++pos_;  // '('
    // A copy that the modifiers below may change. It is pushed just before the body, so the flags
    // outside the group stay as they were.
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
        // The source name is checked but not emitted. A generated name by number avoids PCRE2's
        // own limits on names, and it remains valid when marker groups shift the PCRE2 numbering.
        out_ += "(?<g" + std::to_string(++next_group_) + ">";
      } else {
        // Modifiers: (?ims-ims:...)
        ++pos_;
        std::u32string add;
        std::u32string remove;
        // Points to the list now being filled: flags before the dash are switched on, those after
        // it off. In (?i-s:...) add ends up as "i" and remove as "s". A second dash falls through
        // to the error.
        std::u32string* into = &add;
        bool dash = false;
        while (!eof() && peek() != ':') {
          const char32_t f = peek();
          if (f == '-' && !dash) {
            dash = true;
            into = &remove;
          } else if (f == 'i' || f == 'm' || f == 's') {
            // Both lists are searched, so a flag can be neither repeated nor switched on and off
            // in the same group.
            if (add.find(f) != std::u32string::npos || remove.find(f) != std::u32string::npos) {
              return fail("repeated flag in modifiers");
            }
            *into += f;
          } else {
            return fail("invalid group");
          }
          ++pos_;
        }
        // A dash with no flag on either side is refused. The plain "(?:" form has been handled
        // before and does not arrive here.
        if (eof() || (dash && add.empty() && remove.empty())) return fail("invalid group");
        ++pos_;  // ':'
        auto has = [](const std::u32string& s, char32_t f) {
          return s.find(f) != std::u32string::npos;
        };
        // m and s are only recorded, because '^', '$' and '.' are written out according to them.
        // The i flag is left to PCRE2 and becomes part of the emitted group.
        if (has(add, 'm')) flags.multiline = true;
        if (has(remove, 'm')) flags.multiline = false;
        if (has(add, 's')) flags.dot_all = true;
        if (has(remove, 's')) flags.dot_all = false;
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
    // Two results are reported: the return value is false only for a real error, while
    // is_class_escape tells whether the letter was one of these escapes. When it was not, pos_ has
    // not moved and the caller tries its other escapes.
    is_class_escape = true;
    const char32_t c = peek();
    switch (c) {
      case 'd':
        set.items += "0-9";
        break;
      case 'D':
        // \D and \W keep their ASCII meaning only because compile_component does not pass
        // PCRE2_UCP. With that option they would no longer be the complements of the sets written
        // out for \d and \w.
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
        // The complement of a list cannot be put inside a bracket body, so \S becomes a separate
        // alternative. As a result a class containing it is emitted as a group.
        set.alternatives.push_back("[^" + std::string(kWhiteSpace) + "]");
        break;
      case 'p':
      case 'P': {
        ++pos_;
        std::string property;
        // Returns directly afterwards, since parse_property has already moved past the closing
        // brace and the step over the letter has been taken.
        if (!parse_property(c == 'P', property)) return false;
        set.items += property;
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
      // The first '=' separates name from value. A second one is none of the accepted characters
      // and fails, as do spaces and hyphens.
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
      // The value is reduced to its short form, so both \p{gc=Letter} and \p{L} become \p{L}.
      if (name == "General_Category" || name == "gc") {
        auto gc = general_category(value);
        if (!gc) return fail("invalid property name");
        out = p + std::string(*gc) + "}";
      } else if (name == "Script" || name == "sc") {
        // The script name is passed on without a check; an unknown one is refused when PCRE2
        // compiles the expression. \p{Script=Latin} becomes \p{sc:Latin}.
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
      // Assigned is the complement of Cn, so the sense is turned round: \p{Assigned} is written as
      // \P{Cn} and \P{Assigned} as \p{Cn}.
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
    if (eof()) return fail("\\ at end of pattern");
    const char32_t c = peek();
    // Cases that break have used one character, which the increment after the switch steps over.
    // The longer escapes move pos_ themselves and return.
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
        // A control escape keeps the letter's value modulo 32, so case does not matter: 'J' is 74
        // and 'j' is 106, and both give 10.
        out = peek(1) % 32;
        pos_ += 2;
        return true;
      case '0':
        // \0 stands only for the null character. A digit behind it would look like an octal
        // escape, which this mode does not have.
        if (is_ascii_digit(peek(1))) return fail("invalid decimal escape");
        out = 0;
        break;
      case 'x':
        if (!is_ascii_hex(peek(1)) || !is_ascii_hex(peek(2))) return fail("invalid escape");
        out = static_cast<char32_t>(hex_value(peek(1)) * 16 + hex_value(peek(2)));
        pos_ += 3;
        return true;
      case 'u': {
        // Works on a copy, so pos_ moves only when the whole escape, including a joined surrogate
        // pair, has been read.
        size_t i = pos_;
        if (!read_unicode_escape(i, out)) return fail("invalid unicode escape");
        pos_ = i;
        return true;
      }
      default: {
        static constexpr std::u32string_view kSyntax = U"^$\\.*+?()[]{}|/";
        static constexpr std::u32string_view kClassPunctuators = U"&-!#%,:;<=>@`~";
        // Only syntax characters can be escaped by identity, and inside classes also the
        // punctuators. Letters without a meaning are refused, which is what keeps PCRE2-only
        // escapes such as \H out of the output.
        if (kSyntax.find(c) != std::u32string_view::npos ||
            (in_class && kClassPunctuators.find(c) != std::u32string_view::npos)) {
          out = c;
        } else if (in_class && c == 'b') {
          // Inside a class \b is the backspace character. Outside, parse_term has taken it as a
          // word boundary before it can get here.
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
    // Class escapes come first, then named and numbered references, then single characters. Each
    // step leaves pos_ untouched when the escape is not its own, so the next one sees the same
    // letter.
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
      // The position found plus one is the group number, because scan_groups stored the names in
      // the order in which parse_group counts. The group may still lie ahead in the expression.
      auto it = std::find(group_names_.begin(), group_names_.end(), name);
      if (it == group_names_.end()) return fail("invalid named capture referenced");
      out_ += "\\k<g" + std::to_string(it - group_names_.begin() + 1) + ">";
      return true;
    }
    if (c >= '1' && c <= '9') {
      uint64_t n = 0;
      // Cannot fail, since c is already known to be a digit. All digits that follow are read, so
      // \12 means group 12 and is an error with fewer groups, not group 1 followed by "2".
      parse_decimal(n);
      if (n > group_names_.size()) return fail("invalid escape");
      // References use the generated name and not the number, because marker groups inserted by
      // parse_term can shift PCRE2's numbers. The braces of the name also keep a following literal
      // digit apart.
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

  bool parse_class(ClassSet& result) {
    ++pos_;  // '['
    // Classes nest through parse_class_operand, so they count towards the same depth limit as
    // groups. The count is lowered only after the closing bracket was found.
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
    // A complement is a set of single code points, so a class that holds longer strings, such as
    // [^\q{ab}], has none.
    if (!body.strings.empty()) return fail("negated character class may contain strings");
    result = ClassSet{};
    // Three forms of negation: an empty body gives any code point, a body of bracket items is
    // negated in place, and a body with alternatives becomes a negative lookahead followed by any
    // code point. The result goes into alternatives because a complement cannot be appended to a
    // bracket body.
    if (body.alternatives.empty()) {
      result.alternatives.push_back(body.items.empty() ? std::string(kAnyCodePoint)
                                                       : "[^" + body.items + "]");
    } else {
      result.alternatives.push_back("(?!" + body.atom() + ")" + std::string(kAnyCodePoint));
    }
    return true;
  }

  struct Operand {
    ClassSet set;
    // Tells whether the operand is one character. character keeps even a surrogate, for which the
    // set stays empty, so that ranges can still be computed from it.
    bool single = false;  // one ClassSetCharacter, which may start a range
    char32_t character = 0;
  };

  bool parse_class_operand(Operand& op) {
    if (eof()) return fail("unterminated character class");
    const char32_t c = peek();
    // A nested class is parsed in full and arrives as a set. It does not set single, so it cannot
    // be the end of a range.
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
            // A string of one code point is an ordinary member and joins the bracket items;
            // others, the empty one included, are kept as strings. \q{ab|c} gives the string "ab"
            // and the item \x{63}.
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
          // Members are read one character at a time with the class rules, so '|' or '}' inside a
          // string has to be escaped.
          current += member;
        }
        return true;
      }
      char32_t escaped = 0;
      if (!parse_character_escape(true, escaped)) return false;
      op.single = true;
      op.character = escaped;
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
    // The caller has to test for the end first: the value peek returns there would pass both
    // checks below and be taken for a character.
    const char32_t c = peek();
    if (c == '\\') {
      ++pos_;
      return parse_character_escape(true, out);
    }
    static constexpr std::u32string_view kSyntax = U"()[]{}/-\\|";
    static constexpr std::u32string_view kDoubled = U"&!#$%*+,.:;<=>?@^`~";
    if (kSyntax.find(c) != std::u32string_view::npos) return fail("invalid set operation");
    // One of these punctuators is a literal, but the same one twice is reserved for set operators.
    // "a&b" is therefore fine, while "a&&b" has to be an intersection.
    if (kDoubled.find(c) != std::u32string_view::npos && peek(1) == c) {
      return fail("invalid set operation");
    }
    out = c;
    ++pos_;
    return true;
  }

  // Used for the right side of a subtraction. The left side holds only single code points, which a
  // longer string can never equal, so leaving the strings out does not change the result.
  static std::string single_atom(const ClassSet& set) {
    ClassSet singles = set;
    singles.strings.clear();
    return singles.atom();
  }

  bool parse_class_contents(ClassSet& out) {
    if (peek() == ']') return true;
    Operand first;
    if (!parse_class_operand(first)) return false;
    // The operator behind the first operand decides what kind of class this is. Mixing
    // subtraction, intersection and union at one level is an error; nested brackets are needed for
    // that.
    const bool subtraction = peek() == '-' && peek(1) == '-';
    const bool intersection = peek() == '&' && peek(1) == '&';
    if (subtraction || intersection) {
      // Works from left to right, with acc holding the result so far. A class of \w with \d
      // subtracted becomes (?![0-9])[A-Za-z0-9_]: the lookahead rejects the character before the
      // class consumes it.
      ClassSet acc = std::move(first.set);
      while ((subtraction && peek() == '-' && peek(1) == '-') ||
             (intersection && peek() == '&' && peek(1) == '&')) {
        pos_ += 2;
        // Refuses a third '&', which could otherwise be read as the start of the next operand.
        if (intersection && peek() == '&') return fail("invalid set operation");
        Operand rhs;
        if (!parse_class_operand(rhs)) return false;
        // A lookahead followed by a one-character match works only for single code points. Strings
        // are therefore refused on the left of both operators, and on the right of an
        // intersection.
        if (!acc.strings.empty() || (intersection && !rhs.set.strings.empty())) {
          return fail("set operations on strings are not supported by this engine");
        }
        ClassSet next;
        if (subtraction) {
          next.alternatives.push_back("(?!" + single_atom(rhs.set) + ")" + acc.atom());
        } else {
          // The lookahead checks membership on the left without consuming anything, then the right
          // side consumes the character, so exactly one code point is used up.
          next.alternatives.push_back("(?=" + acc.atom() + ")" + rhs.set.atom());
        }
        acc = std::move(next);
      }
      // The loop ends at anything that is not the same operator. Only the closing bracket is valid
      // there, so a further operand or the other operator fails.
      if (peek() != ']') return fail("invalid set operation");
      out = std::move(acc);
      return true;
    }
    // A union of operands and ranges.
    Operand op = std::move(first);
    while (true) {
      // An operand is added to the output only after looking at what follows, because a single '-'
      // turns it into the lower end of a range. A double '-' is left for the error check below.
      if (op.single && peek() == '-' && peek(1) != '-') {
        ++pos_;
        Operand hi;
        if (!parse_class_operand(hi)) return false;
        if (!hi.single) return fail("invalid character class");
        // Compares the real values before surrogates are trimmed, so a reversed range is an error
        // even if nothing of it would be emitted.
        if (hi.character < op.character) return fail("range out of order in character class");
        char32_t lo = op.character;
        char32_t up = hi.character;
        // PCRE2 refuses surrogates in a UTF pattern, so an end that lies among them is moved to
        // the nearest code point outside. D800 to FFFF becomes E000 to FFFF; a range with both
        // ends among them gets lo above up and is dropped.
        if (is_surrogate(lo)) lo = 0xE000;
        if (is_surrogate(up)) up = 0xD7FF;
        if (lo <= up) {
          out.items += hex_escape(lo) + (lo == up ? "" : "-" + hex_escape(up));
        }
      } else {
        out.add(std::move(op.set));
      }
      if (peek() == ']') return true;
      if ((peek() == '-' && peek(1) == '-') || (peek() == '&' && peek(1) == '&')) {
        return fail("invalid set operation");
      }
      op = Operand{};
      if (!parse_class_operand(op)) return false;
    }
  }
};

// ---------------------------------------------------------------------------------------------
// Tokenizer

enum class TokenType {
  // '*' has a type of its own, apart from '+' and '?', because it can be a wildcard as well as a
  // modifier; the parser decides by position. InvalidChar occurs only under the lenient policy,
  // and End is added once after the input.
  Open,
  Close,
  Regexp,
  Name,
  Char,
  EscapedChar,
  OtherModifier,
  Asterisk,
  End,
  InvalidChar,
};

// The value leaves out the marker: ':' for names, the parentheses for expressions, the backslash
// for escaped characters. The original text of a token thus has to be cut from the input by index,
// as make_component_string does.
struct Token {
  TokenType type = TokenType::InvalidChar;
  size_t index = 0;  // in code points
  std::u32string value;
};

// Pattern strings are read strictly. Constructor strings are read leniently because a ':' before
// "//" has no name behind it and still has to come through as a token, so that the state machine
// can see it as the end of the protocol.
enum class TokenizePolicy { Strict, Lenient };

// index_ is where the current token starts, next_index_ is the place after the last code point
// read, and cp_ is that code point. The input is only viewed and has to outlive run(), while the
// tokens hold their own copies of the text.
class Tokenizer {
 public:
  Tokenizer(std::u32string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

  Result<std::vector<Token>> run() {
    const size_t size = input_.size();
    while (index_ < size) {
      // Each pass has to end in add() or in error(), because those are what move index_ forward; a
      // branch that does neither would loop forever.
      seek_and_get_next(index_);
      if (cp_ == '*') {
        add_default(TokenType::Asterisk);
      } else if (cp_ == '+' || cp_ == '?') {
        add_default(TokenType::OtherModifier);
      } else if (cp_ == '\\') {
        // A backslash at the very end has nothing to escape. In lenient mode it becomes an
        // InvalidChar of its own.
        if (index_ == size - 1) {
          if (!error(next_index_, index_)) return failure();
          continue;
        }
        // The value starts behind the backslash, while the token's index still points at the
        // backslash itself.
        const size_t escaped_index = next_index_;
        get_next();
        add_default_length(TokenType::EscapedChar, next_index_, escaped_index);
      } else if (cp_ == '{') {
        add_default(TokenType::Open);
      } else if (cp_ == '}') {
        add_default(TokenType::Close);
      } else if (cp_ == ':') {
        size_t name_position = next_index_;
        const size_t name_start = name_position;
        while (name_position < size) {
          seek_and_get_next(name_position);
          // The comparison is true only for the first character after ':', where digits are not
          // allowed. In ":id/" the loop stops at '/' with name_position behind "id".
          if (!is_valid_name_code_point(cp_, name_position == name_start)) break;
          name_position = next_index_;
        }
        // No name character followed the ':'. In lenient mode just the ':' becomes a token, and
        // reading goes on right behind it.
        if (name_position <= name_start) {
          if (!error(name_start, index_)) return failure();
          continue;
        }
        add_default_length(TokenType::Name, name_position, name_start);
      } else if (cp_ == '(') {
        if (!tokenize_regexp()) return failure();
      } else {
        add_default(TokenType::Char);
      }
    }
    // The End token has an empty value, and its index equals the input length. Later code relies
    // on it to find the end of the last component.
    add_default_length(TokenType::End, index_, index_);
    return std::move(tokens_);
  }

 private:
  std::u32string_view input_;
  TokenizePolicy policy_;
  std::vector<Token> tokens_;
  size_t index_ = 0;
  size_t next_index_ = 0;
  char32_t cp_ = 0;
  std::string error_;

  std::unexpected<Error> failure() const { return std::unexpected(type_error(error_)); }

  void get_next() {
    cp_ = input_[next_index_];
    ++next_index_;
  }
  void seek_and_get_next(size_t index) {
    next_index_ = index;
    get_next();
  }
  void add(TokenType type, size_t next_position, size_t value_position, size_t value_length) {
    // The token is recorded with the old index_ before that moves on. Changing the order would
    // give each token the position of the next one.
    tokens_.push_back({type, index_, std::u32string(input_.substr(value_position, value_length))});
    index_ = next_position;
  }
  void add_default_length(TokenType type, size_t next_position, size_t value_position) {
    add(type, next_position, value_position, next_position - value_position);
  }
  void add_default(TokenType type) { add_default_length(type, next_index_, index_); }

  // False when the error is fatal (strict policy).
  bool error(size_t next_position, size_t value_position) {
    // In lenient mode this adds a token and returns true, so callers carry on as after a normal
    // token. Under the strict policy the message is kept for failure().
    if (policy_ == TokenizePolicy::Strict) {
      error_ = "Invalid URL pattern: unexpected character at position " + std::to_string(index_);
      return false;
    }
    add_default_length(TokenType::InvalidChar, next_position, value_position);
    return true;
  }

  // Reads up to the matching ')'. The text must be ASCII, must not begin with '?', and a nested
  // '(' must be followed by '?', so plain capture groups are refused. On a lenient failure only
  // the opening '(' becomes a token and the rest is read again as ordinary pattern text.
  bool tokenize_regexp() {
    const size_t size = input_.size();
    int depth = 1;
    size_t regexp_position = next_index_;
    const size_t regexp_start = regexp_position;
    bool failed = false;
    while (regexp_position < size) {
      seek_and_get_next(regexp_position);
      if (cp_ >= 0x80 || (regexp_position == regexp_start && cp_ == '?')) {
        failed = true;
        break;
      }
      if (cp_ == '\\') {
        if (regexp_position == size - 1) {
          failed = true;
          break;
        }
        // Steps over the escaped character, so that \( and \) do not change the depth.
        get_next();
        if (cp_ >= 0x80) {
          failed = true;
          break;
        }
        regexp_position = next_index_;
        continue;
      }
      if (cp_ == ')') {
        if (--depth == 0) {
          regexp_position = next_index_;
          break;
        }
      } else if (cp_ == '(') {
        ++depth;
        if (regexp_position == size - 1) {
          failed = true;
          break;
        }
        // Looks at the character behind '(' and then puts the position back, so that the '?' is
        // read again as ordinary content.
        const size_t temporary_position = next_index_;
        get_next();
        if (cp_ != '?') {
          failed = true;
          break;
        }
        next_index_ = temporary_position;
      }
      regexp_position = next_index_;
    }
    // The last test refuses "()". It is evaluated only when the closing parenthesis was found, so
    // the subtraction cannot wrap below zero.
    if (failed || depth != 0 || regexp_position - regexp_start - 1 == 0) {
      return error(regexp_start, index_);
    }
    // The length leaves out the closing parenthesis. For "(\d+)" the content starts at 1 and the
    // position afterwards is 5, so 5 - 1 - 1 = 3 characters are kept.
    add(TokenType::Regexp, regexp_position, regexp_start, regexp_position - regexp_start - 1);
    return true;
  }
};

Result<std::vector<Token>> tokenize(std::u32string_view input, TokenizePolicy policy) {
  return Tokenizer(input, policy).run();
}

// ---------------------------------------------------------------------------------------------
// Pattern strings, part lists and what they generate

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

// value is filled for fixed text and for custom expressions; the two wildcard types leave it
// empty, since their expression follows from the options. Fixed text has an empty name. value of
// fixed text, prefix and suffix are already canonical but not escaped.
struct Part {
  PartType type = PartType::FixedText;
  std::string value;
  Modifier modifier = Modifier::None;
  std::string name;
  std::string prefix;
  std::string suffix;
};

// The delimiter is what a segment wildcard cannot cross. The prefix is the character that, when
// written directly before a group, becomes part of that group and is repeated or left out together
// with it. Path patterns use '/' for both, hostnames only have the delimiter '.'.
struct Options {
  std::string delimiter;  // one ASCII code point or empty
  std::string prefix;     // one ASCII code point or empty
  bool ignore_case = false;
};

Options default_options() { return {}; }
Options hostname_options() { return {".", "", false}; }
Options pathname_options() { return {"/", "/", false}; }

using EncodingCallback = Result<std::string> (*)(std::string_view);

constexpr std::string_view kFullWildcardRegexp = ".*";

std::string escape_regexp_string(std::string_view input) {
  std::string result;
  for (char c : input) {
    // Works byte by byte, which is correct for UTF-8 because the escaped characters are all ASCII.
    // '/' is escaped too, which the translator accepts as a syntax character.
    if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) result += '\\';
    result += c;
  }
  return result;
}

std::string escape_pattern_string(std::string_view input) {
  std::string result;
  for (char c : input) {
    // Covers the characters with a meaning in pattern strings, a different set from the one for
    // expressions. The two functions cannot stand in for each other: '.' is plain here, and ':' is
    // plain there.
    if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) result += '\\';
    result += c;
  }
  return result;
}

std::string_view modifier_string(Modifier modifier) {
  switch (modifier) {
    case Modifier::ZeroOrMore:
      return "*";
    case Modifier::Optional:
      return "?";
    case Modifier::OneOrMore:
      return "+";
    case Modifier::None:
      break;
  }
  return "";
}

std::string segment_wildcard_regexp(const Options& options) {
  // At least one character, and as few as possible. For paths this gives [^\/]+?, while with an
  // empty delimiter it is [^]+?, which the translator turns into any code point.
  return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

// Builds the part list from the tokens. Literal text collects in pending_ and is encoded as one
// piece when a group or the end follows. Token pointers stay valid because tokens_ is not changed
// during the run; options_ is a reference, so the caller's Options must live as long as the
// parser.
class PatternParser {
 public:
  PatternParser(std::vector<Token> tokens, EncodingCallback encode, const Options& options)
      : tokens_(std::move(tokens)),
        encode_(encode),
        options_(options),
        segment_wildcard_(segment_wildcard_regexp(options)) {}

  Result<std::vector<Part>> run() {
    while (index_ < tokens_.size()) {
      // The character is taken before it is known whether a group follows, because it may be that
      // group's prefix. If no group follows, it is used below as fixed text.
      const Token* char_token = try_consume(TokenType::Char);
      const Token* name_token = try_consume(TokenType::Name);
      const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
      if (name_token || regexp_or_wildcard) {
        std::string prefix = char_token ? encode_utf8(char_token->value) : std::string();
        // Only the configured prefix character stays with the group. In a path "/:id" keeps '/' as
        // prefix, while in "a:id" the 'a' goes to the text before the group.
        if (!prefix.empty() && prefix != options_.prefix) {
          pending_ += prefix;
          prefix.clear();
        }
        if (auto r = maybe_add_pending(); !r) return std::unexpected(r.error());
        const Token* modifier = try_consume_modifier();
        auto r = add_part(prefix, name_token, regexp_or_wildcard, "", modifier);
        if (!r) return std::unexpected(r.error());
        continue;
      }
      const Token* fixed = char_token ? char_token : try_consume(TokenType::EscapedChar);
      if (fixed) {
        pending_ += encode_utf8(fixed->value);
        continue;
      }
      if (try_consume(TokenType::Open)) {
        // Inside braces the order is text, then an optional group, then text, then the closing
        // brace. A second group or an inner brace is thus an unexpected token. The modifier comes
        // after the brace and applies to all of it.
        std::string prefix = consume_text();
        const Token* name = try_consume(TokenType::Name);
        const Token* regexp = try_consume_regexp_or_wildcard(name);
        std::string suffix = consume_text();
        if (!try_consume(TokenType::Close)) return unexpected_token();
        const Token* modifier = try_consume_modifier();
        auto r = add_part(prefix, name, regexp, suffix, modifier);
        if (!r) return std::unexpected(r.error());
        continue;
      }
      // Nothing else fits, so the remaining text is written out and the token has to be End.
      // Taking it moves index_ past the last token, which finishes the loop.
      if (auto r = maybe_add_pending(); !r) return std::unexpected(r.error());
      if (!try_consume(TokenType::End)) return unexpected_token();
    }
    return std::move(parts_);
  }

 private:
  std::vector<Token> tokens_;
  EncodingCallback encode_;
  const Options& options_;
  std::string segment_wildcard_;
  std::vector<Part> parts_;
  std::string pending_;
  size_t index_ = 0;
  size_t next_numeric_name_ = 0;

  std::unexpected<Error> unexpected_token() const {
    const size_t at = index_ < tokens_.size() ? tokens_[index_].index : 0;
    return std::unexpected(
        type_error("Invalid URL pattern: unexpected token at position " + std::to_string(at)));
  }

  const Token* try_consume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }
  const Token* try_consume_modifier() {
    if (const Token* t = try_consume(TokenType::OtherModifier)) return t;
    return try_consume(TokenType::Asterisk);
  }
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* t = try_consume(TokenType::Regexp);
    // Behind a name the '*' is left alone, so ":id*" is a named group with a modifier. On its own
    // '*' is a wildcard, and in "**" the second one is the modifier of the first.
    if (!name_token && !t) t = try_consume(TokenType::Asterisk);
    return t;
  }
  std::string consume_text() {
    std::string result;
    while (true) {
      const Token* t = try_consume(TokenType::Char);
      if (!t) t = try_consume(TokenType::EscapedChar);
      if (!t) break;
      result += encode_utf8(t->value);
    }
    return result;
  }

  Result<void> maybe_add_pending() {
    if (pending_.empty()) return {};
    // Encoding the text in one run matters because the canonical form can depend on neighbouring
    // characters. pending_ is cleared only after the encoding succeeded.
    auto encoded = encode_(pending_);
    if (!encoded) return std::unexpected(encoded.error());
    pending_.clear();
    parts_.push_back({PartType::FixedText, std::move(*encoded), Modifier::None, "", "", ""});
    return {};
  }

  Result<void> add_part(const std::string& prefix, const Token* name_token,
                        const Token* regexp_or_wildcard, const std::string& suffix,
                        const Token* modifier_token) {
    Modifier modifier = Modifier::None;
    if (modifier_token) {
      if (modifier_token->value == U"?") modifier = Modifier::Optional;
      if (modifier_token->value == U"*") modifier = Modifier::ZeroOrMore;
      if (modifier_token->value == U"+") modifier = Modifier::OneOrMore;
    }
    // "{text}" without a group or modifier means just its text, so it joins the pending run and
    // merges with what is next to it. The suffix is empty here, since the first consume_text call
    // has taken all the text.
    if (!name_token && !regexp_or_wildcard && modifier == Modifier::None) {
      pending_ += prefix;
      return {};
    }
    if (auto r = maybe_add_pending(); !r) return r;
    if (!name_token && !regexp_or_wildcard) {
      // An empty pair of braces with a modifier, as in "{}?", adds nothing.
      if (prefix.empty()) return {};
      auto encoded = encode_(prefix);
      if (!encoded) return std::unexpected(encoded.error());
      parts_.push_back({PartType::FixedText, std::move(*encoded), modifier, "", "", ""});
      return {};
    }
    std::string regexp_value;
    if (!regexp_or_wildcard) {
      regexp_value = segment_wildcard_;
    } else if (regexp_or_wildcard->type == TokenType::Asterisk) {
      regexp_value = kFullWildcardRegexp;
    } else {
      regexp_value = encode_utf8(regexp_or_wildcard->value);
    }
    PartType type = PartType::Regexp;
    // The type is decided by comparing text, so writing (.*) is the same as writing '*', and
    // spelling out the segment expression is the same as a bare name. The generated pattern string
    // and the matching shortcuts profit from this common form.
    if (regexp_value == segment_wildcard_) {
      type = PartType::SegmentWildcard;
      regexp_value.clear();
    } else if (regexp_value == kFullWildcardRegexp) {
      type = PartType::FullWildcard;
      regexp_value.clear();
    }
    std::string name;
    if (name_token) {
      name = encode_utf8(name_token->value);
    } else {
      // Unnamed groups are numbered "0", "1" and so on, counting only the unnamed ones. Names in
      // the source cannot begin with a digit, so the two kinds never collide.
      name = std::to_string(next_numeric_name_++);
    }
    for (const Part& part : parts_) {
      if (part.name == name) {
        return std::unexpected(type_error("Invalid URL pattern: duplicate group name " + name));
      }
    }
    // Prefix and suffix are encoded apart from each other and from the pending text. Both are
    // often empty, so an encoding callback has to accept an empty string.
    auto encoded_prefix = encode_(prefix);
    if (!encoded_prefix) return std::unexpected(encoded_prefix.error());
    auto encoded_suffix = encode_(suffix);
    if (!encoded_suffix) return std::unexpected(encoded_suffix.error());
    parts_.push_back({type, std::move(regexp_value), modifier, std::move(name),
                      std::move(*encoded_prefix), std::move(*encoded_suffix)});
    return {};
  }
};

Result<std::vector<Part>> parse_pattern_string(std::string_view input, const Options& options,
                                               EncodingCallback encode) {
  const std::u32string code_points = decode_utf8(input);
  auto tokens = tokenize(code_points, TokenizePolicy::Strict);
  if (!tokens) return std::unexpected(tokens.error());
  return PatternParser(std::move(*tokens), encode, options).run();
}

// Writes the expression as ECMAScript text for RegexpTranslator. Each part that is not fixed text
// adds one capture of its own and one entry to names, both in part order. The '^' and '$' around
// it make the expression cover the whole component.
std::pair<std::string, std::vector<std::string>> generate_regular_expression(
    const std::vector<Part>& parts, const Options& options) {
  std::string result = "^";
  std::vector<std::string> names;
  for (const Part& part : parts) {
    const std::string_view modifier = modifier_string(part.modifier);
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) {
        result += escape_regexp_string(part.value);
      } else {
        // The group makes the modifier apply to the whole text and not just to its last character.
        result += "(?:" + escape_regexp_string(part.value) + ")";
        result += modifier;
      }
      continue;
    }
    names.push_back(part.name);
    std::string value = part.value;
    if (part.type == PartType::SegmentWildcard) value = segment_wildcard_regexp(options);
    if (part.type == PartType::FullWildcard) value = kFullWildcardRegexp;
    const bool repeating =
        part.modifier == Modifier::ZeroOrMore || part.modifier == Modifier::OneOrMore;
    if (part.prefix.empty() && part.suffix.empty()) {
      if (!repeating) {
        result += "(" + value + ")";
        result += modifier;
      } else {
        // The outer parentheses capture all repetitions together. Putting the modifier behind the
        // capture would keep only the last repetition.
        result += "((?:" + value + ")";
        result += modifier;
        result += ")";
      }
      continue;
    }
    const std::string prefix = escape_regexp_string(part.prefix);
    const std::string suffix = escape_regexp_string(part.suffix);
    if (!repeating) {
      result += "(?:" + prefix + "(" + value + ")" + suffix + ")";
      result += modifier;
      continue;
    }
    // Suffix and prefix stand between repetitions but outside the capture at both ends. For
    // "/:path+" this gives (?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*)), so "/a/b/c" captures "a/b/c".
    // For zero or more, the whole group is made optional as well.
    result += "(?:" + prefix + "((?:" + value + ")(?:" + suffix + prefix + "(?:" + value + "))*)" +
              suffix + ")";
    if (part.modifier == Modifier::ZeroOrMore) result += "?";
  }
  result += "$";
  return {std::move(result), std::move(names)};
}

// Writes the parts back as a pattern string in normal form, which the component getters return.
// Braces and escapes are added where reading the text again would otherwise give different parts.
std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
  std::string result;
  for (size_t index = 0; index < parts.size(); ++index) {
    const Part& part = parts[index];
    const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
    const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) {
        result += escape_pattern_string(part.value);
        continue;
      }
      result += "{" + escape_pattern_string(part.value) + "}";
      result += modifier_string(part.modifier);
      continue;
    }
    // Numbered names begin with a digit and are not written, because they come back by themselves
    // on the next parse.
    const bool custom_name = !part.name.empty() && !is_ascii_digit(part.name.front());
    // A suffix can be written only inside braces, and so can any prefix other than the one that
    // attaches without them.
    bool needs_grouping =
        !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
    // A bare ":id" would swallow what follows: text starting with a name character would lengthen
    // the name, as "x" turns it into "idx", and an unnamed group would be taken as its expression.
    // Braces end the name, giving "{:id}x".
    if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard &&
        part.modifier == Modifier::None && next && next->prefix.empty() && next->suffix.empty()) {
      if (next->type == PartType::FixedText) {
        needs_grouping =
            !next->value.empty() && is_valid_name_code_point(first_code_point(next->value), false);
      } else {
        needs_grouping = !next->name.empty() && is_ascii_digit(next->name.front());
      }
    }
    // Text ending in the prefix character would hand that character to the group on the next
    // parse. For "/{:id}" the braces therefore have to stay, as the '/' belongs to the fixed text
    // there.
    if (!needs_grouping && part.prefix.empty() && previous &&
        previous->type == PartType::FixedText && !previous->value.empty() &&
        !options.prefix.empty() && previous->value.back() == options.prefix.front()) {
      needs_grouping = true;
    }
    if (needs_grouping) result += "{";
    result += escape_pattern_string(part.prefix);
    if (custom_name) result += ":" + part.name;
    if (part.type == PartType::Regexp) {
      result += "(" + part.value + ")";
    } else if (part.type == PartType::SegmentWildcard && !custom_name) {
      result += "(" + segment_wildcard_regexp(options) + ")";
    } else if (part.type == PartType::FullWildcard) {
      // '*' is written only where it cannot be read as the modifier of the group before it.
      // Everywhere else, and behind a custom name, the wildcard is spelled (.*).
      if (!custom_name &&
          (!previous || previous->type == PartType::FixedText ||
           previous->modifier != Modifier::None || needs_grouping || !part.prefix.empty())) {
        result += "*";
      } else {
        result += "(" + std::string(kFullWildcardRegexp) + ")";
      }
    }
    // The suffix would continue the name, so its first character is escaped: name "id" with suffix
    // "x" gives ":id\x". Name characters are not among those that escape_pattern_string escapes,
    // so no second backslash is added.
    if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty() &&
        is_valid_name_code_point(first_code_point(part.suffix), false)) {
      result += "\\";
    }
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += "}";
    result += modifier_string(part.modifier);
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Canonicalisation through the URL parser (the encoding callbacks)

constexpr std::array<std::string_view, 6> kSpecialSchemes{"ftp",   "file", "http",
                                                          "https", "ws",   "wss"};

bool is_special_scheme(std::string_view scheme) {
  return std::find(kSpecialSchemes.begin(), kSpecialSchemes.end(), scheme) != kSpecialSchemes.end();
}

// Parsed once on first use and then shared; the initialisation of a function-local static is
// thread-safe. Callers work on the copy that new_dummy_url returns, because they change the
// record.
const Url* dummy_url() {
  static const std::optional<Url> dummy = []() -> std::optional<Url> {
    auto parsed = Url::parse("https://dummy.invalid/");
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  }();
  return dummy ? &*dummy : nullptr;
}

Result<Url> new_dummy_url() {
  const Url* dummy = dummy_url();
  if (!dummy) return std::unexpected(type_error("URL parser unavailable"));
  return *dummy;
}

Result<std::string> canonicalize_protocol(std::string_view value) {
  if (value.empty()) return std::string();
  // The value is put in the place of a scheme in a complete address, and the parsed scheme is
  // returned. That checks the characters and lowers the case in one step.
  auto parsed = Url::parse(std::string(value) + "://dummy.invalid/");
  if (!parsed) return std::unexpected(type_error("Invalid protocol: " + std::string(value)));
  return parsed->scheme;
}

Result<std::string> canonicalize_username(std::string_view value) {
  if (value.empty()) return std::string();
  auto dummy = new_dummy_url();
  if (!dummy) return std::unexpected(dummy.error());
  dummy->set_username(value);
  return dummy->username;
}

Result<std::string> canonicalize_password(std::string_view value) {
  if (value.empty()) return std::string();
  auto dummy = new_dummy_url();
  if (!dummy) return std::unexpected(dummy.error());
  dummy->set_password(value);
  return dummy->password;
}

Result<std::string> canonicalize_hostname(std::string_view value) {
  if (value.empty()) return std::string();
  auto dummy = new_dummy_url();
  if (!dummy) return std::unexpected(dummy.error());
  // Overrides the start state so that only a hostname is read. Unlike the plain host parser on its
  // own, this applies the rules for the special scheme the dummy record carries.
  if (!dummy->parse_with_override(value, UrlState::Hostname)) {
    return std::unexpected(type_error("Invalid hostname: " + std::string(value)));
  }
  return dummy->host ? dummy->host->serialize() : std::string();
}

Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
  std::string result;
  for (char c : value) {
    // A pattern passes pieces of an address, for example "[" or ":1", which no address parser
    // would accept alone. So only the characters are checked and upper case is lowered; a dot or
    // any other character is an error.
    if (!is_ascii_hex(static_cast<unsigned char>(c)) && c != '[' && c != ']' && c != ':') {
      return std::unexpected(type_error("Invalid IPv6 hostname: " + std::string(value)));
    }
    result += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return result;
}

Result<std::string> canonicalize_port_for(std::string_view value,
                                          std::optional<std::string_view> protocol) {
  if (value.empty()) return std::string();
  auto dummy = new_dummy_url();
  if (!dummy) return std::unexpected(dummy.error());
  // Without a protocol no port is a default one. (Left on the dummy URL's "https", "443" would
  // vanish, and a port pattern such as "443*" would turn into "*".)
  dummy->scheme = protocol ? std::string(*protocol) : std::string();
  if (!dummy->parse_with_override(value, UrlState::Port)) {
    return std::unexpected(type_error("Invalid port: " + std::string(value)));
  }
  // The parser leaves the port null when it is the default of the scheme, so "443" with https
  // gives an empty string, the same form a parsed address has.
  return dummy->port ? std::to_string(*dummy->port) : std::string();
}

// Has the signature of an encoding callback, which has no room for a protocol. The default port is
// dealt with in create_components instead.
Result<std::string> canonicalize_port(std::string_view value) {
  return canonicalize_port_for(value, std::nullopt);
}

Result<std::string> canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  const bool leading_slash = value.front() == '/';
  // Without a leading slash the path parser would add one, and a piece such as ".." right behind
  // it would count as a dot segment. The added "/-" prevents both and is cut off again: "foo" is
  // parsed as "/-foo".
  std::string modified = leading_slash ? "" : "/-";
  modified += value;
  auto dummy = new_dummy_url();
  if (!dummy) return std::unexpected(dummy.error());
  // The dummy path already holds one empty segment, which would otherwise come before the parsed
  // ones.
  dummy->path.clear();
  dummy->parse_with_override(modified, UrlState::PathStart);
  std::string result = dummy->serialize_path();
  // Dot segments can remove the added characters as well: "a/../.." leaves just "/". The length
  // test then gives an empty string instead of cutting beyond the end.
  if (!leading_slash) result = result.size() >= 2 ? result.substr(2) : std::string();
  return result;
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  auto dummy = new_dummy_url();
  if (!dummy) return std::unexpected(dummy.error());
  dummy->path.clear();
  // Makes the record one with an opaque path, so serialize_path returns this string and not a list
  // of segments.
  dummy->opaque_path = std::string();
  if (!dummy->parse_with_override(value, UrlState::OpaquePath)) {
    return std::unexpected(type_error("Invalid pathname: " + std::string(value)));
  }
  return dummy->serialize_path();
}

Result<std::string> canonicalize_search(std::string_view value) {
  if (value.empty()) return std::string();
  auto dummy = new_dummy_url();
  if (!dummy) return std::unexpected(dummy.error());
  // Starts as an empty string instead of null, so the query state has a value to add to.
  // canonicalize_hash prepares the fragment in the same way.
  dummy->query = std::string();
  dummy->parse_with_override(value, UrlState::Query);
  return dummy->query.value_or(std::string());
}

Result<std::string> canonicalize_hash(std::string_view value) {
  if (value.empty()) return std::string();
  auto dummy = new_dummy_url();
  if (!dummy) return std::unexpected(dummy.error());
  dummy->fragment = std::string();
  dummy->parse_with_override(value, UrlState::Fragment);
  return dummy->fragment.value_or(std::string());
}

// ---------------------------------------------------------------------------------------------
// Compiled expressions

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};

// Backtracking steps one match may take. Patterns with many adjacent wildcards can need
// exponentially many on inputs they do not match; this bounds a match to milliseconds, and a
// match that would need more is reported as no match.
constexpr uint32_t kMatchLimit = 1'000'000;

struct ContextDeleter {
  void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};

// The callout "{j}" at the end of an iteration: fails it when marker j, set where the iteration
// began, sits at the current position (the iteration matched the empty string).
int refuse_empty_iteration(pcre2_callout_block* block, void* data) {
  const auto& markers = *static_cast<const std::vector<uint32_t>*>(data);
  // Returning 0 lets the match go on. A positive value fails it at this point, so PCRE2 backtracks
  // and tries something else, for example ending the loop before this iteration.
  if (!block->callout_string) return 0;
  size_t id = 0;
  for (PCRE2_SIZE i = 0; i < block->callout_string_length; ++i) {
    // The callout text is the decimal marker number that parse_term wrote, so it holds only
    // digits.
    id = id * 10 + static_cast<size_t>(block->callout_string[i] - '0');
  }
  if (id >= markers.size()) return 0;
  const uint32_t n = markers[id];
  // capture_top is one more than the highest group set so far. A marker at or above it has no
  // start offset yet, and reading its slot would give a meaningless value.
  if (n >= block->capture_top) return 0;
  // Markers are empty groups at the start of an iteration, so their start offset is where it
  // began. Equality with the current position means that nothing was consumed.
  return block->offset_vector[2 * n] == block->current_position ? 1 : 0;
}

// One match data block per thread, grown to the largest capture count seen.
class MatchData {
 public:
  ~MatchData() { pcre2_match_data_free(data_); }
  pcre2_match_data* get(uint32_t pairs) {
    // pairs counts the whole match as well as the groups. A larger block also serves smaller
    // patterns, so it is replaced only when too small. If the allocation fails, pairs_ goes back
    // to 0 and the next call tries again.
    if (pairs > pairs_) {
      pcre2_match_data_free(data_);
      data_ = pcre2_match_data_create(pairs, nullptr);
      pairs_ = data_ ? pairs : 0;
    }
    return data_;
  }

 private:
  pcre2_match_data* data_ = nullptr;
  uint32_t pairs_ = 0;
};

}  // namespace

// One compiled component of a pattern, used read-only once compile_component has filled it. What
// changes during a match is kept in thread-local objects, so several threads can match with the
// same component.
struct UrlPattern::Component {
  // Components whose expression is plain text, or plain text followed by a full wildcard, are
  // matched without the regular expression engine; the result is the same.
  enum class Shortcut { None, Exact, PrefixThenAnything };

  std::string pattern_string;
  std::unique_ptr<pcre2_code, CodeDeleter> code;
  uint32_t capture_count = 0;
  // The entries are PCRE2 numbers, which differ from the ECMAScript ones as soon as marker groups
  // stand in between. 0 means that no number was found, as group 0 is the whole match.
  std::vector<uint32_t> group_numbers;   // PCRE2 number of ECMAScript group k + 1
  std::vector<uint32_t> marker_numbers;  // PCRE2 number of marker j
  std::vector<std::string> group_names;
  bool has_regexp_groups = false;
  Shortcut shortcut = Shortcut::None;
  std::string literal;

  // Runs the expression on `input`; on a match fills `groups` (one per group name) when given.
  bool match(std::string_view input, std::vector<std::optional<std::string>>* groups) const {
    if (shortcut == Shortcut::Exact) {
      if (input != literal) return false;
      // A pattern of plain text has no groups, so the list is emptied and not left with earlier
      // contents.
      if (groups) groups->clear();
      return true;
    }
    if (shortcut == Shortcut::PrefixThenAnything) {
      if (!input.starts_with(literal)) return false;
      const std::string_view rest = input.substr(literal.size());
      // The wildcard is ".*" up to the end of the component, and '.' does not match line
      // terminators, so a rest that contains one has to fail as it would in the engine.
      if (has_line_terminator(rest)) return false;
      // The single group is the wildcard, and it captures what follows the literal: with the
      // literal "/img/" the input "/img/a.png" gives "a.png".
      if (groups) groups->assign(1, std::string(rest));
      return true;
    }
    thread_local MatchData match_data;
    pcre2_match_data* data = match_data.get(capture_count + 1);
    if (!data) return false;
    // Created once per thread with the step limit already set. If the allocation fails, matches on
    // that thread report no match.
    thread_local std::unique_ptr<pcre2_match_context, ContextDeleter> context_holder = [] {
      std::unique_ptr<pcre2_match_context, ContextDeleter> context(
          pcre2_match_context_create(nullptr));
      if (context) pcre2_set_match_limit(context.get(), kMatchLimit);
      return context;
    }();
    pcre2_match_context* context = context_holder.get();
    if (!context) return false;
    // The context is shared by all patterns used on this thread, so the callout has to be set or
    // cleared before each match. Otherwise it would point to the marker list of an earlier
    // pattern, which may be gone.
    if (marker_numbers.empty()) {
      pcre2_set_callout(context, nullptr, nullptr);
    } else {
      pcre2_set_callout(context, refuse_empty_iteration,
                        const_cast<std::vector<uint32_t>*>(&marker_numbers));
    }
    const int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(input.data()), input.size(),
                               0, 0, data, context);
    // No match, and any failure of the engine (the step limit, ill-formed UTF-8), matches
    // nothing.
    if (rc <= 0) return false;
    if (groups) {
      groups->clear();
      const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
      for (size_t k = 0; k < group_names.size(); ++k) {
        const uint32_t n = k < group_numbers.size() ? group_numbers[k] : 0;
        // rc is one more than the highest group that was set. Groups at or above it took no part,
        // and neither did those whose offset is PCRE2_UNSET; both are reported as absent, which
        // differs from a group that matched an empty string.
        if (n == 0 || static_cast<int>(n) >= rc || ovector[2 * n] == PCRE2_UNSET) {
          groups->emplace_back(std::nullopt);
        } else {
          groups->emplace_back(
              std::string(input.substr(ovector[2 * n], ovector[2 * n + 1] - ovector[2 * n])));
        }
      }
    }
    return true;
  }
};

namespace {

using Component = UrlPattern::Component;

// Runs the whole way for one component: parts, ECMAScript expression, PCRE2 text, compiled code,
// group numbers and the normalised pattern string. The code is compiled even when a shortcut
// applies, so errors show up the same way.
Result<Component> compile_component(std::string_view input, EncodingCallback encode,
                                    const Options& options) {
  auto parts = parse_pattern_string(input, options, encode);
  if (!parts) return std::unexpected(parts.error());
  auto [expression, names] = generate_regular_expression(*parts, options);
  auto translated = RegexpTranslator(expression).translate();
  if (!translated) return std::unexpected(translated.error());
  const std::string& pcre_pattern = translated->pattern;
  // UTF mode makes the code point escapes valid. The backreference option lets a reference to a
  // group that did not take part match the empty string, as ECMAScript does, where PCRE2 would
  // fail. \C, which matches single code units, is switched off.
  uint32_t flags = PCRE2_UTF | PCRE2_MATCH_UNSET_BACKREF | PCRE2_NEVER_BACKSLASH_C;
  if (options.ignore_case) flags |= PCRE2_CASELESS;
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pcre_pattern.data()),
                                   pcre_pattern.size(), flags, &error_code, &error_offset, nullptr);
  if (!code) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error_code, message, sizeof message);
    return std::unexpected(type_error("Invalid regular expression: " +
                                      std::string(reinterpret_cast<const char*>(message))));
  }
  Component component;
  // The unique_ptr takes ownership at once, so the code is freed on any way out of the function.
  component.code.reset(code);
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &component.capture_count);
  auto number_of = [&](const std::string& name) {
    const int n =
        pcre2_substring_number_from_name(code, reinterpret_cast<PCRE2_SPTR>(name.c_str()));
    // A missing name is reported by PCRE2 as a negative number and becomes 0, which match() reads
    // as a group without a value.
    return n > 0 ? static_cast<uint32_t>(n) : 0;
  };
  for (size_t k = 1; k <= translated->groups; ++k) {
    component.group_numbers.push_back(number_of("g" + std::to_string(k)));
  }
  for (size_t j = 0; j < translated->markers; ++j) {
    component.marker_numbers.push_back(number_of("m" + std::to_string(j)));
  }
  component.group_names = std::move(names);
  component.pattern_string = generate_pattern_string(*parts, options);
  component.has_regexp_groups = std::any_of(
      parts->begin(), parts->end(), [](const Part& part) { return part.type == PartType::Regexp; });
  // The shortcuts compare bytes, so they cannot be used when case is ignored.
  if (!options.ignore_case) {
    const auto& p = *parts;
    size_t i = 0;
    std::string literal;
    // i is the number of leading fixed parts, 0 or 1, and so the index of the part that has to be
    // the wildcard. An empty part list gives Exact with an empty literal, which matches only an
    // empty component.
    if (!p.empty() && p[0].type == PartType::FixedText && p[0].modifier == Modifier::None) {
      literal = p[0].value;
      i = 1;
    }
    if (p.size() == i) {
      component.shortcut = Component::Shortcut::Exact;
      component.literal = std::move(literal);
    } else if (p.size() == i + 1 && p[i].type == PartType::FullWildcard &&
               p[i].modifier == Modifier::None && p[i].suffix.empty()) {
      component.shortcut = Component::Shortcut::PrefixThenAnything;
      // The wildcard's prefix belongs to the literal and not to the capture. "/img/" followed by a
      // star has the fixed part "/img" and a wildcard with the prefix "/", which gives the literal
      // "/img/".
      component.literal = literal + p[i].prefix;
    }
  }
  return component;
}

// Asks the compiled pattern instead of comparing text, so "http{s}?" and "*" count as special too.
bool protocol_component_matches_special_scheme(const Component& protocol) {
  return std::any_of(kSpecialSchemes.begin(), kSpecialSchemes.end(),
                     [&](std::string_view scheme) { return protocol.match(scheme, nullptr); });
}

// ---------------------------------------------------------------------------------------------
// Constructor strings

class ConstructorStringParser {
 public:
  explicit ConstructorStringParser(std::string_view input) : input_(decode_utf8(input)) {}

  // Walks over the tokens with a current state and notes where the running component began. At a
  // delimiter change_state cuts out the component, and the rewinding calls go back to read the
  // same tokens again in another state. Tokens are read leniently, since each component is
  // tokenized strictly when it is compiled.
  Result<UrlPatternInit> run() {
    auto tokens = tokenize(input_, TokenizePolicy::Lenient);
    if (!tokens) return std::unexpected(tokens.error());
    tokens_ = std::move(*tokens);
    while (token_index_ < tokens_.size()) {
      // Normally one token per pass. A state change or a rewind sets token_index_ itself and puts
      // the increment to 0, so that the token it now stands on is not skipped.
      token_increment_ = 1;
      if (tokens_[token_index_].type == TokenType::End) {
        // The end was reached without a ':' that closes a protocol, so the string is relative. It
        // is read again from the start as hash, search or path, according to its first token.
        if (state_ == State::Init) {
          rewind();
          if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          } else if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else {
            change_state(State::Pathname, 0);
          }
          token_index_ += token_increment_;
          continue;
        }
        // No '@' and no path was found, so all that was read since the protocol is the host. It is
        // read once more in the Hostname state, which also finds a port.
        if (state_ == State::Authority) {
          rewind_and_set_state(State::Hostname);
          token_index_ += token_increment_;
          continue;
        }
        change_state(State::Done, 0);
        break;
      }
      // Delimiters inside braces belong to the group and do not separate components. The depth is
      // counted so that only the matching closing brace ends the skipping.
      if (tokens_[token_index_].type == TokenType::Open) {
        ++group_depth_;
        token_index_ += token_increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (tokens_[token_index_].type == TokenType::Close) {
          --group_depth_;
        } else {
          token_index_ += token_increment_;
          continue;
        }
      }
      if (auto r = step(); !r) return std::unexpected(r.error());
      token_index_ += token_increment_;
    }
    // A written host without a port means no explicit port, not any port. Left unset, the port
    // would later become "*".
    if (result_.hostname && !result_.port) result_.port = std::string();
    return std::move(result_);
  }

 private:
  enum class State {
    Init,
    Protocol,
    Authority,
    Username,
    Password,
    Hostname,
    Port,
    Pathname,
    Search,
    Hash,
    Done,
  };

  std::u32string input_;
  std::vector<Token> tokens_;
  UrlPatternInit result_;
  size_t component_start_ = 0;
  size_t token_index_ = 0;
  size_t token_increment_ = 1;
  size_t group_depth_ = 0;
  // While this is not 0, a ':' is part of an IPv6 address and does not start the port.
  int ipv6_bracket_depth_ = 0;
  // Set once when the protocol ends, and used afterwards to choose "/" or an empty string for a
  // path that was left out.
  bool protocol_matches_special_ = false;
  State state_ = State::Init;

  Result<void> step() {
    switch (state_) {
      case State::Init:
        // The ':' shows that there is a protocol. Reading starts again from the first token in the
        // Protocol state, which then ends at this same ':'.
        if (is_protocol_suffix()) rewind_and_set_state(State::Protocol);
        break;
      case State::Protocol:
        if (is_protocol_suffix()) {
          // Has to run before change_state, since it compiles the text from component_start_ up to
          // this token and change_state moves both.
          if (auto r = compute_protocol_matches_special(); !r) return r;
          State next = State::Pathname;
          size_t skip = 1;
          // The skip covers ':' and both slashes. A special scheme has an authority even without
          // slashes, and then only the ':' is skipped; other schemes go straight to the path.
          if (next_is_authority_slashes()) {
            next = State::Authority;
            skip = 3;
          } else if (protocol_matches_special_) {
            next = State::Authority;
          }
          change_state(next, skip);
        }
        break;
      case State::Authority:
        // Looks ahead for an '@' before any path, search or hash. If there is one, the same tokens
        // are read again as user name and password, otherwise as the host. Authority itself stores
        // no component.
        if (is_identity_terminator()) {
          rewind_and_set_state(State::Username);
        } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
          rewind_and_set_state(State::Hostname);
        }
        break;
      case State::Username:
        if (is_password_prefix()) {
          change_state(State::Password, 1);
        } else if (is_identity_terminator()) {
          change_state(State::Hostname, 1);
        }
        break;
      case State::Password:
        if (is_identity_terminator()) change_state(State::Hostname, 1);
        break;
      case State::Hostname:
        if (is_ipv6_open()) {
          ++ipv6_bracket_depth_;
        } else if (is_ipv6_close()) {
          --ipv6_bracket_depth_;
        } else if (is_port_prefix() && ipv6_bracket_depth_ == 0) {
          change_state(State::Port, 1);
        } else if (is_pathname_start()) {
          // The path keeps its slash, so nothing is skipped here. For port, search and hash the
          // delimiter is one token and is left out of the component.
          change_state(State::Pathname, 0);
        } else if (is_search_prefix()) {
          change_state(State::Search, 1);
        } else if (is_hash_prefix()) {
          change_state(State::Hash, 1);
        }
        break;
      case State::Port:
        if (is_pathname_start()) {
          change_state(State::Pathname, 0);
        } else if (is_search_prefix()) {
          change_state(State::Search, 1);
        } else if (is_hash_prefix()) {
          change_state(State::Hash, 1);
        }
        break;
      case State::Pathname:
        if (is_search_prefix()) {
          change_state(State::Search, 1);
        } else if (is_hash_prefix()) {
          change_state(State::Hash, 1);
        }
        break;
      case State::Search:
        if (is_hash_prefix()) change_state(State::Hash, 1);
        break;
      case State::Hash:
      case State::Done:
        break;
    }
    return {};
  }

  std::optional<std::string>* field(State state) {
    switch (state) {
      case State::Protocol:
        return &result_.protocol;
      case State::Username:
        return &result_.username;
      case State::Password:
        return &result_.password;
      case State::Hostname:
        return &result_.hostname;
      case State::Port:
        return &result_.port;
      case State::Pathname:
        return &result_.pathname;
      case State::Search:
        return &result_.search;
      case State::Hash:
        return &result_.hash;
      default:
        // Init, Authority and Done store nothing, so change_state skips the assignment for them.
        return nullptr;
    }
  }

  static bool in(State state, std::initializer_list<State> states) {
    return std::find(states.begin(), states.end(), state) != states.end();
  }

  void change_state(State new_state, size_t skip) {
    // Stores the component that is ending, which has to happen before state_, token_index_ and
    // component_start_ change below.
    if (auto* f = field(state_)) *f = make_component_string();
    // Components that were jumped over get a definite value, because an unset one would later
    // match anything. From Init nothing is filled in, so that a relative pattern can take them
    // from the base URL.
    if (state_ != State::Init && new_state != State::Done) {
      if (in(state_, {State::Protocol, State::Authority, State::Username, State::Password}) &&
          in(new_state, {State::Port, State::Pathname, State::Search, State::Hash}) &&
          !result_.hostname) {
        result_.hostname = std::string();
      }
      if (in(state_, {State::Protocol, State::Authority, State::Username, State::Password,
                      State::Hostname, State::Port}) &&
          in(new_state, {State::Search, State::Hash}) && !result_.pathname) {
        // A special address always has a path, so a host directly followed by a search or hash
        // gets "/". For other schemes the path is empty.
        result_.pathname = protocol_matches_special_ ? "/" : "";
      }
      if (in(state_, {State::Protocol, State::Authority, State::Username, State::Password,
                      State::Hostname, State::Port, State::Pathname}) &&
          new_state == State::Hash && !result_.search) {
        result_.search = std::string();
      }
    }
    state_ = new_state;
    token_index_ += skip;
    component_start_ = token_index_;
    token_increment_ = 0;
  }

  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }

  void rewind_and_set_state(State state) {
    rewind();
    state_ = state;
  }

  const Token& safe_token(size_t index) const {
    // Past the end this gives the End token, so lookahead needs no bounds check. There is at least
    // that one token, as the tokenizer always adds it.
    return index < tokens_.size() ? tokens_[index] : tokens_.back();
  }

  bool is_non_special_pattern_char(size_t index, char32_t value) const {
    const Token& token = safe_token(index);
    // Names and expressions can hold the same single character as a delimiter, so the type is
    // tested too. InvalidChar has to be accepted because the ':' behind a protocol usually arrives
    // as one.
    if (token.value.size() != 1 || token.value.front() != value) return false;
    return token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
           token.type == TokenType::InvalidChar;
  }

  bool is_protocol_suffix() const { return is_non_special_pattern_char(token_index_, ':'); }
  bool next_is_authority_slashes() const {
    return is_non_special_pattern_char(token_index_ + 1, '/') &&
           is_non_special_pattern_char(token_index_ + 2, '/');
  }
  bool is_identity_terminator() const { return is_non_special_pattern_char(token_index_, '@'); }
  bool is_password_prefix() const { return is_non_special_pattern_char(token_index_, ':'); }
  bool is_port_prefix() const { return is_non_special_pattern_char(token_index_, ':'); }
  bool is_pathname_start() const { return is_non_special_pattern_char(token_index_, '/'); }
  bool is_hash_prefix() const { return is_non_special_pattern_char(token_index_, '#'); }
  bool is_ipv6_open() const { return is_non_special_pattern_char(token_index_, '['); }
  bool is_ipv6_close() const { return is_non_special_pattern_char(token_index_, ']'); }

  bool is_search_prefix() const {
    if (is_non_special_pattern_char(token_index_, '?')) return true;
    // A plain '?' is a modifier token, and what stands before it decides its meaning. Behind a
    // name, expression, closing brace or star it makes that item optional; elsewhere it starts the
    // search. "/a?b" therefore has a search, while "/:id?" does not.
    if (tokens_[token_index_].value != U"?") return false;
    if (token_index_ == 0) return true;
    const TokenType previous = safe_token(token_index_ - 1).type;
    return previous != TokenType::Name && previous != TokenType::Regexp &&
           previous != TokenType::Close && previous != TokenType::Asterisk;
  }

  std::string make_component_string() const {
    const size_t start = safe_token(component_start_).index;
    // Cuts the original text between two token positions. Joining the token values would lose
    // colons, parentheses and backslashes, which the component needs when it is compiled.
    const size_t end = tokens_[std::min(token_index_, tokens_.size() - 1)].index;
    if (end <= start) return std::string();
    return encode_utf8(std::u32string_view(input_).substr(start, end - start));
  }

  Result<void> compute_protocol_matches_special() {
    // Compiles the protocol only to ask this question. The component is compiled again later, as
    // the init dictionary carries text.
    auto component =
        compile_component(make_component_string(), canonicalize_protocol, default_options());
    if (!component) return std::unexpected(component.error());
    if (protocol_component_matches_special_scheme(*component)) protocol_matches_special_ = true;
    return {};
  }
};

// ---------------------------------------------------------------------------------------------
// Init dictionaries

enum class InitType { Pattern, Url };

std::string process_base_url_string(std::string_view input, InitType type) {
  // Text taken from a base URL is literal, so for patterns its special characters are escaped:
  // "/a+b" becomes "/a\+b". For URL input it is used as it is.
  if (type != InitType::Pattern) return std::string(input);
  return escape_pattern_string(input);
}

bool is_absolute_pathname(std::string_view input, InitType type) {
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  if (type == InitType::Url) return false;
  if (input.size() < 2) return false;
  // In a pattern the first slash may be escaped or stand inside braces, and both still make the
  // path absolute.
  return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

Result<std::string> process_pathname_for_init(std::string_view value, std::string_view protocol,
                                              InitType type) {
  // Patterns are not canonicalised here, because their syntax would be damaged. That happens later
  // for each piece of fixed text in PatternParser.
  if (type == InitType::Pattern) return std::string(value);
  if (protocol.empty() || is_special_scheme(protocol)) return canonicalize_pathname(value);
  return canonicalize_opaque_pathname(value);
}

// Strips one leading (or, for the protocol, trailing) delimiter.
std::string strip_leading(std::string_view value, char c) {
  if (!value.empty() && value.front() == c) value.remove_prefix(1);
  return std::string(value);
}

// Fills result, which the caller has prepared: with unset fields for patterns, so that gaps stay
// visible, and with empty strings for URL input. Values from the base come first and the given
// ones are then written over them.
Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type,
                                    UrlPatternInit result) {
  result.base_url.reset();
  auto set = [](std::optional<std::string>& into, Result<std::string> value) -> Result<void> {
    if (!value) return std::unexpected(value.error());
    into = std::move(*value);
    return {};
  };
  std::optional<Url> base;
  if (init.base_url) {
    auto parsed = Url::parse(*init.base_url);
    if (!parsed) return std::unexpected(type_error("Invalid base URL: " + *init.base_url));
    base = std::move(*parsed);
    const bool p = init.protocol.has_value();
    const bool h = init.hostname.has_value();
    const bool o = init.port.has_value();
    // A component is taken from the base only if neither it nor any more significant one was
    // given; the order is protocol, hostname, port, path, search, hash. Giving a path thus cuts
    // off the search and hash of the base, but keeps its host.
    if (!p) result.protocol = process_base_url_string(base->scheme, type);
    // User name and password are inherited only for URL input. In a pattern they stay unset and
    // become "*", so a base with credentials does not narrow the pattern.
    if (type != InitType::Pattern && !p && !h && !o && !init.username) {
      result.username = process_base_url_string(base->username, type);
    }
    if (type != InitType::Pattern && !p && !h && !o && !init.username && !init.password) {
      result.password = process_base_url_string(base->password, type);
    }
    if (!p && !h) {
      result.hostname =
          process_base_url_string(base->host ? base->host->serialize() : std::string(), type);
    }
    if (!p && !h && !o) {
      result.port = base->port ? std::to_string(*base->port) : std::string();
    }
    if (!p && !h && !o && !init.pathname) {
      result.pathname = process_base_url_string(base->serialize_path(), type);
    }
    if (!p && !h && !o && !init.pathname && !init.search) {
      result.search = process_base_url_string(base->query.value_or(std::string()), type);
    }
    if (!p && !h && !o && !init.pathname && !init.search && !init.hash) {
      result.hash = process_base_url_string(base->fragment.value_or(std::string()), type);
    }
  }
  const bool canonical = type == InitType::Url;
  if (init.protocol) {
    std::string_view value = *init.protocol;
    if (value.ends_with(':')) value.remove_suffix(1);
    auto r = set(result.protocol, canonical ? canonicalize_protocol(value)
                                            : Result<std::string>(std::string(value)));
    if (!r) return std::unexpected(r.error());
  }
  if (init.username) {
    auto r = set(result.username, canonical ? canonicalize_username(*init.username)
                                            : Result<std::string>(*init.username));
    if (!r) return std::unexpected(r.error());
  }
  if (init.password) {
    auto r = set(result.password, canonical ? canonicalize_password(*init.password)
                                            : Result<std::string>(*init.password));
    if (!r) return std::unexpected(r.error());
  }
  if (init.hostname) {
    auto r = set(result.hostname, canonical ? canonicalize_hostname(*init.hostname)
                                            : Result<std::string>(*init.hostname));
    if (!r) return std::unexpected(r.error());
  }
  // Read only after the protocol has been settled, inherited or given, because the default port
  // and the kind of path both depend on it.
  const std::string protocol = result.protocol.value_or(std::string());
  if (init.port) {
    auto r = set(result.port, canonical ? canonicalize_port_for(*init.port, protocol)
                                        : Result<std::string>(*init.port));
    if (!r) return std::unexpected(r.error());
  }
  if (init.pathname) {
    std::string pathname = *init.pathname;
    // A relative path replaces everything behind the last slash of the base path: base "/a/b" with
    // "c" gives "/a/c". An opaque base path has no segments to resolve against.
    if (base && !base->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
      const std::string base_path = process_base_url_string(base->serialize_path(), type);
      const size_t slash = base_path.rfind('/');
      if (slash != std::string::npos) pathname = base_path.substr(0, slash + 1) + pathname;
    }
    auto r = set(result.pathname, process_pathname_for_init(pathname, protocol, type));
    if (!r) return std::unexpected(r.error());
  }
  if (init.search) {
    const std::string value = strip_leading(*init.search, '?');
    auto r =
        set(result.search, canonical ? canonicalize_search(value) : Result<std::string>(value));
    if (!r) return std::unexpected(r.error());
  }
  if (init.hash) {
    const std::string value = strip_leading(*init.hash, '#');
    auto r = set(result.hash, canonical ? canonicalize_hash(value) : Result<std::string>(value));
    if (!r) return std::unexpected(r.error());
  }
  return result;
}

// This order is fixed by position in several places: the order of the add calls in
// create_components, the arrays built by url_components and init_components, and the output list
// in match_strings. They have to be changed together.
enum ComponentIndex : size_t {
  kProtocol,
  kUsername,
  kPassword,
  kHostname,
  kPort,
  kPathname,
  kSearch,
  kHash,
  kComponentCount,
};

bool hostname_pattern_is_ipv6(std::string_view input) {
  if (input.size() < 2) return false;
  // An escaped bracket or one inside braces counts too. The answer only selects the callback that
  // encodes the fixed text of the hostname.
  return input[0] == '[' || ((input[0] == '{' || input[0] == '\\') && input[1] == '[');
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// UrlPattern

std::optional<std::string> UrlPatternComponentResult::group(std::string_view name) const {
  // An unknown name and a group that took no part both give an empty result; groups has to be
  // searched directly to tell them apart.
  for (const auto& [key, value] : groups) {
    if (key == name) return value;
  }
  return std::nullopt;
}

namespace {

Result<std::vector<Component>> create_components(const UrlPatternInit& init,
                                                 UrlPatternOptions options) {
  auto processed_or = process_init(init, InitType::Pattern, UrlPatternInit{});
  if (!processed_or) return std::unexpected(processed_or.error());
  UrlPatternInit& processed = *processed_or;
  for (auto* field :
       {&processed.protocol, &processed.username, &processed.password, &processed.hostname,
        &processed.port, &processed.pathname, &processed.search, &processed.hash}) {
    // Whatever neither the pattern nor the base settled matches anything.
    if (!*field) *field = "*";
  }
  if (is_special_scheme(*processed.protocol)) {
    const auto default_port = Url::default_port(*processed.protocol);
    // A parsed URL has no port when it is the default of its scheme, so a pattern of https with
    // "443" would never match such a URL. This applies only if the protocol is written as plain
    // text.
    if (default_port && *processed.port == std::to_string(*default_port)) processed.port = "";
  }
  std::vector<Component> components;
  components.reserve(kComponentCount);
  auto add = [&](const std::string& input, EncodingCallback encode,
                 const Options& component_options) -> Result<void> {
    auto component = compile_component(input, encode, component_options);
    if (!component) return std::unexpected(component.error());
    components.push_back(std::move(*component));
    return {};
  };
  Options compile_options = default_options();
  // Ignoring case reaches only the path, search and hash. The other five components are compiled
  // with case-sensitive options.
  compile_options.ignore_case = options.ignore_case;
  Result<void> r = add(*processed.protocol, canonicalize_protocol, default_options());
  // Each step runs only if the previous ones succeeded, so r holds the first error, and components
  // stays in ComponentIndex order.
  if (r) r = add(*processed.username, canonicalize_username, default_options());
  if (r) r = add(*processed.password, canonicalize_password, default_options());
  if (r) {
    r = add(*processed.hostname,
            hostname_pattern_is_ipv6(*processed.hostname) ? canonicalize_ipv6_hostname
                                                          : canonicalize_hostname,
            hostname_options());
  }
  if (r) r = add(*processed.port, canonicalize_port, default_options());
  if (r) {
    // Needs the compiled protocol, which is already at its place in the list. If it can match a
    // special scheme, the path has '/' as delimiter and prefix; otherwise it is opaque text
    // without a delimiter, where a name can match across slashes.
    if (protocol_component_matches_special_scheme(components[kProtocol])) {
      Options path_options = pathname_options();
      path_options.ignore_case = options.ignore_case;
      r = add(*processed.pathname, canonicalize_pathname, path_options);
    } else {
      r = add(*processed.pathname, canonicalize_opaque_pathname, compile_options);
    }
  }
  if (r) r = add(*processed.search, canonicalize_search, compile_options);
  if (r) r = add(*processed.hash, canonicalize_hash, compile_options);
  if (!r) return std::unexpected(r.error());
  return components;
}

// The eight component strings a URL record is matched with.
std::array<std::string, kComponentCount> url_components(const Url& url) {
  // Null parts become empty strings, because a component pattern cannot tell null from empty.
  return {url.scheme,
          url.username,
          url.password,
          url.host ? url.host->serialize() : std::string(),
          url.port ? std::to_string(*url.port) : std::string(),
          url.serialize_path(),
          url.query.value_or(std::string()),
          url.fragment.value_or(std::string())};
}

}  // namespace

Result<UrlPattern> UrlPattern::compile(std::string_view constructor_string,
                                       std::optional<std::string_view> base_url,
                                       UrlPatternOptions options) {
  auto init = ConstructorStringParser(constructor_string).run();
  if (!init) return std::unexpected(init.error());
  // Without a protocol and a base there is nothing to resolve against. The dictionary overload has
  // no such check; there a missing protocol becomes "*".
  if (!base_url && !init->protocol) {
    return fail("Invalid URL pattern: a relative pattern needs a base URL");
  }
  if (base_url) init->base_url = std::string(*base_url);
  return compile(*init, options);
}

Result<UrlPattern> UrlPattern::compile(const UrlPatternInit& init, UrlPatternOptions options) {
  auto components = create_components(init, options);
  if (!components) return std::unexpected(components.error());
  UrlPattern pattern;
  // Held as a shared pointer to const, so copies of a pattern refer to the same compiled code and
  // copying stays cheap.
  pattern.components_ = std::make_shared<const std::vector<Component>>(std::move(*components));
  return pattern;
}

// A broader reading of a constructor string: a missing or empty search and hash match anything,
// and so does a path that is missing, empty or just "/". A path such as "/app" stays as written.
// The protocol is required, since no base can be given here.
Result<UrlPattern> UrlPattern::compile_grant(std::string_view constructor_string) {
  auto init = ConstructorStringParser(constructor_string).run();
  if (!init) return std::unexpected(init.error());
  if (!init->protocol) return fail("Invalid URL pattern: an address pattern needs a protocol");
  if (!init->search || init->search->empty()) init->search = "*";
  if (!init->hash || init->hash->empty()) init->hash = "*";
  if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";
  return compile(*init, {});
}

namespace {

std::optional<UrlPatternResult> match_strings(const std::vector<Component>& components,
                                              const std::array<std::string, kComponentCount>& in,
                                              std::vector<UrlPatternInput> inputs) {
  // The groups are collected per component while matching, and the result is built only after all
  // eight have matched.
  std::array<std::vector<std::optional<std::string>>, kComponentCount> groups;
  for (size_t i = 0; i < kComponentCount; ++i) {
    if (!components[i].match(in[i], &groups[i])) return std::nullopt;
  }
  UrlPatternResult result;
  result.inputs = std::move(inputs);
  UrlPatternComponentResult* out[kComponentCount] = {
      &result.protocol, &result.username, &result.password, &result.hostname,
      &result.port,     &result.pathname, &result.search,   &result.hash};
  for (size_t i = 0; i < kComponentCount; ++i) {
    out[i]->input = in[i];
    const auto& names = components[i].group_names;
    for (size_t g = 0; g < names.size(); ++g) {
      // The names come from the pattern and the values from the match. A value that is missing
      // from the list is reported as a group without a match.
      out[i]->groups.emplace_back(names[g], g < groups[i].size() ? groups[i][g] : std::nullopt);
    }
  }
  return result;
}

std::optional<std::array<std::string, kComponentCount>> init_components(
    const UrlPatternInit& input) {
  // Starts with empty strings because a component absent from the input is empty, unlike a
  // pattern, where it is a wildcard. process_init never clears these fields, so all eight can be
  // dereferenced below.
  UrlPatternInit empty;
  for (auto* field : {&empty.protocol, &empty.username, &empty.password, &empty.hostname,
                      &empty.port, &empty.pathname, &empty.search, &empty.hash}) {
    *field = std::string();
  }
  auto applied = process_init(input, InitType::Url, empty);
  if (!applied) return std::nullopt;
  return std::array<std::string, kComponentCount>{
      *applied->protocol, *applied->username, *applied->password, *applied->hostname,
      *applied->port,     *applied->pathname, *applied->search,   *applied->hash};
}

std::optional<Url> parse_input(std::string_view url, std::optional<std::string_view> base_url) {
  std::optional<Url> base;
  if (base_url) {
    // A base that does not parse makes the whole input fail, even if the URL is absolute and would
    // not need it.
    auto parsed = Url::parse(*base_url);
    if (!parsed) return std::nullopt;
    base = std::move(*parsed);
  }
  auto parsed = Url::parse(url, base ? &*base : nullptr);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

bool UrlPattern::test(std::string_view url, std::optional<std::string_view> base_url) const {
  auto parsed = parse_input(url, base_url);
  return parsed && test(*parsed);
}

bool UrlPattern::test(const UrlPatternInit& input) const {
  // Input that cannot be canonicalised counts as no match and not as an error.
  auto in = init_components(input);
  if (!in) return false;
  for (size_t i = 0; i < kComponentCount; ++i) {
    if (!(*components_)[i].match((*in)[i], nullptr)) return false;
  }
  return true;
}

bool UrlPattern::test(const Url& url) const {
  const auto& c = *components_;
  // Cheapest components first; each string is built only when its component is tried.
  if (!c[kProtocol].match(url.scheme, nullptr)) return false;
  // The order differs from ComponentIndex, which cannot change the answer because all eight have
  // to match.
  if (!c[kHostname].match(url.host ? url.host->serialize() : std::string(), nullptr)) {
    return false;
  }
  if (!c[kPort].match(url.port ? std::to_string(*url.port) : std::string(), nullptr)) {
    return false;
  }
  if (!c[kUsername].match(url.username, nullptr)) return false;
  if (!c[kPassword].match(url.password, nullptr)) return false;
  if (!c[kPathname].match(url.serialize_path(), nullptr)) return false;
  // Passes a view of the stored query, or an empty one for null, so no copy is made. The fragment
  // is handled the same way.
  if (!c[kSearch].match(url.query ? std::string_view(*url.query) : std::string_view(), nullptr)) {
    return false;
  }
  return c[kHash].match(url.fragment ? std::string_view(*url.fragment) : std::string_view(),
                        nullptr);
}

std::optional<UrlPatternResult> UrlPattern::exec(std::string_view url,
                                                 std::optional<std::string_view> base_url) const {
  auto parsed = parse_input(url, base_url);
  if (!parsed) return std::nullopt;
  // The result reports the arguments as the caller gave them, not their parsed form, and the base
  // is listed only if there was one.
  std::vector<UrlPatternInput> inputs{std::string(url)};
  if (base_url) inputs.emplace_back(std::string(*base_url));
  return match_strings(*components_, url_components(*parsed), std::move(inputs));
}

std::optional<UrlPatternResult> UrlPattern::exec(const UrlPatternInit& input) const {
  auto in = init_components(input);
  if (!in) return std::nullopt;
  return match_strings(*components_, *in, {input});
}

std::optional<UrlPatternResult> UrlPattern::exec(const Url& url) const {
  // There is no original text for a record, so its serialized form is reported as the input.
  return match_strings(*components_, url_components(url), {url.serialize()});
}

// This and the getters below return the normalised pattern string, which may differ from the
// source text. The reference points into the shared component list and is valid while some copy of
// the pattern keeps that list.
const std::string& UrlPattern::protocol() const { return (*components_)[kProtocol].pattern_string; }
const std::string& UrlPattern::username() const { return (*components_)[kUsername].pattern_string; }
const std::string& UrlPattern::password() const { return (*components_)[kPassword].pattern_string; }
const std::string& UrlPattern::hostname() const { return (*components_)[kHostname].pattern_string; }
const std::string& UrlPattern::port() const { return (*components_)[kPort].pattern_string; }
const std::string& UrlPattern::pathname() const { return (*components_)[kPathname].pattern_string; }
const std::string& UrlPattern::search() const { return (*components_)[kSearch].pattern_string; }
const std::string& UrlPattern::hash() const { return (*components_)[kHash].pattern_string; }

// Counts only custom expressions. One that equals a wildcard, such as (.*), was turned into a
// wildcard part by add_part and does not make this true.
bool UrlPattern::has_regexp_groups() const {
  return std::any_of(components_->begin(), components_->end(),
                     [](const Component& c) { return c.has_regexp_groups; });
}

}  // namespace quizora::platform
