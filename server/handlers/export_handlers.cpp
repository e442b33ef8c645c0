// ExportLas, ExportCsv and ExportAll: the boreholes the caller may see, their LAS and CSV files
// packed into one ZIP archive, sent after the items that describe it.
#include <unordered_map>

#include "core/language_id.h"
#include "database/locale_error_report.h"
#include "server/db_datastore/assembly.h"
#include "server/dispatch/paced_reply.h"
#include "server/exports/export_archive.h"
#include "server/exports/export_streams.h"
#include "server/handlers/borehole_service_impl.h"
#include "server/handlers/handler_support.h"

namespace tvk::handlers {
namespace pb = tvk_borehole;
namespace {

using datastore::BoreholeLasRequest;
using datastore::BoreholeRecord;

// The request's language, absent when it names none.
template <class Request>
Result<std::optional<LanguageId>, rpc::Status> request_language(const Request& request) {
  // Presence decides, not content: an id that is set but empty still goes to the parser.
  if (!request.has_language_id()) return std::optional<LanguageId>{};
  auto id = parse_language_id(request.language_id());
  if (!id) {
    return unexpected(rpc::Status(rpc::StatusCode::INVALID_ARGUMENT, db::report_locale_error(id.error())));
  }
  return std::optional<LanguageId>(std::move(*id));
}

// Gives two kinds a status of their own and lets the others fall out of the switch into the
// general report mapping. There is no default label, so a compiler that checks enum switches can
// point out a kind added later.
rpc::Status map_archive_error(exports::ArchiveError e) {
  using Kind = exports::ArchiveError::Kind;
  switch (e.kind) {
    // Made only once the call has ended, which hears nothing more.
    case Kind::Cancelled: return rpc::Status(rpc::StatusCode::CANCELLED, "");
    // Keeps the archive's message, so the client learns that the memory bound, and not its
    // request, ended the export.
    case Kind::NoRoom: return rpc::Status(rpc::StatusCode::RESOURCE_EXHAUSTED, e.error.message);
    case Kind::EntryTooLarge:
    case Kind::Compression:
    case Kind::NoOpenFile:
    case Kind::NameTooLong:
    case Kind::ListsDiffer: break;
  }
  return map_error_report(datastore::Report::from(std::move(e.error)));
}

// A LAS export that failed: by the archive's own error when writing a file into it failed.
rpc::Status export_failure(datastore::Report report, const exports::LasFilesWriter& files) {
  // Must be asked first: the datastore's report tells only that the export failed, while the
  // writer knows whether the archive was the cause, and that decides the status code.
  if (files.failure()) return map_archive_error(*files.failure());
  return map_error_report(std::move(report));
}

// The LAS options of one request item, without its borehole id.
struct LasExportOptions {
  // The defaults matter, because a caller may give only the first fields; export_all leaves out
  // the last two and so gets false for both.
  std::vector<std::string> include_logs;
  bool download_original = false;
  bool include_strat = false;
  bool include_litho = false;
};

// The borehole ids of the request items and their options, both in request order.
struct SplitRequests {
  // Entry i of one list belongs to entry i of the other, and pair_with_boreholes relies on it.
  // They are kept apart because the datastore and the archive writer take the ids alone.
  std::vector<std::string> ids;
  std::vector<LasExportOptions> options;
};

// `options_of` reads the options from an item, so request types whose items have different fields
// can share the loop.
template <class Items, class OptionsOf>
SplitRequests split_las_export_requests(const Items& items, OptionsOf options_of) {
  SplitRequests out;
  out.ids.reserve(items.size());
  out.options.reserve(items.size());
  for (const auto& item : items) {
    out.ids.push_back(item.borehole_id());
    out.options.push_back(options_of(item));
  }
  return out;
}

// Each request item whose borehole was loaded, with that borehole; the others are left out.
std::vector<BoreholeLasRequest> pair_with_boreholes(const std::vector<BoreholeRecord>& boreholes,
                                                    const std::vector<std::string>& ids,
                                                    std::vector<LasExportOptions> options) {
  // Keys and values point into `boreholes`, so that vector must not change while the map is in
  // use.
  std::unordered_map<std::string_view, const BoreholeRecord*> by_id;
  by_id.reserve(boreholes.size());
  for (const auto& b : boreholes) by_id.emplace(b.id, &b);
  std::vector<BoreholeLasRequest> requests;
  requests.reserve(ids.size());
  // Goes by the request and not by the loaded boreholes, so order and repeats are kept. With A and
  // B loaded, the ids B, X, A, B give requests for B, A and B, each with the options of its own
  // item.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto it = by_id.find(ids[i]);
    if (it == by_id.end()) continue;
    auto& o = options[i];
    // The options are moved out, since each index is visited once. Nothing is moved out of the
    // borehole, because a later item may name it again.
    requests.push_back(BoreholeLasRequest{*it->second, std::move(o.include_logs), o.download_original, o.include_strat,
                                          o.include_litho});
  }
  return requests;
}

// The stream's items, made as the client reads them.
template <class Stream, class Item>
rpc::Status send_export(Stream stream, dispatch::ReplyStream<Item>& reply) {
  // Adapts a stream's next() to what send_paced calls: no value means that `item` was filled and
  // more may follow, a status means that the reply has ended.
  struct Next {
    Stream stream;
    std::optional<rpc::Status> operator()(Item& item) {
      auto made = stream.next();
      if (!made) return rpc::Status::OK;
      // What `item` held before goes into `made` and is dropped with it.
      item.Swap(&*made);
      return std::nullopt;
    }
    // Passed on so that the pacing can see what the stream still holds, which includes what
    // remains of the archive.
    std::size_t held_bytes() const { return stream.held_bytes(); }
  };
  return dispatch::send_paced(reply, Next{std::move(stream)});
}

}  // namespace

