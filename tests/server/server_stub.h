#pragma once
// A client of the server program started from ServerFiles, on a connection of its own.

#include <grpcpp/grpcpp.h>

#include <memory>

#include "tests/server/server_files.h"
#include "tvk_borehole.grpc.pb.h"

namespace tvk::testing {

// Trusts the folder's certificate. Its own connection keeps no back-off from an earlier refused one
// and shares no stream limit with other clients. `args` may set more.
std::unique_ptr<tvk_borehole::BoreholeService::Stub> server_stub(const ServerFiles& files,
                                                                 grpc::ChannelArguments args = {});

}  // namespace tvk::testing
