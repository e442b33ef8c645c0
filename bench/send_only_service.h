#pragma once
// A service that only sends, for measuring the transport alone: ListBoreholes replays a fixed
// list of boreholes, GetBoreholeCount answers 1. Nothing is read from a database.

#include <utility>
#include <vector>

#include "server/dispatch/borehole_service.h"

namespace tvk::bench {

class SendOnly final : public dispatch::BoreholeService {
 public:
  explicit SendOnly(std::vector<tvk_borehole::Borehole> items) : items_(std::move(items)) {}

  dispatch::Status list_boreholes(dispatch::CallContext&, const tvk_borehole::ListBoreholesRequest&,
                                  dispatch::ReplyStream<tvk_borehole::Borehole>& reply) const override {
    for (const auto& item : items_) {
      if (!reply.write(item)) break;
    }
    return dispatch::Status::OK;
  }
  dispatch::Status get_borehole_count(dispatch::CallContext&, const tvk_borehole::GetBoreholeCountRequest&,
                                      tvk_borehole::GetBoreholeCountResponse& reply) const override {
    reply.set_count(1);
    return dispatch::Status::OK;
  }

 private:
  std::vector<tvk_borehole::Borehole> items_;
};

}  // namespace tvk::bench
