/*
 * Linear lookups behind the ordering of the well section; the pointer from first_entry_with leads
 * into the caller's entries and is valid only while they stay in place.
 */
#include "las_writer/las_document.h"

namespace tvk::las {

bool stands_for(std::string_view mnemonic, const StandardWellEntry& row) noexcept {
  if (mnemonic == row.mnemonic) return true;
  for (const std::string_view alt : row.alternatives) {
    if (mnemonic == alt) return true;
  }
  return false;
}

const LasEntry* first_entry_with(std::span<const LasEntry> entries, std::string_view mnemonic) noexcept {
  for (const LasEntry& e : entries) {
    if (e.mnemonic == mnemonic) return &e;
  }
  return nullptr;
}

}  // namespace tvk::las
