#pragma once
// Positions of ids in a list, for the many lookups that sort rows into their boreholes and
// layers: one flat table probed in place, so that a lookup touches one slot and the id's bytes.
// The ids may be a request's, so they are hashed under the process's secret key: ids chosen to
// share a slot cannot pile into one run of probes.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/keyed_hash.h"

namespace tvk::datastore {

inline constexpr std::size_t no_position = static_cast<std::size_t>(-1);

class IdPositions {
 public:
  // Room for `ids` ids without growing; the ids' bytes must outlive the table.
  explicit IdPositions(std::size_t ids = 0) {
    std::size_t capacity = 16;
    while (capacity < ids * 2) capacity *= 2;
    slots_.resize(capacity);
    mask_ = capacity - 1;
  }

  // A later position of the same id replaces the earlier one.
  void assign(std::string_view id, std::size_t position) { slot_for(id) = position; }
  // Only the first position of an id is kept.
  void assign_first(std::string_view id, std::size_t position) {
    std::size_t& kept = slot_for(id);
    if (kept == no_position) kept = position;
  }

  // The id's position, or no_position.
  std::size_t find(std::string_view id) const {
    const std::uint64_t hash = keyed_hash(id);
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.position == no_position) return no_position;
      if (slot.hash == hash && slot.id == id) return slot.position;
    }
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::string_view id;
    std::size_t position = no_position;
  };

  std::size_t& slot_for(std::string_view id) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    const std::uint64_t hash = keyed_hash(id);
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.position == no_position) {
        ++used_;
        slot.hash = hash;
        slot.id = id;
        return slot.position;
      }
      if (slot.hash == hash && slot.id == id) return slot.position;
    }
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.position == no_position) continue;
      std::size_t i = slot.hash & mask_;
      while (slots_[i].position != no_position) i = (i + 1) & mask_;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t used_ = 0;
};

}  // namespace tvk::datastore
