/*
 * Turns the results of an export into reply messages, one per call of next(), until it returns
 * nullopt. The descriptive items go first, then the export-info items where the reply has them,
 * and the archive's chunks last. Records are taken out of their lists as they are sent, so what is
 * left in the lists also tells the phase. send() runs this loop through send_items().
 */
#include "server/exports/export_streams.h"

#include <utility>

#include "server/exports/reply_items.h"

namespace tvk::exports {

namespace {

// The phases after the descriptive items: the export-info items (when the item has that arm),
// then the pieces. Fills `item` and returns true, or returns false at the end.
template <class Item>
bool next_piece(ArchivePieces& pieces, Item& item) {
  if (pieces.done()) return false;
  item.set_zip_chunk(pieces.next());
  return true;
}

template <class Item>
bool next_info_or_piece(HeldRecords<datastore::LasExportResult>& results, ArchivePieces& pieces, Item& item) {
  // No chunk goes out while a result is left, which keeps the phases in order.
  if (!results.empty()) {
    *item.mutable_export_info() = to_reply(results.take());
    return true;
  }
  return next_piece(pieces, item);
}

// Works for each stream here through its next() and release(). A refused write ends the sending
// and frees what the stream still holds at once, without waiting for its destructor. True means
// that next() came to its end.
template <class Stream, class Item>
bool send_items(Stream& stream, dispatch::ReplyStream<Item>& reply) {
  while (auto item = stream.next()) {
    if (!reply.write(*item)) {
      stream.release();
      return false;
    }
  }
  return true;
}

}  // namespace

ExportCsvStream::ExportCsvStream(std::vector<datastore::BoreholeCsvFiles> csv_paths, ArchiveBuffer archive)
    : csv_paths_(std::move(csv_paths)), pieces_(std::move(archive)) {}

std::optional<pb::ExportCsvResponse> ExportCsvStream::next() {
  pb::ExportCsvResponse item;
  if (!csv_paths_.empty()) {
    *item.mutable_borehole_csv() = to_reply(csv_paths_.take());
  } else if (!next_piece(pieces_, item)) {
    return std::nullopt;
  }
  return item;
}

bool ExportCsvStream::send(dispatch::ReplyStream<pb::ExportCsvResponse>& reply) { return send_items(*this, reply); }

void ExportCsvStream::release() {
  csv_paths_ = {};
  pieces_.release();
}

ExportLasStream::ExportLasStream(std::vector<LasExportFile> las_files, std::vector<datastore::LasExportResult> results,
                                 ArchiveBuffer archive)
    : las_files_(std::move(las_files)), results_(std::move(results)), pieces_(std::move(archive)) {}

std::optional<pb::ExportLasResponse> ExportLasStream::next() {
  pb::ExportLasResponse item;
  if (!las_files_.empty()) {
    *item.mutable_las_file() = to_reply(las_files_.take());
  } else if (!next_info_or_piece(results_, pieces_, item)) {
    return std::nullopt;
  }
  return item;
}

bool ExportLasStream::send(dispatch::ReplyStream<pb::ExportLasResponse>& reply) { return send_items(*this, reply); }

void ExportLasStream::release() {
  las_files_ = {};
  results_ = {};
  pieces_.release();
}

// next() takes one record from each of the two lists per borehole and pairs them by position, so
// their lengths must agree. Three boreholes with two CSV records are refused here, before any item
// is sent. A constructor could not return that error, hence the factory.
ArchiveResult<ExportAllStream> ExportAllStream::make(std::vector<datastore::BoreholeRecord> boreholes,
                                                     std::vector<datastore::BoreholeCsvFiles> csv_paths,
                                                     std::vector<LasExportFile> las_files,
                                                     std::vector<datastore::LasExportResult> results,
                                                     ArchiveBuffer archive) {
  if (boreholes.size() != csv_paths.size()) {
    return unexpected(ArchiveError{ArchiveError::Kind::ListsDiffer,
                                   Error::make("The CSV export returned " + std::to_string(csv_paths.size()) +
                                               " records for " + std::to_string(boreholes.size()) + " boreholes")});
  }
  return ExportAllStream(std::move(boreholes), std::move(csv_paths), std::move(las_files), std::move(results),
                         std::move(archive));
}

ExportAllStream::ExportAllStream(std::vector<datastore::BoreholeRecord> boreholes,
                                 std::vector<datastore::BoreholeCsvFiles> csv_paths,
                                 std::vector<LasExportFile> las_files, std::vector<datastore::LasExportResult> results,
                                 ArchiveBuffer archive)
    : boreholes_(std::move(boreholes)),
      csv_paths_(std::move(csv_paths)),
      results_(std::move(results)),
      pieces_(std::move(archive)) {
  // Grouping by id lets next() find a borehole's files in one lookup. Files of the same borehole
  // keep their order.
  for (auto& file : las_files) {
    auto& list = las_by_borehole_[file.borehole_id];
    list.push_back(std::move(file));
  }
  // Weighed once, after the map is filled. release_boreholes() sets it back to 0 when the map
  // goes.
  las_held_ = heap_bytes_of(las_by_borehole_);
}

std::optional<pb::ExportAllResponse> ExportAllStream::next() {
  pb::ExportAllResponse item;
  if (!boreholes_.empty()) {
    auto& out = *item.mutable_borehole();
    // Both lists give up one record per item, which keeps each borehole beside its own CSV paths.
    auto csv = to_reply(csv_paths_.take());
    out.set_borehole_id(boreholes_.take().id);
    // The id must already be set in `out`, as the lookup reads it from there. A borehole without
    // LAS files is sent with none.
    if (auto it = las_by_borehole_.find(out.borehole_id()); it != las_by_borehole_.end()) {
      for (const auto& file : it->second) *out.add_las_exports() = to_all_export_file(file);
    }
    out.set_basic_data_csv(std::move(*csv.mutable_basic_data_csv()));
    // The check comes first because calling a mutable accessor on an absent field would create it,
    // and the reply would then carry an empty path.
    if (csv.has_layer_csv()) out.set_layer_csv(std::move(*csv.mutable_layer_csv()));
    if (csv.has_directional_csv()) out.set_directional_csv(std::move(*csv.mutable_directional_csv()));
    // The last borehole has been built, so the LAS map is freed before the results and chunks are
    // sent.
    if (boreholes_.empty()) release_boreholes();
  } else if (!next_info_or_piece(results_, pieces_, item)) {
    return std::nullopt;
  }
  return item;
}

bool ExportAllStream::send(dispatch::ReplyStream<pb::ExportAllResponse>& reply) { return send_items(*this, reply); }

void ExportAllStream::release_boreholes() {
  boreholes_ = {};
  csv_paths_ = {};
  // Swapping with an empty map gives back the bucket array too, which clear() may keep.
  std::unordered_map<std::string, std::vector<LasExportFile>>().swap(las_by_borehole_);
  las_held_ = 0;
}

void ExportAllStream::release() {
  release_boreholes();
  results_ = {};
  pieces_.release();
}

}  // namespace tvk::exports
