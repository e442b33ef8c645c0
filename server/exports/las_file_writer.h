#pragma once
// Writing a whole LAS file: checked header entries, the document's null value, and the document
// with its index and data lines as one text (header by the LAS writer, "~A" section here).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "las_writer/las_document.h"
#include "las_writer/las_write_error.h"

namespace tvk::exports {

Result<las::LasEntry, las::EntryValidationError> new_las_well_entry(std::string_view mnemonic, std::string data,
                                                                    std::string_view description);
Result<las::LasEntry, las::EntryValidationError> new_las_curve_entry(std::string_view mnemonic, std::string_view unit,
                                                                     std::string_view description);

// The number of the first "NULL" well entry; -999.25 without one when missing entries are filled.
Result<double, las::LasWriteError> las_null_value(const las::LasDocument& doc);

// The data of a file, read by line number as often as the writer needs (check, widths, text).
class LasData {
 public:
  virtual ~LasData() = default;
  virtual std::size_t index_count() const = 0;
  virtual double index_value(std::size_t line) const = 0;
  virtual std::size_t line_count() const = 0;
  // The values after the index of one line, into `out` (cleared first).
  virtual void line_values(std::size_t line, std::vector<double>& out) const = 0;
};

// Range, checks, header and data section. Nothing is returned on an error.
Result<std::string, las::LasWriteError> write_las_document(const las::LasDocument& doc, const LasData& data);

// Data held in two arrays.
class LasColumns final : public LasData {
 public:
  LasColumns(const std::vector<double>& index, const std::vector<std::vector<double>>& lines)
      : index_(index), lines_(lines) {}
  std::size_t index_count() const override { return index_.size(); }
  double index_value(std::size_t line) const override { return index_[line]; }
  std::size_t line_count() const override { return lines_.size(); }
  void line_values(std::size_t line, std::vector<double>& out) const override { out = lines_[line]; }

 private:
  const std::vector<double>& index_;
  const std::vector<std::vector<double>>& lines_;
};

}  // namespace tvk::exports
