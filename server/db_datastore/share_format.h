#pragma once
// The share of a lithology within a layer as text for the request's locale: "12,5 %" for a share,
// "10 % - 20 %" for a range, each number in the locale's decimal format with its shortest
// round-trip digits.

#include <memory>
#include <optional>
#include <string>

#include "core/language_id.h"
#include "server/datastore_api/datastore_error.h"

namespace tvk::datastore {

// Makes the root locale ICU's default, so that a language without locale data is written with
// the root symbols and never with those of the process locale. Called once at start-up.
void use_root_as_default_locale();

// The decimal formatter of one locale: the locale of ICU's that its language, script, region and
// variants lead to, with the keyword nu where ICU knows its value (number_locale.h); a numbering
// system that cannot write decimals is dropped. The keywords rg and sd choose a region's
// preferences, which ICU never reads for the symbols of a decimal number. Immutable once made;
// any number of threads may format with it.
class ShareFormatter {
 public:
  // Fails with "Could not construct floating point formatter: {}".
  static DsResult<ShareFormatter> for_locale(const LanguageId& locale);

  // "{} %" for a share alone, "{} % - {} %" for both bounds without a share, nothing otherwise.
  // A NaN or infinite number fails with "Could not construct FixedDecimal from float: {}".
  DsResult<std::optional<std::string>> format(std::optional<double> percentage, std::optional<double> percentage_from,
                                              std::optional<double> percentage_to) const;

  struct Impl;

 private:
  explicit ShareFormatter(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  DsResult<std::string> number(double value) const;
  std::shared_ptr<const Impl> impl_;
};

}  // namespace tvk::datastore
