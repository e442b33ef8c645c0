/*
 * Lays out one header section as text in two passes over the entries. The first validates them and
 * the second measures the columns, after which the title, the two '#' lines and the entries are
 * appended with the same widths. Because validation comes before the first append, a failure
 * leaves the caller's buffer as it was. The overload for a plain list builds a list of pointers
 * and passes it on.
 */
#include "las_writer/section.h"

#include <algorithm>
#include <array>
#include <vector>

#include "las_reader/text.h"
#include "las_writer/entry.h"

namespace tvk::las {

namespace {

using Widths = std::array<std::size_t, 4>;

constexpr std::array<std::string_view, 4> kHeaderWords = {"MNM", "UNIT", "DATA", "DESCRIPTION"};
constexpr std::array<std::string_view, 3> kSeparators = {".", " ", " : "};

// Appends `text` and spaces up to `width` characters; a longer text stays as it is.
void append_filled(std::string& out, std::string_view text, std::size_t width) {
  out += text;
  // Padding counts characters while the column widths count bytes. A two-character text of three
  // bytes gets one space in a column of width 3, so the lines stay aligned by character.
  const std::size_t chars = count_chars(text);
  if (chars < width) out.append(width - chars, ' ');
}

std::array<std::string_view, 4> fields(const LasEntry& e) { return {e.mnemonic, e.unit, e.data, e.description}; }

// Byte widths of the columns, widened to hold the header words.
Widths column_widths(std::span<const LasEntry* const> entries) {
  Widths w{};
  for (const LasEntry* e : entries) {
    const auto f = fields(*e);
    for (std::size_t c = 0; c < 4; ++c) w[c] = std::max(w[c], f[c].size());
  }
  // The mnemonic column also holds the '#' in front of "MNM".
  w[0] = w[0] == 0 ? 1 : std::max(w[0], kHeaderWords[0].size() + 1);
  // A column that is empty in all entries keeps width 0 and gets no header word. A unit column
  // holding just "M" grows from 1 to 4 to fit "UNIT".
  for (std::size_t c = 1; c < 4; ++c) {
    if (w[c] > 0) w[c] = std::max(w[c], kHeaderWords[c].size());
  }
  return w;
}

void write_column_header(std::string& out, const Widths& w) {
  out += '#';
  for (std::size_t c = 0; c < 4; ++c) {
    // The '#' already takes one place of the mnemonic column. The width there is at least 1, so
    // the subtraction can't wrap around.
    const std::size_t width = c == 0 ? w[0] - 1 : w[c];
    append_filled(out, w[c] == 0 ? std::string_view() : kHeaderWords[c], width);
    if (c < 3) out += kSeparators[c];
  }
  out += '\n';
}

void write_dash_line(std::string& out, const Widths& w) {
  out += '#';
  for (std::size_t c = 0; c < 4; ++c) {
    out.append(c == 0 ? w[0] - 1 : w[c], '-');
    // Separators become spaces of equal length, which keeps the dashes under their header words.
    if (c < 3) out.append(kSeparators[c].size(), ' ');
  }
  out += '\n';
}

// For STRT, M, 100 and no description the widths are 4, 4, 4 and 0, giving "STRT.M    100  : "
// below "#MNM.UNIT DATA : ".
void write_las_line(std::string& out, const LasEntry& entry, const Widths& w) {
  const auto f = fields(entry);
  for (std::size_t c = 0; c < 4; ++c) {
    append_filled(out, f[c], w[c]);
    if (c < 3) out += kSeparators[c];
  }
  out += '\n';
}

}  // namespace

Result<void, LasWriteError> write_las_section(std::string& out, std::string_view title,
                                              std::span<const LasEntry* const> entries) {
  // An empty list is a success that writes no title either.
  if (entries.empty()) return {};
  // All entries are checked before the title goes out; checking inside the writing loop would
  // leave half a section behind.
  for (const LasEntry* e : entries) {
    if (auto invalid = validate_las_entry(*e)) return unexpected(LasWriteError{LasWriteError::InvalidEntry{*invalid}});
  }
  const Widths w = column_widths(entries);
  out += '~';
  out += title;
  out += '\n';
  write_column_header(out, w);
  write_dash_line(out, w);
  for (const LasEntry* e : entries) write_las_line(out, *e, w);
  return {};
}

Result<void, LasWriteError> write_las_section(std::string& out, std::string_view title,
                                              std::span<const LasEntry> entries) {
  // The pointers refer to the caller's entries and are used only during this call. Their type
  // selects the other overload, so this does not call itself.
  std::vector<const LasEntry*> pointers;
  pointers.reserve(entries.size());
  for (const LasEntry& e : entries) pointers.push_back(&e);
  return write_las_section(out, title, pointers);
}

}  // namespace tvk::las
