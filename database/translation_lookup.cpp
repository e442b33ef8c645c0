#include "database/translation_lookup.h"

namespace tvk::db {

LanguagePair language_pair(const std::optional<LanguageId>& requested, const LanguageId& default_language) {
  return LanguagePair{requested ? requested->language : default_language.language, default_language.language};
}

OrderDirection order_direction(const LanguagePair& pair) {
  // std::string compares bytes as unsigned char and puts a prefix first.
  return pair.preferred > pair.fallback ? OrderDirection::Desc : OrderDirection::Asc;
}

}  // namespace tvk::db
