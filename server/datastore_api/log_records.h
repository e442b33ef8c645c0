#pragma once
// The records of the log operations: the logs of a borehole with its LAS headers, the values of
// one log, one entry of the log overview, and a requested log.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/memory_size.h"
#include "server/datastore_api/records.h"

namespace tvk::datastore {

// The description of one log: a LAS curve or a row of borehole_log_info.
struct LogInfo {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> unit;
  friend bool operator==(const LogInfo&, const LogInfo&) = default;
};
inline std::size_t heap_bytes(const LogInfo& i) { return heap_bytes_of(i.name, i.description, i.unit); }

// One line of a LAS header section, keyed by its mnemonic in the maps below.
struct LasHeaderEntry {
  std::string description;
  std::optional<std::string> unit;
  std::string value;
  friend bool operator==(const LasHeaderEntry&, const LasHeaderEntry&) = default;
};
inline std::size_t heap_bytes(const LasHeaderEntry& e) { return heap_bytes_of(e.description, e.unit, e.value); }

using LasHeaderMap = std::map<std::string, LasHeaderEntry>;  // byte order of the mnemonics

// The logs of one LAS document, or the table-stored logs of one borehole (then the maps are
// empty and there is no other text).
struct BoreholeLogsRecord {
  std::string borehole_id;
  std::vector<LogInfo> logs;
  std::optional<std::string> other_information;
  LasHeaderMap parameter_information;
  LasHeaderMap well_information;
  friend bool operator==(const BoreholeLogsRecord&, const BoreholeLogsRecord&) = default;
};
inline std::size_t heap_bytes(const BoreholeLogsRecord& r) {
  return heap_bytes_of(r.borehole_id, r.logs, r.other_information, r.parameter_information, r.well_information);
}

// One requested log: the borehole, whose record the pairs that name it share (only its id is
// used), and the log's name. The borehole is never null.
struct LogValuesRequest {
  std::shared_ptr<const BoreholeRecord> borehole;
  std::string log_name;
};

// The columns of a log, shared by the records that name the same log of one document (a pair
// requested twice) and by the logs of one document (its depths): read-only once made.
using ValueColumn = std::vector<std::optional<double>>;
using DepthColumn = std::vector<double>;
using SharedValues = std::shared_ptr<const ValueColumn>;
using SharedDepths = std::shared_ptr<const DepthColumn>;

// The values of one log of one borehole; `values` and `depths` have the same length, a missing
// value being nullopt. Neither column is ever null.
struct BoreholeLogValues {
  std::string borehole_id;
  LogInfo log;
  SharedValues values;
  SharedDepths depths;
  friend bool operator==(const BoreholeLogValues& a, const BoreholeLogValues& b) {
    return a.borehole_id == b.borehole_id && a.log == b.log && *a.values == *b.values && *a.depths == *b.depths;
  }
};
// What the record holds of its own; its columns may be shared and are counted by their holders.
inline std::size_t own_heap_bytes(const BoreholeLogValues& r) { return heap_bytes_of(r.borehole_id, r.log); }
// The bytes of a column, counted once however many records share it.
template <class Column>
std::size_t column_bytes(const std::shared_ptr<const Column>& c) {
  return c ? sizeof(Column) + tvk::heap_bytes(*c) : 0;
}
using LogValuesRecord = BoreholeLogValues;

// A text's heap block at most: its bytes and the terminator, in the allocators' steps of 16 bytes
// (a short one takes none).
inline std::size_t text_bytes(std::string_view text) { return (text.size() + 16) / 16 * 16; }

// The bytes a record of a log takes besides its columns, counting the room it needs in the
// growing list of records: twice the record itself, as the list's storage doubles.
inline std::size_t record_bytes(std::string_view borehole_id, const LogInfo& log) {
  std::size_t bytes = 2 * sizeof(LogValuesRecord) + text_bytes(borehole_id) + text_bytes(log.name);
  if (log.description) bytes += text_bytes(*log.description);
  if (log.unit) bytes += text_bytes(*log.unit);
  return bytes;
}

// One log name of the overview with the range of its values.
struct LogOverview {
  std::optional<double> min_value;
  std::optional<double> max_value;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> unit;
  friend bool operator==(const LogOverview&, const LogOverview&) = default;
};
inline std::size_t heap_bytes(const LogOverview& e) { return heap_bytes_of(e.name, e.description, e.unit); }

}  // namespace tvk::datastore
