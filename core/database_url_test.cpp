#include "core/database_url.h"

#include <gtest/gtest.h>

namespace tvk {
namespace {

TEST(DatabaseUrl, PasswordsAreMasked) {
  const std::pair<const char*, const char*> cases[] = {
      {"postgres://user:secret@db.example:5432/tvk", "postgres://user:****@db.example:5432/tvk"},
      {"postgresql://user@localhost/tvk", "postgresql://user@localhost/tvk"},
      {"postgres://localhost/tvk", "postgres://localhost/tvk"},
      {"postgres://u:p@ss/w@rd@host/db", "postgres://u:****@host/db"},
      {"postgres://u@host/db?sslmode=require&password=secret&x=1",
       "postgres://u@host/db?sslmode=require&password=****&x=1"},
      {"host=db user=u password=secret dbname=tvk", "host=db user=u password=**** dbname=tvk"},
      {"host=db password = 'se cr\\'et' dbname=tvk", "host=db password = **** dbname=tvk"},
      {"mysql://root:hunter2@localhost/x", "mysql://root:****@localhost/x"},
      {"host=db mypassword=x", "host=db mypassword=x"},
      {"", ""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(mask_database_url(in), out) << in;
}

}  // namespace
}  // namespace tvk
