/*
 * Keeps a running byte count for a reply's records: the constructor sums it once, and each take()
 * subtracts what leaves with one record.
 */
#include "server/borehole_logs/held_log_values.h"

#include <unordered_set>

namespace tvk::borehole_logs {

HeldLogValues::HeldLogValues(std::vector<datastore::BoreholeLogValues> records) : records_(std::move(records)) {
  std::unordered_set<const void*> counted;
  counted.reserve(2 * records_.size());
  for (const auto& r : records_) {
    held_ += datastore::own_heap_bytes(r);
    if (counted.insert(r.values.get()).second) held_ += datastore::column_bytes(r.values);
    if (counted.insert(r.depths.get()).second) held_ += datastore::column_bytes(r.depths);
  }
  held_ += records_.capacity() * sizeof(datastore::BoreholeLogValues);
}

datastore::BoreholeLogValues HeldLogValues::take() {
  auto& record = records_[next_++];
  // Subtract before the move below, which empties the record's texts and column pointers.
  held_ -= datastore::own_heap_bytes(record);
  // Only this record holds it now: it goes with the record.
  if (record.values.use_count() == 1) held_ -= datastore::column_bytes(record.values);
  if (record.depths.use_count() == 1) held_ -= datastore::column_bytes(record.depths);
  datastore::BoreholeLogValues taken = std::move(record);
  if (empty()) {
    // Moved-out slots keep their storage until here, and next_ returns to 0 so that empty() still
    // holds.
    records_ = {};
    next_ = 0;
    held_ = 0;
  }
  return taken;
}

}  // namespace tvk::borehole_logs
