#pragma once
// The debug text of a message, as handlers write requests into their DEBUG events:
//   ListBoreholesRequest { srs: "EPSG:2056", credentials: Some(Credentials { tvk_user: "u",
//   tvk_groups: ["g"], web_user: None }) }
// Fields in tag order; strings quoted and escaped; lists in brackets; maps in braces; an absent
// message or optional field is None, a present one Some(value); a oneof shows under its own name
// as Some(Arm(value)) or None.

#include <string>

#include <google/protobuf/message.h>

namespace tvk::dispatch {

std::string debug_text(const google::protobuf::Message& message);

}  // namespace tvk::dispatch
