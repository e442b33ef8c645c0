#pragma once
// The export records as reply messages of the tvk_borehole protocol.

#include "server/datastore_api/export_records.h"
#include "server/exports/export_archive.h"
#include "tvk_borehole.pb.h"

namespace tvk::exports {

namespace pb = ::tvk_borehole;

// A record of entry paths (as write_csv_folders returns it); `borehole_name` is the id field.
pb::BoreholeCsvFiles to_reply(datastore::BoreholeCsvFiles paths);
pb::LasExportFile to_reply(LasExportFile file);
pb::ExportFileInfo to_reply(datastore::LasExportResult result);
pb::AllExportLasFile to_all_export_file(const LasExportFile& file);

}  // namespace tvk::exports
