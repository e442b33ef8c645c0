// The borehole, layer and directional-data operations of DbDatastore.
#include <variant>

#include "database/conditions.h"
#include "database/filter_translation.h"
#include "database/loads.h"
#include "database/rows.h"
#include "database/statements.h"
#include "server/db_datastore/assembly.h"
#include "server/db_datastore/db_datastore.h"
#include "server/db_datastore/grouped_rows.h"
#include "server/db_datastore/layer_queries.h"
#include "server/db_datastore/pooled_operation.h"
#include "server/db_datastore/query_support.h"
#include "server/db_datastore/weighed_rows.h"

namespace tvk::datastore {
namespace {

// A filter whose language identifier does not parse: the status made of it (and logged) where
// it was met, carried to the handler.
Report language_failure(db::FilterLanguageError e) {
  auto status = CarriedStatus{rpc::StatusCode::INVALID_ARGUMENT, e.report.message};
  return Report{std::move(e.report), std::move(status)};
}

Result<std::optional<db::SqlWriter>, Report> filter_condition(const std::optional<Filter>& filter,
                                                              const LanguageId& default_language) {
  if (!filter) return std::optional<db::SqlWriter>{};
  if (auto fits = db::check_parameter_count(db::filter_parameter_count(*filter)); !fits) {
    return unexpected(Report::from(std::move(fits).error()));
  }
  auto condition = db::filter_to_expression(*filter, default_language);
  if (!condition) return unexpected(language_failure(std::move(condition).error()));
  return std::optional<db::SqlWriter>(std::move(*condition));
}

DsResult<std::vector<BoreholeRecord>> load_boreholes(db::DbConnection& c, const db::SqlWriter& statement,
                                                     RoomInBlocks& room, std::string_view what) {
  // With its key when the records are put in the order asked for.
  return load_weighed_rows(c, statement, db::decode_borehole, room, what,
                           [](const BoreholeRecord& b) { return heap_bytes_of(b) + 2 * sizeof(std::size_t); });
}

// The rows that `decode` reads, as records with their documents decoded.
template <class Decode>
auto as_records(Decode decode) {
  return [decode](db::RowReader& r) -> Result<decltype(to_record(std::move(*decode(r))))> {
    auto row = decode(r);
    if (!row) return unexpected(std::move(row).error());
    return to_record(std::move(*row));
  };
}

// A slot of the table that finds a record by its id (hash, id, position): up to four per id.
constexpr std::size_t kIdSlotBytes = 4 * (2 * sizeof(std::size_t) + sizeof(std::string_view));

// What grouping the loaded layers makes: each in its borehole's list, with where it went and its
// id again for the share statement.
std::size_t layer_grouping_bytes(const std::vector<LayerRecord>& layers) {
  std::size_t bytes = layers.size() * (sizeof(LayerRecord) + sizeof(std::string) + 2 * sizeof(std::size_t));
  for (const auto& l : layers) bytes += heap_bytes_of(l.id);
  return bytes;
}

// What attaching the loaded shares makes: each in its layer's list, with the layer it goes to, the
// slots that find the layers by id, and the keys again in the layers' two key lists.
std::size_t share_grouping_bytes(std::size_t layers, const std::vector<LayerLithologyRecord>& shares) {
  std::size_t bytes = layers * kIdSlotBytes + shares.size() * (sizeof(LayerLithologyRecord) + sizeof(std::size_t));
  for (const auto& s : shares) bytes += 2 * (sizeof(std::string) + heap_bytes_of(s.key));
  return bytes;
}

}  // namespace

DsResult<std::int64_t> DbDatastore::count_boreholes(std::optional<Filter> filter, Credentials credentials) const {
  auto rights = rights_predicate(state_->enforce_user_rights, std::move(credentials));
  auto condition = filter_condition(filter, state_->default_locale);
  if (!condition) return unexpected(std::move(condition).error());
  auto statement = db::count_boreholes_statement(std::move(*condition), std::move(rights));
  return run_on_pooled_connection(*state_->pool, [&](db::DbConnection& c) -> DsResult<std::int64_t> {
    auto count = db::load_optional_row(c, statement, db::decode_count);
    if (!count) return sql_failure(std::move(count).error());
    if (!*count) return sql_failure(Error::make("Record not found"));
    return **count;
  });
}

DsResult<BoreholeRecord> DbDatastore::fetch_borehole(std::string id, Credentials credentials) const {
  auto statement = db::fetch_borehole_statement(rights_predicate(state_->enforce_user_rights, std::move(credentials)),
                                                std::move(id));
  return run_on_pooled_connection(*state_->pool, [&](db::DbConnection& c) -> DsResult<BoreholeRecord> {
    auto record = db::load_optional_row(c, statement, db::decode_borehole);
    if (!record) return sql_failure(std::move(record).error());
    if (!*record) return sql_failure(Error::make("Record not found"));
    return std::move(**record);
  });
}

DsResult<std::vector<BoreholeRecord>> DbDatastore::fetch_boreholes(std::optional<Filter> filter,
                                                                   Credentials credentials) const {
  auto rights = rights_predicate(state_->enforce_user_rights, std::move(credentials));
  auto condition = filter_condition(filter, state_->default_locale);
  if (!condition) return unexpected(std::move(condition).error());
  auto statement = db::boreholes_statement(std::move(rights), std::move(*condition));
  return run_on_pooled_connection(*state_->pool, [&](db::DbConnection& c) -> DsResult<std::vector<BoreholeRecord>> {
    // Unweighed: these rows are the whole answer of ListBoreholes and ListBoreholesByFilter, which
    // the reply memory bound holds back as their items. Refused here as well, a client that never
    // reads its replies would have its next calls refused at once, each after its statement ran,
    // instead of waiting with their turns.
    RoomInBlocks room(runtime::unbounded_budget());
    return load_boreholes(c, statement, room, "The boreholes found");
  });
}

DsResult<std::vector<BoreholeRecord>> DbDatastore::fetch_boreholes_by_ids(std::vector<std::string> ids,
                                                                          Credentials credentials) const {
  auto rights = rights_predicate(state_->enforce_user_rights, std::move(credentials));
  return run_on_pooled_connection(*state_->pool, [&](db::DbConnection& c) -> DsResult<std::vector<BoreholeRecord>> {
    if (ids.empty()) return std::vector<BoreholeRecord>{};
    RoomInBlocks room(build_budget_);
    auto records =
        load_boreholes(c, db::boreholes_by_ids_statement(std::move(rights), ids), room, "The boreholes requested");
    if (!records) return unexpected(std::move(records).error());
    order_by_request(*records, ids);
    return std::move(*records);
  });
}

DsResult<LayerLists> query_filtered_layers(db::DbConnection& c, const std::vector<BoreholeRecord>& boreholes,
                                           const std::optional<Filter>& filter, const LanguageId& default_language,
                                           runtime::MemoryBudget& budget) {
  if (boreholes.empty()) return LayerLists{};
  auto condition = db::layers_of_boreholes_condition(ids_of(boreholes));
  // Only a layer filter at the top narrows the layers; every other kind leaves them whole.
  if (filter) {
    if (const auto* layer = std::get_if<Filter::Layer>(&filter->node)) {
      auto names = db::layer_name_condition(*layer, default_language);
      if (!names) return unexpected(language_failure(std::move(names).error()));
      std::vector<db::SqlWriter> parts;
      parts.push_back(std::move(condition));
      parts.push_back(std::move(*names));
      condition = db::and_all(std::move(parts));
    }
  }
  // Each record is weighed as its row arrives, its documents decoded, in row order; what grouping
  // them makes is weighed before it is made.
  constexpr std::string_view kLayersWhat = "The layers of the boreholes requested";
  constexpr std::string_view kSharesWhat = "The lithology shares of the layers requested";
  RoomInBlocks room(budget);
  auto loaded = load_weighed_rows(c, db::layers_statement(std::move(condition)), as_records(db::decode_layer), room,
                                  kLayersWhat, [](const LayerRecord& l) { return heap_bytes_of(l); });
  if (!loaded) return unexpected(std::move(loaded).error());
  if (auto grouped = room.take(layer_grouping_bytes(*loaded), "The layer lists of the boreholes requested"); !grouped) {
    return unexpected(std::move(grouped).error());
  }
  std::vector<std::string> layer_ids;
  layer_ids.reserve(loaded->size());
  for (const auto& layer : *loaded) layer_ids.push_back(layer.id);
  auto layers = place_by_borehole(boreholes, std::move(*loaded), [](LayerRecord&& layer) { return std::move(layer); });
  if (!layer_ids.empty()) {
    auto shares =
        load_weighed_rows(c, db::layer_lithologies_statement(layer_ids), as_records(db::decode_layer_lithology), room,
                          kSharesWhat, [](const LayerLithologyRecord& s) { return heap_bytes_of(s); });
    if (!shares) return unexpected(std::move(shares).error());
    if (auto attached =
            room.take(share_grouping_bytes(layer_ids.size(), *shares), "The share lists of the layers requested");
        !attached) {
      return unexpected(std::move(attached).error());
    }
    attach_lithologies(layer_ids, layers.placed, std::move(*shares),
                       [](LayerLithologyRecord&& share) { return std::move(share); });
  }
  for (auto& list : layers.lists) sort_layers(list);
  return std::move(layers.lists);
}

DsResult<DirectionalLists> query_directional_data(db::DbConnection& c, const std::vector<BoreholeRecord>& boreholes,
                                                  runtime::MemoryBudget& budget) {
  if (boreholes.empty()) return DirectionalLists{};
  const IdPositions positions = borehole_positions(boreholes);
  RoomInBlocks room(budget);
  SurveyGroups groups(positions, boreholes.size(), room);
  auto run = c.execute_each_row(db::directional_data_statement(ids_of(boreholes)),
                                [&](const db::QueryResult& result, int row) { return groups.take(result, row); });
  if (!run) return sql_failure(std::move(run).error());
  if (groups.refused()) return unexpected(*groups.refused());
  if (groups.error()) return sql_failure(*groups.error());
  auto lists = std::move(groups).take_lists();
  for (auto& list : lists) sort_directional_data(list);
  return lists;
}

DsResult<LayerLists> DbDatastore::fetch_layers(std::vector<BoreholeRecord> boreholes,
                                               std::optional<Filter> filter) const {
  const auto default_language = state_->default_locale;
  return run_on_pooled_connection(*state_->pool, [&](db::DbConnection& c) -> DsResult<LayerLists> {
    return query_filtered_layers(c, boreholes, filter, default_language, build_budget_);
  });
}

DsResult<DirectionalLists> DbDatastore::fetch_directional_data(std::vector<BoreholeRecord> boreholes) const {
  return run_on_pooled_connection(*state_->pool, [&](db::DbConnection& c) -> DsResult<DirectionalLists> {
    return query_directional_data(c, boreholes, build_budget_);
  });
}

}  // namespace tvk::datastore
