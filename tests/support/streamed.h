#pragma once
// The whole reply of one server-streaming call made with the gRPC C++ client.

#include <vector>

#include <grpcpp/grpcpp.h>

#include "tests/support/deadline.h"

namespace tvk::testing {

template <class Item>
struct Streamed {
  std::vector<Item> items;
  grpc::Status status;
};

// `call(context, request)` opens the stream; every item is read, then the status, within
// kServerWait.
template <class Item, class Request, class Call>
Streamed<Item> read_stream(Call call, const Request& request) {
  grpc::ClientContext context;
  context.set_deadline(call_deadline());
  auto reader = call(&context, request);
  Streamed<Item> out;
  Item item;
  while (reader->Read(&item)) out.items.push_back(item);
  out.status = reader->Finish();
  return out;
}

}  // namespace tvk::testing
