/*
 * Renders datastore errors as text. The plain and the debug form differ only for a LAS parse
 * failure, the one kind here that carries a text: plain appends it as it is, debug puts it in
 * quotes with escapes. The report form stands apart and joins a message, its causes and its source
 * location into one block.
 */
#include "server/db_datastore/datastore_error.h"

#include <cstdio>

namespace tvk::datastore {
namespace {

// The text in double quotes with backslash escapes, as debug forms show texts.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  // Read as unsigned so that UTF-8 bytes from 0x80 up pass through unchanged; as a signed char,
  // 0xC3 would be -61 and fall under the control-character test.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string DatastoreError::plain_text() const {
  switch (kind_) {
    case Kind::NotFound: return "NotFound";
    case Kind::Internal: return "Internal";
    case Kind::FailedToParseLas: return "Failed to parse Las: " + text_;
  }
  return {};
}

std::string DatastoreError::debug_text() const {
  switch (kind_) {
    case Kind::NotFound: return "NotFound";
    case Kind::Internal: return "Internal";
    case Kind::FailedToParseLas: return "FailedToParseLas(" + quoted(text_) + ")";
  }
  return {};
}

std::string Report::full_text() const {
  std::string out = error.message;
  // A single cause is shown without a number; several are numbered from 0.
  if (error.causes.size() == 1) {
    out += "\n\nCaused by:\n    " + error.causes.front();
  } else if (!error.causes.empty()) {
    out += "\n\nCaused by:";
    for (std::size_t i = 0; i < error.causes.size(); ++i) {
      out += "\n    " + std::to_string(i) + ": " + error.causes[i];
    }
  }
  if (error.location) {
    out += "\n\nLocation:\n    ";
    out += error.location->file_name();
    out += ':' + std::to_string(error.location->line()) + ':' + std::to_string(error.location->column());
  }
  return out;
}

}  // namespace tvk::datastore
