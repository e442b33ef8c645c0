#include "server/borehole_logs/las_source.h"

#include "helpers/log/log.h"
#include "las_reader/las_reader.h"
#include "las_reader/parsed_las_bytes.h"
#include "server/datastore_api/memory_room.h"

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

datastore::DsResult<std::optional<runtime::MemoryBudget::Lease>> take_document_room(const LasSource& source,
                                                                                    runtime::MemoryBudget& budget) {
  const std::string what = "The LAS document of borehole " + source.borehole_id;
  if (auto room = datastore::take_room(budget, las::parsed_las_bytes_by_lines(source.text), what)) return room;
  return datastore::take_room(budget, las::parsed_las_bytes(source.text), what);
}

datastore::DsResult<std::optional<las::ParsedLas>> parse_weighed_las_source(const LasSource& source,
                                                                            runtime::MemoryBudget& budget) {
  auto room = take_document_room(source, budget);
  if (!room) return unexpected(std::move(room).error());
  return parse_las_source(source);
}

}  // namespace tvk::borehole_logs
