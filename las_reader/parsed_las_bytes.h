#pragma once
// What the reader takes for the document of a LAS text, told before it is read, so that a caller
// can weigh the document before it exists.

#include <cstddef>
#include <string_view>

namespace tvk::las {

// At least the bytes parse_las takes for the document of `text`, told by one pass over it.
std::size_t parsed_las_bytes(std::string_view text);

// At least parsed_las_bytes(text), looser, told by a pass over the line ends only: several times
// faster, for a first weighing that a call falls back from to the exact one when it does not fit.
std::size_t parsed_las_bytes_by_lines(std::string_view text);

}  // namespace tvk::las
