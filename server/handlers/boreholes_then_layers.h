#pragma once
// The replies of a borehole followed by its layers: each borehole's message, then one per layer of
// it, made as the client reads.

#include <optional>
#include <utility>
#include <vector>

#include "core/memory_size.h"
#include "server/dispatch/paced_reply.h"
#include "server/handlers/directional_paths.h"
#include "server/handlers/reply_conversion.h"

namespace tvk::handlers {

// `Boreholes` hands out the boreholes in turn: `empty()`, `next(Item&)`, which fills the borehole
// arm of the message and returns that borehole's layers, and `held_bytes()`. One message per arm,
// each refilled in turn and lent to the reply for its write: switching the arm of one message
// would drop the layer's lists, whose room a refilled layer message keeps for the next layer.
template <class Item, class Layer, class Boreholes>
struct BoreholesThenLayers {
  Boreholes boreholes;
  HeldRecords<Layer> layers{};  // of the borehole sent last
  Item borehole_item{}, layer_item{};
  Item* lent = nullptr;

  explicit BoreholesThenLayers(Boreholes all) : boreholes(std::move(all)) {}

  std::optional<rpc::Status> operator()(Item& item) {
    if (lent) item.Swap(std::exchange(lent, nullptr));
    if (!layers.empty()) {
      fill(layers.take(), layer_item);
      return lend(item, layer_item);
    }
    if (boreholes.empty()) return rpc::Status::OK;
    layers = HeldRecords<Layer>(boreholes.next(borehole_item));
    return lend(item, borehole_item);
  }

  std::size_t held_bytes() const { return boreholes.held_bytes() + layers.held_bytes(); }

  std::optional<rpc::Status> lend(Item& item, Item& own) {
    item.Swap(&own);
    lent = &own;
    return std::nullopt;
  }
  static void fill(datastore::LayerRecord&& record, Item& message) {
    *message.mutable_layer() = layer_to_message(std::move(record));
  }
  static void fill(LayerWithPathRecord&& record, Item& message) {
    fill_layer_with_path_message(std::move(record), *message.mutable_layer());
  }
};

}  // namespace tvk::handlers
