#pragma once
// What the end-to-end tests of the query methods share: a TLS server over a datastore on the test
// cluster, credentials, and reading a whole reply stream.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/testing/read_file.h"
#include "helpers/runtime/memory_budget.h"
#include "server/db_datastore/db_datastore.h"
#include "server/db_datastore/share_format.h"
#include "server/db_datastore/texture_stream.h"
#include "server/handlers/borehole_service_impl.h"
#include "server/handlers/texture_reply.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/streamed.h"
#include "tests/support/tls_server.h"

namespace tvk::testing {

struct ServeOptions {
  bool enforce_user_rights = false;
  std::optional<std::string> texture_path;
  std::string default_locale = "de";
  std::size_t blocking_threads = TlsTestServer::Options{}.blocking_threads;
  // What watches the texture readers and the GetLithologyTextures replies, if anything.
  std::shared_ptr<datastore::TextureReadObserver> texture_reads = nullptr;
  std::shared_ptr<handlers::TextureReplyObserver> texture_replies = nullptr;
};

// As at start-up, ICU's default locale is the root locale.
inline std::unique_ptr<TlsTestServer> serve(const std::string& url, ServeOptions options = {}) {
  datastore::use_root_as_default_locale();
  auto state = db::create(url, std::nullopt, options.texture_path, *parse_language_id(options.default_locale),
                          options.enforce_user_rights, 4);
  EXPECT_TRUE(state) << state.error().message;
  auto store = std::make_shared<datastore::DbDatastore>(std::move(*state), runtime::unbounded_budget(),
                                                        std::move(options.texture_reads));
  TlsTestServer::Options serving;
  serving.blocking_threads = options.blocking_threads;
  return std::make_unique<TlsTestServer>(
      std::make_shared<handlers::BoreholeServiceImpl>(std::move(store), runtime::unbounded_budget(),
                                                      std::move(options.texture_replies)),
      serving);
}

inline std::unique_ptr<TlsTestServer> serve(const std::string& url, bool enforce_user_rights) {
  return serve(url, ServeOptions{enforce_user_rights, std::nullopt, "de"});
}

// A database of its own on the shared cluster, with the schema and the given fixture file.
inline void create_fixture_database(const std::string& name, const std::string& schema_path,
                                    const std::string& fixture_path) {
  auto& pg = shared_pg_cluster();
  ASSERT_TRUE(pg.create_database(name));
  auto schema = pg.execute(name, read_file(schema_path));
  ASSERT_TRUE(schema) << schema.error().message;
  auto data = pg.execute(name, read_file(fixture_path));
  ASSERT_TRUE(data) << data.error().message;
}

inline void set_credentials(tvk_borehole::Credentials* c, std::string user, std::vector<std::string> groups = {},
                            std::optional<std::string> web_user = std::nullopt) {
  c->set_tvk_user(std::move(user));
  for (auto& g : groups) c->add_tvk_groups(std::move(g));
  if (web_user) c->set_web_user(*web_user);
}

// Reads the whole reply of one streaming method of the stub: stream<Item>(stub, &Stub::Method, request).
template <class Item, class Stub, class Method, class Request>
Streamed<Item> stream(Stub& stub, Method method, const Request& request) {
  return read_stream<Item>([&](grpc::ClientContext* c, const Request& r) { return (stub.*method)(c, r); }, request);
}

}  // namespace tvk::testing
