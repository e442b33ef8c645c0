#include "server/borehole_logs/las_source.h"

#include "helpers/log/log.h"
#include "las_reader/las_reader.h"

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

}  // namespace tvk::borehole_logs
