#pragma once
// The CSV dialect of the exported files: "," between fields, LF after every record, quotes only
// around fields holding a comma, a quote, CR or LF, and every record as wide as the first.

#include <string>
#include <string_view>

#include "core/error.h"
#include "server/datastore_api/datastore_error.h"
#include "server/exports/small_texts_room.h"

namespace tvk::exports {

// The room a borehole's CSV texts are drawn from as they grow, and the borehole,
// which a refusal names.
struct BoreholeCsvRoom {
  SmallTextsRoom& room;
  std::string_view borehole_id;
};

class CsvWriter {
 public:
  // Each growth of the text draws its room before it is made; once one is refused nothing more is
  // written, and finish() tells the refusal.
  CsvWriter(BoreholeCsvRoom room, std::string_view file_name) : room_(room), file_name_(file_name) {}

  void field(std::string_view text);
  // An absent value: an empty field.
  void empty_field() { field({}); }
  // The number text of the CSV files: shortest round-trip digits, never an exponent, "NaN", "inf".
  void number(double value);
  // Ends the record; one of another width than the first is refused (and nothing is kept of it).
  Result<void> end_record(std::source_location loc = std::source_location::current());
  // The text, or RESOURCE_EXHAUSTED naming the file when a growth of it found no room.
  datastore::DsResult<std::string> finish() &&;

 private:
  // Room at the end for `more` bytes; false once the budget refused a growth.
  bool reserve(std::size_t more);

  std::string out_;
  std::size_t record_start_ = 0;
  std::size_t fields_ = 0;
  std::size_t width_ = 0;  // fields of the first record; 0 before it
  bool first_done_ = false;
  BoreholeCsvRoom room_;
  std::string_view file_name_;
  std::size_t refused_ = 0;  // the capacity the budget refused; 0 while none was
};

}  // namespace tvk::exports
