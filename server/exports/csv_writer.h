#pragma once
// The CSV dialect of the exported files: "," between fields, LF after every record, quotes only
// around fields holding a comma, a quote, CR or LF, and every record as wide as the first.

#include <string>
#include <string_view>

#include "core/error.h"

namespace tvk::exports {

class CsvWriter {
 public:
  void field(std::string_view text);
  // An absent value: an empty field.
  void empty_field() { field({}); }
  // The number text of the CSV files: shortest round-trip digits, never an exponent, "NaN", "inf".
  void number(double value);
  // Ends the record; one of another width than the first is refused (and nothing is kept of it).
  Result<void> end_record(std::source_location loc = std::source_location::current());
  std::string take() && { return std::move(out_); }

 private:
  std::string out_;
  std::size_t record_start_ = 0;
  std::size_t fields_ = 0;
  std::size_t width_ = 0;  // fields of the first record; 0 before it
  bool first_done_ = false;
};

}  // namespace tvk::exports
