#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "PostgresServer.h"
#include "records/Keeper.h"
#include "records/Schema.h"
#include "records/ServerSetup.h"
#include "records/Stores.h"

namespace veska::records {
namespace {

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

// True once a statement waits on a lock that `holder`'s open transaction holds: a delivery has
// reached the server and stalls there.
bool AwaitBlockedStatement(PGconn* holder) {
  for (int i = 0; i < 500; ++i) {
    Result r(PQexec(holder, "SELECT count(*) FROM pg_locks WHERE NOT granted"), &PQclear);
    if (PQntuples(r.get()) == 1 && std::string(PQgetvalue(r.get(), 0, 0)) != "0") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// One server for the whole suite; each test works in a database of its own.
class PostgresStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<testing::PostgresServer>();
    server_->WithTls();
    (void)server_->Start();
  }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    if (server_->Missing()) GTEST_SKIP() << server_->Problem();
    ASSERT_TRUE(server_->Start()) << server_->Problem();
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    database_ = "t_" + name;
    for (char& c : database_) c = static_cast<char>(std::tolower(c));
    Sql(server_->Address(), "CREATE DATABASE " + database_);
  }

  std::string Address() const { return server_->Address(database_); }

  // A folder of the test's own, made empty, for the PC's database a keeper uses beside the
  // server.
  [[nodiscard]] std::filesystem::path EmptyFolder() const {
    const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / database_;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
  }

  // Runs statements as the tests' own client; the first row's first value, if any.
  static std::string Sql(const std::string& address, const std::string& statements) {
    Connection conn(PQconnectdb(address.c_str()), &PQfinish);
    EXPECT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
    PQsetNoticeProcessor(
        conn.get(), [](void*, const char*) {}, nullptr);
    Result result(PQexec(conn.get(), statements.c_str()), &PQclear);
    const ExecStatusType status = PQresultStatus(result.get());
    EXPECT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        << statements << ": " << PQresultErrorMessage(result.get());
    return PQntuples(result.get()) > 0 ? PQgetvalue(result.get(), 0, 0) : "";
  }

  // The test's database as `user` reaches it.
  std::string As(const std::string& user) const {
    std::string address = Address();
    return address.replace(address.find("veska@"), 5, user);
  }

  // The database handed to a line's administrator, who may make roles but is no superuser, and
  // login users for the roles (which live as long as the server).
  void HandToAdministrator() {
    Sql(server_->Address(),
        "DO $$ DECLARE u TEXT; BEGIN FOREACH u IN ARRAY ARRAY['bench1', 'viewer', 'stranger'] "
        "LOOP IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = u) THEN "
        "EXECUTE format('CREATE ROLE %I LOGIN', u); END IF; END LOOP; "
        "IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'line_admin') THEN "
        "CREATE ROLE line_admin LOGIN CREATEROLE; END IF; END $$");
    Sql(server_->Address(), "ALTER DATABASE " + database_ + " OWNER TO line_admin");
  }

  // The server set up by its administrator, with bench1 a writer and viewer a reader.
  void SetUpRoles(ServerChange& change) {
    std::string problem;
    ASSERT_EQ(SetUpServer(As("line_admin"), {}, change, problem), RECORDS_OK) << problem;
    Sql(As("line_admin"), "GRANT veska_writer TO bench1; GRANT veska_reader TO viewer");
  }

  std::unique_ptr<Store> Opened() {
    auto store = MakePostgresStore(Address());
    EXPECT_EQ(store->Open(), RECORDS_OK) << store->Problem();
    return store;
  }

