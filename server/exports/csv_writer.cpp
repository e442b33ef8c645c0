#include "server/exports/csv_writer.h"

#include "las_writer/number_format.h"

namespace tvk::exports {

void CsvWriter::field(std::string_view text) {
  if (fields_ > 0) out_ += ',';
  ++fields_;
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out_ += text;
    return;
  }
  out_ += '"';
  for (char c : text) {
    if (c == '"') out_ += '"';
    out_ += c;
  }
  out_ += '"';
}

void CsvWriter::number(double value) {
  if (fields_ > 0) out_ += ',';
  ++fields_;
  las::append_las_number(out_, value, std::nullopt);
}

Result<void> CsvWriter::end_record(std::source_location loc) {
  if (first_done_ && fields_ != width_) {
    out_.resize(record_start_);
    const auto found = fields_;
    fields_ = 0;
    return unexpected(Error::make(
        "CSV record has " + std::to_string(found) + " fields where the first had " + std::to_string(width_), loc));
  }
  if (!first_done_) {
    first_done_ = true;
    width_ = fields_;
  }
  // A record of nothing would be an empty line, which readers skip.
  if (out_.size() == record_start_) out_ += "\"\"";
  out_ += '\n';
  record_start_ = out_.size();
  fields_ = 0;
  return {};
}

}  // namespace tvk::exports
