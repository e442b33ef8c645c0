// GetStratigraphyData, GetLithologyData, GetLithologyTextures and ListSupportedLanguages: the
// methods whose answer is the same for every caller.
#include "server/dispatch/paced_reply.h"
#include "server/handlers/borehole_service_impl.h"
#include "server/handlers/handler_support.h"
#include "server/handlers/reply_conversion.h"
#include "server/handlers/texture_reply.h"

namespace tvk::handlers {
namespace pb = tvk_borehole;
namespace {

using FetchEntries =
    datastore::DsResult<std::vector<datastore::ClassificationEntry>> (datastore::Datastore::*)(LanguageId) const;

// Runs both classification queries: `fetch` is a pointer to the datastore method to call. The
// language is parsed first, so a text that does not parse ends the call before the datastore is
// asked.
rpc::Status send_classification(const datastore::Datastore& datastore, FetchEntries fetch,
                                const std::string& language_id, dispatch::ReplyStream<pb::ClassificationEntry>& reply) {
  auto language = parse_request_language(language_id);
  if (!language) return language.error();
  // The parentheses around `datastore.*fetch` are needed, since a call binds more tightly than
  // `.*`.
  auto entries = (datastore.*fetch)(std::move(*language));
  if (!entries) return map_error_report(std::move(entries).error());
  // The entries are moved into the reply and each becomes a message in turn, so the converter may
  // take an entry's contents apart.
  return dispatch::send_each(reply, std::move(*entries),
                             [](datastore::ClassificationEntry&& entry, pb::ClassificationEntry& item) {
                               item = classification_entry_to_message(std::move(entry));
                             });
}

}  // namespace

rpc::Status BoreholeServiceImpl::get_stratigraphy_data(dispatch::CallContext&,
                                                       const pb::GetStratigraphyDataRequest& request,
                                                       dispatch::ReplyStream<pb::ClassificationEntry>& reply) const {
  return send_classification(*datastore_, &datastore::Datastore::fetch_stratigraphy_data, request.language_id(), reply);
}

rpc::Status BoreholeServiceImpl::get_lithology_data(dispatch::CallContext&, const pb::GetLithologyDataRequest& request,
                                                    dispatch::ReplyStream<pb::ClassificationEntry>& reply) const {
  return send_classification(*datastore_, &datastore::Datastore::fetch_lithology_data, request.language_id(), reply);
}

rpc::Status BoreholeServiceImpl::get_lithology_textures(dispatch::CallContext& call, const google::protobuf::Empty&,
                                                        dispatch::ReplyStream<pb::ClassificationEntry>& reply) const {
  // Declared outside the block so that it outlives the span and can be handed to the reply.
  std::unique_ptr<datastore::LithologyTextureStream> stream;
  {
    // The span covers only the opening of the stream. It ends with the block, also on the early
    // return, and so does not stretch over the sending.
    auto span = open_handler_span("get_lithology_textures");
    auto entered = span.enter();
    auto opened = datastore_->fetch_lithology_textures();
    if (!opened) return map_error_report(std::move(opened).error());
    stream = std::move(*opened);
  }
  // The items go out after the handler has returned, as their files are read and the client
  // takes them; the call ends when they are done.
  send_lithology_textures(std::move(stream), call, reply, texture_replies_);
  // OK here means only that the textures were opened and the sending was set up; what happens to
  // later items can no longer be told through this return value.
  return rpc::Status::OK;
}

rpc::Status BoreholeServiceImpl::list_supported_languages(dispatch::CallContext&, const google::protobuf::Empty&,
                                                          pb::ListSupportedLanguagesResponse& reply) const {
  // Takes nothing from the request, and the answer fits in one message, so there is no reply
  // stream to pace.
  auto languages = datastore_->fetch_supported_languages();
  if (!languages) return map_error_report(std::move(languages).error());
  for (auto& l : *languages) reply.add_language_ids(std::move(l));
  return rpc::Status::OK;
}

}  // namespace tvk::handlers