  static inline std::unique_ptr<testing::PostgresServer> server_;
  std::string database_;
};

Record Sample(const std::string& id, const std::string& started) {
  Record r;
  r.id = id;
  r.station = "bench-1";
  r.port = "/dev/ttyUSB0";
  r.device = "/dev/ttyUSB0";
  r.started = started;
  r.ended = started;
  r.result = "passed";
  return r;
}

auto Fields(const Record& r) {
  return std::tie(r.id, r.station, r.port, r.device, r.usbId, r.usbSerial, r.started, r.ended,
                  r.seconds, r.pass, r.result, r.exitStatus, r.cause, r.causeText, r.flashId,
                  r.badBlocksKnown, r.badBlocks, r.release, r.releaseDigest, r.version, r.payloads,
                  r.unitSerial, r.operatorName);
}
auto Fields(const StepRecord& s) {
  return std::tie(s.words, s.operation, s.outcome, s.status, s.cause, s.exitStatus, s.seconds);
}
auto Fields(const ImageRecord& i) {
  return std::tie(i.kind, i.path, i.size, i.crc32, i.address, i.seconds, i.written, i.verified);
}

void ExpectSame(const Record& read, const Record& put) {
  EXPECT_EQ(Fields(read), Fields(put));
  ASSERT_EQ(read.steps.size(), put.steps.size());
  ASSERT_EQ(read.images.size(), put.images.size());
  for (std::size_t i = 0; i < put.steps.size(); ++i)
    EXPECT_EQ(Fields(read.steps[i]), Fields(put.steps[i]));
  for (std::size_t i = 0; i < put.images.size(); ++i)
    EXPECT_EQ(Fields(read.images[i]), Fields(put.images[i]));
}

// Filters are made here: GCC 12 warns of the members a designated initializer leaves out.
Filter Only(std::string Filter::*field, const std::string& value, bool failedOnly = false) {
  Filter filter;
  filter.*field = value;
  filter.failedOnly = failedOnly;
  return filter;
}

std::vector<std::string> Ids(Store& store, const Filter& filter) {
  std::vector<Record> records;
  EXPECT_EQ(store.Read(filter, records), RECORDS_OK) << store.Problem();
  std::vector<std::string> ids;
  for (const Record& r : records) ids.push_back(r.id);
  return ids;
}

// A password reaches no message and no table, in either form an address gives it; the key
// records wait under names the server as libpq reaches it, whatever the address adds.
TEST(ServerAddress, PasswordsAreNeverShownAndKeysNameTheServer) {
  EXPECT_EQ(ShownAddress("postgresql://veska:s3cret@db:5433/records"),
            "postgresql://veska:***@db:5433/records");
  EXPECT_EQ(ShownAddress("postgresql://veska@db/records?password=s3cret&sslmode=require"),
            "postgresql://veska@db/records?password=***&sslmode=require");
  EXPECT_EQ(ShownAddress("postgres://veska@db/records?sslmode=require&password=s3cret"),
            "postgres://veska@db/records?sslmode=require&password=***");
  EXPECT_EQ(ShownAddress("host=db password='se cr\\'et' user=veska"),
            "host=db password=*** user=veska");
  // The client key's passphrase is as secret; the key's path is not.
  EXPECT_EQ(ShownAddress("postgresql://veska@db/records?sslkey=/k/password&sslpassword=s3cret"),
            "postgresql://veska@db/records?sslkey=/k/password&sslpassword=***");
  EXPECT_EQ(ShownAddress("sslpassword=s3cret service=line1"), "sslpassword=*** service=line1");
  EXPECT_EQ(ShownAddress("postgresql://veska@db/records?application_name=password=x"),
            "postgresql://veska@db/records?application_name=password=x");

  EXPECT_EQ(ServerKey("postgresql://veska:s3cret@DB:5433/records?connect_timeout=3"),
            "postgresql://veska@db:5433/records");
  EXPECT_EQ(ServerKey("postgresql://veska@db:5433/records?password=s3cret"),
            "postgresql://veska@db:5433/records");
  // An older version filed records under the address as shown.
  EXPECT_EQ(ServerKey("postgresql://veska:***@db:5433/records"),
            "postgresql://veska@db:5433/records");
  EXPECT_TRUE(SameServer("postgresql://veska@localhost:5433/records",
                         "postgresql://veska:***@127.0.0.1:5433/records?sslmode=disable"));
  EXPECT_FALSE(SameServer("postgresql://veska@localhost:5433/records",
                          "postgresql://veska@localhost:5434/records"));
  EXPECT_FALSE(SameServer("postgresql://veska@localhost:5433/records",
                          "postgresql://clerk@localhost:5433/records"));
  EXPECT_FALSE(SameServer("postgresql://veska@localhost:5433/records",
                          "postgresql://veska@localhost:5433/other"));
  EXPECT_TRUE(HoldsPassword("postgresql://veska:s3cret@db/records"));
  EXPECT_TRUE(HoldsPassword("service=line1 password=s3cret"));
  EXPECT_FALSE(HoldsPassword("postgresql://veska@db/records?sslmode=verify-full"));
}

// A service stands for the server its service file names: records wait under that server's
// key, never with the service file's password; one no file defines is keyed by its name alone.
TEST(ServerAddress, ServiceIsKeyedByTheServerItsFileNames) {
  const std::filesystem::path file =
      std::filesystem::path(::testing::TempDir()) / "veska-pg-service.conf";
  std::ofstream(file) << "# the line's server\n[line0]\nhost=elsewhere\n"
                      << "[line1]\n  host = DB.line \nport=5433\ndbname=records\n"
                      << "user=clerk\npassword=s3cret\nsslmode=verify-full\n"
                      << "[line1]\nhost=second-definition\n";
  ASSERT_EQ(::setenv("PGSERVICEFILE", file.c_str(), 1), 0);
  EXPECT_TRUE(IsServerAddress("service=line1"));
  EXPECT_FALSE(IsServerAddress("service="));
  EXPECT_FALSE(IsServerAddress("records.db"));
  EXPECT_EQ(ServerKey("service=line1"), "postgresql://clerk@db.line:5433/records");
  EXPECT_EQ(ServerKey("postgresql:///?service=line1&dbname=other"),
            "postgresql://clerk@db.line:5433/other");
  EXPECT_TRUE(SameServer("service=line1", "postgresql://clerk@db.line:5433/records"));
  EXPECT_EQ(ServerKey("service=nowhere"), "postgresql:///?service=nowhere");
  EXPECT_EQ(ServerKey(ServerKey("service=nowhere")), "postgresql:///?service=nowhere");
  EXPECT_FALSE(SameServer("service=nowhere", "service=line1"));
  // PGSERVICE applies to every address, but one no file defines names no server.
  ASSERT_EQ(::setenv("PGSERVICE", "nowhere", 1), 0);
  EXPECT_FALSE(SameServer("postgresql://veska@db/records", "postgresql://clerk@other/records"));
  ASSERT_EQ(::setenv("PGSERVICE", "line1", 1), 0);
  EXPECT_EQ(ServerKey("postgresql:///other"), "postgresql://clerk@db.line:5433/other");
  ::unsetenv("PGSERVICE");
  ::unsetenv("PGSERVICEFILE");
  std::filesystem::remove(file);

  // A client's name as the server would keep it: printable ASCII, 63 bytes at most.
  EXPECT_EQ(ClientName("veska-cli st\xC3\xA4tion\n7"), "veska-cli st?tion?7");
  EXPECT_EQ(ClientName(std::string(80, 'x')).size(), 63u);
}

// A keeper's lines, as a program shows them.
class Said {
 public:
  std::function<void(const std::string&)> Sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      text_ += line + "\n";
    };
  }
  std::string Text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

// The ids that wait in the PC's database `path` for the server `address`.
std::vector<std::string> WaitingIds(const std::string& path, const std::string& address) {
  auto local = MakeLocalStore(path);
  std::vector<Record> waiting;
  if (local->Open() != RECORDS_OK ||
      local->Waiting(ServerKey(address), kAllWaiting, waiting) != RECORDS_OK) {
    return {"unreadable: " + local->Problem()};
  }
  std::vector<std::string> ids;
  for (const Record& r : waiting) ids.push_back(r.id);
  return ids;
}

