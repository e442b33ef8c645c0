#pragma once
// The borehole filter as one SQL condition over "boreholes", and the layer-level condition of
// a layer filter over "layers".

#include "core/error.h"
#include "core/filter.h"
#include "core/language_id.h"
#include "database/sql_writer.h"

namespace tvk::db {

// A filter whose lang_id is not a language identifier. The parse error has been logged
// (report_locale_error); `report` carries the status message "Failed to parse language
// identifier: {}" and the place of the failure. The handlers answer it with INVALID_ARGUMENT.
struct FilterLanguageError {
  LanguageIdError kind;
  Error report;
};

// Translates the members of And and Or in list order and folds them from the left; an empty
// list is a bound true. The first member that fails ends the translation with its error.
// Nesting is walked with an explicit stack, so deep filters cost no call depth.
Result<SqlWriter, FilterLanguageError> filter_to_expression(const Filter& filter, const LanguageId& default_language);

// The parameters filter_to_expression binds for the filter, counted from the tree alone: a
// filter too big for one statement is refused before any of its SQL is written.
size_t filter_parameter_count(const Filter& filter);

// The condition on "layers" that the layer query adds for a layer filter.
Result<SqlWriter, FilterLanguageError> layer_name_condition(const Filter::Layer& filter,
                                                            const LanguageId& default_language);

}  // namespace tvk::db
