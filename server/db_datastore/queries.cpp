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
    auto records = db::load_rows(c, statement, db::decode_borehole);
    if (!records) return sql_failure(std::move(records).error());
    return std::move(*records);
  });
}

DsResult<std::vector<BoreholeRecord>> DbDatastore::fetch_boreholes_by_ids(std::vector<std::string> ids,
                                                                          Credentials credentials) const {
  auto rights = rights_predicate(state_->enforce_user_rights, std::move(credentials));
  return run_on_pooled_connection(*state_->pool, [&](db::DbConnection& c) -> DsResult<std::vector<BoreholeRecord>> {
    if (ids.empty()) return std::vector<BoreholeRecord>{};
    auto records = db::load_rows(c, db::boreholes_by_ids_statement(std::move(rights), ids), db::decode_borehole);
    if (!records) return sql_failure(std::move(records).error());
    order_by_request(*records, ids);
    return std::move(*records);
  });
}

DsResult<LayerLists> query_filtered_layers(db::DbConnection& c, const std::vector<BoreholeRecord>& boreholes,
                                           const std::optional<Filter>& filter, const LanguageId& default_language) {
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
  auto rows = db::load_layers(c, db::layers_statement(std::move(condition)));
  if (!rows) return sql_failure(std::move(rows).error());
  std::vector<std::string> layer_ids;
  layer_ids.reserve(rows->size());
  for (const auto& row : *rows) layer_ids.push_back(row.layer_id);
  auto layers =
      place_by_borehole(boreholes, std::move(*rows), [](db::LayerRecord&& row) { return to_record(std::move(row)); });
  if (!layer_ids.empty()) {
    auto shares = db::load_rows(c, db::layer_lithologies_statement(layer_ids), db::decode_layer_lithology);
    if (!shares) return sql_failure(std::move(shares).error());
    attach_lithologies(layer_ids, layers.placed, std::move(*shares),
                       [](db::LayerLithologyRecord&& row) { return to_record(std::move(row)); });
  }
  for (auto& list : layers.lists) sort_layers(list);
  return std::move(layers.lists);
}

DsResult<DirectionalLists> query_directional_data(db::DbConnection& c, const std::vector<BoreholeRecord>& boreholes) {
  if (boreholes.empty()) return DirectionalLists{};
  const IdPositions positions = borehole_positions(boreholes);
  SurveyGroups groups(positions, boreholes.size());
  auto run = c.execute_each_row(db::directional_data_statement(ids_of(boreholes)),
                                [&](const db::QueryResult& result, int row) { return groups.take(result, row); });
  if (!run) return sql_failure(std::move(run).error());
  if (groups.error()) return sql_failure(*groups.error());
  auto lists = std::move(groups).take_lists();
  for (auto& list : lists) sort_directional_data(list);
  return lists;
}

DsResult<LayerLists> DbDatastore::fetch_layers(std::vector<BoreholeRecord> boreholes,
                                               std::optional<Filter> filter) const {
  const auto default_language = state_->default_locale;
  return run_on_pooled_connection(*state_->pool, [&](db::DbConnection& c) -> DsResult<LayerLists> {
    return query_filtered_layers(c, boreholes, filter, default_language);
  });
}

DsResult<DirectionalLists> DbDatastore::fetch_directional_data(std::vector<BoreholeRecord> boreholes) const {
  return run_on_pooled_connection(*state_->pool, [&](db::DbConnection& c) -> DsResult<DirectionalLists> {
    return query_directional_data(c, boreholes);
  });
}

}  // namespace tvk::datastore
