#include "helpers/log/value_limit.h"

namespace tvk::log {

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

}  // namespace

std::string cut_value(std::string_view text) {
  if (text.size() <= kMaxValueBytes) return std::string(text);
  const std::string mark = "\u2026 [cut: " + std::to_string(text.size()) + " bytes]";
  // The mark counts: a cut value fits the limit, so cutting it again changes nothing. A
  // character has at most 3 continuation bytes; a text that is not UTF-8 loses at most 3 more.
  std::size_t end = kMaxValueBytes - mark.size();
  for (int i = 0; i < 3 && end > 0 && is_continuation(text[end]); ++i) --end;
  std::string out;
  out.reserve(end + mark.size());
  out.append(text.substr(0, end));
  out += mark;
  return out;
}

void cut_value_in_place(std::string& text) {
  if (text.size() > kMaxValueBytes) text = cut_value(text);
}

void cut_value_in_place(Value& value) {
  if (auto* s = std::get_if<std::string>(&value)) cut_value_in_place(*s);
  if (auto* d = std::get_if<Display>(&value)) cut_value_in_place(d->text);
}

}  // namespace tvk::log
