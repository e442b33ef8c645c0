/*
 * Sends one small wrapped LAS text through the whole chain: parse, build a writer document, write
 * header and data, parse again. The second parse is then compared with the first, curve by curve
 * and row by row. The helper that writes the file derives the index range from the rows and passes
 * it to the header writer before it appends the data section.
 */
#include <gtest/gtest.h>

#include "las_reader/las_reader.h"
#include "las_writer/las_writer.h"

namespace tvk::las {
namespace {

// What the exports do: header from the document, then a plain data section.
std::string write_file(const LasDocument& doc, const std::vector<DataRow>& rows) {
  // The step is the mean spacing, here (1000.5 - 1000) / (3 - 1) = 0.25. It needs at least two
  // rows: a single one would divide 0 by 0.
  const IndexRange range{rows.front().values[0], rows.back().values[0],
                         (rows.back().values[0] - rows.front().values[0]) / static_cast<double>(rows.size() - 1)};
  std::string out;
  auto r = write_las_header(out, doc, range);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  out += "~A\n";
  for (const DataRow& row : rows) {
    for (std::size_t i = 0; i < row.values.size(); ++i) {
      if (i > 0) out += ' ';
      // The document read from a file has no precision, so each value is printed in its shortest
      // exact form; a fixed number of decimals could lose digits.
      append_las_number(out, row.values[i], doc.precision);
    }
    out += '\n';
  }
  return out;
}

TEST(RoundTrip, ReadWrittenAndReadAgainGivesTheSameCurvesAndValues) {
  // The second data row is split over two lines, which WRAP YES permits. The values
  // 0.30000000000000004, 1.0E-7 and 1e21 test full precision and the change from exponents to
  // positional notation.
  const std::string original =
      "~Version\nVERS. 2.0 : v\nWRAP. YES : wrapped\n"
      "~Well\nSTRT.FT 1000 : s\nSTOP.FT 1000.5 : s\nSTEP.FT 0.25 : s\nNULL. -999.25 : n\nCOMP. ACME : c\n"
      "WELL. B-1 : w\nFLD. North : f\nLOC. 12-34 : l\nSRVC. Logs : s\nOPER. Smith : operator\n"
      "~Curve\nDEPT.FT : 1 depth\nGR.GAPI : 2 gamma\nRHOB.G/C3 : 3 density\n"
      "~Parameter\nBHT.DEGC 35.5 : temp\n"
      "~Other\nFree text\n"
      "~A DEPT GR RHOB\n"
      "1000 12.5 2.65\n1000.25 -999.25\n1.0E-7\n1000.5 0.30000000000000004 1e21\n";
  auto first = parse_las(original);
  ASSERT_TRUE(first.has_value()) << to_string(first.error());
  auto doc = las_document_from_parsed(*first);
  ASSERT_TRUE(doc.has_value()) << doc.error().message();

  const std::string written = write_file(*doc, first->data);
  auto second = parse_las(written);
  ASSERT_TRUE(second.has_value()) << to_string(second.error()) << "\n" << written;

  ASSERT_EQ(second->curves.size(), first->curves.size());
  for (std::size_t i = 0; i < first->curves.size(); ++i) {
    EXPECT_EQ(second->curves[i].mnemonic, first->curves[i].mnemonic) << i;
    EXPECT_EQ(second->curves[i].unit_text, first->curves[i].unit_text) << i;
  }
  ASSERT_EQ(second->data.size(), 3u);
  // Compared with plain equality and no tolerance, so a change in the last digit of a sample fails
  // the test.
  for (std::size_t r = 0; r < first->data.size(); ++r) EXPECT_EQ(second->data[r].values, first->data[r].values) << r;
  // The ~Other text comes back with an empty line after it.
  EXPECT_EQ(second->other, (std::vector<std::string_view>{"Free text", ""}));
  EXPECT_EQ(well_value_as_number(second->well, WellMnemonic{WellKey::Step, {}}), 0.25);
  ASSERT_EQ(second->parameters.size(), 1u);
  EXPECT_EQ(second->parameters[0].data, "35.5");
  // The well section has neither a UWI nor an API line, so this passes only because the document
  // has missing entries filled in. Its own STRT, STOP and STEP are still compared with the range.
  EXPECT_TRUE(validate_las_document(*doc, {1000, 1000.5, 0.25}).has_value());
}

}  // namespace
}  // namespace tvk::las
