/*
 * Parses a language identifier by cutting the text at its dashes and walking the pieces once from
 * left to right: the language, then script, region and variants in that order, then extensions,
 * each opened by a one-character piece. The pieces are views into the caller's text, and what is
 * accepted is copied out in canonical case. The first fault met ends the parse with its kind,
 * except that a repeated variant is looked for once all variants are read.
 */
#include "core/language_id.h"

#include <algorithm>

namespace tvk {
namespace {

// True for an empty text, so callers check the length themselves. The cast keeps bytes above 127
// from reaching the classifier as negative values.
bool all_of(std::string_view s, int (*pred)(int)) {
  return std::all_of(s.begin(), s.end(), [pred](char c) { return pred(static_cast<unsigned char>(c)) != 0; });
}
// The <cctype> classifiers depend on the C locale; these are ASCII only.
int ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
int ascii_digit(int c) { return c >= '0' && c <= '9'; }
int ascii_alnum(int c) { return ascii_alpha(c) || ascii_digit(c); }

bool is_alpha(std::string_view s, size_t min, size_t max) {
  return s.size() >= min && s.size() <= max && all_of(s, ascii_alpha);
}
bool is_alnum(std::string_view s, size_t min, size_t max) {
  return s.size() >= min && s.size() <= max && all_of(s, ascii_alnum);
}

bool is_language(std::string_view s) { return is_alpha(s, 2, 3); }
bool is_script(std::string_view s) { return is_alpha(s, 4, 4); }
bool is_region(std::string_view s) { return is_alpha(s, 2, 2) || (s.size() == 3 && all_of(s, ascii_digit)); }
// Four characters count as a variant if the first is a digit, as in 1994; four letters, as in
// Latn, have the form of a script.
bool is_variant(std::string_view s) {
  return is_alnum(s, 5, 8) ||
         (s.size() == 4 && ascii_digit(static_cast<unsigned char>(s[0])) && all_of(s, ascii_alnum));
}
// An empty piece has size 0 and is no singleton, so the end of "de-" is read as a bad subtag and
// not as the start of an extension.
bool is_singleton(std::string_view s) { return s.size() == 1; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}
std::string title(std::string_view s) {
  std::string out = lower(s);
  if (!out.empty()) out[0] = upper(out.substr(0, 1))[0];
  return out;
}

// Returns at least one piece, even for an empty text, which is why tags[0] can be read unchecked.
// Neighbouring or trailing dashes give empty pieces: "de--CH" becomes "de", "" and "CH".
std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dash = text.find('-', start);
    parts.push_back(text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) return parts;
    start = dash + 1;
  }
}

using Subtags = std::vector<std::string_view>;

// The subtags of one extension: from `i` up to the next singleton (or the end).
size_t extension_end(const Subtags& tags, size_t i) {
  while (i < tags.size() && !is_singleton(tags[i])) ++i;
  return i;
}

// -u-: attributes (3-8 alphanumerics), then keywords: a key (alphanumeric + letter) with types.
bool valid_unicode_extension(const Subtags& tags, size_t begin, size_t end) {
  if (begin == end) return false;
  size_t i = begin;
  while (i < end && is_alnum(tags[i], 3, 8)) ++i;
  // Keys have two characters and types at least three, so the length alone tells where the next
  // keyword starts. A key without types is accepted.
  while (i < end) {
    std::string_view key = tags[i];
    if (key.size() != 2 || !ascii_alnum(static_cast<unsigned char>(key[0])) ||
        !ascii_alpha(static_cast<unsigned char>(key[1])))
      return false;
    ++i;
    while (i < end && is_alnum(tags[i], 3, 8)) ++i;
  }
  return true;
}

// -t-: an optional language identifier, then fields: a key (letter + digit) with one or more values.
bool valid_transform_extension(const Subtags& tags, size_t begin, size_t end) {
  if (begin == end) return false;
  size_t i = begin;
  // A field key such as h0 holds a digit and so cannot pass for a language. In "t-de-h0-hybrid",
  // de is taken as the language, h0 as the key and hybrid as its value.
  if (is_language(tags[i])) {
    ++i;
    if (i < end && is_script(tags[i])) ++i;
    if (i < end && is_region(tags[i])) ++i;
    while (i < end && is_variant(tags[i])) ++i;
  }
  while (i < end) {
    std::string_view key = tags[i];
    if (key.size() != 2 || !ascii_alpha(static_cast<unsigned char>(key[0])) ||
        !ascii_digit(static_cast<unsigned char>(key[1])))
      return false;
    ++i;
    size_t values = i;
    while (i < end && is_alnum(tags[i], 3, 8)) ++i;
    // Unlike a -u- keyword, a field needs a value: "de-t-h0" is refused here.
    if (i == values) return false;
  }
  return true;
}

