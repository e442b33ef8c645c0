#pragma once
// The locale whose data writes a request's numbers, chosen among the locales ICU has data for.
// ICU keeps an entry for every locale name it is asked for, found or not, until the process ends,
// so a client's tag never reaches it: the tag is matched here, by the fallback ICU itself applies,
// to one of ICU's own names, and keeps only a numbering system that ICU knows.

#include <string>

#include "core/error.h"
#include "core/language_id.h"

namespace tvk::datastore {

struct NumberLocale {
  std::string name;              // ICU's name of a locale it has data for ("de_CH"); empty for the root
  std::string numbering_system;  // the nu keyword's value when ICU knows it, else empty
};

// The locale whose decimal symbols ICU would use for `id`, found from ICU's lists of its locales
// and numbering systems, which are read once, and its likely subtags. The cost is linear in the
// size of `id`.
NumberLocale number_locale_for(const LanguageId& id);

// Fails with "ICU has no locale data: {}" when ICU lists none of its locales: every tag would then
// be written with the root's symbols.
Result<void> check_locale_data();

}  // namespace tvk::datastore
