/*
 * Pins the exact wording of both text forms for every error case, and the way an output error
 * hands on its causes. The wording test is one table of error, message and debug form, so a
 * changed word or field order shows up as a failed comparison.
 */
#include "las_writer/las_write_error.h"

#include <gtest/gtest.h>

namespace tvk::las {
namespace {

TEST(LasWriteError, MessagesAndDebugForms) {
  using E = LasWriteError;
  struct Case {
    LasWriteError error;
    std::string message;
    std::string debug;
  };
  const Case cases[] = {
      {{E::Io{Error::plain("disk full")}}, "disk full", "Io(\"disk full\")"},
      {{E::InvalidEntry{EntryValidationError{EntryField::Unit, {"unit in GR", "a b"}, U' ', {1, 1}}}},
       "Invalid unit (may not contain spaces or colons, may not contain ASCII control characters, found ' '): a b",
       "InvalidEntry(EntryValidationError { field: Unit, value: \"a b\" (unit in GR), found: ' ', at: { offset: 1, "
       "length: 1 } })"},
      {{E::NoCurves{}}, "There are no curve descriptions", "NoCurves"},
      {{E::LineLengthMismatch{3, 0, 2}},
       "Line 1 has a length of 2 instead of 3",
       "LineLengthMismatch { header_indicated: 3, line: 0, line_length: 2 }"},
      {{E::IndexDataLengthMismatch{3, 2}},
       "The index curve and remaining data curves did not have the same length (3 \u2260 2)",
       "IndexDataLengthMismatch { index_count: 3, data_line_count: 2 }"},
      {{E::MissingWellInformationEntry{"NULL"}},
       "Missing well information entry NULL",
       "MissingWellInformationEntry(\"NULL\")"},
      {{E::InvalidIndexMnemonic{"GR"}},
       "The first curve mnemonic must be either DEPT, DEPTH, TIME or INDEX, found: GR",
       "InvalidIndexMnemonic(\"GR\")"},
      {{E::InvalidUnitForDepthIndex{"DEPT", "m"}},
       "Invalid depth unit (only M, F and FT are valid) in DEPT: m",
       "InvalidUnitForDepthIndex { mnemonic: \"DEPT\", found: \"m\" }"},
      {{E::IndexCurveUnitMismatch{"STRT", "M", "FT"}},
       "The unit given in STRT (M) doesn't match the unit in the curve information (FT)",
       "IndexCurveUnitMismatch { mnemonic: \"STRT\", found: \"M\", in_curve: \"FT\" }"},
      {{E::NonNumericDataIn{"NULL"}}, "The data in NULL wasn't numeric", "NonNumericDataIn(\"NULL\")"},
      {{E::RangeOrStepMismatch{"STEP", 0.51, 0.5}},
       "The provided STEP of 0.51 does not match the calculated value of 0.5",
       "RangeOrStepMismatch { mnemonic: \"STEP\", provided: 0.51, calculated: 0.5 }"},
      {{E::NonlinearIndexData{1, 1.25, 1}},
       "Line 2 has an indexing value step of 1 compared to the previous line, while 1.25 was expected. The data may "
       "be non-linear.",
       "NonlinearIndexData { line: 1, expected: 1.25, encountered: 1 }"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug_string(), c.debug);
  }
}

TEST(LasWriteError, IoPassesOnItsCauses) {
  // Adding context makes the new text the message and moves the old one to the causes, so "inner"
  // must not appear in message().
  const LasWriteError e{LasWriteError::Io{Error::plain("inner").context("write failed")}};
  EXPECT_EQ(e.message(), "write failed");
  EXPECT_EQ(e.causes(), (std::vector<std::string>{"inner"}));
  // A case other than Io has no causes to pass on and must give an empty list.
  EXPECT_TRUE(LasWriteError{LasWriteError::NoCurves{}}.causes().empty());
}

}  // namespace
}  // namespace tvk::las