// Waits (a few seconds at most) until `path` holds `count` records waiting for `address`.
std::vector<std::string> AwaitWaiting(const std::string& path, const std::string& address,
                                      std::size_t count) {
  std::vector<std::string> ids;
  for (int i = 0; i < 250; ++i) {
    ids = WaitingIds(path, address);
    if (ids.size() == count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ids;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(PostgresStoreTest, RecordReadsBackWholeAndFiltersChooseByEveryField) {
  auto store = Opened();
  Record full = Sample("bench-1-00aa", "2026-12-09T20:52:19Z");
  full.usbId = "0403:6001";
  full.usbSerial = "A50285BI";
  full.ended = "2026-12-09T20:53:02Z";
  full.seconds = 42.1;  // no exact binary value: the text must round-trip
  full.pass = 3;
  full.result = "failed";
  full.exitStatus = 4;
  full.cause = "no-reply";
  full.causeText = "the phone's \"APPS\" reply never came; 'quoted' text\nover two lines";
  full.flashId = "EC DA 10 95";
  full.badBlocksKnown = true;
  full.badBlocks = {{17, 1}, {1023, 2}, {65535, 65535}};
  full.steps = {{"start", "START", "connected", 0, "", 0, 0.5},
                {"download all-bin --verify", "Download", "failed", 65, "no-reply", 4, 41.0}};
  full.images = {{"APPS", "/rel/apps.bin", 4194304, 0xDEADBEEF, 0x20000, 30.25, true, true},
                 {"TFS", "/rel/tfs.bin", 0, std::nullopt, std::nullopt, 0.0, false, false}};
  full.release = "/srv/releases/7.1";
  full.releaseDigest = "9f2c";
  full.version = "1.67";
  full.payloads = "standard";
  full.unitSerial = "355001234567890";
  full.operatorName = "Ana María";
  ASSERT_EQ(store->Put(full), RECORDS_OK) << store->Problem();
  EXPECT_EQ(store->Problem(), "");

  Record other = Sample("bench-2-0001", "2026-12-10T08:00:00Z");
  other.station = "bench-2";
  other.port = "COM5";
  other.releaseDigest = "77aa";
  Record earlier = Sample("bench-1-0002", "2026-12-08T23:59:59Z");
  earlier.release = "/srv/releases/7.0";
  for (const Record& r : {other, earlier}) ASSERT_EQ(store->Put(r), RECORDS_OK);

  std::vector<Record> all;
  ASSERT_EQ(store->Read({}, all), RECORDS_OK) << store->Problem();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].id, earlier.id);  // oldest first, whatever the order they came in
  ExpectSame(all[1], full);
  ExpectSame(all[2], other);

  using Names = std::vector<std::string>;
  EXPECT_EQ(Ids(*store, Only(&Filter::since, "2026-12-09")), (Names{full.id, other.id}));
  EXPECT_EQ(Ids(*store, Only(&Filter::since, "2026-12-09T20:52:20Z")), (Names{other.id}));
  EXPECT_EQ(Ids(*store, Only(&Filter::station, "bench-1")), (Names{earlier.id, full.id}));
  EXPECT_EQ(Ids(*store, Only(&Filter::port, "COM5")), (Names{other.id}));
  EXPECT_EQ(Ids(*store, Only(&Filter::release, "/srv/releases/7.1")), (Names{full.id}));
  EXPECT_EQ(Ids(*store, Only(&Filter::release, "77aa")), (Names{other.id}));
  EXPECT_EQ(Ids(*store, Only(&Filter::since, "", true)), (Names{full.id}));
  EXPECT_EQ(Ids(*store, Only(&Filter::station, "bench-1", true)), (Names{full.id}));
  Filter both = Only(&Filter::release, "/srv/releases/7.0");
  both.station = "bench-1";
  EXPECT_EQ(Ids(*store, both), (Names{earlier.id}));
  EXPECT_EQ(Ids(*store, Only(&Filter::station, "bench-3")), Names{});
  // A value that would break SQL built by hand is only a value.
  EXPECT_EQ(Ids(*store, Only(&Filter::station, "x' OR '1'='1")), Names{});

  // The filtered reading brings the chosen records' own steps and images.
  std::vector<Record> failed;
  ASSERT_EQ(store->Read(Only(&Filter::since, "", true), failed), RECORDS_OK);
  ASSERT_EQ(failed.size(), 1u);
  ExpectSame(failed[0], full);
}

TEST_F(PostgresStoreTest, RecordDeliveredAgainIsStoredOnce) {
  auto store = Opened();
  Record r = Sample("bench-1-0042", "2026-12-09T10:00:00Z");
  r.steps = {{"start", "START", "connected", 0, "", 0, 0.5}};
  r.images = {{"APPS", "/a.bin", 16, 1u, 2u, 1.0, true, false}};
  ASSERT_EQ(store->Put(r), RECORDS_OK);
  Record changed = r;
  changed.result = "failed";
  EXPECT_EQ(store->Put(changed), RECORDS_OK) << store->Problem();
  // A second store (another bench reconnecting) delivering it again changes nothing either.
  EXPECT_EQ(Opened()->Put(r), RECORDS_OK);

  std::vector<Record> all;
  ASSERT_EQ(store->Read({}, all), RECORDS_OK);
  ASSERT_EQ(all.size(), 1u);
  ExpectSame(all[0], r);
}

TEST_F(PostgresStoreTest, TwoBenchesOpeningAndWritingAtOnceLoseAndDoubleNothing) {
  // Both open an empty database at the same moment: only one may build the tables.
  const auto bench = [this](const std::string& station, int& status) {
    auto store = MakePostgresStore(Address());
    status = store->Open();
    for (int i = 0; i < 50 && status == RECORDS_OK; ++i) {
      status = store->Put(Sample(station + "-" + std::to_string(i), "2026-12-09T12:00:00Z"));
    }
    // Both deliver the same few records too, as after a lost reply.
    for (int i = 0; i < 5 && status == RECORDS_OK; ++i) {
      status = store->Put(Sample("both-" + std::to_string(i), "2026-12-09T12:00:01Z"));
    }
  };
  int first = -1;
  int second = -1;
  std::thread one(bench, "a", std::ref(first));
  std::thread two(bench, "b", std::ref(second));
  one.join();
  two.join();
  EXPECT_EQ(first, RECORDS_OK);
  EXPECT_EQ(second, RECORDS_OK);

  const std::vector<std::string> ids = Ids(*Opened(), {});
  EXPECT_EQ(ids.size(), 105u);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_EQ(Sql(Address(), "SELECT version FROM veska_schema"), "3");
  EXPECT_EQ(Sql(Address(), "SELECT count(*) FROM veska_schema"), "1");
}

TEST_F(PostgresStoreTest, OlderSchemaIsMigratedAndNewerOneRefused) {
  // A server written by the first version: its tables and a record, as that version left them.
  Sql(Address(), "BEGIN;\n" + Migrations(Dialect::Postgres)[0] +
                     ";\n"
                     "CREATE TABLE veska_schema (version INTEGER NOT NULL);\n"
                     "INSERT INTO veska_schema VALUES (1);\n"
                     "INSERT INTO phone_records (id, station, port, device, started, ended, "
                     "seconds, pass, result, exit_status, cause, cause_text, flash_id, "
                     "bad_blocks_known, bad_blocks, release_dir, release_digest, version) VALUES "
                     "('old-1', 'bench-1', 'COM3', 'COM3', '2025-01-02T03:04:05Z', "
                     "'2025-01-02T03:05:00Z', 55, 1, 'passed', 0, '', '', 'EC DA', 1, '5:1', "
                     "'/rel', 'ab12', '1.60');\n"
                     "COMMIT");
  {
    auto store = Opened();
    std::vector<Record> all;
    ASSERT_EQ(store->Read({}, all), RECORDS_OK) << store->Problem();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].id, "old-1");
    EXPECT_EQ(all[0].badBlocks, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{5, 1}}));
    EXPECT_EQ(all[0].usbId, "");
    EXPECT_EQ(all[0].usbSerial, "");
    EXPECT_EQ(all[0].payloads, "");
    EXPECT_EQ(all[0].unitSerial, "");
    Record now = Sample("new-1", "2026-12-09T00:00:00Z");
    now.usbId = "0403:6001";
    ASSERT_EQ(store->Put(now), RECORDS_OK) << store->Problem();
  }
  EXPECT_EQ(Sql(Address(), "SELECT version FROM veska_schema"), "3");
  // Opening again finds nothing to do.
  EXPECT_EQ(Ids(*Opened(), {}), (std::vector<std::string>{"old-1", "new-1"}));

  Sql(Address(), "UPDATE veska_schema SET version = 99");
  auto store = MakePostgresStore(Address());
  EXPECT_EQ(store->Open(), RECORDS_TOO_NEW);
  EXPECT_EQ(store->Problem(), "the records at " + Address() +
                                  " were written by a newer version (schema 99); this program "
                                  "knows up to 3");
  EXPECT_EQ(store->Put(Sample("refused", "2026-12-09T00:00:00Z")), RECORDS_UNAVAILABLE);
  EXPECT_EQ(Sql(Address(), "SELECT version FROM veska_schema"), "99");
  EXPECT_EQ(Sql(Address(), "SELECT count(*) FROM phone_records"), "2");
}

