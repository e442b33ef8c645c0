#include "las_reader/parsed_las_bytes.h"

#include <algorithm>

#include "las_reader/parsed_las.h"

namespace tvk::las {
namespace {

// What the reader's reservations depend on.
struct TextShape {
  std::size_t header_lines = 0;
  std::size_t rows = 0;
  std::size_t widest = 0;     // numbers on the widest data line
  std::size_t first_row = 0;  // the first data line's length, and what follows it
  std::size_t after_first_row = 0;
};

// The numbers on a line: words parted by blanks.
std::size_t numbers_on(std::string_view line) {
  std::size_t numbers = 0;
  bool in_word = false;
  for (char c : line) {
    const bool blank = c == ' ' || c == '\t' || c == '\r';
    if (!blank && !in_word) ++numbers;
    in_word = !blank;
  }
  return numbers;
}

// With `count_numbers`, the shape itself; without, past the first data line every line counts as
// a row and as wide as its length allows (a number takes a byte and a blank after it), which needs
// no look at the bytes but for the line ends and bounds the shape from above.
TextShape shape_of(std::string_view text, bool count_numbers) {
  TextShape s;
  bool in_data = false;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (!in_data) {
      const std::size_t first = line.find_first_not_of(" \t\r");
      ++s.header_lines;
      in_data = first != std::string_view::npos && line[first] == '~' && first + 1 < line.size() &&
                (line[first + 1] == 'A' || line[first + 1] == 'a');
    } else if (s.rows > 0 && !count_numbers) {
      ++s.rows;
      s.widest = std::max(s.widest, (line.size() + 1) / 2);
    } else if (line.find_first_not_of(" \t\r") != std::string_view::npos) {
      if (s.rows++ == 0) {
        s.first_row = line.size();
        s.after_first_row = text.size() - start;
      }
      s.widest = std::max(s.widest, count_numbers ? numbers_on(line) : (line.size() + 1) / 2);
    }
    start = end + 1;
  }
  return s;
}

// The rows' list is reserved from the first row's length and doubles when that was too few;
// each row reserves room for the widest row before it (four numbers at least); wrapped rows are
// merged into a second list of the same size. The header lists double as they grow. Every term
// grows with each count, so a shape bounded from above gives a bound from above.
std::size_t bytes_of(const TextShape& s) {
  const std::size_t guessed = s.rows ? s.after_first_row / (s.first_row + 1) + 1 : 0;
  const std::size_t row_room = guessed >= s.rows ? guessed : 2 * s.rows;
  const std::size_t values = s.rows * std::max<std::size_t>(s.widest, 4) * sizeof(double);
  return 2 * s.header_lines * sizeof(CurveLine) + 2 * (row_room * sizeof(DataRow) + values);
}

}  // namespace

std::size_t parsed_las_bytes(std::string_view text) { return bytes_of(shape_of(text, true)); }

std::size_t parsed_las_bytes_by_lines(std::string_view text) { return bytes_of(shape_of(text, false)); }

}  // namespace tvk::las
