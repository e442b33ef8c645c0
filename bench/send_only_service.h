/*
 * Answers calls from memory, so a streaming method only passes the items of its vector to the
 * reply stream in order. The constructor used decides which of the two lists is filled. The other
 * stays empty, so its method sends no message and still returns OK.
 */
#pragma once
// A service that only sends, for measuring the transport alone: ListBoreholes and
// ListBoreholesWithLayersWithPath replay fixed lists of replies, GetBoreholeCount answers 1.
// Nothing is read from a database.

#include <utility>
#include <vector>

#include "server/dispatch/borehole_service.h"

namespace tvk::bench {

class SendOnly final : public dispatch::BoreholeService {
 public:
  // The item type picks the overload. The list is taken by value and moved in, so passing a
  // temporary avoids copying the items.
  explicit SendOnly(std::vector<tvk_borehole::Borehole> items) : items_(std::move(items)) {}
  explicit SendOnly(std::vector<tvk_borehole::ListBoreholesWithLayersWithPathResponse> items)
      : with_path_items_(std::move(items)) {}

  rpc::Status list_boreholes(dispatch::CallContext&, const tvk_borehole::ListBoreholesRequest&,
                             dispatch::ReplyStream<tvk_borehole::Borehole>& reply) const override {
    for (const auto& item : items_) {
      // A false write ends the replay and the remaining items are not tried, but the status is
      // still OK.
      if (!reply.write(item)) break;
    }
    return rpc::Status::OK;
  }
  rpc::Status list_boreholes_with_layers_with_path(
      dispatch::CallContext&, const tvk_borehole::ListBoreholesWithLayersWithPathRequest&,
      dispatch::ReplyStream<tvk_borehole::ListBoreholesWithLayersWithPathResponse>& reply) const override {
    for (const auto& item : with_path_items_) {
      if (!reply.write(item)) break;
    }
    return rpc::Status::OK;
  }
  rpc::Status get_borehole_count(dispatch::CallContext&, const tvk_borehole::GetBoreholeCountRequest&,
                                 tvk_borehole::GetBoreholeCountResponse& reply) const override {
    reply.set_count(1);
    return rpc::Status::OK;
  }

 private:
  std::vector<tvk_borehole::Borehole> items_;
  std::vector<tvk_borehole::ListBoreholesWithLayersWithPathResponse> with_path_items_;
};

}  // namespace tvk::bench
