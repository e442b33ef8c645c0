#include "server/exports/las_file_writer.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include <fast_float/fast_float.h>

#include "core/cancellation.h"
#include "las_writer/entry.h"
#include "las_writer/las_writer.h"
#include "las_writer/number_format.h"

namespace tvk::exports {
namespace {

using las::IndexRange;
using las::LasWriteError;

double round_to(double v, std::optional<std::uint16_t> decimals) {
  if (!decimals) return v;
  const double scale = std::pow(10.0, *decimals);
  return std::round(v * scale) / scale;
}

IndexRange index_range(const las::LasDocument& doc, const LasData& data) {
  const std::size_t n = data.index_count();
  IndexRange r;
  r.start = round_to(n > 0 ? data.index_value(0) : 0.0, doc.precision);
  r.stop = n >= 2 ? round_to(data.index_value(n - 1), doc.precision) : r.start;
  r.step = n >= 2 ? (r.stop - r.start) / static_cast<double>(n - 1) : 1.0;
  return r;
}

LasFileError refused(LasWriteError e) { return LasFileError{std::move(e)}; }

// A file of millions of lines takes seconds to walk: a call that has ended stops it.
bool stop_at(std::size_t line) { return line != 0 && line % kLinesBetweenStops == 0 && current_work_cancelled(); }

std::optional<LasFileError> check_data(const las::LasDocument& doc, const LasData& data, const IndexRange& range) {
  const std::size_t curves = doc.curves.size();
  const std::size_t lines = std::min(data.index_count(), data.line_count());
  std::vector<double> values;
  for (std::size_t i = 0; i < lines; ++i) {
    if (stop_at(i)) return LasFileError{};
    data.line_values(i, values);
    if (values.size() + 1 != curves) {
      return refused(LasWriteError{LasWriteError::LineLengthMismatch{curves, i, values.size() + 1}});
    }
    if (doc.validate_before_write && i > 0) {
      const double d = data.index_value(i) - data.index_value(i - 1);
      if (!(std::fabs(d / range.step - 1.0) <= 0.01)) {
        return refused(LasWriteError{LasWriteError::NonlinearIndexData{i, range.step, d}});
      }
    }
  }
  if (data.index_count() != data.line_count()) {
    return refused(LasWriteError{LasWriteError::IndexDataLengthMismatch{data.index_count(), data.line_count()}});
  }
  return std::nullopt;
}

void pad_left(std::string& out, std::string_view cell, std::size_t width) {
  if (cell.size() < width) out.append(width - cell.size(), ' ');
  out += cell;
}

// Calls `cell(k, v)` for every cell of the data lines, curve k, line by line; `line_end()` after
// each, which answers whether to go on. False when the walk stopped before the last line.
template <class Cell, class LineEnd>
[[nodiscard]] bool each_cell(const LasData& data, Cell cell, LineEnd line_end) {
  std::vector<double> values;
  for (std::size_t i = 0; i < data.index_count(); ++i) {
    if (stop_at(i)) return false;
    cell(0, data.index_value(i));
    data.line_values(i, values);
    for (std::size_t k = 0; k < values.size(); ++k) cell(k + 1, values[k]);
    if (!line_end()) return false;
  }
  return true;
}

// The document's checks and its header, which need only the first and the last index value.
Result<IndexRange, LasWriteError> write_header(const las::LasDocument& doc, const LasData& data, std::string& out) {
  if (doc.curves.empty()) return unexpected(LasWriteError{LasWriteError::NoCurves{}});
  const IndexRange range = index_range(doc, data);
  if (doc.validate_before_write) {
    if (auto v = las::validate_las_document(doc, range); !v) return unexpected(std::move(v).error());
  }
  if (auto h = las::write_las_header(out, doc, range); !h) return unexpected(std::move(h).error());
  return range;
}

// The width of each column in the title line and the data lines, from the widest cell of each.
std::vector<std::size_t> column_widths(const las::LasDocument& doc, const std::vector<std::size_t>& widest) {
  const std::size_t curves = doc.curves.size();
  std::vector<std::size_t> width(curves);
  width[0] = widest[0] == 0 ? 3 : std::max(widest[0], doc.curves[0].mnemonic.size() + 3);
  for (std::size_t k = 1; k < curves; ++k) {
    width[k] = widest[k] == 0 ? 0 : std::max(widest[k], doc.curves[k].mnemonic.size());
  }
  return width;
}

}  // namespace

Result<std::size_t, LasWriteError> las_text_bytes(const las::LasDocument& doc, const LasData& data,
                                                  const std::vector<std::size_t>& widest) {
  std::string header;
  if (auto range = write_header(doc, data, header); !range) return unexpected(std::move(range).error());
  const std::size_t curves = doc.curves.size();
  const std::size_t lines = data.index_count();
  std::size_t cells = curves;  // the separators and the line feed
  if (!doc.write_column_titles) {
    for (std::size_t w : widest) cells += w;
    return header.size() + 3 + lines * cells;
  }
  for (std::size_t w : column_widths(doc, widest)) cells += w;
  return header.size() + (lines + 1) * cells;
}

// The cells are printed twice, once to measure and once to write, so that nothing but the text
// itself is ever held: a file of many lines costs its own size, not twice or three times that.
LasFileResult<MeasuredLas> measure_las_document(const las::LasDocument& doc, const LasData& data) {
  MeasuredLas m(doc, data);
  auto range = write_header(doc, data, m.header_);
  if (!range) return unexpected(refused(std::move(range).error()));
  if (auto e = check_data(doc, data, *range)) return unexpected(std::move(*e));

  const std::size_t curves = doc.curves.size();
  const std::size_t lines = data.index_count();
  std::string cell;
  std::vector<std::size_t> width(curves, 0);
  std::size_t printed = 0;  // all cells' characters
  const bool walked = each_cell(
      data,
      [&](std::size_t k, double v) {
        cell.clear();
        las::append_las_number(cell, v, doc.precision);
        width[k] = std::max(width[k], cell.size());
        printed += cell.size();
      },
      [] { return true; });
  if (!walked) return unexpected(LasFileError{});
  if (!doc.write_column_titles) {
    // "~A", then each line's cells one space apart.
    m.size_ = m.header_.size() + 3 + printed + lines * curves;
    return m;
  }
  // Header widths: the index column also holds "~A " in the title line.
  m.width_ = column_widths(doc, width);
  // Each line holds one cell per curve (checked before), each cell exactly its column's width.
  std::size_t line_length = curves;
  for (std::size_t w : m.width_) line_length += w;
  m.size_ = m.header_.size() + line_length + lines * line_length;
  return m;
}

LasFileResult<void> MeasuredLas::write_text(const std::function<bool(std::string_view)>& out) const {
  const las::LasDocument& doc = *doc_;
  // Handed over whenever a slice is full, so that a file of any size costs one slice.
  constexpr std::size_t kSlice = 64 * 1024;
  std::string slice;
  slice.reserve(std::min(size_, kSlice + 1024));
  bool taken = true;
  auto hand_over = [&](bool full_only) {
    if (!taken || (full_only && slice.size() < kSlice)) return;
    taken = out(slice);
    slice.clear();
  };
  slice += header_;
  hand_over(true);
  std::string cell;
  bool walked = true;
  if (width_.empty()) {
    slice += "~A\n";
    bool first = true;
    walked = each_cell(
        *data_,
        [&](std::size_t, double v) {
          if (!first) slice += ' ';
          first = false;
          las::append_las_number(slice, v, doc.precision);
        },
        [&] {
          slice += '\n';
          first = true;
          hand_over(true);
          return taken;
        });
  } else {
    slice += "~A ";
    for (std::size_t k = 0; k < width_.size(); ++k) {
      if (k > 0) slice += ' ';
      const std::size_t w = k == 0 ? width_[0] - 3 : width_[k];
      if (w != 0) pad_left(slice, doc.curves[k].mnemonic, w);
    }
    slice += '\n';
    walked = each_cell(
        *data_,
        [&](std::size_t k, double v) {
          if (k > 0) slice += ' ';
          cell.clear();
          las::append_las_number(cell, v, doc.precision);
          pad_left(slice, cell, width_[k]);
        },
        [&] {
          slice += '\n';
          hand_over(true);
          return taken;
        });
  }
  hand_over(false);
  if (!walked || !taken) return unexpected(LasFileError{});
  return {};
}

LasFileResult<std::string> MeasuredLas::text() const {
  std::string text;
  text.reserve(size_);
  auto written = write_text([&](std::string_view slice) {
    text += slice;
    return true;
  });
  if (!written) return unexpected(std::move(written).error());
  return text;
}

Result<las::LasEntry, las::EntryValidationError> new_las_well_entry(std::string_view mnemonic, std::string data,
                                                                    std::string_view description) {
  las::LasEntry entry{std::string(mnemonic), std::string(), std::move(data), std::string(description)};
  if (auto e = las::validate_las_entry(entry)) return unexpected(std::move(*e));
  return entry;
}

Result<las::LasEntry, las::EntryValidationError> new_las_curve_entry(std::string_view mnemonic, std::string_view unit,
                                                                     std::string_view description) {
  return las::new_las_entry(mnemonic, unit, "", description);
}

Result<double, LasWriteError> las_null_value(const las::LasDocument& doc) {
  const las::LasEntry* entry = las::first_entry_with(doc.well, "NULL");
  if (entry == nullptr) {
    if (doc.fill_missing_well_entries) return -999.25;
    return unexpected(LasWriteError{LasWriteError::MissingWellInformationEntry{"NULL"}});
  }
  // Decimal notation with an optional sign; fast_float reads all of it but a leading '+'.
  std::string_view text = entry->data;
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  double value = 0;
  const auto parsed = fast_float::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) {
    return unexpected(LasWriteError{LasWriteError::NonNumericDataIn{"NULL"}});
  }
  return value;
}

std::string LasFileError::message() const { return refusal ? refusal->message() : kCancelledWorkText; }
std::string LasFileError::debug_string() const { return refusal ? refusal->debug_string() : kCancelledWorkText; }

LasFileResult<std::string> write_las_document(const las::LasDocument& doc, const LasData& data) {
  auto measured = measure_las_document(doc, data);
  if (!measured) return unexpected(std::move(measured).error());
  return measured->text();
}

}  // namespace tvk::exports