bool valid_other_extension(const Subtags& tags, size_t begin, size_t end) {
  if (begin == end) return false;
  for (size_t i = begin; i < end; ++i)
    if (!is_alnum(tags[i], 2, 8)) return false;
  return true;
}

std::string join_lower(const Subtags& tags, size_t begin, size_t end) {
  std::string out;
  for (size_t i = begin; i < end; ++i) {
    if (i > begin) out += '-';
    out += lower(tags[i]);
  }
  return out;
}

}  // namespace

std::string_view language_id_error_text(LanguageIdError kind) {
  switch (kind) {
    case LanguageIdError::InvalidLanguage: return "The given language subtag is invalid";
    case LanguageIdError::InvalidSubtag: return "Invalid subtag";
    case LanguageIdError::InvalidExtension: return "Invalid extension";
    case LanguageIdError::DuplicatedExtension: return "Duplicated extension";
  }
  // Gives a text even for a value outside the enumerators.
  return "Invalid subtag";
}

std::string LanguageId::to_string() const {
  std::string out = language;
  if (script) out += "-" + *script;
  if (region) out += "-" + *region;
  for (const auto& v : variants) out += "-" + v;
  return out;
}

Result<LanguageId, LanguageIdError> parse_language_id(std::string_view text) {
  const Subtags tags = split(text);
  if (!is_language(tags[0])) return unexpected(LanguageIdError::InvalidLanguage);

  LanguageId id;
  id.language = lower(tags[0]);
  // The earliest kind still allowed. It moves forward only, so script and region may be skipped,
  // as in "es-419", but a script after a region is refused.
  enum class Next { Script, Region, Variant } next = Next::Script;
  size_t i = 1;
  for (; i < tags.size() && !is_singleton(tags[i]); ++i) {
    std::string_view tag = tags[i];
    if (next == Next::Script && is_script(tag)) {
      id.script = title(tag);
      next = Next::Region;
    } else if (next != Next::Variant && is_region(tag)) {
      id.region = upper(tag);
      next = Next::Variant;
    } else if (is_variant(tag)) {
      id.variants.push_back(lower(tag));
      next = Next::Variant;
    } else {
      return unexpected(LanguageIdError::InvalidSubtag);
    }
  }
  // Sorted once all are read: a variant given twice is refused like any other bad subtag, and
  // every subtag of this part is refused with the same error, so the refusal does not depend on
  // where the repeat stands.
  std::sort(id.variants.begin(), id.variants.end());
  // Sorting has put equal variants side by side, and they are already lower case, so repeats that
  // differ in case are found too.
  if (std::adjacent_find(id.variants.begin(), id.variants.end()) != id.variants.end())
    return unexpected(LanguageIdError::InvalidSubtag);

  std::string seen;  // singletons met so far
  // At the top of each turn, i stands on a singleton, where the subtag loop or the previous
  // extension stopped.
  while (i < tags.size()) {
    std::string_view singleton = tags[i];
    if (!is_singleton(singleton) || !ascii_alnum(static_cast<unsigned char>(singleton[0])))
      return unexpected(LanguageIdError::InvalidExtension);
    const char key = lower(singleton)[0];
    // Checked before the extension's own subtags, so a second u with nothing after it is reported
    // as duplicated. The key is in lower case, so a and A count as the same; seen holds each
    // letter or digit once at most, which keeps this search short.
    if (seen.find(key) != std::string::npos) return unexpected(LanguageIdError::DuplicatedExtension);
    seen += key;

    size_t begin = i + 1;
    size_t end;
    bool valid;
    if (key == 'x') {  // private use runs to the end; its subtags may be single characters
      // Taking everything up to the end also finishes the outer loop, so a one-character piece
      // after x opens no extension: "en-x-a-u" has the single extension "x-a-u".
      end = tags.size();
      valid = begin < end && std::all_of(tags.begin() + static_cast<std::ptrdiff_t>(begin), tags.end(),
                                         [](std::string_view t) { return is_alnum(t, 1, 8); });
    } else {
      end = extension_end(tags, begin);
      valid = key == 'u'   ? valid_unicode_extension(tags, begin, end)
              : key == 't' ? valid_transform_extension(tags, begin, end)
                           : valid_other_extension(tags, begin, end);
    }
    if (!valid) return unexpected(LanguageIdError::InvalidExtension);
    id.extensions.push_back(std::string(1, key) + "-" + join_lower(tags, begin, end));
    // A valid extension has at least one subtag, so end lies beyond the singleton and the loop
    // moves on.
    i = end;
  }
  return id;
}

std::string locale_error_message(LanguageIdError kind) {
  return "Failed to parse language identifier: " + std::string(language_id_error_text(kind));
}

}  // namespace tvk
