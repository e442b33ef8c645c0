/*
 * Renders a datastore failure as text: the two switches give a DatastoreError's message and its
 * debug form, and full_text lays out a whole Report. Report::from stores the plain form as the
 * report's message, so a change to it also shows in full_text.
 */
#include "server/datastore_api/datastore_error.h"

#include <cstdio>

#include "helpers/log/quoted.h"

namespace tvk::datastore {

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
  // A single cause stands without a number, while two or more are numbered from 0: causes b and a
  // print as "0: b" and "1: a".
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
