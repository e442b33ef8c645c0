#pragma once
// Unicode language identifiers (with optional extensions), parsed strictly: "-" is the only
// separator, the language subtag has two or three letters. One parser serves the configuration,
// the request handlers and the filter translation of the database layer.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace tvk {

enum class LanguageIdError {
  InvalidLanguage,      // "The given language subtag is invalid"
  InvalidSubtag,        // "Invalid subtag"
  InvalidExtension,     // "Invalid extension"
  DuplicatedExtension,  // "Duplicated extension"
};

// The fixed text of each error kind.
std::string_view language_id_error_text(LanguageIdError kind);

// A parsed identifier in canonical case: language lower case, script title case, region upper
// case, variants lower case and sorted, extensions lower case in the order given.
struct LanguageId {
  std::string language;
  std::optional<std::string> script;
  std::optional<std::string> region;
  std::vector<std::string> variants;
  std::vector<std::string> extensions;  // each "singleton-subtag-..."

  // Language, script, region and variants joined by "-", without extensions (de-ch gives de-CH).
  std::string to_string() const;
  friend bool operator==(const LanguageId&, const LanguageId&) = default;
};

Result<LanguageId, LanguageIdError> parse_language_id(std::string_view text);

// The status message the handlers answer a parse error with:
// "Failed to parse language identifier: " followed by the kind's text.
std::string locale_error_message(LanguageIdError kind);

}  // namespace tvk
