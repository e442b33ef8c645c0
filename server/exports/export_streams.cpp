#include "server/exports/export_streams.h"

#include <utility>

#include "server/exports/reply_items.h"

namespace tvk::exports {

namespace {

// Moves the next element out of `list`, releasing the list once it is used up.
template <class T>
std::optional<T> take_next(std::vector<T>& list, std::size_t& next) {
  if (next >= list.size()) {
    std::vector<T>().swap(list);
    next = 0;
    return std::nullopt;
  }
  return std::move(list[next++]);
}

// The phases after the descriptive items: the export-info items (when the item has that arm),
// then the pieces. Fills `item` and returns true, or returns false at the end.
template <class Item>
bool next_piece(ArchivePieces& pieces, Item& item) {
  if (pieces.done()) return false;
  item.set_zip_chunk(pieces.next());
  return true;
}

template <class Item>
bool next_info_or_piece(std::vector<datastore::LasExportResult>& results, std::size_t& next, ArchivePieces& pieces,
                        Item& item) {
  if (auto result = take_next(results, next)) {
    *item.mutable_export_info() = to_reply(std::move(*result));
    return true;
  }
  return next_piece(pieces, item);
}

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
  if (auto paths = take_next(csv_paths_, next_csv_)) {
    *item.mutable_borehole_csv() = to_reply(std::move(*paths));
  } else if (!next_piece(pieces_, item)) {
    return std::nullopt;
  }
  return item;
}

bool ExportCsvStream::send(dispatch::ReplyStream<pb::ExportCsvResponse>& reply) { return send_items(*this, reply); }

void ExportCsvStream::release() {
  std::vector<datastore::BoreholeCsvFiles>().swap(csv_paths_);
  pieces_ = ArchivePieces(ArchiveBuffer());
}

ExportLasStream::ExportLasStream(std::vector<LasExportFile> las_files, std::vector<datastore::LasExportResult> results,
                                 ArchiveBuffer archive)
    : las_files_(std::move(las_files)), results_(std::move(results)), pieces_(std::move(archive)) {}

std::optional<pb::ExportLasResponse> ExportLasStream::next() {
  pb::ExportLasResponse item;
  if (auto file = take_next(las_files_, next_las_)) {
    *item.mutable_las_file() = to_reply(std::move(*file));
  } else if (!next_info_or_piece(results_, next_result_, pieces_, item)) {
    return std::nullopt;
  }
  return item;
}

bool ExportLasStream::send(dispatch::ReplyStream<pb::ExportLasResponse>& reply) { return send_items(*this, reply); }

void ExportLasStream::release() {
  std::vector<LasExportFile>().swap(las_files_);
  std::vector<datastore::LasExportResult>().swap(results_);
  pieces_ = ArchivePieces(ArchiveBuffer());
}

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
  for (auto& file : las_files) {
    auto& list = las_by_borehole_[file.borehole_id];
    list.push_back(std::move(file));
  }
}

std::optional<pb::ExportAllResponse> ExportAllStream::next() {
  pb::ExportAllResponse item;
  if (next_borehole_ < boreholes_.size()) {
    std::size_t k = next_borehole_++;
    auto& out = *item.mutable_borehole();
    auto csv = to_reply(std::move(csv_paths_[k]));
    out.set_borehole_id(std::move(boreholes_[k].id));
    if (auto it = las_by_borehole_.find(out.borehole_id()); it != las_by_borehole_.end()) {
      for (const auto& file : it->second) *out.add_las_exports() = to_all_export_file(file);
    }
    out.set_basic_data_csv(std::move(*csv.mutable_basic_data_csv()));
    if (csv.has_layer_csv()) out.set_layer_csv(std::move(*csv.mutable_layer_csv()));
    if (csv.has_directional_csv()) out.set_directional_csv(std::move(*csv.mutable_directional_csv()));
    if (next_borehole_ == boreholes_.size()) release_boreholes();
  } else if (!next_info_or_piece(results_, next_result_, pieces_, item)) {
    return std::nullopt;
  }
  return item;
}

bool ExportAllStream::send(dispatch::ReplyStream<pb::ExportAllResponse>& reply) { return send_items(*this, reply); }

void ExportAllStream::release_boreholes() {
  std::vector<datastore::BoreholeRecord>().swap(boreholes_);
  std::vector<datastore::BoreholeCsvFiles>().swap(csv_paths_);
  std::unordered_map<std::string, std::vector<LasExportFile>>().swap(las_by_borehole_);
  next_borehole_ = 0;
}

void ExportAllStream::release() {
  release_boreholes();
  std::vector<datastore::LasExportResult>().swap(results_);
  pieces_ = ArchivePieces(ArchiveBuffer());
}

}  // namespace tvk::exports
