/*
 * Writes lithology shares with ICU in two stages. for_locale picks a locale and builds a
 * formatter, which it tries out on one number before handing it over; format then decides from the
 * values present whether there is text at all and passes each number through number. The formatter
 * sits behind a shared pointer to const, so copies of a ShareFormatter use the same one.
 */
#include "server/db_datastore/share_format.h"

#include <cmath>

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/utypes.h>

#include "server/db_datastore/number_locale.h"

namespace tvk::datastore {

struct ShareFormatter::Impl {
  icu::number::LocalizedNumberFormatter formatter;
};

namespace {

// The locale of ICU's for the request's locale, with the numbering system only when asked.
icu::Locale icu_locale(const NumberLocale& choice, bool with_numbering_system) {
  // An empty name means that no locale of ICU's fits, as for "xx" or "de-Cyrl", and leads to the
  // root symbols: 1234.5 becomes "1,234.5".
  icu::Locale locale = choice.name.empty() ? icu::Locale::getRoot() : icu::Locale(choice.name.c_str());
  UErrorCode status = U_ZERO_ERROR;
  if (with_numbering_system && !choice.numbering_system.empty())
    locale.setUnicodeKeywordValue("nu", choice.numbering_system, status);
  return locale;
}

// Formats one number to check the formatter: ICU reports a numbering system it cannot use only
// when it formats.
UErrorCode probe(const icu::number::LocalizedNumberFormatter& f) {
  UErrorCode status = U_ZERO_ERROR;
  auto formatted = f.formatDouble(0, status);
  // Both steps report through the same status, and the text itself is thrown away.
  if (U_SUCCESS(status)) (void)formatted.toString(status);
  return status;
}

// Unlimited precision replaces ICU's default rounding to six fraction digits, so 100.0 / 3 keeps
// all of 33.333333333333336.
icu::number::LocalizedNumberFormatter formatter_for(const icu::Locale& locale) {
  return icu::number::NumberFormatter::withLocale(locale).precision(icu::number::Precision::unlimited());
}

}  // namespace

void use_root_as_default_locale() {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale::getRoot(), status);
}

DsResult<ShareFormatter> ShareFormatter::for_locale(const LanguageId& locale) {
  const auto choice = number_locale_for(locale);
  auto f = formatter_for(icu_locale(choice, true));
  UErrorCode status = probe(f);
  if (U_FAILURE(status)) {
    // Second try with the same locale but without the numbering system, so a system that fails
    // costs only its digits. An error is returned only when this formatter fails too.
    f = formatter_for(icu_locale(choice, false));
    status = probe(f);
  }
  if (U_FAILURE(status)) {
    return unexpected(
        Report::from(Error::make(std::string("Could not construct floating point formatter: ") + u_errorName(status))));
  }
  return ShareFormatter(std::make_shared<const Impl>(Impl{std::move(f)}));
}

DsResult<std::string> ShareFormatter::number(double value) const {
  // ICU would write NaN and infinity as symbols without an error, so they are refused first.
  // Negative zero is finite and comes out as "-0".
  if (!std::isfinite(value)) {
    return unexpected(Report::from(
        Error::make("Could not construct FixedDecimal from float: Magnitude or number of digits exceeded")));
  }
  UErrorCode status = U_ZERO_ERROR;
  auto formatted = impl_->formatter.formatDouble(value, status);
  std::string out;
  if (U_SUCCESS(status)) formatted.toString(status).toUTF8String(out);
  if (U_FAILURE(status)) {
    return unexpected(
        Report::from(Error::make(std::string("Could not construct floating point formatter: ") + u_errorName(status))));
  }
  return out;
}

DsResult<std::optional<std::string>> ShareFormatter::format(std::optional<double> percentage,
                                                            std::optional<double> percentage_from,
                                                            std::optional<double> percentage_to) const {
  // The value is already a percentage and is not scaled: 12.5 in "de" gives "12,5 %". The sign is
  // appended as plain text, the same for every locale.
  if (percentage && !percentage_from && !percentage_to) {
    auto n = number(*percentage);
    if (!n) return unexpected(std::move(n).error());
    return std::optional<std::string>(*n + " %");
  }
  if (!percentage && percentage_from && percentage_to) {
    auto from = number(*percentage_from);
    if (!from) return unexpected(std::move(from).error());
    auto to = number(*percentage_to);
    if (!to) return unexpected(std::move(to).error());
    return std::optional<std::string>(*from + " % - " + *to + " %");
  }
  // Success without text, unlike an error. Numbers are not looked at on this path, so a NaN share
  // beside two bounds ends here too.
  return std::optional<std::string>{};
}

}  // namespace tvk::datastore
