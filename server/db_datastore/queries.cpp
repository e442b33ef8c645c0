// The borehole, layer and directional-data operations of DbDatastore.
#include <algorithm>

#include "server/db_datastore/assembly.h"
#include "server/db_datastore/db_datastore.h"
#include "server/db_datastore/operation_frame.h"
#include "server/db_datastore/row_decoding.h"
#include "server/db_datastore/statements.h"

namespace tvk::datastore {
namespace {

Unexpected<Report> sql_failure(Error e) { return unexpected(Report::from(std::move(e))); }

template <class Record, class Decode>
DsResult<std::vector<Record>> load(port::Connection& c, const port::Sql& sql, Decode decode) {
  auto rows = c.query(sql);
  if (!rows) return sql_failure(std::move(rows).error());
  auto records = decode_all<Record>(*rows, decode);
  if (!records) return sql_failure(std::move(records).error());
  return std::move(*records);
}

std::vector<std::string> ids_of(const std::vector<BoreholeRecord>& boreholes) {
  std::vector<std::string> ids;
  ids.reserve(boreholes.size());
  for (const auto& b : boreholes) ids.push_back(b.id);
  return ids;
}

}  // namespace

DsResult<std::int64_t> DbDatastore::count_boreholes(std::optional<Filter> filter, Credentials credentials) const {
  auto sql = count_boreholes_statement(filter, rights_predicate(settings_.enforce_user_rights, std::move(credentials)));
  return run_on_pooled_connection(*pool_, [&](port::Connection& c) -> DsResult<std::int64_t> {
    auto rows = c.query(sql);
    if (!rows) return sql_failure(std::move(rows).error());
    if (rows->size() == 0) return sql_failure(Error::make("Record not found"));
    auto count = rows->int8(0, 0);
    if (!count) return sql_failure(std::move(count).error());
    return *count;
  });
}

DsResult<BoreholeRecord> DbDatastore::fetch_borehole(std::string id, Credentials credentials) const {
  auto sql = fetch_borehole_statement(id, rights_predicate(settings_.enforce_user_rights, std::move(credentials)));
  return run_on_pooled_connection(*pool_, [&](port::Connection& c) -> DsResult<BoreholeRecord> {
    auto rows = c.query(sql);
    if (!rows) return sql_failure(std::move(rows).error());
    if (rows->size() == 0) return sql_failure(Error::make("Record not found"));
    auto record = decode_borehole(*rows, 0);
    if (!record) return sql_failure(std::move(record).error());
    return std::move(*record);
  });
}

DsResult<std::vector<BoreholeRecord>> DbDatastore::fetch_boreholes(std::optional<Filter> filter,
                                                                   Credentials credentials) const {
  auto sql = fetch_boreholes_statement(filter, rights_predicate(settings_.enforce_user_rights, std::move(credentials)));
  return run_on_pooled_connection(
      *pool_, [&](port::Connection& c) { return load<BoreholeRecord>(c, sql, decode_borehole); });
}

DsResult<std::vector<BoreholeRecord>> DbDatastore::fetch_boreholes_by_ids(std::vector<std::string> ids,
                                                                          Credentials credentials) const {
  auto rights = rights_predicate(settings_.enforce_user_rights, std::move(credentials));
  return run_on_pooled_connection(*pool_, [&](port::Connection& c) -> DsResult<std::vector<BoreholeRecord>> {
    if (ids.empty()) return std::vector<BoreholeRecord>{};
    auto records = load<BoreholeRecord>(c, fetch_boreholes_by_ids_statement(ids, rights), decode_borehole);
    if (!records) return records;
    order_by_request(*records, ids);
    return records;
  });
}

DsResult<LayerLists> DbDatastore::fetch_layers(std::vector<BoreholeRecord> boreholes,
                                               [[maybe_unused]] std::optional<Filter> filter) const {
  return run_on_pooled_connection(*pool_, [&](port::Connection& c) -> DsResult<LayerLists> {
    if (boreholes.empty()) return LayerLists{};
    auto layers = load<LayerRecord>(c, layers_statement(ids_of(boreholes)), decode_layer);
    if (!layers) return unexpected(std::move(layers).error());
    if (!layers->empty()) {
      std::vector<std::string> layer_ids;
      layer_ids.reserve(layers->size());
      for (const auto& l : *layers) layer_ids.push_back(l.id);
      auto lithologies = load<LayerLithologyRecord>(c, layer_lithologies_statement(layer_ids), decode_layer_lithology);
      if (!lithologies) return unexpected(std::move(lithologies).error());
      attach_lithologies(*layers, std::move(*lithologies));
    }
    auto lists = group_by_borehole(boreholes, std::move(*layers));
    for (auto& list : lists) sort_layers(list);
    return lists;
  });
}

DsResult<DirectionalLists> DbDatastore::fetch_directional_data(std::vector<BoreholeRecord> boreholes) const {
  return run_on_pooled_connection(*pool_, [&](port::Connection& c) -> DsResult<DirectionalLists> {
    if (boreholes.empty()) return DirectionalLists{};
    auto records = load<DirectionalData>(c, directional_data_statement(ids_of(boreholes)), decode_directional_data);
    if (!records) return unexpected(std::move(records).error());
    auto lists = group_by_borehole(boreholes, std::move(*records));
    for (auto& list : lists) sort_directional_data(list);
    return lists;
  });
}

}  // namespace tvk::datastore