rpc::Status BoreholeServiceImpl::export_las(dispatch::CallContext&, const pb::ExportLasRequest& request,
                                            dispatch::ReplyStream<pb::ExportLasResponse>& reply) const {
  // The options are split off before anything can fail, but are used only once the boreholes are
  // known.
  auto [ids, options] = split_las_export_requests(request.requested_data(), [](const auto& item) {
    return LasExportOptions{{item.include_logs().begin(), item.include_logs().end()},
                            item.download_original(),
                            item.include_strat(),
                            item.include_litho()};
  });
  auto language = request_language(request);
  if (!language) return language.error();
  auto credentials = take_credentials(request);
  if (!credentials) return credentials.error();

  // Ids and credentials are not moved here, because the pairing, the archive writer and the LAS
  // export below still need them.
  auto boreholes = datastore_->fetch_boreholes_by_ids(ids, *credentials);
  if (!boreholes) return map_error_report(std::move(boreholes).error());
  auto requests = pair_with_boreholes(*boreholes, ids, std::move(options));

  exports::ExportArchive archive(build_budget_);
  // Started with all requested ids, including those whose borehole was not returned; export_all
  // starts with the loaded boreholes' ids instead.
  auto files = exports::LasFilesWriter::start(archive, ids);
  if (!files) return map_archive_error(std::move(files).error());
  // The datastore puts the files into the archive through the writer, so a failure in here may
  // come from either of them.
  auto exported = datastore_->export_boreholes_las(std::move(*language), std::move(requests), request.default_step(),
                                                   std::move(*credentials), *files);
  if (!exported) return export_failure(std::move(exported).error(), *files);
  // Has to follow the last file, and comes before the first item is sent, so a client never gets
  // items that describe an archive that could not be finished.
  auto bytes = exports::finish_archive(std::move(archive));
  if (!bytes) return map_archive_error(std::move(bytes).error());
  return send_export(
      exports::ExportLasStream(std::move(*files).written(), std::move(exported->results), std::move(*bytes)), reply);
}

rpc::Status BoreholeServiceImpl::export_csv(dispatch::CallContext&, const pb::ExportCsvRequest& request,
                                            dispatch::ReplyStream<pb::ExportCsvResponse>& reply) const {
  auto language = request_language(request);
  if (!language) return language.error();
  auto credentials = take_credentials(request);
  if (!credentials) return credentials.error();

  std::vector<std::string> ids(request.borehole_ids().begin(), request.borehole_ids().end());
  // The last use of ids and credentials: the CSV export takes the loaded boreholes, so both can be
  // given up.
  auto boreholes = datastore_->fetch_boreholes_by_ids(std::move(ids), std::move(*credentials));
  if (!boreholes) return map_error_report(std::move(boreholes).error());
  auto files = datastore_->export_boreholes_csv(std::move(*language), std::move(*boreholes));
  if (!files) return map_error_report(std::move(files).error());

  exports::ExportArchive archive(build_budget_);
  auto written = exports::write_csv_folders(archive, std::move(*files));
  if (!written) return map_archive_error(std::move(written).error());
  auto bytes = exports::finish_archive(std::move(archive));
  if (!bytes) return map_archive_error(std::move(bytes).error());
  return send_export(exports::ExportCsvStream(std::move(*written), std::move(*bytes)), reply);
}

rpc::Status BoreholeServiceImpl::export_all(dispatch::CallContext&, const pb::ExportAllRequest& request,
                                            dispatch::ReplyStream<pb::ExportAllResponse>& reply) const {
  auto language = request_language(request);
  if (!language) return language.error();
  auto credentials = take_credentials(request);
  if (!credentials) return credentials.error();

  // ExportAll asks for no layer files.
  auto [ids, options] = split_las_export_requests(request.requested_data(), [](const auto& item) {
    return LasExportOptions{{item.include_logs().begin(), item.include_logs().end()}, item.download_original()};
  });
  auto boreholes = datastore_->fetch_boreholes_by_ids(ids, *credentials);
  if (!boreholes) return map_error_report(std::move(boreholes).error());
  // Language and boreholes are kept, because the LAS export and the reply's items still need them.
  auto csv = datastore_->export_boreholes_csv(*language, *boreholes);
  if (!csv) return map_error_report(std::move(csv).error());
  auto requests = pair_with_boreholes(*boreholes, ids, std::move(options));

  exports::ExportArchive archive(build_budget_);
  // The CSV folders go in before the LAS files, and their paths are kept for the items that
  // describe them.
  auto csv_paths = exports::write_csv_folders(archive, std::move(*csv));
  if (!csv_paths) return map_archive_error(std::move(csv_paths).error());
  // Only loaded boreholes are named, the same ones that the stream below is made from.
  auto files = exports::LasFilesWriter::start(archive, datastore::ids_of(*boreholes));
  if (!files) return map_archive_error(std::move(files).error());
  auto exported = datastore_->export_boreholes_las(std::move(*language), std::move(requests), request.default_step(),
                                                   std::move(*credentials), *files);
  if (!exported) return export_failure(std::move(exported).error(), *files);
  auto bytes = exports::finish_archive(std::move(archive));
  if (!bytes) return map_archive_error(std::move(bytes).error());
  // Brings together the boreholes, the CSV paths, the written LAS files, their results and the
  // archive's bytes. This can fail too, but nothing has been sent yet, so the client still gets a
  // plain status.
  auto stream =
      exports::ExportAllStream::make(std::move(*boreholes), std::move(*csv_paths), std::move(*files).written(),
                                     std::move(exported->results), std::move(*bytes));
  if (!stream) return map_archive_error(std::move(stream).error());
  return send_export(std::move(*stream), reply);
}

}  // namespace tvk::handlers