TEST_F(PostgresStoreTest, StoppedServerIsReportedQuicklyAndRejoinedWhenBack) {
  // The password must never reach a message; the server's trust ignores it.
  std::string address = Address();
  address.replace(address.find("veska@"), 6, "veska:s3cret@");
  auto store = MakePostgresStore(address);
  ASSERT_EQ(store->Open(), RECORDS_OK) << store->Problem();
  ASSERT_EQ(store->Put(Sample("before", "2026-12-09T01:00:00Z")), RECORDS_OK);
  EXPECT_EQ(store->Where().find("s3cret"), std::string::npos);

  server_->Stop();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(store->Put(Sample("during", "2026-12-09T02:00:00Z")), RECORDS_UNAVAILABLE);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  const std::string problem = store->Problem();
  EXPECT_NE(problem.find(store->Where()), std::string::npos) << problem;
  EXPECT_EQ(problem.find("s3cret"), std::string::npos) << problem;
  EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
  std::vector<Record> none;
  EXPECT_EQ(store->Read({}, none), RECORDS_UNAVAILABLE);

  // A store that cannot reach the server at all says the same at Open().
  auto late = MakePostgresStore(address);
  EXPECT_EQ(late->Open(), RECORDS_UNAVAILABLE);
  EXPECT_NE(late->Problem().find(store->Where()), std::string::npos) << late->Problem();

  ASSERT_TRUE(server_->Start()) << server_->Problem();
  EXPECT_EQ(store->Put(Sample("during", "2026-12-09T02:00:00Z")), RECORDS_OK) << store->Problem();
  EXPECT_EQ(store->Problem(), "");
  EXPECT_EQ(Ids(*store, {}), (std::vector<std::string>{"before", "during"}));

  // A restart the store did not see: its first statement finds the connection gone.
  server_->Stop();
  ASSERT_TRUE(server_->Start()) << server_->Problem();
  EXPECT_EQ(store->Put(Sample("after", "2026-12-09T03:00:00Z")), RECORDS_OK) << store->Problem();
  EXPECT_EQ(Ids(*store, {}), (std::vector<std::string>{"before", "during", "after"}));
}

