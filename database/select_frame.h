#pragma once
// Statements whose parts are chosen at run time: a frame over one of four sources whose
// distinct part, select list and condition are set step by step before it is rendered.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "database/sql_writer.h"
#include "database/translation_lookup.h"
#include "database/user_rights.h"

namespace tvk::db {

enum class FrameSource { LogDescriptions, LithologiesWithNames, BoreholesWithNames, StratigraphyWithNames };

struct SelectFrame {
  FrameSource kind;
  bool distinct = false;
  SqlWriter select_list;
  SqlWriter source;  // the text after " FROM ", with its own parameters
  std::optional<SqlWriter> condition;

  // "SELECT " [+ "DISTINCT "] + select list + " FROM " + source [+ " WHERE " + condition]
  SqlWriter render() const;
};

// The log descriptions with the table's full column list and an optional first condition.
SelectFrame log_descriptions_frame(std::optional<SqlWriter> condition = std::nullopt);

// Borehole names per requested borehole, DISTINCT, no rights condition yet.
SelectFrame box_borehole_query(const LanguagePair& languages, std::span<const std::string> borehole_ids,
                               OrderDirection direction);
// Stratigraphy names, no DISTINCT and no condition (the callers set them).
SelectFrame box_stratigraphy_query(const LanguagePair& languages, OrderDirection direction);
// Lithology names, restricted to the two languages in the condition.
SelectFrame box_lithology_query(const LanguagePair& languages, OrderDirection direction);

// One log asked for by its borehole and its name.
struct RequestedLog {
  std::string_view borehole_id;
  std::string_view log_name;
};

// Condition adders: the frame's condition X becomes (X AND (C)), or (C) when it has none;
// and_log_info_filter combines with OR, building the alternative of all requested logs.
SelectFrame and_borehole_rights_filter(SelectFrame frame, const UserRights& rights);
SelectFrame and_used_lithologies_filter(SelectFrame frame, std::span<const std::string> borehole_ids);
SelectFrame and_used_stratigraphies_filter(SelectFrame frame, std::span<const std::string> borehole_ids);
SelectFrame and_log_borehole_rights_filter(SelectFrame frame, const UserRights& rights);
SelectFrame and_log_rights_filter(SelectFrame frame, const UserRights& rights);
// Adds the logs in their order as one adder call each would, the first innermost:
// (((C1) OR (C2)) OR (C3)), written in one pass. Fails before writing any of them when the
// frame's parameters and theirs could not be sent in one statement.
Result<SelectFrame> and_log_info_filter(SelectFrame frame, std::span<const RequestedLog> logs);

SelectFrame make_query_distinct(SelectFrame frame);
// The log-description columns of a log-info row: borehole_id, log_id, name, description, unit.
SelectFrame select_log_info_columns(SelectFrame frame);

}  // namespace tvk::db
