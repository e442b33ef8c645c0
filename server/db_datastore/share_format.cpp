#include "server/db_datastore/share_format.h"

#include <cmath>

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/utypes.h>

namespace tvk::datastore {

struct ShareFormatter::Impl {
  icu::number::LocalizedNumberFormatter formatter;
};

namespace {

// The Unicode extension keywords that shape decimal numbers; the others play no part.
constexpr const char* kNumberKeywords[] = {"nu", "rg", "sd"};

// The locale's tag in BCP 47 form, extensions included.
std::string language_tag(const LanguageId& id) {
  std::string tag = id.to_string();
  for (const auto& e : id.extensions) tag += "-" + e;
  return tag;
}

// The locale without extensions, then the three keywords again (those present).
icu::Locale number_locale(const LanguageId& id, bool with_numbering_system) {
  UErrorCode status = U_ZERO_ERROR;
  const auto tag = language_tag(id);
  icu::Locale full = icu::Locale::forLanguageTag(tag, status);
  if (U_FAILURE(status)) full = icu::Locale(id.to_string().c_str());
  icu::Locale base = icu::Locale::createFromName(full.getBaseName());
  for (const char* key : kNumberKeywords) {
    if (!with_numbering_system && std::string_view(key) == "nu") continue;
    UErrorCode s = U_ZERO_ERROR;
    auto value = full.getUnicodeKeywordValue<std::string>(key, s);
    if (U_FAILURE(s) || value.empty()) continue;
    s = U_ZERO_ERROR;
    base.setUnicodeKeywordValue(key, value, s);
  }
  return base;
}

// Formats one number to check the formatter: ICU reports a numbering system it does not know
// only when it formats.
UErrorCode probe(const icu::number::LocalizedNumberFormatter& f) {
  UErrorCode status = U_ZERO_ERROR;
  auto formatted = f.formatDouble(0, status);
  if (U_SUCCESS(status)) (void)formatted.toString(status);
  return status;
}

icu::number::LocalizedNumberFormatter formatter_for(const icu::Locale& locale) {
  return icu::number::NumberFormatter::withLocale(locale).precision(icu::number::Precision::unlimited());
}

}  // namespace

void use_root_as_default_locale() {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale::getRoot(), status);
}

DsResult<ShareFormatter> ShareFormatter::for_locale(const LanguageId& locale) {
  auto f = formatter_for(number_locale(locale, true));
  UErrorCode status = probe(f);
  if (U_FAILURE(status)) {
    f = formatter_for(number_locale(locale, false));
    status = probe(f);
  }
  if (U_FAILURE(status)) {
    return unexpected(
        Report::from(Error::make(std::string("Could not construct floating point formatter: ") + u_errorName(status))));
  }
  return ShareFormatter(std::make_shared<const Impl>(Impl{std::move(f)}));
}

DsResult<std::string> ShareFormatter::number(double value) const {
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
  return std::optional<std::string>{};
}

DsResult<std::optional<std::string>> format_lithology_share(const LanguageId& locale, std::optional<double> percentage,
                                                            std::optional<double> percentage_from,
                                                            std::optional<double> percentage_to) {
  auto formatter = ShareFormatter::for_locale(locale);
  if (!formatter) return unexpected(std::move(formatter).error());
  return formatter->format(percentage, percentage_from, percentage_to);
}

}  // namespace tvk::datastore
