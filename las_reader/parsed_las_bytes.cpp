#include "las_reader/parsed_las_bytes.h"

#include <algorithm>

#include "las_reader/parsed_las.h"

namespace tvk::las {

std::size_t parsed_las_bytes(std::string_view text) {
  std::size_t header_lines = 0;
  std::size_t rows = 0;
  std::size_t widest = 0;     // numbers on the widest data line
  std::size_t first_row = 0;  // the first data line's length, and what follows it
  std::size_t after_first_row = 0;
  bool in_data = false;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (!in_data) {
      ++header_lines;
      in_data = first != std::string_view::npos && line[first] == '~' && first + 1 < line.size() &&
                (line[first + 1] == 'A' || line[first + 1] == 'a');
    } else if (first != std::string_view::npos) {
      if (rows++ == 0) {
        first_row = line.size();
        after_first_row = text.size() - start;
      }
      std::size_t numbers = 0;
      bool in_word = false;
      for (char c : line) {
        const bool blank = c == ' ' || c == '\t' || c == '\r';
        if (!blank && !in_word) ++numbers;
        in_word = !blank;
      }
      widest = std::max(widest, numbers);
    }
    start = end + 1;
  }
  // The rows' list is reserved from the first row's length and doubles when that was too few;
  // each row reserves room for the widest row before it (four numbers at least); wrapped rows are
  // merged into a second list of the same size. The header lists double as they grow.
  const std::size_t guessed = rows ? after_first_row / (first_row + 1) + 1 : 0;
  const std::size_t row_room = guessed >= rows ? guessed : 2 * rows;
  const std::size_t values = rows * std::max<std::size_t>(widest, 4) * sizeof(double);
  return 2 * header_lines * sizeof(CurveLine) + 2 * (row_room * sizeof(DataRow) + values);
}

}  // namespace tvk::las
