#pragma once
// The bound on one value of an event or span (a field, or an event's message). A client chooses
// the size of some values (a statement's bound values, a filter), and each one goes to the
// console, into the spans that wait for export and into the exporters' requests and files.

#include <cstddef>
#include <string>
#include <string_view>

#include "helpers/log/log.h"

namespace tvk::log {

// Longer values are cut here. Every statement of the tests' and the demo's calls stays whole (the
// longest, GetLogOverview's over 1000 boreholes, has 9 KiB with its bound values), but for the
// tests that send a huge filter on purpose.
inline constexpr std::size_t kMaxValueBytes = 16 * 1024;

// The text when it has at most kMaxValueBytes bytes; else its first bytes, ending on a UTF-8
// character boundary, and the mark "… [cut: N bytes]" with its whole length, together at most
// kMaxValueBytes bytes.
std::string cut_value(std::string_view text);

// The same in place: a text that fits is left as it is, without a copy.
void cut_value_in_place(std::string& text);
void cut_value_in_place(Value& value);

}  // namespace tvk::log
