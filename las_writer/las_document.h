#pragma once
// The writer's document: the header entries of a LAS 2.0 file and the switches its writers read.
// It holds no data table; the caller appends the "~A" section after the header.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tvk::las {

// One header line: mnemonic '.' unit, data ':' description.
struct LasEntry {
  std::string mnemonic;
  std::string unit;
  std::string data;
  std::string description;

  friend bool operator==(const LasEntry&, const LasEntry&) = default;
};

struct LasDocument {
  // Decimal places of STRT, STOP, STEP and the data values; absent: the shortest exact form.
  std::optional<std::uint16_t> precision;
  std::vector<LasEntry> well;
  std::vector<LasEntry> curves;  // one per data column; the first is the index curve
  std::vector<LasEntry> parameters;
  std::optional<std::string> other;
  bool write_column_titles = true;        // read by the data-section writer only
  bool validate_before_write = true;      // read by the document writer only
  bool fill_missing_well_entries = true;  // write standard entries the document lacks
};

// First and last value of the index column to be written, and the step between neighbours.
struct IndexRange {
  double start = 0;
  double stop = 0;
  double step = 0;
};

// A row of the standard well section. A document entry stands for the row when its mnemonic is
// the row's or one of its alternatives; companions are written right after the row.
struct StandardWellEntry {
  std::string_view mnemonic;
  std::string_view data;  // default data; STRT, STOP and STEP take the printed range instead
  std::string_view description;
  std::span<const std::string_view> alternatives;
  std::span<const std::string_view> companions;
};

namespace detail {
inline constexpr std::string_view kProv[] = {"PROV"};
inline constexpr std::string_view kApi[] = {"API"};
inline constexpr std::string_view kApiLic[] = {"API", "LIC"};
}  // namespace detail

inline constexpr std::array<StandardWellEntry, 14> standard_well_entries = {{
    {"STRT", "", "START DEPTH", {}, {}},
    {"STOP", "", "STOP DEPTH", {}, {}},
    {"STEP", "", "STEP", {}, {}},
    {"NULL", "-999.25", "NULL VALUE", {}, {}},
    {"COMP", "", "COMPANY", {}, {}},
    {"WELL", "", "WELL", {}, {}},
    {"FLD", "", "FIELD", {}, {}},
    {"LOC", "", "LOCATION", {}, {}},
    {"CNTY", "", "COUNTY", detail::kProv, {}},
    {"STAT", "", "STATE", detail::kProv, {}},
    {"CTRY", "", "COUNTRY", detail::kProv, detail::kProv},
    {"SRVC", "", "SERVICE COMPANY", {}, {}},
    {"DATE", "", "DATE", {}, {}},
    {"UWI", "", "UNIQUE WELL ID", detail::kApi, detail::kApiLic},
}};

// Whether an entry with `mnemonic` stands for the standard row (exact byte comparison).
bool stands_for(std::string_view mnemonic, const StandardWellEntry& row) noexcept;

// The first entry whose mnemonic is exactly `mnemonic`, or null.
const LasEntry* first_entry_with(std::span<const LasEntry> entries, std::string_view mnemonic) noexcept;

}  // namespace tvk::las
