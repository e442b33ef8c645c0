#pragma once
// Choosing one translation per key inside the statement: the rows are restricted to the
// preferred and the fallback language and ordered so that the preferred one comes first.

#include <optional>
#include <string>
#include <vector>

#include "core/language_id.h"
#include "database/select_lists.h"

namespace tvk::db {

// The language subtags [preferred, fallback] of one lookup.
struct LanguagePair {
  std::string preferred;
  std::string fallback;

  // The pair bound as one text[]: preferred, then fallback (equal codes twice).
  std::vector<std::string> list() const { return {preferred, fallback}; }
};

// The preferred language is the requested one, or the default when the request names none.
LanguagePair language_pair(const std::optional<LanguageId>& requested, const LanguageId& default_language);

// DESC when the preferred code sorts after the fallback code byte by byte, else ASC.
OrderDirection order_direction(const LanguagePair& pair);

}  // namespace tvk::db