TEST_F(PostgresStoreTest, KeeperFinishingWhileTheServerIsSlowKeepsTheLastRecords) {
  (void)Opened();  // the tables, so that the lock below has a table to hold
  const std::filesystem::path folder = EmptyFolder();
  std::mutex saidMutex;
  std::string said;
  Keeper keeper({Address(), true}, (folder / "veska-records.db").string(),
                [&](const std::string& line) {
                  std::lock_guard lock(saidMutex);
                  said += line + "\n";
                });
  ASSERT_TRUE(keeper.Start());

  // Another client holds the records table, so the first delivery waits on the server; the
  // bench's last phone ends and the bench finishes while it waits.
  Connection holder(PQconnectdb(Address().c_str()), &PQfinish);
  Result locked(PQexec(holder.get(), "BEGIN; LOCK TABLE phone_records IN EXCLUSIVE MODE"),
                &PQclear);
  ASSERT_EQ(PQresultStatus(locked.get()), PGRES_COMMAND_OK) << PQerrorMessage(holder.get());
  keeper.Keep(Sample("first", "2026-12-09T01:00:00Z"));
  ASSERT_TRUE(AwaitBlockedStatement(holder.get())) << "the delivery never reached the server";
  keeper.Keep(Sample("last", "2026-12-09T01:01:00Z"));
  std::thread finishing([&keeper] { keeper.Finish(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Result committed(PQexec(holder.get(), "COMMIT"), &PQclear);
  finishing.join();

  EXPECT_EQ(Ids(*Opened(), {}), (std::vector<std::string>{"first", "last"})) << said;
  EXPECT_EQ(said, "");
  std::filesystem::remove_all(folder);
}

// A server that holds a statement (another client locks the records table) holds up neither
// the records' local writes nor the run's end: the end waits a few seconds at most and names
// what waits, which the next run delivers.
TEST_F(PostgresStoreTest, StalledServerHoldsUpNeitherTheLocalWritesNorTheEnd) {
  (void)Opened();
  const std::filesystem::path folder = EmptyFolder();
  const std::string local = (folder / "veska-records.db").string();
  Said said;
  Keeper keeper({Address(), true}, local, said.Sink());
  ASSERT_TRUE(keeper.Start());
  // Declared after the keeper, so gone before it: a failed check lets the server go first.
  Connection holder(PQconnectdb(Address().c_str()), &PQfinish);
  Result locked(PQexec(holder.get(), "BEGIN; LOCK TABLE phone_records IN ACCESS EXCLUSIVE MODE"),
                &PQclear);
  ASSERT_EQ(PQresultStatus(locked.get()), PGRES_COMMAND_OK) << PQerrorMessage(holder.get());
  keeper.Keep(Sample("first", "2026-12-09T01:00:00Z"));
  ASSERT_TRUE(AwaitBlockedStatement(holder.get())) << "the delivery never reached the server";
  keeper.Keep(Sample("second", "2026-12-09T01:01:00Z"));
  EXPECT_EQ(AwaitWaiting(local, Address(), 2), (std::vector<std::string>{"first", "second"}))
      << said.Text();

  const auto finishing = std::chrono::steady_clock::now();
  keeper.Finish();
  EXPECT_LT(SecondsSince(finishing), 12.0);
  EXPECT_NE(said.Text().find("2 records wait in " + local + " for " + ServerKey(Address())),
            std::string::npos)
      << said.Text();
  Result committed(PQexec(holder.get(), "COMMIT"), &PQclear);

  Said next;
  Keeper again({Address(), true}, local, next.Sink());
  ASSERT_TRUE(again.Start());
  again.Finish();
  EXPECT_EQ(next.Text(), "");
  EXPECT_EQ(Ids(*Opened(), {}), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(WaitingIds(local, Address()), std::vector<std::string>{});
  std::filesystem::remove_all(folder);
}

// A host that takes the connection and never answers (a frozen machine): the run starts at
// once, its records go to the PC's database, and its end waits a few seconds at most.
TEST_F(PostgresStoreTest, SilentHostDelaysNeitherTheStartNorTheEnd) {
  // A listening socket nobody accepts from: the system completes the connection, nothing
  // ever answers.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof bound;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
  ASSERT_EQ(::listen(silent, 16), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&bound), &length), 0);
  const std::string address =
      "postgresql://veska@127.0.0.1:" + std::to_string(ntohs(bound.sin_port)) + "/silent";
  const std::filesystem::path folder = EmptyFolder();
  const std::string local = (folder / "veska-records.db").string();

  Said said;
  Keeper keeper({address, true}, local, said.Sink());
  const auto starting = std::chrono::steady_clock::now();
  ASSERT_TRUE(keeper.Start());
  EXPECT_LT(SecondsSince(starting), 3.0);
  keeper.Keep(Sample("kept", "2026-12-09T01:00:00Z"));
  EXPECT_EQ(AwaitWaiting(local, address, 1), std::vector<std::string>{"kept"});
  // Once the connection has had its time, the host is one that does not answer: the end does
  // not wait for it.
  for (int i = 0; i < 500 && said.Text().find("cannot be reached") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(said.Text().find("the records server cannot be reached for now: cannot reach the "
                             "records at " +
                             address + ": no answer within 5 s"),
            std::string::npos)
      << said.Text();
  keeper.Keep(Sample("last", "2026-12-09T01:01:00Z"));
  const auto finishing = std::chrono::steady_clock::now();
  keeper.Finish();
  EXPECT_LT(SecondsSince(finishing), 3.0);
  EXPECT_NE(said.Text().find("2 records wait in " + local + " for " + ServerKey(address)),
            std::string::npos)
      << said.Text();
  ::close(silent);
  std::filesystem::remove_all(folder);
}

// A server that does not let this program in refuses the run at its start, before any phone:
// waiting would pile a shift's records up on the PC for nothing.
TEST_F(PostgresStoreTest, ServerThatRefusesThisProgramRefusesTheRun) {
  (void)Opened();
  Sql(Address(), std::string("CREATE ROLE ") + testing::kPasswordUser +
                     " LOGIN PASSWORD 'right'; CREATE ROLE reader LOGIN");
  const std::filesystem::path folder = EmptyFolder();
  const std::string local = (folder / "veska-records.db").string();
  std::string wrong = Address();
  wrong.replace(wrong.find("veska@"), 6, std::string(testing::kPasswordUser) + ":wrong@");
  std::string reader = Address();
  reader.replace(reader.find("veska@"), 6, "reader@");
  std::string missing = server_->Address("no_such_database");
  std::string none = Address();
  none.replace(none.find("veska@"), 6, std::string(testing::kPasswordUser) + "@");
  // A certificate that fails its check is the user's to mend, as a password is; libpq gives no
  // SQLSTATE for it.
  const std::string checked = Address() + "?sslmode=verify-full&sslrootcert=";
  std::string otherHost = checked + server_->CaFile().string();  // the certificate's is localhost
  std::string unknownCa = checked + server_->OtherCaFile().string();
  unknownCa.replace(unknownCa.find("127.0.0.1"), 9, "localhost");
  std::string noRootFile = checked + server_->CaFile().string() + ".gone";
  noRootFile.replace(noRootFile.find("127.0.0.1"), 9, "localhost");

  for (const auto& [address, reason] :
       {std::pair{wrong, "password authentication failed"}, std::pair{reader, "permission denied"},
        std::pair{missing, "does not exist"}, std::pair{none, "no password supplied"},
        std::pair{otherHost, "does not match host name \"127.0.0.1\""},
        std::pair{unknownCa, "certificate verify failed"},
        std::pair{noRootFile, "root certificate file"}}) {
    Said said;
    Keeper keeper({address, true}, local, said.Sink());
    EXPECT_FALSE(keeper.Start()) << address;
    keeper.Keep(Sample("never", "2026-12-09T01:00:00Z"));
    keeper.Finish();
    const std::string text = said.Text();
    EXPECT_TRUE(text.starts_with("the records cannot be kept: the records server at ")) << text;
    EXPECT_NE(text.find(reason), std::string::npos) << text;
    EXPECT_EQ(text.find("wrong"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
  EXPECT_EQ(WaitingIds(local, wrong), std::vector<std::string>{});

  // The desktop program, which starts whatever its store says, only tells; its records wait.
  Said said;
  Keeper desktop({wrong, false}, local, said.Sink());
  EXPECT_TRUE(desktop.Start());
  desktop.Keep(Sample("kept", "2026-12-09T01:00:00Z"));
  desktop.Finish();
  EXPECT_TRUE(said.Text().starts_with("the records cannot be delivered: the records server at "))
      << said.Text();
  EXPECT_EQ(WaitingIds(local, wrong), std::vector<std::string>{"kept"});
  std::filesystem::remove_all(folder);
}

// The SQLSTATE `sql` ends with as `address`'s user; "" when it succeeds.
std::string StateOf(const std::string& address, const std::string& sql) {
  Connection conn(PQconnectdb(address.c_str()), &PQfinish);
  if (PQstatus(conn.get()) != CONNECTION_OK) return PQerrorMessage(conn.get());
  Result result(PQexec(conn.get(), sql.c_str()), &PQclear);
  const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
  return state ? state : "";
}

// The line's roles: a bench logged in as a writer delivers its records and can neither change
// nor remove any, a reader reads and writes nothing, anyone else is kept out; setting the
// server up twice (once as the text psql would run) changes nothing, and a table the owner
// makes later is the writer's and the reader's as well.
TEST_F(PostgresStoreTest, RolesGiveEachProgramOnlyWhatItNeeds) {
  HandToAdministrator();
  EXPECT_EQ(StateOf(As("line_admin"), ServerSetupSql()), "");
  ServerChange change;
  SetUpRoles(change);
  EXPECT_EQ(change.from, kSchemaVersion);
  EXPECT_EQ(change.to, kSchemaVersion);
  EXPECT_EQ(change.rolesMade, 0);
  EXPECT_EQ(Sql(Address(), "SELECT count(*) FROM pg_tables WHERE tableowner = 'veska_owner'"), "4");

  const std::filesystem::path folder = EmptyFolder();
  Said said;
  Keeper keeper({As("bench1"), true}, (folder / "veska-records.db").string(), said.Sink());
  ASSERT_TRUE(keeper.Start());
  Record r = Sample("bench-1-0001", "2026-12-09T10:00:00Z");
  r.steps = {{"start", "START", "connected", 0, "", 0, 0.5}};
  r.images = {{"APPS", "/a.bin", 16, 1u, 2u, 1.0, true, true}};
  keeper.Keep(r);
  keeper.Finish();
  EXPECT_EQ(said.Text(), "");
  auto writer = MakePostgresStore(As("bench1"));
  ASSERT_EQ(writer->Open(), RECORDS_OK) << writer->Problem();
  EXPECT_EQ(writer->Put(r), RECORDS_OK) << writer->Problem();  // a delivery repeated

  auto reader = MakePostgresStore(As("viewer"));
  ASSERT_EQ(reader->Open(), RECORDS_OK) << reader->Problem();
  std::vector<Record> read;
  ASSERT_EQ(reader->Read({}, read), RECORDS_OK) << reader->Problem();
  ASSERT_EQ(read.size(), 1u);
  ExpectSame(read[0], r);
  EXPECT_EQ(reader->Put(Sample("viewer-1", "2026-12-09T11:00:00Z")), RECORDS_REFUSED);

  for (const char* sql : {"DELETE FROM phone_records", "UPDATE phone_records SET result = 'x'",
                          "TRUNCATE phone_steps", "ALTER TABLE phone_records ADD COLUMN x TEXT",
                          "DROP TABLE phone_images", "UPDATE veska_schema SET version = 1",
                          "INSERT INTO veska_schema VALUES (3)", "SELECT result FROM phone_records",
                          "CREATE TABLE mine (x INTEGER)"}) {
    EXPECT_EQ(StateOf(As("bench1"), sql), "42501") << sql;
  }
  EXPECT_EQ(StateOf(As("viewer"), "SELECT count(*) FROM phone_steps"), "");
  EXPECT_EQ(StateOf(As("viewer"),
                    "INSERT INTO phone_steps (record_id, position, words, "
                    "operation, outcome, status, cause, exit_status, seconds) "
                    "VALUES ('bench-1-0001', 9, '', '', '', 0, '', 0, 0)"),
            "42501");
  EXPECT_EQ(StateOf(As("viewer"), "DELETE FROM phone_records"), "42501");
  EXPECT_EQ(MakePostgresStore(As("stranger"))->Open(), RECORDS_REFUSED);

  Sql(As("line_admin"), "SET ROLE veska_owner; CREATE TABLE phone_later (x BIGSERIAL)");
  EXPECT_EQ(StateOf(As("bench1"), "INSERT INTO phone_later DEFAULT VALUES"), "");
  EXPECT_EQ(StateOf(As("viewer"), "SELECT x FROM phone_later"), "");
  EXPECT_EQ(Ids(*reader, {}), std::vector<std::string>{r.id});
  std::filesystem::remove_all(folder);
}

// A bench whose writer finds the tables older than its own leaves them to their owner: its
// records wait on the PC, said once, and go with the first run after the owner migrated them,
// none lost or doubled. The writer cannot migrate them itself.
TEST_F(PostgresStoreTest, WriterFacingAnOlderSchemaWaitsForItsOwnerToMigrate) {
  // The tables as the first version left them, the owner's; then the roles.
  HandToAdministrator();
  Sql(server_->Address(),
      "DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = "
      "'veska_owner') THEN CREATE ROLE veska_owner NOLOGIN; END IF; END $$");
  Sql(server_->Address(), "GRANT veska_owner TO line_admin");
  Sql(As("line_admin"),
      "BEGIN; GRANT CREATE ON SCHEMA public TO veska_owner; "
      "SET LOCAL ROLE veska_owner;\n" +
          Migrations(Dialect::Postgres)[0] +
          ";\nCREATE TABLE veska_schema (version INTEGER NOT NULL);\n"
          "INSERT INTO veska_schema VALUES (1); COMMIT");
  ServerChange change;
  SetUpRoles(change);
  EXPECT_EQ(change.from, 1);
  EXPECT_EQ(change.to, 1);

  const std::filesystem::path folder = EmptyFolder();
  const std::string local = (folder / "veska-records.db").string();
  Said said;
  {
    Keeper keeper({As("bench1"), true}, local, said.Sink());
    ASSERT_TRUE(keeper.Start());
    keeper.Keep(Sample("first", "2026-12-09T01:00:00Z"));
    keeper.Keep(Sample("second", "2026-12-09T01:01:00Z"));
    EXPECT_EQ(AwaitWaiting(local, As("bench1"), 2), (std::vector<std::string>{"first", "second"}));
  }
  const std::string outdated =
      "the records at " + As("bench1") + " are at schema version 1, older than this program's " +
      std::to_string(kSchemaVersion) + "; run `veska-cli records --migrate` as their owner";
  EXPECT_EQ(said.Text(), "the records cannot be delivered yet: " + outdated + "; they wait in " +
                             local + " and go once it is done\n2 records wait in " + local +
                             " for " + ServerKey(As("bench1")) +
                             "; the next run that reaches it delivers them (records --pending)\n");

  std::string problem;
  EXPECT_EQ(MigrateServer(As("bench1"), {}, change, problem), RECORDS_REFUSED);
  EXPECT_NE(problem.find("must be owner"), std::string::npos) << problem;
  ASSERT_EQ(MigrateServer(As("line_admin"), {}, change, problem), RECORDS_OK) << problem;
  EXPECT_EQ(change.from, 1);
  EXPECT_EQ(change.to, kSchemaVersion);
  EXPECT_EQ(Sql(Address(), "SELECT tableowner FROM pg_tables WHERE tablename = 'veska_schema'"),
            "veska_owner");

  Said next;
  Keeper again({As("bench1"), true}, local, next.Sink());
  ASSERT_TRUE(again.Start());
  again.Keep(Sample("third", "2026-12-09T01:02:00Z"));
  again.Finish();
  EXPECT_EQ(next.Text(), "");
  EXPECT_EQ(Ids(*Opened(), {}), (std::vector<std::string>{"first", "second", "third"}));
  ASSERT_EQ(MigrateServer(As("line_admin"), {}, change, problem), RECORDS_OK) << problem;
  EXPECT_EQ(change.from, kSchemaVersion);
  std::filesystem::remove_all(folder);
}

// A certificate checked in full (the right CA, the certificate's host name) delivers, and every
// connection names its program, station and port to the server's activity view, unless the
// address names it otherwise.
TEST_F(PostgresStoreTest, CheckedCertificateDeliversAndTheServerSeesWhoIsConnected) {
  std::string address =
      Address() + "?sslmode=verify-full&sslrootcert=" + server_->CaFile().string();
  address.replace(address.find("127.0.0.1"), 9, "localhost");
  const std::string who =
      "SELECT application_name || ' ' || ssl FROM pg_stat_activity JOIN pg_stat_ssl USING (pid) "
      "WHERE datname = '" +
      database_ + "' AND pid <> pg_backend_pid()";
  {
    auto store =
        MakePostgresStore(address, {ClientName("veska-cli st\xC3\xA4tion-7 /dev/ttyUSB3")});
    ASSERT_EQ(store->Open(), RECORDS_OK) << store->Problem();
    ASSERT_EQ(store->Put(Sample("over-tls", "2026-12-09T01:00:00Z")), RECORDS_OK);
    EXPECT_EQ(Sql(Address(), who), "veska-cli st?tion-7 /dev/ttyUSB3 true");
  }
  {
    auto store = MakePostgresStore(address + "&application_name=line-3", {"veska-cli x /dev/y"});
    ASSERT_EQ(store->Open(), RECORDS_OK) << store->Problem();
    EXPECT_EQ(Sql(Address(), who), "line-3 true");
    EXPECT_EQ(Ids(*store, {}), std::vector<std::string>{"over-tls"});
  }
}

// A record the server refuses for its data is set aside on the PC with the server's reason, and
// the records after it go on; texts no server would take (not UTF-8, too long for an index) are
// made fit before they are stored.
TEST_F(PostgresStoreTest, RecordTheServerRefusesIsSetAsideAndTheOthersGoOn) {
  (void)Opened();
  Sql(Address(), "ALTER TABLE phone_records ADD CONSTRAINT no_bad_port CHECK (port <> 'BAD')");
  const std::filesystem::path folder = EmptyFolder();
  const std::string local = (folder / "veska-records.db").string();
  Said said;
  Keeper keeper({Address(), true}, local, said.Sink());
  ASSERT_TRUE(keeper.Start());
  Record latin1 = Sample("latin1", "2026-12-09T01:00:00Z");
  latin1.release = "/srv/releases/caf\xe9";
  Record refused = Sample("refused", "2026-12-09T01:01:00Z");
  refused.port = "BAD";
  // Long and varied, so that no compression fits it in the index.
  Record longName = Sample("long", "2026-12-09T01:02:00Z");
  longName.station.clear();
  for (int i = 0; longName.station.size() < 20000; ++i)
    longName.station += std::to_string(i * 7919);
  longName.id = longName.station + "-00ff00ff00ff00ff";
  for (const Record& r : {latin1, refused, longName, Sample("after", "2026-12-09T01:03:00Z")}) {
    keeper.Keep(r);
  }
  keeper.Finish();

  std::vector<Record> stored;
  ASSERT_EQ(Opened()->Read({}, stored), RECORDS_OK);
  ASSERT_EQ(stored.size(), 3u) << said.Text();
  EXPECT_EQ(stored[0].release, "/srv/releases/caf\u00e9");
  EXPECT_LE(stored[1].station.size(), 256u);
  EXPECT_TRUE(stored[1].id.ends_with("-00ff00ff00ff00ff")) << stored[1].id;
  EXPECT_EQ(stored[2].id, "after");
  const std::string text = said.Text();
  EXPECT_NE(
      text.find("the records server " + ServerKey(Address()) + " refused the record refused: "),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("no_bad_port"), std::string::npos) << text;
  EXPECT_EQ(text.find("cannot be reached"), std::string::npos) << text;

  auto room = MakeLocalStore(local);
  ASSERT_EQ(room->Open(), RECORDS_OK);
  std::vector<Record> aside;
  std::vector<std::string> reasons;
  ASSERT_EQ(room->SetAsideRecords(ServerKey(Address()), aside, reasons), RECORDS_OK);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(aside[0].id, "refused");
  EXPECT_NE(reasons[0].find("no_bad_port"), std::string::npos) << reasons[0];
  EXPECT_EQ(WaitingIds(local, Address()), std::vector<std::string>{});
  std::filesystem::remove_all(folder);
}

// Records kept for the server under other names (an older version's: the address as shown, a
// password in its query in clear; localhost for 127.0.0.1) reach it, no password stays on the
// PC, and the run names what waits for another server.
TEST_F(PostgresStoreTest, RecordsWaitingUnderOtherNamesReachTheirServer) {
  (void)Opened();
  const std::filesystem::path folder = EmptyFolder();
  const std::string local = (folder / "veska-records.db").string();
  std::string shown = Address();
  shown.replace(shown.find("veska@"), 6, "veska:***@");
  std::string localhost = Address();
  localhost.replace(localhost.find("127.0.0.1"), 9, "localhost");
  const std::string elsewhere = "postgresql://veska@127.0.0.1:1/elsewhere";
  {
    auto room = MakeLocalStore(local);
    ASSERT_EQ(room->Open(), RECORDS_OK) << room->Problem();
    ASSERT_EQ(room->PutForServer(Sample("shown", "2026-12-09T01:00:00Z"), shown), RECORDS_OK);
    ASSERT_EQ(
        room->PutForServer(Sample("query", "2026-12-09T01:01:00Z"), Address() + "?password=s3cret"),
        RECORDS_OK);
    ASSERT_EQ(room->PutForServer(Sample("localhost", "2026-12-09T01:02:00Z"), localhost),
              RECORDS_OK);
    ASSERT_EQ(room->PutForServer(Sample("other", "2026-12-09T01:03:00Z"), elsewhere), RECORDS_OK);
  }
  Said said;
  Keeper keeper({Address(), true}, local, said.Sink());
  ASSERT_TRUE(keeper.Start());
  keeper.Finish();
  EXPECT_EQ(Ids(*Opened(), {}), (std::vector<std::string>{"shown", "query", "localhost"}))
      << said.Text();
  EXPECT_EQ(said.Text(), "1 record waits in " + local + " for " + elsewhere +
                             "; the next run that reaches it delivers them (records --pending)\n");
  auto room = MakeLocalStore(local);
  std::vector<Outbox> outboxes;
  ASSERT_EQ(room->Outboxes(outboxes), RECORDS_OK);
  ASSERT_EQ(outboxes.size(), 1u);
  EXPECT_EQ(outboxes[0].server, elsewhere);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace veska::records
