#pragma once
// The database texts of borehole_logs rows, fetched by where the rows lie after their heads were
// read. A fetched text is taken only for the row that its head named.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database/records.h"

namespace tvk::datastore {

// A row as the heads statement read it, with its database text once fetched.
struct SourceRow {
  db::LogSourceHead head;
  std::optional<std::string> text;
};

// Places the fetched texts of a batch of rows at their rows.
class TextPlacement {
 public:
  // `batch`: the positions in `rows` whose texts are fetched.
  TextPlacement(std::vector<SourceRow>& rows, std::span<const std::size_t> batch);

  // Places `text` at the row of its place when it is the row that the head named (its borehole and
  // its length); false for a text of another row, which is dropped.
  bool place(db::LogSourceText text);

 private:
  std::vector<SourceRow>& rows_;
  std::unordered_map<std::string_view, std::size_t> by_tid_;
};

}  // namespace tvk::datastore
