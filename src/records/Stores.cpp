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
  // "service=NAME ...", libpq's settings: a database file of such a name in the working folder
  // is unlikely, and a path to one ("./service=x") still names it.
  constexpr std::string_view kService = "service=";
  const bool service = where.starts_with(kService) && where.size() > kService.size();
  return service || where.starts_with("postgresql://") || where.starts_with("postgres://");
}

std::string ClientName(std::string_view text) {
  std::string name;
  for (std::size_t i = 0; i < text.size() && name.size() < kClientNameLength; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      name += static_cast<char>(c);
      continue;
    }
    name += '?';
    // One mark for a whole UTF-8 character, not one per byte.
    while (c >= 0xC0 && i + 1 < text.size() &&
           (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      ++i;
    }
  }
  return name;
}

std::unique_ptr<Store> MakeStore(const std::string& where, const Client& client) {
  return IsServerAddress(where) ? MakePostgresStore(where, client) : MakeSqliteStore(where);
}

namespace {

// scheme://user:password@host...: the password ends at the last '@' of the authority.
std::string WithoutUserPassword(const std::string& address) {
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

}  // namespace

std::string ShownAddress(const std::string& address) {
  std::string shown = WithoutUserPassword(address);
  // "?password=...&" in an address's query, "password=..." among "key=value" settings (its
  // value may be quoted, with \' and \\ inside); "sslpassword", the client key's, alike.
  const bool url = shown.find("://") != std::string::npos;
  const std::size_t query = url ? shown.find('?') : 0;
  if (query == std::string::npos) return shown;
  for (std::size_t at = shown.find("password", query); at != std::string::npos;
       at = shown.find("password", at + 1)) {
    const std::size_t key = at >= 3 && shown.compare(at - 3, 3, "ssl") == 0 ? at - 3 : at;
    const char before = key == 0 ? ' ' : shown[key - 1];
    const bool starts = url ? (before == '?' || before == '&')
                            : (before == ' ' || before == '\t' || before == '\n' || key == 0);
    std::size_t value = at + 8;
    while (!url && value < shown.size() && shown[value] == ' ') ++value;
    if (!starts || value >= shown.size() || shown[value] != '=') continue;
    ++value;
    while (!url && value < shown.size() && shown[value] == ' ') ++value;
    std::size_t end = value;
    if (url) {
      end = shown.find('&', value);
    } else if (value < shown.size() && shown[value] == '\'') {
      for (end = value + 1; end < shown.size() && shown[end] != '\''; ++end) {
        if (shown[end] == '\\') ++end;
      }
      if (end < shown.size()) ++end;
    } else {
      end = shown.find_first_of(" \t\n", value);
    }
    if (end == std::string::npos) end = shown.size();
    shown.replace(value, end - value, "***");
  }
  return shown;
}

bool HoldsPassword(const std::string& address) {
  return ShownAddress(address) != address;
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
// Without libpq an address is read no further than its password.
std::string ServerKey(const std::string& address) {
  return ShownAddress(address);
}

bool SameServer(const std::string& one, const std::string& other) {
  return ServerKey(one) == ServerKey(other);
}

std::unique_ptr<Store> MakePostgresStore(const std::string& address, const Client&) {
  return std::make_unique<MissingStore>(ShownAddress(address),
                                        "this build of the program cannot reach a PostgreSQL "
                                        "server (it was built without libpq)");
}

int MigrateServer(const std::string& address, const Client&, ServerChange&, std::string& problem) {
  problem = MakePostgresStore(address, {})->Problem();
  return RECORDS_UNAVAILABLE;
}

int SetUpServer(const std::string& address, const Client&, ServerChange&, std::string& problem) {
  problem = MakePostgresStore(address, {})->Problem();
  return RECORDS_UNAVAILABLE;
}
#endif

}  // namespace veska::records
