// GetBoreholeMetadata, ListBoreholeTranslations and ListLayerTranslations: one datastore call,
// its records streamed back in order.
#include "server/handlers/borehole_service_impl.h"
#include "server/handlers/handler_support.h"
#include "server/handlers/reply_conversion.h"

namespace tvk::handlers {
namespace pb = tvk_borehole;

// Each step hands its failure back as the call's status and returns at once, so `reply` is first
// touched when the whole fetch has succeeded. The call context goes unused here.
rpc::Status BoreholeServiceImpl::get_borehole_metadata(dispatch::CallContext&,
                                                       const pb::GetBoreholeMetadataRequest& request,
                                                       dispatch::ReplyStream<pb::BoreholeMetadata>& reply) const {
  auto credentials = take_credentials(request);
  if (!credentials) return credentials.error();
  // The ids are not examined here: an empty list goes on to the datastore like any other. The
  // credentials are moved into the fetch and must not be used after it.
  auto records = datastore_->fetch_borehole_metadata(copy_ids(request.borehole_ids()), std::move(*credentials));
  if (!records) return map_error_report(std::move(records).error());
  return send_converted(std::move(*records), reply, borehole_metadata_to_message);
}

rpc::Status BoreholeServiceImpl::list_borehole_translations(
    dispatch::CallContext&, const pb::ListBoreholeTranslationsRequest& request,
    dispatch::ReplyStream<pb::BoreholeTranslation>& reply) const {
  // The language is examined before the credentials.
  auto language = parse_request_language(request.language_id());
  // A request with both a bad language and bad credentials is answered with the language's status,
  // and its credentials are never taken.
  if (!language) return language.error();
  auto credentials = take_credentials(request);
  if (!credentials) return credentials.error();
  auto records = datastore_->fetch_borehole_translations(std::move(*language), copy_ids(request.borehole_ids()),
                                                         std::move(*credentials));
  // Datastore errors go through map_error_report to become a status, while the language and
  // credentials errors above are already returned as they are.
  if (!records) return map_error_report(std::move(records).error());
  return send_converted(std::move(*records), reply, borehole_translation_to_message);
}

rpc::Status BoreholeServiceImpl::list_layer_translations(dispatch::CallContext&,
                                                         const pb::ListLayerTranslationsRequest& request,
                                                         dispatch::ReplyStream<pb::LayerTranslation>& reply) const {
  // Keeps the order of list_borehole_translations, so both calls answer a doubly wrong request
  // with the language's error.
  auto language = parse_request_language(request.language_id());
  if (!language) return language.error();
  auto credentials = take_credentials(request);
  if (!credentials) return credentials.error();
  auto records = datastore_->fetch_layer_translations(std::move(*language), copy_ids(request.layer_ids()),
                                                      std::move(*credentials));
  if (!records) return map_error_report(std::move(records).error());
  // The status of the sending becomes the status of the call.
  return send_converted(std::move(*records), reply, layer_translation_to_message);
}

}  // namespace tvk::handlers
