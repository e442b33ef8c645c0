/*
 * Builds one CSV text in memory. Fields are appended to out_ and counted in fields_, and
 * end_record() holds that count to the first record's width before it adds the LF. Each append
 * first asks reserve(), which draws the new capacity from the shared room before the string grows.
 * After one refusal nothing more is appended, and finish() turns the refused capacity into the
 * error.
 */
#include "server/exports/csv_writer.h"

#include <algorithm>

#include "las_writer/number_format.h"
#include "server/datastore_api/memory_room.h"

namespace tvk::exports {
namespace {

// The longest number text: 5e-324 as "-0." followed by 323 zeros and "5" is 327 characters.
constexpr std::size_t kLongestNumber = 330;

}  // namespace

bool CsvWriter::reserve(std::size_t more) {
  if (refused_ != 0) return false;
  const std::size_t need = out_.size() + more;
  if (need <= out_.capacity()) return true;
  // The text grows as a string does, by doubling.
  const std::size_t capacity = std::max(need, 2 * out_.capacity());
  if (!room_.room.draw(capacity)) {
    refused_ = capacity;
    return false;
  }
  out_.reserve(capacity);
  return true;
}

void CsvWriter::field(std::string_view text) {
  const bool first = fields_ == 0;
  ++fields_;
  // The worst case is text made up of quotes: each is doubled, and two enclosing quotes and a
  // comma come on top.
  if (!reserve(2 * text.size() + 3)) return;
  if (!first) out_ += ',';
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
  const bool first = fields_ == 0;
  ++fields_;
  if (!reserve(kLongestNumber + 1)) return;
  if (!first) out_ += ',';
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
    // A flag of its own is needed because a first record without fields leaves width_ at 0.
    first_done_ = true;
    width_ = fields_;
  }
  fields_ = 0;
  // Three bytes cover the pair of quotes and the LF.
  if (!reserve(3)) return {};
  // A record of nothing would be an empty line, which readers skip.
  if (out_.size() == record_start_) out_ += "\"\"";
  out_ += '\n';
  record_start_ = out_.size();
  return {};
}

datastore::DsResult<std::string> CsvWriter::finish() && {
  if (refused_ != 0) {
    return unexpected(
        datastore::no_room("The " + std::string(file_name_) + " of borehole " + std::string(room_.borehole_id),
                           refused_, room_.room.budget()));
  }
  return std::move(out_);
}

}  // namespace tvk::exports
