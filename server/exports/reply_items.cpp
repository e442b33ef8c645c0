/*
 * Turns export records into protobuf reply messages, field by field. The to_reply overloads take
 * their record by value and move its strings out, so a caller that moves its record in pays for no
 * copy of the texts; to_all_export_file reads a const record and copies them.
 */
#include "server/exports/reply_items.h"

#include <utility>

namespace tvk::exports {

pb::BoreholeCsvFiles to_reply(datastore::BoreholeCsvFiles paths) {
  pb::BoreholeCsvFiles out;
  out.set_borehole_id(std::move(paths.borehole_name));
  out.set_basic_data_csv(std::move(paths.basic_data_csv));
  // An absent path skips the setter, so the field stays unset in the reply.
  if (paths.layer_csv) out.set_layer_csv(std::move(*paths.layer_csv));
  if (paths.directional_csv) out.set_directional_csv(std::move(*paths.directional_csv));
  return out;
}

pb::LasExportFile to_reply(LasExportFile file) {
  pb::LasExportFile out;
  out.set_borehole_id(std::move(file.borehole_id));
  out.set_file_name(std::move(file.file_name));
  out.set_download_original(file.download_original);
  out.set_include_strat(file.include_strat);
  out.set_include_litho(file.include_litho);
  for (auto& log : file.include_logs) out.add_include_logs(std::move(log));
  return out;
}

pb::ExportFileInfo to_reply(datastore::LasExportResult result) {
  pb::ExportFileInfo out;
  out.set_borehole_id(std::move(result.borehole_id));
  out.set_log_name(std::move(result.log_name));
  out.set_original(result.original);
  return out;
}

// The borehole id and the two include flags of the record are not carried over.
pb::AllExportLasFile to_all_export_file(const LasExportFile& file) {
  pb::AllExportLasFile out;
  out.set_file_name(file.file_name);
  out.set_download_original(file.download_original);
  for (const auto& log : file.include_logs) out.add_include_logs(log);
  return out;
}

}  // namespace tvk::exports
