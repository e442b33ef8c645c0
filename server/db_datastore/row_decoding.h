#pragma once
// Decoding of result rows into the datastore's records, by column position.

#include "core/error.h"
#include "server/db_datastore/db_port.h"
#include "server/db_datastore/records.h"

namespace tvk::datastore {

Result<BoreholeRecord> decode_borehole(const port::Rows& rows, int row);
Result<LayerRecord> decode_layer(const port::Rows& rows, int row);
Result<LayerLithologyRecord> decode_layer_lithology(const port::Rows& rows, int row);
Result<DirectionalData> decode_directional_data(const port::Rows& rows, int row);

// Every row of `rows` decoded with `decode`; the first failing row fails the whole list.
template <class Record, class Decode>
Result<std::vector<Record>> decode_all(const port::Rows& rows, Decode decode) {
  std::vector<Record> out;
  out.reserve(rows.size());
  for (int i = 0; i < rows.size(); ++i) {
    auto r = decode(rows, i);
    if (!r) return unexpected(std::move(r).error());
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace tvk::datastore
