#pragma once
// Datastore records into reply messages. Pure: the records are consumed, nothing is logged.

#include "core/metadata.h"
#include "server/db_datastore/records.h"
#include "server/handlers/directional_paths.h"
#include "tvk_borehole.pb.h"

namespace tvk::handlers {

tvk_borehole::MetadataFieldValue metadata_value_to_message(MetadataValue value);
tvk_borehole::Borehole borehole_to_message(datastore::BoreholeRecord record);
tvk_borehole::Layer layer_to_message(datastore::LayerRecord record);
tvk_borehole::LayerWithPath layer_with_path_to_message(LayerWithPathRecord record);

}  // namespace tvk::handlers
