#include "app/run_state.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/atomicfile.h"
#include "base/failure.h"

namespace app {
namespace {

// The layout of the state; a state of a later version is refused rather than
// guessed at, one of an earlier version is brought up to this one.
constexpr int kStateVersion = 2;
constexpr const char* kSchema =
    "CREATE TABLE sources("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"  // the order sources were added in
    "  source TEXT NOT NULL UNIQUE,"
    "  state INTEGER NOT NULL DEFAULT 0,"
    "  message TEXT NOT NULL DEFAULT '',"
    "  depth INTEGER NOT NULL DEFAULT 0,"
    "  anchor TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE output("
    "  id INTEGER PRIMARY KEY CHECK (id = 1),"
    "  path TEXT NOT NULL,"
    "  length INTEGER NOT NULL);";
// What version 2 added: a crawl's sitemaps, and what run the state is for.
constexpr const char* kSchemaSince2 =
    "CREATE TABLE sitemaps("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  url TEXT NOT NULL UNIQUE,"
    "  root INTEGER,"  // the id of the sitemap given by hand it was reached from; NULL for that one
    "  state INTEGER NOT NULL DEFAULT 0,"
    "  message TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE run("
    "  id INTEGER PRIMARY KEY CHECK (id = 1),"
    "  shape TEXT NOT NULL);";
// A state of version 1 was always one of sources taken in turn.
constexpr const char* kVersion1IsNoCrawl =
    "INSERT INTO run(id, shape) SELECT 1, '' WHERE EXISTS (SELECT 1 FROM sources) OR EXISTS (SELECT 1 FROM output)";
// How long to wait for a lock a run that just ended still holds.
constexpr int kBusyWaitMs = 2000;

constexpr std::array<std::string_view, 4> kSourceStateNames = {
#define APP_SOURCE_STATE_NAME(name) #name,
    APP_SOURCE_STATES(APP_SOURCE_STATE_NAME)
#undef APP_SOURCE_STATE_NAME
};

// What went wrong, in words a user can act on; SQLite's own text otherwise,
// with the system's reason when there is one.
std::string sqliteCause(sqlite3* db, int code) {
  const int primary = code & 0xff;
  const int systemCode = db != nullptr ? sqlite3_system_errno(db) : 0;
  if (primary == SQLITE_FULL || systemCode == ENOSPC) return std::strerror(ENOSPC);
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return "in use by another run";
  std::string cause = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  if (systemCode != 0) {
    cause += " (";
    cause += std::strerror(systemCode);
    cause += ")";
  }
  return cause;
}

[[noreturn]] void raiseStateError(const RunState& state, int code) {
  throw base::IOError(state.path + ": " + sqliteCause(state.db, code));
}

void check(const RunState& state, int code) {
  if (code != SQLITE_OK && code != SQLITE_ROW && code != SQLITE_DONE) raiseStateError(state, code);
}

void execute(RunState& state, const char* sql) {
  check(state, sqlite3_exec(state.db, sql, nullptr, nullptr, nullptr));
}

class Statement {
 public:
  Statement(RunState& state, const char* sql) : state_(state) {
    check(state_, sqlite3_prepare_v2(state_.db, sql, -1, &stmt_, nullptr));
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::string_view text) {
    // An empty view may have no data at all, which SQLite would store as NULL.
    check(state_, sqlite3_bind_text(stmt_, index, text.empty() ? "" : text.data(),
                                    static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& bind(int index, int64_t value) {
    check(state_, sqlite3_bind_int64(stmt_, index, value));
    return *this;
  }
  // True while there is a row to read.
  bool step() {
    const int code = sqlite3_step(stmt_);
    check(state_, code);
    return code == SQLITE_ROW;
  }
  // Runs a statement that returns no rows, ready to be bound and run again.
  void run() {
    step();
    sqlite3_reset(stmt_);
  }
  std::string text(int column) const {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return bytes == nullptr
               ? std::string()
               : std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }

 private:
  RunState& state_;
  sqlite3_stmt* stmt_ = nullptr;
};

// The first column of every row `select` gives.
std::vector<std::string> firstColumn(Statement& select) {
  std::vector<std::string> texts;
  while (select.step()) texts.push_back(select.text(0));
  return texts;
}

// Runs `body` in a write transaction: all of it is committed, or none.
template <typename Body>
void inTransaction(RunState& state, Body body) {
  execute(state, "BEGIN IMMEDIATE");
  try {
    body();
    execute(state, "COMMIT");
  } catch (...) {
    sqlite3_exec(state.db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void insertSources(RunState& state, const std::vector<FrontierSource>& sources) {
  Statement insert(state,
                   "INSERT OR IGNORE INTO sources(source, depth, anchor) VALUES (?1, ?2, ?3)");
  for (const FrontierSource& s : sources)
    insert.bind(1, s.source).bind(2, s.depth).bind(3, s.anchor).run();
}

std::string canonicalPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) throw base::newFileError(path, errno);
  std::string canonical(resolved);
  std::free(resolved);
  return canonical;
}

void closeQuietly(RunState& state) {
  if (state.outputFd >= 0) ::close(state.outputFd);
  if (state.db != nullptr) sqlite3_close_v2(state.db);
  state.outputFd = -1;
  state.db = nullptr;
}

}  // namespace

std::string_view sourceStateName(SourceState state) {
  return kSourceStateNames[static_cast<size_t>(state)];
}

RunState::~RunState() { closeQuietly(*this); }

RunState::RunState(RunState&& other) noexcept
    : path(std::move(other.path)),
      outputPath(std::move(other.outputPath)),
      db(std::exchange(other.db, nullptr)),
      outputFd(std::exchange(other.outputFd, -1)) {}

RunState& RunState::operator=(RunState&& other) noexcept {
  if (this != &other) {
    closeQuietly(*this);
    path = std::move(other.path);
    outputPath = std::move(other.outputPath);
    db = std::exchange(other.db, nullptr);
    outputFd = std::exchange(other.outputFd, -1);
  }
  return *this;
}

RunState openRunState(const std::string& path) {
  RunState state;
  state.path = path;
  const int opened =
      sqlite3_open_v2(path.c_str(), &state.db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (opened != SQLITE_OK) raiseStateError(state, opened);
  sqlite3_extended_result_codes(state.db, 1);
  sqlite3_busy_timeout(state.db, kBusyWaitMs);
  // Exclusive before WAL: the log then needs no shared-memory file, and a
  // second run on the same state is turned away at once.
  execute(state, "PRAGMA locking_mode = EXCLUSIVE");
  {
    Statement mode(state, "PRAGMA journal_mode = WAL");
    if (!mode.step() || mode.text(0) != "wal") {
      throw base::IOError(path + ": cannot keep a write-ahead log here");
    }
  }
  // A commit survives the process being killed; after a power loss the
  // state may lose its last commits, which only means some sources are
  // fetched again: the output is cut back to what the state holds.
  execute(state, "PRAGMA synchronous = NORMAL");
  execute(state, "BEGIN EXCLUSIVE");
  int64_t version = 0;
  {
    Statement read(state, "PRAGMA user_version");
    if (read.step()) version = read.integer(0);
  }
  if (version == 0) {
    Statement tables(state, "SELECT count(*) FROM sqlite_schema");
    if (tables.step() && tables.integer(0) != 0) {
      sqlite3_exec(state.db, "ROLLBACK", nullptr, nullptr, nullptr);
      throw base::IOError(path + ": not a run state (a database of something else)");
    }
    execute(state, kSchema);
    execute(state, kSchemaSince2);
    execute(state, ("PRAGMA user_version = " + std::to_string(kStateVersion)).c_str());
  } else if (version == 1) {
    execute(state, kSchemaSince2);
    execute(state, kVersion1IsNoCrawl);
    execute(state, ("PRAGMA user_version = " + std::to_string(kStateVersion)).c_str());
  } else if (version != kStateVersion) {
    sqlite3_exec(state.db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw base::IOError(path + ": a run state of another version (" + std::to_string(version) +
                        ")");
  }
  execute(state, "COMMIT");
  return state;
}

void closeRunState(RunState& state) {
  int outputError = 0;
  if (state.outputFd >= 0 && ::close(state.outputFd) != 0) outputError = errno;
  state.outputFd = -1;
  if (state.db != nullptr) {
    const int code = sqlite3_close(state.db);
    if (code != SQLITE_OK) {
      const std::string cause = sqliteCause(state.db, code);
      sqlite3_close_v2(state.db);
      state.db = nullptr;
      throw base::IOError(state.path + ": " + cause);
    }
    state.db = nullptr;
  }
  if (outputError != 0) throw base::newFileError(state.outputPath, outputError);
}

void claimRunState(RunState& state, std::string_view shape) {
  const auto described = [](std::string_view s) { return s.empty() ? std::string("sources taken in turn") : std::string(s); };
  inTransaction(state, [&] {
    Statement select(state, "SELECT shape FROM run WHERE id = 1");
    if (!select.step()) {
      Statement insert(state, "INSERT INTO run(id, shape) VALUES (1, ?1)");
      insert.bind(1, shape).run();
      return;
    }
    const std::string recorded = select.text(0);
    if (recorded != shape) {
      throw base::IOError(state.path + ": records another run (" + described(recorded) + "), not this one (" +
                          described(shape) + ")");
    }
  });
}

std::vector<FrontierSource> givenSources(const std::vector<std::string>& sources) {
  std::vector<FrontierSource> entries;
  entries.reserve(sources.size());
  for (const std::string& source : sources) entries.push_back({source, 0, {}});
  return entries;
}

void addToFrontier(RunState& state, const std::vector<FrontierSource>& sources) {
  inTransaction(state, [&] { insertSources(state, sources); });
}

std::vector<FrontierSource> sourcesToTake(RunState& state, RetryFailed retry) {
  Statement select(
      state,
      "SELECT source, depth, anchor FROM sources WHERE state = ?1 OR state = ?2 ORDER BY id");
  select.bind(1, static_cast<int64_t>(SourceState::pending));
  select.bind(2, static_cast<int64_t>(retry == RetryFailed::Yes ? SourceState::failed
                                                                : SourceState::pending));
  std::vector<FrontierSource> sources;
  while (select.step()) sources.push_back({select.text(0), select.integer(1), select.text(2)});
  return sources;
}

std::vector<StateSource> stateSources(RunState& state) {
  Statement select(state, "SELECT source, state, message FROM sources ORDER BY id");
  std::vector<StateSource> sources;
  while (select.step()) {
    const int64_t value = select.integer(1);
    if (value < 0 || value >= static_cast<int64_t>(kSourceStateNames.size())) {
      throw base::IOError(state.path + ": a source in an unknown state (" + std::to_string(value) +
                          ")");
    }
    sources.push_back({select.text(0), static_cast<SourceState>(value), select.text(2)});
  }
  return sources;
}

void forEachStateSource(RunState& state,
                        const std::function<void(const FrontierSource& source, SourceState outcome)>& take) {
  Statement select(state, "SELECT source, state, depth, anchor FROM sources ORDER BY id");
  FrontierSource source;
  while (select.step()) {
    const int64_t value = select.integer(1);
    if (value < 0 || value >= static_cast<int64_t>(kSourceStateNames.size())) {
      throw base::IOError(state.path + ": a source in an unknown state (" + std::to_string(value) + ")");
    }
    source.source = select.text(0);
    source.depth = select.integer(2);
    source.anchor = select.text(3);
    take(source, static_cast<SourceState>(value));
  }
}

std::vector<std::string> failedSources(RunState& state) {
  Statement select(state, "SELECT source FROM sources WHERE state = ?1 ORDER BY id");
  select.bind(1, static_cast<int64_t>(SourceState::failed));
  return firstColumn(select);
}

void addSitemaps(RunState& state, const std::vector<std::string>& urls) {
  inTransaction(state, [&] {
    Statement insert(state, "INSERT OR IGNORE INTO sitemaps(url) VALUES (?1)");
    for (const std::string& url : urls) insert.bind(1, url).run();
  });
}

std::vector<std::string> knownSitemaps(RunState& state) {
  Statement select(state, "SELECT url FROM sitemaps ORDER BY id");
  return firstColumn(select);
}

std::optional<StateSitemap> nextSitemap(RunState& state) {
  Statement select(state,
                   "SELECT url, COALESCE(root, id) AS r FROM sitemaps WHERE state = ?1 ORDER BY r, id LIMIT 1");
  select.bind(1, static_cast<int64_t>(SourceState::pending));
  if (!select.step()) return std::nullopt;
  return StateSitemap{select.text(0), select.integer(1)};
}

void recordSitemap(RunState& state, const StateSitemap& sitemap, SourceState outcome,
                   std::string_view message, const std::vector<FrontierSource>& pages,
                   const std::vector<std::string>& named, size_t mostPerRoot) {
  inTransaction(state, [&] {
    insertSources(state, pages);
    Statement count(state, "SELECT count(*) FROM sitemaps WHERE COALESCE(root, id) = ?1");
    count.bind(1, sitemap.root);
    int64_t inRoot = count.step() ? count.integer(0) : 0;
    Statement insert(state, "INSERT OR IGNORE INTO sitemaps(url, root) VALUES (?1, ?2)");
    for (const std::string& url : named) {
      if (inRoot >= static_cast<int64_t>(mostPerRoot)) break;
      insert.bind(1, url).bind(2, sitemap.root).run();
      inRoot += sqlite3_changes(state.db);
    }
    Statement update(state, "UPDATE sitemaps SET state = ?2, message = ?3 WHERE url = ?1");
    update.bind(1, sitemap.url).bind(2, static_cast<int64_t>(outcome)).bind(3, message).run();
  });
}

void retryFailedSitemaps(RunState& state) {
  inTransaction(state, [&] {
    Statement update(state, "UPDATE sitemaps SET state = ?1, message = '' WHERE state = ?2");
    update.bind(1, static_cast<int64_t>(SourceState::pending)).bind(2, static_cast<int64_t>(SourceState::failed)).run();
  });
}

std::vector<std::string> failedSitemaps(RunState& state) {
  Statement select(state, "SELECT url FROM sitemaps WHERE state = ?1 ORDER BY id");
  select.bind(1, static_cast<int64_t>(SourceState::failed));
  return firstColumn(select);
}

int openStateOutput(RunState& state, const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) throw base::newFileError(path, errno);
  try {
    struct stat info{};
    if (::fstat(fd, &info) != 0) throw base::newFileError(path, errno);
    if (!S_ISREG(info.st_mode)) {
      throw base::IOError(path + ": not a regular file (a resumed run could not cut it back)");
    }
    const std::string canonical = canonicalPath(path);
    const int64_t size = info.st_size;
    inTransaction(state, [&] {
      Statement select(state, "SELECT path, length FROM output WHERE id = 1");
      if (!select.step()) {
        Statement insert(state, "INSERT INTO output(id, path, length) VALUES (1, ?1, ?2)");
        insert.bind(1, canonical).bind(2, size).run();
        return;
      }
      const std::string recordedPath = select.text(0);
      const int64_t recorded = select.integer(1);
      if (recordedPath != canonical) {
        throw base::IOError(state.path + ": the run wrote its results to " + recordedPath +
                            ", not to " + canonical);
      }
      if (size < recorded) {
        throw base::IOError(path + ": shorter (" + std::to_string(size) + " bytes) than " +
                            state.path + " records (" + std::to_string(recorded) +
                            " bytes): results were lost");
      }
      if (size > recorded) {
        if (::ftruncate(fd, recorded) != 0 || ::fsync(fd) != 0)
          throw base::newFileError(path, errno);
      }
    });
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (state.outputFd >= 0) ::close(state.outputFd);
  state.outputFd = fd;
  state.outputPath = path;
  return fd;
}

int64_t recordedOutputLength(RunState& state) {
  Statement select(state, "SELECT length FROM output WHERE id = 1");
  return select.step() ? select.integer(0) : 0;
}

void recordOutcome(RunState& state, const std::string& source, SourceState outcome,
                   std::string_view message, const std::vector<FrontierSource>& discovered) {
  int64_t length = -1;
  if (state.outputFd >= 0) {
    // The results reach the disk before the state says they are there.
    struct stat info{};
    if (::fdatasync(state.outputFd) != 0 || ::fstat(state.outputFd, &info) != 0) {
      throw base::newFileError(state.outputPath, errno);
    }
    length = info.st_size;
  }
  inTransaction(state, [&] {
    Statement insert(state, "INSERT OR IGNORE INTO sources(source) VALUES (?1)");
    insert.bind(1, source).run();
    Statement update(state, "UPDATE sources SET state = ?2, message = ?3 WHERE source = ?1");
    update.bind(1, source).bind(2, static_cast<int64_t>(outcome)).bind(3, message).run();
    insertSources(state, discovered);
    if (length >= 0) {
      Statement output(state, "UPDATE output SET length = ?1 WHERE id = 1");
      output.bind(1, length).run();
    }
  });
}

void writeFailuresFile(const std::string& path, const std::vector<std::string>& sources) {
  std::string text;
  for (const std::string& source : sources) {
    text += source;
    text += '\n';
  }
  base::writeFileAtomically(path, text, 0644);
}

}  // namespace app
