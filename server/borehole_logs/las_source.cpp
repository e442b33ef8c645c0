#include "server/borehole_logs/las_source.h"

#include "helpers/log/log.h"
#include "las_reader/las_reader.h"
#include "server/borehole_logs/log_memory.h"

namespace tvk::borehole_logs {

std::optional<las::ParsedLas> parse_las_source(const LasSource& source) {
  auto parsed = las::parse_las(source.text);
  if (parsed) return std::move(*parsed);
  // The reader's text form bounds the input it shows, so a large file does not flood the log.
  // The origin is named as the event has always named it, misspelling included.
  log::event(log::Level::Warn, kLogTarget, "Failed to parse las: " + las::to_string(parsed.error()),
             {{"borehole_id", source.borehole_id},
              {"tpe", std::string(source.path ? "LAS_EXTENRAL" : "LAS_INTERNAL")},
              {"path", source.path.value_or(std::string{})}});
  return std::nullopt;
}

std::size_t parsed_las_bytes(std::string_view text) {
  std::size_t lines = 1;
  std::size_t numbers = 0;
  bool in_word = false;
  for (char c : text) {
    if (c == '\n') ++lines;
    const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (!blank && !in_word) ++numbers;
    in_word = !blank;
  }
  // The rows' list is reserved from the first row's length (at most one row per two bytes), and
  // every list doubles as it grows; each row reserves room for four numbers at least, and
  // wrapped rows are merged into a second list.
  const std::size_t rows = text.size() / 2 + 2 * lines;
  return rows * sizeof(las::DataRow) + 2 * lines * sizeof(las::CurveLine) + 4 * (numbers + 4 * lines) * sizeof(double);
}

datastore::DsResult<std::optional<las::ParsedLas>> parse_weighed_las_source(const LasSource& source,
                                                                            runtime::MemoryBudget* budget) {
  auto room = room_for(budget, parsed_las_bytes(source.text), "The LAS document of borehole " + source.borehole_id);
  if (!room) return unexpected(std::move(room).error());
  return parse_las_source(source);
}

}  // namespace tvk::borehole_logs
