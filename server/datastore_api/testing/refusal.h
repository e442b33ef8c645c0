// A datastore report of a piece refused for want of room: it carries RESOURCE_EXHAUSTED, and its
// message starts with the piece's name.
#pragma once

#include <gmock/gmock.h>

#include <ostream>
#include <string>

#include "server/datastore_api/datastore_error.h"

namespace tvk::datastore {

// A failed assertion shows the report by its message.
inline void PrintTo(const Report& report, std::ostream* out) { *out << '"' << report.message() << '"'; }

namespace testing {

MATCHER_P(IsRefusalStartingWith, piece,
          std::string(negation ? "isn't" : "is") + " a RESOURCE_EXHAUSTED starting with \"" + std::string(piece) +
              "\"") {
  const Report& report = arg;
  const CarriedStatus* status = report.carried_status();
  return status != nullptr && status->code == rpc::StatusCode::RESOURCE_EXHAUSTED &&
         report.message().starts_with(piece);
}

}  // namespace testing
}  // namespace tvk::datastore
