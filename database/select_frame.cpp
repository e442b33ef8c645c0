/*
 * Assembles SELECT statements from a select list, a source and a condition that stay separate
 * until render() joins them. One function creates the frame for a source, then others take it by
 * value, change one part and return it. Parameters get their numbers only when the finished
 * SqlWriter is rendered to a Statement, so parts can be built and replaced in any order. The order
 * of the condition steps does matter: AND filters narrow what is there, while and_log_info_filter
 * widens it with OR, so rights filters belong after it.
 */
#include "database/select_frame.h"

#include <cassert>

#include "database/conditions.h"
#include "database/schema.h"
#include "database/select_lists.h"

namespace tvk::db {
namespace {

namespace s = schema;

// Three calls on a frame without a condition give (((C1) AND (C2)) AND (C3)). A condition X that
// the frame was created with goes in without parentheses of its own, so X must not have a bare OR
// at its top level: AND would bind tighter.
SelectFrame add(SelectFrame frame, SqlWriter c) {
  if (!frame.condition) {
    frame.condition = grouped(std::move(c));
    return frame;
  }
  SqlWriter w("(");
  w.append(std::move(*frame.condition)).text(" AND (").append(std::move(c)).text("))");
  frame.condition = std::move(w);
  return frame;
}

// (left LEFT OUTER JOIN right ON (a = b) [AND (lang = ANY($n))])
SqlWriter names_join(const Table& left, const Table& right, const Column& a, const Column& b, const Column* language,
                     const LanguagePair* languages) {
  // Without a language the text is (L LEFT OUTER JOIN R ON (a = b)). When language is set,
  // languages must not be null.
  SqlWriter w("(");
  w.table(left).text(" LEFT OUTER JOIN ").table(right).text(" ON (");
  // The language test sits in the ON clause, so a left row without a name in these languages
  // stays, with NULL names. In WHERE it would drop that row.
  if (language) {
    const auto list = languages->list();
    w.text("(").column(a).text(" = ").column(b).text(") AND ").append(in_list_condition(*language, list));
  } else {
    w.column(a).text(" = ").column(b);
  }
  w.text("))");
  return w;
}

// key, then the first short and long name of the key in language order.
SqlWriter names_list(const Column& key, const Column& short_name, const Column& long_name, const Column& lang_id,
                     OrderDirection direction) {
  // A window function keeps all its input rows, so a key with names in two languages comes out as
  // two identical rows until the statement is made DISTINCT.
  SqlWriter list;
  list.column(key).text(", ").append(first_value_window(short_name, key, lang_id, direction)).text(", ");
  list.append(first_value_window(long_name, key, lang_id, direction));
  return list;
}

}  // namespace

// Copies the parts, so the frame can be changed and rendered again. Parameters end up in text
// order: select list, source, condition.
SqlWriter SelectFrame::render() const {
  SqlWriter w("SELECT ");
  if (distinct) w.text("DISTINCT ");
  w.append(select_list).text(" FROM ").append(source);
  if (condition) w.text(" WHERE ").append(*condition);
  return w;
}

SelectFrame log_descriptions_frame(std::optional<SqlWriter> condition) {
  SqlWriter source;
  source.table(s::borehole_log_info::borehole_log_info);
  return SelectFrame{FrameSource::LogDescriptions, false, log_info_table_columns(), std::move(source),
                     std::move(condition)};
}

SelectFrame box_borehole_query(const LanguagePair& languages, std::span<const std::string> borehole_ids,
                               OrderDirection direction) {
  namespace t = s::borehole_translations;
  // The names are partitioned by the translation's id. Boreholes without a translation share its
  // NULL partition, where both names are NULL anyway.
  SqlWriter list;
  list.column(s::boreholes::id).text(", ");
  list.append(first_value_window(t::long_name, t::id, t::lang_id, direction)).text(", ");
  list.append(first_value_window(t::short_name, t::id, t::lang_id, direction)).text(", ").append(placeholder());
  return SelectFrame{
      FrameSource::BoreholesWithNames, true, std::move(list),
      names_join(s::boreholes::boreholes, t::borehole_translations, s::boreholes::id, t::id, &t::lang_id, &languages),
      in_list_condition(s::boreholes::id, borehole_ids)};
}

SelectFrame box_stratigraphy_query(const LanguagePair& languages, OrderDirection direction) {
  namespace t = s::stratigraphy_translations;
  return SelectFrame{FrameSource::StratigraphyWithNames, false,
                     names_list(s::stratigraphy::key, t::short_name, t::long_name, t::lang_id, direction),
                     names_join(s::stratigraphy::stratigraphy, t::stratigraphy_translations, s::stratigraphy::key,
                                t::key, &t::lang_id, &languages),
                     std::nullopt};
}

// Here the languages are tested in WHERE, not in the join, so a lithology with no name in either
// language is left out, unlike in the borehole and stratigraphy frames.
SelectFrame box_lithology_query(const LanguagePair& languages, OrderDirection direction) {
  namespace t = s::lithology_translations;
  const auto language_list = languages.list();
  return SelectFrame{
      FrameSource::LithologiesWithNames, false,
      names_list(s::lithologies::key, t::short_name, t::long_name, t::lang_id, direction),
      names_join(s::lithologies::lithologies, t::lithology_translations, t::key, s::lithologies::key, nullptr, nullptr),
      in_list_condition(t::lang_id, language_list)};
}

SelectFrame and_borehole_rights_filter(SelectFrame frame, const UserRights& rights) {
  // The condition names columns of particular tables, so it fits only a source that supplies them;
  // kind records which source that is.
  assert(frame.kind == FrameSource::BoreholesWithNames);
  return add(std::move(frame), boreholes_visible(rights));
}

SelectFrame and_used_lithologies_filter(SelectFrame frame, std::span<const std::string> borehole_ids) {
  assert(frame.kind == FrameSource::LithologiesWithNames);
  return add(std::move(frame), lithologies_used_by(borehole_ids));
}

SelectFrame and_used_stratigraphies_filter(SelectFrame frame, std::span<const std::string> borehole_ids) {
  assert(frame.kind == FrameSource::StratigraphyWithNames);
  return add(std::move(frame), stratigraphies_used_by(borehole_ids));
}

SelectFrame and_log_borehole_rights_filter(SelectFrame frame, const UserRights& rights) {
  assert(frame.kind == FrameSource::LogDescriptions);
  return add(std::move(frame), log_infos_of_visible_boreholes(rights));
}

SelectFrame and_log_rights_filter(SelectFrame frame, const UserRights& rights) {
  assert(frame.kind == FrameSource::LogDescriptions);
  return add(std::move(frame), logs_granted(rights));
}

Result<SelectFrame> and_log_info_filter(SelectFrame frame, std::span<const RequestedLog> logs) {
  assert(frame.kind == FrameSource::LogDescriptions);
  // With no logs requested the frame comes back unrestricted by log, not empty.
  if (logs.empty()) return frame;
  // All three parts share one parameter numbering, so all three count. Filters added later are
  // counted when SqlWriter::finish() repeats the check.
  const size_t known = frame.select_list.parameter_count() + frame.source.parameter_count() +
                       (frame.condition ? frame.condition->parameter_count() : 0);
  if (auto fits = check_parameter_count(known + logs.size() * requested_log_parameters); !fits)
    return unexpected(std::move(fits).error());
  // Each log wraps what came before it: all the opening parentheses come first.
  SqlWriter w;
  // One parenthesis per OR. Two logs after a condition X give ((X OR (C1)) OR (C2)); without X the
  // first log needs none, giving ((C1) OR (C2)). Wrapping log by log would copy the growing text
  // each time.
  for (size_t i = frame.condition ? 0 : 1; i < logs.size(); ++i) w.text("(");
  auto log = logs.begin();
  if (frame.condition) {
    w.append(std::move(*frame.condition));
  } else {
    w.append(grouped(requested_log(std::string(log->borehole_id), std::string(log->log_name))));
    ++log;
  }
  for (; log != logs.end(); ++log) {
    w.text(" OR (").append(requested_log(std::string(log->borehole_id), std::string(log->log_name))).text("))");
  }
  frame.condition = std::move(w);
  return frame;
}

SelectFrame make_query_distinct(SelectFrame frame) {
  frame.distinct = true;
  return frame;
}

// Replaces the list together with any parameters it held; source and condition stay. Rows then
// start with borehole_id instead of log_id, so they need the decoder for that order.
SelectFrame select_log_info_columns(SelectFrame frame) {
  assert(frame.kind == FrameSource::LogDescriptions);
  frame.select_list = log_info_select_list();
  return frame;
}

}  // namespace tvk::db
