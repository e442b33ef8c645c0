/*
 * Turns a database URL and the server's options into one immutable, shared settings object with a
 * new connection pool. create installs the instrumentation factory, refuses a URL without the
 * expected prefix, then fills the pool settings and hands them to ConnectionPool::create. The
 * refusal shows the URL only through mask_password.
 */
#include "database/datastore_setup.h"

#include "core/database_url.h"
#include "helpers/log/log.h"
#include "helpers/runtime/processor_count.h"

namespace tvk::db {

std::string mask_password(std::string_view url) { return mask_database_url(url); }

ReuseCheck reuse_check_for(std::string_view url) {
  return url.find("localhost") != std::string_view::npos ? ReuseCheck::StateOnly : ReuseCheck::TestStatement;
}

Result<std::shared_ptr<const DatastoreSettings>> create(std::string_view url, std::optional<std::string> data_storage,
                                                        std::optional<std::string> texture_path,
                                                        LanguageId default_locale, bool enforce_user_rights,
                                                        std::optional<unsigned> processors) {
  auto span = log::Span::open(log::Level::Info, "tvk_borehole_server", "create");
  auto entered = span.enter();

  std::string url_text(url);
  set_instrumentation_factory(new_connection_instrumentation);
  const unsigned cpus = processors.value_or(runtime::logical_processor_count());
  if (!url_text.starts_with("postgres"))
    return unexpected(Error::make("No matching database config found for " + mask_password(url_text)));

  PoolSettings settings;
  // 8 processors give a limit of 16.
  settings.max_connections = 2 * static_cast<size_t>(cpus);
  settings.reuse_check = reuse_check_for(url_text);
  // Moved only here, because the refusal message and reuse_check_for still read url_text above.
  settings.url = std::move(url_text);
  settings.after_open = on_connection_create;
  settings.after_check = on_connection_recycle;

  auto datastore = std::make_shared<DatastoreSettings>();
  datastore->data_storage = std::move(data_storage);
  datastore->texture_path = std::move(texture_path);
  datastore->default_locale = std::move(default_locale);
  datastore->pool = ConnectionPool::create(std::move(settings));
  datastore->enforce_user_rights = enforce_user_rights;
  return std::shared_ptr<const DatastoreSettings>(std::move(datastore));
}

}  // namespace tvk::db
