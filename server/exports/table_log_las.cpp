/*
 * Makes the LAS text of one log in memory and hands it back with its mean depth step. write_log
 * builds the document, measures it, takes room for the measured size and only then makes the text.
 * Its result has two layers: the outer error, from a cancelled call or a budget without room, ends
 * the call, while the inner refusal costs only this log, which write_table_log_las turns into a
 * warning and an empty result.
 */
#include "server/exports/table_log_las.h"

#include "helpers/log/log.h"
#include "server/datastore_api/memory_room.h"
#include "server/exports/las_file_writer.h"

namespace tvk::exports {
namespace {

// Logged under the datastore's target: its export queries are the callers.
constexpr const char* kTarget = "tvk_borehole_server::db_datastore";

// The values as the single data column, the null value in place of a missing one.
class LogColumn final : public LasData {
 public:
  // Keeps a reference, so the log has to outlive the column.
  LogColumn(const LogWithValues& log, double null) : log_(log), null_(null) {}
  std::size_t index_count() const override { return log_.depths.size(); }
  double index_value(std::size_t i) const override { return log_.depths[i]; }
  std::size_t line_count() const override { return log_.values.size(); }
  void line_values(std::size_t i, std::vector<double>& out) const override {
    out.assign(1, log_.values[i].value_or(null_));
  }

 private:
  const LogWithValues& log_;
  double null_;
};

// A log's text, or the writer's refusal, for which the log is skipped.
using TextOrRefusal = Result<std::string, las::LasWriteError>;

// The text, or why the log is skipped; a refusal of the budget ends the call instead.
datastore::DsResult<TextOrRefusal> write_log(const LogWithValues& log, const BoreholeWellEntries& entries,
                                             runtime::MemoryBudget& budget) {
  // A name or unit rejected as a curve entry is wrapped in the writer's error type, so it skips
  // the log in the same way as a refusal by the writer itself.
  auto invalid = [](las::EntryValidationError e) -> TextOrRefusal {
    return unexpected(las::LasWriteError{las::LasWriteError::InvalidEntry{std::move(e)}});
  };
  las::LasDocument doc;
  auto depth = new_las_curve_entry("DEPTH", "M", "");
  if (!depth) return invalid(std::move(depth).error());
  auto curve = new_las_curve_entry(sanitize_las_field(log.name, kMnemonicPairs),
                                   sanitize_las_field(log.unit.value_or(""), kUnitPairs),
                                   sanitize_las_field(log.description.value_or(""), kDescriptionPairs));
  if (!curve) return invalid(std::move(curve).error());
  doc.curves = {std::move(*depth), std::move(*curve)};
  add_borehole_well_entries(doc, entries);
  // Asked of the document once its well entries are in, and handed to the column so that missing
  // values are written as the document's null.
  auto null = las_null_value(doc);
  if (!null) return TextOrRefusal(unexpected(std::move(null).error()));
  const LogColumn column(log, *null);
  auto measured = measure_las_document(doc, column);
  // The stop has to be tested first: the next line dereferences `refusal`, relying on an error
  // that is not a stop to hold one.
  if (!measured && measured.error().stopped()) return unexpected(datastore::cancelled_work());
  if (!measured) return TextOrRefusal(unexpected(std::move(*measured.error().refusal)));
  auto room = datastore::take_room(budget, measured->size(),
                                   "The LAS file of log " + log.name + " of borehole " + log.borehole_id);
  if (!room) return unexpected(std::move(room).error());
  auto text = measured->text();
  if (!text) return unexpected(datastore::cancelled_work());
  return TextOrRefusal(std::move(*text));
}

}  // namespace

datastore::DsResult<std::optional<LasFileWithStep>> write_table_log_las(const LogWithValues& log,
                                                                        const BoreholeWellEntries& entries,
                                                                        runtime::MemoryBudget& budget) {
  auto written = write_log(log, entries, budget);
  if (!written) return unexpected(std::move(written).error());
  auto& text = *written;
  if (!text) {
    log::event(log::Level::Warn, kTarget, "Failed to write log: " + text.error().debug_string(),
               {{"borehole_id", log.borehole_id}, {"log", log.name}});
    return std::optional<LasFileWithStep>();
  }
  LasFileWithStep out;
  const auto n = log.depths.size();
  // The mean spacing, whatever the single gaps: depths 0, 1 and 4 give (4 - 0) / 2 = 2. The check
  // on n keeps front() and back() off an empty vector and the divisor above zero.
  if (n >= 2) out.step = (log.depths.back() - log.depths.front()) / static_cast<double>(n - 1);
  out.file.borehole_id = log.borehole_id;
  out.file.include_logs = {log.name};
  out.file.las = std::move(*text);
  return std::optional<LasFileWithStep>(std::move(out));
}

}  // namespace tvk::exports
