#pragma once
// Datastore records into reply messages. Pure: the records are consumed, nothing is logged.

#include "core/metadata.h"
#include "server/datastore_api/records.h"
#include "server/datastore_api/texture_records.h"
#include "server/datastore_api/translation_records.h"
#include "server/handlers/directional_paths.h"
#include "tvk_borehole.pb.h"

namespace tvk::handlers {

tvk_borehole::MetadataFieldValue metadata_value_to_message(MetadataValue value);
tvk_borehole::Borehole borehole_to_message(datastore::BoreholeRecord record);
tvk_borehole::Layer layer_to_message(datastore::LayerRecord record);
tvk_borehole::LayerWithPath layer_with_path_to_message(LayerWithPathRecord record);
// The same into a message the caller keeps. Nothing of what the message held before is left, so
// one message can carry a long list of records in turn without a message each.
void fill_borehole_message(datastore::BoreholeRecord record, tvk_borehole::Borehole& m);
void fill_layer_with_path_message(LayerWithPathRecord record, tvk_borehole::LayerWithPath& m);
tvk_borehole::BoreholeMetadata borehole_metadata_to_message(datastore::BoreholeMetadataRecord record);
tvk_borehole::BoreholeTranslation borehole_translation_to_message(datastore::BoreholeTranslation record);
tvk_borehole::LayerTranslation layer_translation_to_message(datastore::LayerTranslation record);
// The names of GetStratigraphyData and GetLithologyData: long name at tag 2, short name at tag 3.
tvk_borehole::ClassificationEntry classification_entry_to_message(datastore::ClassificationEntry record);
// GetLithologyTextures: the texture text at tag 2 (long_name), the colour at tag 3 (short_name).
tvk_borehole::ClassificationEntry lithology_texture_to_message(datastore::LithologyTexture record);

}  // namespace tvk::handlers
