#pragma once
// Writing a whole LAS file: checked header entries, the document's null value, and the document
// with its index and data lines as one text (header by the LAS writer, "~A" section here).

#include <cstddef>
#include <functional>
#include <optional>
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

// Why a file's text was not made: the writer refused the document or its data, or its lines were
// left unwalked: the call ended (each walk looks at it every kLinesBetweenStops lines), or the
// receiver of the text wanted no more.
struct LasFileError {
  std::optional<las::LasWriteError> refusal;  // none: stopped
  bool stopped() const noexcept { return !refusal; }
  std::string message() const;
  std::string debug_string() const;
};
template <class T>
using LasFileResult = Result<T, LasFileError>;

inline constexpr std::size_t kLinesBetweenStops = 1024;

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

// A document whose checks have passed, with its header written and the widths of its data
// columns known: the size of its text is known before the text is made. It reads the document
// and the data it was measured from, which must outlive it.
class MeasuredLas {
 public:
  std::size_t size() const noexcept { return size_; }  // bytes of the whole text
  // The text, exactly size() bytes, handed to `out` in slices of about 64 KiB as it is made; `out`
  // answers whether it wants more. Fails only when the call ends while the lines are written, or
  // when `out` wants no more.
  LasFileResult<void> write_text(const std::function<bool(std::string_view)>& out) const;
  // The whole text at once.
  LasFileResult<std::string> text() const;

 private:
  friend LasFileResult<MeasuredLas> measure_las_document(const las::LasDocument& doc, const LasData& data);
  MeasuredLas(const las::LasDocument& doc, const LasData& data) : doc_(&doc), data_(&data) {}
  const las::LasDocument* doc_;
  const LasData* data_;
  std::string header_;
  std::vector<std::size_t> width_;  // of each column when the data are aligned; none otherwise
  std::size_t size_ = 0;
};

// An upper bound of the size of the text, known before any data line is made: the header as it is
// written, and the "~A" line and index_count() data lines whose cells are at most `widest` wide
// (one per curve). The document's checks run; the data lines' checks do not.
Result<std::size_t, las::LasWriteError> las_text_bytes(const las::LasDocument& doc, const LasData& data,
                                                       const std::vector<std::size_t>& widest);

// Range, checks, header and the data section's size. Nothing is returned on an error.
LasFileResult<MeasuredLas> measure_las_document(const las::LasDocument& doc, const LasData& data);

// The whole text: measure_las_document, then its text.
LasFileResult<std::string> write_las_document(const las::LasDocument& doc, const LasData& data);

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
