/*
 * Writes the folders and files of one export into its ZIP archive. CSV and LAS writing both ask
 * archive.folders for a borehole's folder, which keeps its files together, and both read the clock
 * once so that a call's entries share one time. LasFilesWriter opens an entry with start(), fills
 * it with append(), or copies an earlier one with write_again(). Its lists written_ and zip_entry_
 * grow together, so one index finds a file in both.
 */
#include "server/exports/export_archive.h"
#include "core/cancellation.h"

#include <utility>

namespace tvk::exports {

ArchiveError cancelled_archive() {
  return ArchiveError{ArchiveError::Kind::Cancelled, Error::make(kCancelledWorkText)};
}

namespace {

// The ZIP format marks a directory by the "/" at the end of its name.
ArchiveResult<void> add_folder(ZipWriter& zip, const std::string& folder, DosDateTime modified) {
  return zip.add_directory(folder + "/", modified);
}

ArchiveResult<void> add_file(ZipWriter& zip, const std::string& path, std::string_view content, DosDateTime modified) {
  if (auto started = zip.start_file(path, modified); !started) return started;
  return zip.write(content);
}

}  // namespace

// `content` is taken by value, so a text moved in is freed after this call instead of staying with
// the caller's record.
ArchiveResult<std::string> add_zip_file(ZipWriter& zip, const std::string& folder, std::string_view file_name,
                                        std::string content, DosDateTime modified) {
  std::string path = folder + "/";
  path += file_name;
  if (auto added = add_file(zip, path, content, modified); !added) return unexpected(std::move(added).error());
  return path;
}

ArchiveResult<std::vector<datastore::BoreholeCsvFiles>> write_csv_folders(
    ExportArchive& archive, std::vector<datastore::BoreholeCsvFiles> records) {
  DosDateTime modified = dos_date_time(archive.now());
  std::vector<datastore::BoreholeCsvFiles> written;
  written.reserve(records.size());
  for (auto& record : records) {
    // Cancellation is looked at once per borehole, before its folder is written.
    if (current_work_cancelled()) return unexpected(cancelled_archive());
    const std::string& folder = archive.folders.folder_of(record.borehole_name);
    if (auto added = add_folder(archive.zip, folder, modified); !added) return unexpected(std::move(added).error());
    // The name may be moved only now, after folder_of() has read it.
    datastore::BoreholeCsvFiles paths{std::move(record.borehole_name), {}, {}, {}};
    auto basic = add_zip_file(archive.zip, folder, "basic_data.csv", std::move(record.basic_data_csv), modified);
    if (!basic) return unexpected(std::move(basic).error());
    paths.basic_data_csv = std::move(*basic);
    if (record.layer_csv) {
      auto layer = add_zip_file(archive.zip, folder, "layer.csv", std::move(*record.layer_csv), modified);
      if (!layer) return unexpected(std::move(layer).error());
      paths.layer_csv = std::move(*layer);
    }
    if (record.directional_csv) {
      auto directional =
          add_zip_file(archive.zip, folder, "directional.csv", std::move(*record.directional_csv), modified);
      if (!directional) return unexpected(std::move(directional).error());
      paths.directional_csv = std::move(*directional);
    }
    record = {};
    written.push_back(std::move(paths));
  }
  return written;
}

// Only "/" separates folders, and one ".las" in lower case is cut: "data/x/GR_run1.las" gives
// "GR_run1", while "RUN.LAS" stays whole. The result can be empty or hold characters unfit for an
// entry name, so path_of() and entry_bytes() pass it through safe_name_part().
std::string las_name_part(const datastore::ExportedLasFile& file) {
  if (file.file_path) {
    std::string_view path = *file.file_path;
    if (auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
    if (path.ends_with(".las")) path.remove_suffix(4);
    return std::string(path);
  }
  // Both flags together must be tested before either alone. Once a flag is set, the log names play
  // no part.
  if (file.include_strat && file.include_litho) return "strat-litho";
  if (file.include_strat) return "strat";
  if (file.include_litho) return "litho";
  std::string joined;
  // The separator goes by position, not by whether `joined` is empty, so empty names keep their
  // place: "GR", "DT" and "" give "GR-DT-".
  for (std::size_t i = 0; i < file.include_logs.size(); ++i) {
    if (i > 0) joined += "-";
    joined += file.include_logs[i];
  }
  return joined;
}

ArchiveResult<LasFilesWriter> LasFilesWriter::start(ExportArchive& archive,
                                                    const std::vector<std::string>& folder_names) {
  LasFilesWriter writer(archive, dos_date_time(archive.now()));
  for (const auto& name : folder_names) {
    if (auto added = add_folder(archive.zip, archive.folders.folder_of(name), writer.modified_); !added) {
      return unexpected(std::move(added).error());
    }
  }
  return writer;
}

// The stem is claimed before ".las" is added, so the number lands ahead of the extension: a second
// "B1/strat" becomes "B1/strat-2.las". Each call uses up a name, so it is made once per entry.
std::string LasFilesWriter::path_of(const datastore::ExportedLasFile& file) {
  return stems_.claim(archive_->folders.folder_of(file.borehole_id) + "/" + safe_name_part(las_name_part(file))) +
         ".las";
}

// Estimates an entry's size without claiming its name, so asking does not shift the numbering. For
// folder "B1" and part "strat" the name is counted as 2 + 1 + 5 + 32 + 4 = 44 bytes, the 1 being
// the slash and the 4 being ".las".
std::size_t LasFilesWriter::entry_bytes(const datastore::ExportedLasFile& options, std::size_t text_bytes) {
  // The name before it is claimed: a "-N" of a repeated name may follow its stem.
  constexpr std::size_t kCountSuffix = 32;
  const std::size_t name = archive_->folders.folder_of(options.borehole_id).size() + 1 +
                           safe_name_part(las_name_part(options)).size() + kCountSuffix + 4;
  return ZipWriter::file_entry_bytes(name, text_bytes);
}

datastore::Report LasFilesWriter::failed(ArchiveError e) {
  // Kept as a copy, because the report below may take the message out of `e`. write_las_files()
  // returns this stored error in place of the report.
  failure_ = e;
  switch (e.kind) {
    case ArchiveError::Kind::Cancelled: return datastore::cancelled_work();
    case ArchiveError::Kind::NoRoom:
      return datastore::Report::from(datastore::CarriedStatus{rpc::StatusCode::RESOURCE_EXHAUSTED, e.error.message});
    case ArchiveError::Kind::EntryTooLarge:
    case ArchiveError::Kind::Compression:
    case ArchiveError::Kind::NoOpenFile:
    case ArchiveError::Kind::NameTooLong:
    case ArchiveError::Kind::ListsDiffer: break;
  }
  return datastore::Report::from(std::move(e.error));
}

void LasFilesWriter::add_written(datastore::ExportedLasFile file, std::string path) {
  written_.push_back(LasExportFile{std::move(file.borehole_id), std::move(path), std::move(file.include_logs),
                                   file.download_original, file.include_strat, file.include_litho});
}

datastore::DsResult<std::size_t> LasFilesWriter::start(datastore::ExportedLasFile options) {
  // Checked before path_of(), so a cancelled call claims no name and opens no entry.
  if (current_work_cancelled()) return unexpected(failed(cancelled_archive()));
  std::string path = path_of(options);
  // The count before the entry is added serves as its index in the archive. It can differ from the
  // file's index in written_, since the archive may already hold other entries such as CSV files.
  const std::uint64_t entry = archive_->zip.entry_count();
  if (auto started = archive_->zip.start_file(path, modified_); !started) {
    return unexpected(failed(std::move(started).error()));
  }
  // Both lists are extended only after the archive took the entry, so a failure leaves them in
  // step.
  zip_entry_.push_back(entry);
  add_written(std::move(options), std::move(path));
  return written_.size() - 1;
}

datastore::DsResult<void> LasFilesWriter::append(std::string_view text) {
  if (auto written = archive_->zip.write(text); !written) return unexpected(failed(std::move(written).error()));
  return {};
}

// `written` is an index that start() returned, and at() throws on one that is out of range. The
// copy gets a name and an index of its own, so it can be the source of a later copy.
datastore::DsResult<void> LasFilesWriter::write_again(datastore::ExportedLasFile options, std::size_t written) {
  std::string path = path_of(options);
  const std::uint64_t entry = archive_->zip.entry_count();
  if (auto added = archive_->zip.copy_file(path, modified_, zip_entry_.at(written)); !added) {
    return unexpected(failed(std::move(added).error()));
  }
  zip_entry_.push_back(entry);
  add_written(std::move(options), std::move(path));
  return {};
}

ArchiveResult<std::vector<LasExportFile>> write_las_files(ExportArchive& archive, std::vector<std::string> folder_names,
                                                          std::vector<datastore::ExportedLasFile> files) {
  auto writer = LasFilesWriter::start(archive, folder_names);
  if (!writer) return unexpected(std::move(writer).error());
  for (auto& file : files) {
    if (!writer->write(std::move(file))) return unexpected(*writer->failure());
  }
  return std::move(*writer).written();
}

// Takes the archive by value because finishing uses up its writer.
ArchiveResult<ArchiveBuffer> finish_archive(ExportArchive archive) { return std::move(archive.zip).finish(); }

}  // namespace tvk::exports
