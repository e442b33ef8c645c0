// A random LAS document written with the writer (header, then a plain data section, as the
// exports do) must read back with the same entries and values.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "las_reader/las_reader.h"
#include "las_writer/las_writer.h"

namespace {

using namespace tvk::las;

// A text of up to `max` characters drawn from `alphabet`, without blanks at its ends (the reader
// trims them).
std::string text_from(FuzzedDataProvider& in, std::string_view alphabet, std::size_t min, std::size_t max) {
  // `min` bounds the draw, not the result, since trimming can shorten it. k_name has no blank, so
  // a mnemonic's suffix keeps at least one character.
  const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(min, max);
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += alphabet[in.ConsumeIntegralInRange<std::size_t>(0, alphabet.size() - 1)];
  while (!out.empty() && out.back() == ' ') out.pop_back();
  while (!out.empty() && out.front() == ' ') out.erase(0, 1);
  return out;
}

constexpr std::string_view k_name = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
constexpr std::string_view k_unit = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/_-";
// Characters are drawn byte by byte, so a two-byte letter can come out split and the text need not
// be valid UTF-8.
constexpr std::string_view k_free = "ABCXYZabcxyz0189 .,;+-_/()#~'\"\xC3\xA4\xC3\x9F";  // with two UTF-8 letters

LasEntry entry(FuzzedDataProvider& in, std::string prefix) {
  // A braced list is evaluated left to right, so the same input bytes fill the same fields on
  // every run.
  return LasEntry{prefix + text_from(in, k_name, 1, 6), text_from(in, k_unit, 0, 5), text_from(in, k_free, 0, 20),
                  text_from(in, k_free, 0, 20)};
}

// The detail text is built only on a mismatch, which spares the string work for fields that agree.
void check_field(std::string_view field, std::string_view read, std::string_view written) {
  if (read != written)
    tvk::fuzz::check(false, field, "written \"" + std::string(written) + "\", read \"" + std::string(read) + "\"");
}

// The mnemonic is passed separately because curve and well lines keep it in mnemonic.text, while
// parameter lines hold it directly.
template <class Line>
void check_entry(const Line& line, std::string_view mnemonic, const LasEntry& e) {
  check_field("mnemonic", mnemonic, e.mnemonic);
  check_field("unit", line.unit_text, e.unit);
  check_field("data", line.data, e.data);
  check_field("description", line.description, e.description);
}

// A curve's description reads with its leading number (up to 65535) apart.
void check_curve(const CurveLine& line, const LasEntry& e) {
  std::string_view description = e.description;
  std::size_t digits = 0;
  while (digits < description.size() && description[digits] >= '0' && description[digits] <= '9') ++digits;
  std::uint32_t value = 0;
  // Capped at 65536, one above the largest curve number, so a long run of digits cannot wrap
  // around: 99999 becomes 65536, and further digits leave it there.
  for (std::size_t i = 0; i < digits; ++i) value = std::min<std::uint32_t>(value * 10 + (description[i] - '0'), 65536);
  std::optional<std::uint16_t> number;
  // "12 abc" gives number 12 and description "abc"; "70000 x" gives no number and keeps its
  // description whole.
  if (digits > 0 && value <= 65535) {
    number = static_cast<std::uint16_t>(value);
    description.remove_prefix(digits);
    while (!description.empty() && description.front() == ' ') description.remove_prefix(1);
  }
  tvk::fuzz::check(line.number == number, "curve number", e.description);
  LasEntry expected = e;
  expected.description = std::string(description);
  check_entry(line, line.mnemonic.text, expected);
}

// The rows are compared with == in the end, and a NaN is unequal even to itself, so non-finite
// draws become 0.
double finite(FuzzedDataProvider& in) {
  const double v = in.ConsumeFloatingPoint<double>();
  return std::isfinite(v) ? v : 0.0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  LasDocument doc;
  static const LasEntry k_index[] = {
      {"DEPT", "M", "", "depth"}, {"DEPT", "FT", "", "depth"}, {"TIME", "S", "", "time"}, {"INDEX", "", "", "index"}};
  // The index curve goes in first, so column 0 of each row holds the index values from which the
  // range is taken.
  doc.curves.push_back(k_index[in.ConsumeIntegralInRange<std::size_t>(0, 3)]);
  const std::size_t curves = in.ConsumeIntegralInRange<std::size_t>(0, 5);
  // Prefixes keep the mnemonics apart from the standard and index names.
  for (std::size_t i = 0; i < curves; ++i) doc.curves.push_back(entry(in, "C" + std::to_string(i)));
  const std::size_t well = in.ConsumeIntegralInRange<std::size_t>(0, 4);
  for (std::size_t i = 0; i < well; ++i) doc.well.push_back(entry(in, "X" + std::to_string(i)));
  const std::size_t parameters = in.ConsumeIntegralInRange<std::size_t>(0, 4);
  for (std::size_t i = 0; i < parameters; ++i) doc.parameters.push_back(entry(in, "P" + std::to_string(i)));

  // At least one row, because front() and back() are read below.
  std::vector<std::vector<double>> rows(in.ConsumeIntegralInRange<std::size_t>(1, 12));
  for (auto& row : rows) {
    for (std::size_t c = 0; c < doc.curves.size(); ++c) row.push_back(finite(in));
  }
  const double first = rows.front()[0];
  const double last = rows.back()[0];
  // The mean spacing of the index: three rows running from 0 to 10 give 5. A single row has no
  // spacing, and dividing by size - 1 would divide by zero.
  const double step = rows.size() > 1 ? (last - first) / static_cast<double>(rows.size() - 1) : 0.0;
  // Finite ends can still overflow in the subtraction: two rows from -1e308 to 1e308 give an
  // infinite step, which is passed as 0.
  const IndexRange range{first, last, std::isfinite(step) ? step : 0.0};

  std::string text;
  if (!write_las_header(text, doc, range)) return 0;  // entries the writer refuses
  text += "~A\n";
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      // The blank goes between values only, so a row neither starts nor ends with one.
      if (i > 0) text += ' ';
      append_las_number(text, row[i], doc.precision);
    }
    text += '\n';
  }

  auto read = parse_las(text);
  // A failed check aborts, so `read` can be dereferenced from here on.
  tvk::fuzz::check(read.has_value(), "written LAS not readable", read ? std::string_view{} : std::string_view(text));
  // The counts are compared before the loops that index both lists with the same i; otherwise a
  // lost line would mean reading past the end.
  tvk::fuzz::check(read->curves.size() == doc.curves.size(), "curve count", text);
  for (std::size_t i = 0; i < doc.curves.size(); ++i) check_curve(read->curves[i], doc.curves[i]);
  tvk::fuzz::check(read->parameters.size() == doc.parameters.size(), "parameter count", text);
  for (std::size_t i = 0; i < doc.parameters.size(); ++i)
    check_entry(read->parameters[i], read->parameters[i].mnemonic, doc.parameters[i]);
  // Well entries are searched by mnemonic and their number is not compared, since the section read
  // back also holds lines that doc.well lacks, such as STEP.
  for (const LasEntry& e : doc.well) {
    bool found = false;
    for (const auto& line : read->well) {
      // The digit after the X prefix runs from 0 to 3 and differs per entry, so a match cannot
      // belong to another entry.
      if (line.mnemonic.text != e.mnemonic) continue;
      check_entry(line, line.mnemonic.text, e);
      found = true;
    }
    tvk::fuzz::check(found, "well entry lost", e.mnemonic);
  }
  tvk::fuzz::check(read->data.size() == rows.size(), "row count", text);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // The doubles are compared exactly, so append_las_number must print enough digits for each
    // value to read back unchanged.
    tvk::fuzz::check(read->data[r].values == rows[r], "row values", read->data[r].text);
  }
  return 0;
}
