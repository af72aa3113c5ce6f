// What only the lab's database has: a password in its URL, and a server
// that can freeze or be away.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bench/results/postgres_store.h"
#include "tests/bench/results/store_backends.h"

namespace Zelvar_Core::bench::results {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::full_record;

TEST(ResultsDatabase, ThePasswordOfItsUrlIsNeverShown) {
  EXPECT_EQ(url_without_password("postgresql://lab:pw1234@db.lab:5432/results"),
            "postgresql://lab@db.lab:5432/results");
  EXPECT_EQ(url_without_password("postgresql://db.lab/results?password=pw1234&sslmode=require"),
            "postgresql://db.lab/results?sslmode=require");
  EXPECT_EQ(url_without_password("postgresql://db.lab/results?sslmode=require&password=pw1234"),
            "postgresql://db.lab/results?sslmode=require");
  EXPECT_EQ(url_without_password("postgresql://lab@db.lab/results"),
            "postgresql://lab@db.lab/results");

  auto& server = testing_support::shared_postgres_server();
  auto store = open_postgres_store(server.url("postgres", "pw-secret-31"));
  EXPECT_THAT(store->where(), Not(HasSubstr("pw-secret-31")));
  EXPECT_THAT(store->where(), HasSubstr(server.folder()));

  // Away: the message names the database, not its password.
  const std::string away = "postgresql://lab:pw-secret-31@/results?host=" + server.folder() +
                           "/none&port=5432&connect_timeout=2";
  try {
    open_postgres_store(away);
    FAIL() << "a database that is not there was opened";
  } catch (const ResultsError& error) {
    EXPECT_THAT(error.what(), HasSubstr("postgresql://lab@/results"));
    EXPECT_THAT(error.what(), Not(HasSubstr("pw-secret-31")));
  }
}

TEST(ResultsDatabase, AFrozenServerIsNoticedAndTheStoreGoesOnWhenItIsBack) {
  testing_support::PostgresServer server;
  PostgresTimeouts quick;
  quick.connect_seconds = 2;
  quick.statement_seconds = 1;
  auto store = open_postgres_store(server.url(), quick);
  const TestRecord first = full_record(1), second = full_record(2);
  store->save(first);
  server.freeze();
  EXPECT_THROW(store->save(second), ResultsError);
  server.thaw();
  store->save(second);
  EXPECT_EQ(store->list({}).size(), 2u);
}

}  // namespace
}  // namespace Zelvar_Core::bench::results
