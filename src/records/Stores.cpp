#include "records/Stores.h"

#include <utility>

namespace veska::records {

namespace {

// A store this build cannot reach: every call fails with the reason.
class MissingStore final : public Store {
 public:
  MissingStore(std::string where, std::string problem)
      : where_(std::move(where)), problem_(std::move(problem)) {}
  int Open() override { return RECORDS_UNAVAILABLE; }
  int Put(const Record&) override { return RECORDS_UNAVAILABLE; }
  int Read(const Filter&, std::vector<Record>&) override { return RECORDS_UNAVAILABLE; }
  std::string Problem() const override { return problem_; }
  std::string Where() const override { return where_; }

 private:
  std::string where_;
  std::string problem_;
};

}  // namespace

bool IsServerAddress(const std::string& where) {
  return where.starts_with("postgresql://") || where.starts_with("postgres://");
}

std::unique_ptr<Store> MakeStore(const std::string& where) {
  return IsServerAddress(where) ? MakePostgresStore(where) : MakeSqliteStore(where);
}

std::string ShownAddress(const std::string& address) {
  // scheme://user:password@host...: the password ends at the last '@' of the authority.
  const std::size_t scheme = address.find("://");
  if (scheme == std::string::npos) return address;
  const std::size_t authority = scheme + 3;
  const std::size_t end = address.find_first_of("/?", authority);
  const std::size_t at = address.rfind('@', end == std::string::npos ? address.size() : end);
  if (at == std::string::npos || at < authority) return address;
  const std::size_t colon = address.find(':', authority);
  if (colon == std::string::npos || colon > at) return address;
  return address.substr(0, colon + 1) + "***" + address.substr(at);
}

bool LocalRecordsAvailable() {
#if defined(VESKA_HAVE_SQLITE)
  return true;
#else
  return false;
#endif
}

#if !defined(VESKA_HAVE_SQLITE)
std::unique_ptr<Store> MakeSqliteStore(const std::string& path, std::chrono::milliseconds) {
  return std::make_unique<MissingStore>(path,
                                        "this build of the program keeps no records (it "
                                        "was built without SQLite)");
}

std::unique_ptr<Store> MakeSqliteStore(const std::string& path) {
  return MakeSqliteStore(path, std::chrono::milliseconds(0));
}

std::unique_ptr<LocalStore> MakeLocalStore(const std::string&) {
  return nullptr;
}
#endif

#if !defined(VESKA_HAVE_LIBPQ)
std::unique_ptr<Store> MakePostgresStore(const std::string& address) {
  return std::make_unique<MissingStore>(ShownAddress(address),
                                        "this build of the program cannot reach a PostgreSQL "
                                        "server (it was built without libpq)");
}
#endif

}  // namespace veska::records
