#pragma once
// Test support: language tags whose subtags no earlier tag had, for the tests and benches that
// judge what a tag costs or leaves behind.

#include <cstddef>
#include <string>

namespace tvk::testing {

// `count` letters (a-z) spelling `n` in base 26: distinct for each n below 26^count, in the
// order of the numbers.
inline std::string letters(std::size_t n, std::size_t count) {
  std::string out(count, 'a');
  for (std::size_t i = count; i-- > 0; n /= 26) out[i] = static_cast<char>('a' + n % 26);
  return out;
}

// "-aaaaa-aaaab...": `n` distinct variants of five letters, numbered from `first`.
inline std::string variants(std::size_t first, std::size_t n) {
  std::string out;
  for (std::size_t k = first; k < first + n; ++k) out.append("-").append(letters(k, 5));
  return out;
}

// The `i`th fresh tag, in turns of three shapes: 25 variants (a tag whose own locale name ICU
// would keep, some 15 KB of it, were it handed the tag), a script and a region, and keywords
// of numbers and of a variant with values no locale has.
inline std::string fresh_tag(std::size_t i) {
  switch (i % 3) {
    case 0: return "de" + variants(i * 25, 25);
    case 1: return "de-" + letters(i, 4) + "-" + letters(i / 7, 2);
    default:
      return "de-CH-u-nu-" + letters(i, 8) + "-rg-" + letters(i, 2) + "zzzz-sd-" + letters(i, 2) + "abc-va-" +
             letters(i, 8);
  }
}

}  // namespace tvk::testing
