#pragma once
// The records of log values as a reply hands them on, one at a time, knowing the bytes they still
// hold, so that the memory bound can ask while the reply is sent.

#include <cstddef>
#include <vector>

#include "server/datastore_api/log_records.h"

namespace tvk::borehole_logs {

// A column that several records share is counted once, and leaves the count with the last record
// that holds it, which is when it is freed.
class HeldLogValues {
 public:
  explicit HeldLogValues(std::vector<datastore::BoreholeLogValues> records);

  bool empty() const noexcept { return next_ == records_.size(); }
  std::size_t held_bytes() const noexcept { return held_; }

  // The next record, moved out: what the caller does not keep of it is freed with it. After the
  // last one the list itself is freed.
  datastore::BoreholeLogValues take();

 private:
  std::vector<datastore::BoreholeLogValues> records_;
  std::size_t next_ = 0;
  std::size_t held_ = 0;
};

}  // namespace tvk::borehole_logs
