/*
 * Keeps one SQLite row per step with its status, times, artifacts and input fingerprint, and
 * decides from that row and the files on disk whether a step's earlier outputs can be reused. Each
 * operation opens its own connection from the store's path and closes it on return, so no
 * connection is shared between calls. open_progress_store has to come first, because it creates
 * the table that the mark and read functions rely on. The mark functions replace the step's row in
 * a single upsert, and load_step_checkpoint accepts only a completed row with the same
 * fingerprint.
 */
#include "local_progress_store/local_progress_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <system_error>

#include "quorvane/platform/files.h"
#include "quorvane/text.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;

// The primary key on step is what the "on conflict(step)" clauses of the writes need. Creating the
// table again leaves existing rows alone.
constexpr const char* kCreateTable =
    "create table if not exists progress (\n"
    "                    step text primary key,\n"
    "                    status text not null,\n"
    "                    started_at text,\n"
    "                    finished_at text,\n"
    "                    artifacts_json text not null default '[]',\n"
    "                    metadata_json text not null default '{}',\n"
    "                    error text not null default ''\n"
    "                );";

constexpr const char* kInsertLine = "insert into progress(step,status,started_at,finished_at,artifacts_json,metadata_json,error)\n";

// Starting a step again wipes the finish time, artifacts and error of its previous run, so the row
// never mixes two runs.
const std::string kRunningSql = std::string(kInsertLine) +
    "                 values (?1,'running',?2,null,'[]',?3,'')\n"
    "                 on conflict(step) do update set status='running',started_at=excluded.started_at,\n"
    "                 finished_at=null,artifacts_json='[]',metadata_json=excluded.metadata_json,error=''";

// On conflict started_at is not touched, which keeps the time that the running mark stored.
// Without an earlier row ?2 fills both times, and the step appears to take no time.
const std::string kCompletedSql = std::string(kInsertLine) +
    "                 values (?1,'completed',?2,?2,?3,?4,'')\n"
    "                 on conflict(step) do update set status='completed',finished_at=excluded.finished_at,\n"
    "                 artifacts_json=excluded.artifacts_json,metadata_json=excluded.metadata_json,error=''";

// On conflict started_at and artifacts_json keep what the row held; after a running mark that is
// its start time and an empty list.
const std::string kFailedSql = std::string(kInsertLine) +
    "                 values (?1,'failed',?2,?2,'[]',?3,?4)\n"
    "                 on conflict(step) do update set status='failed',finished_at=excluded.finished_at,\n"
    "                 metadata_json=excluded.metadata_json,error=excluded.error";

struct DbClose {
  // In the functions below the Stmt is declared after its Db, so it is finalized before the
  // connection closes.
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, DbClose>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

// SQLite leaves the handle null only when it could not allocate one, hence the fixed text.
std::string db_message(sqlite3* db) { return db != nullptr ? sqlite3_errmsg(db) : "out of memory"; }

// One connection of one operation: read-write, created when missing, URI
// names allowed, no per-connection mutex, 5 s busy wait. Commits do not wait
// for the disk (synchronous=NORMAL in WAL mode) and closing leaves the log
// uncheckpointed: a row must survive a crash of the application, which the
// page cache gives, not a power loss, after which a lost row only runs its
// step again. SQLite's own checkpoint every 1000 pages keeps the log short.
Result<Db> connect(const fs::path& db_path, bool create = true) {
  sqlite3* raw = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  if (create) flags |= SQLITE_OPEN_CREATE;
  const int rc = sqlite3_open_v2(db_path.c_str(), &raw, flags, nullptr);
  // SQLite usually hands out a handle even when opening fails, and it must be closed too. Taking
  // ownership before the check covers that and keeps the handle alive while its message is read.
  Db db(raw);
  if (rc != SQLITE_OK) return fail(db_message(raw));
  sqlite3_busy_timeout(raw, 5000);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  if (sqlite3_exec(raw, "pragma synchronous=NORMAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail(db_message(raw));
  }
  return db;
}

Result<Stmt> prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
    return fail(db_message(db));
  }
  return Stmt(raw);
}

// Runs a prepared write to its end with text parameters ?1..?n.
Result<void> run_write(const fs::path& db_path, const std::string& sql, std::initializer_list<std::string_view> params) {
  QV_TRY_ASSIGN(Db db, connect(db_path));
  QV_TRY_ASSIGN(Stmt stmt, prepare(db.get(), sql));
  int index = 1;
  for (std::string_view p : params) {
    // SQLite numbers parameters from 1, so the order of the list must match ?1, ?2 and so on in
    // the statement. SQLITE_TRANSIENT makes SQLite copy the text, so the views need not outlive
    // the call.
    if (sqlite3_bind_text(stmt.get(), index++, p.data(), static_cast<int>(p.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
      return fail(db_message(db.get()));
    }
  }
  // No transaction is open, so the statement commits by itself when it finishes: the row changes
  // as a whole or not at all.
  if (sqlite3_step(stmt.get()) != SQLITE_DONE) return fail(db_message(db.get()));
  return {};
}

// Gives the running and failed rows the same key that mark_step_completed writes and
// load_step_checkpoint compares.
std::string fingerprint_metadata(std::string_view fingerprint) {
  json::Value meta = json::Value::object();
  meta["input_fingerprint"] = std::string(fingerprint);
  return json::to_compact(meta);
}

std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

std::string column_text(sqlite3_stmt* stmt, int column) {
  // The text must be fetched before its byte count, since fetching may convert the value. SQLite
  // owns the buffer only until the next step or finalize, so the result is a copy; a NULL column
  // becomes an empty string.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return text == nullptr ? std::string() : std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

// The list is taken whole or not at all: malformed JSON, a value that is not an array, or a single
// element that is not a string gives an empty list.
std::vector<std::string> parse_artifacts(const std::string& text) {
  std::vector<std::string> out;
  const json::Value v = json::Value::parse(text, nullptr, false);
  if (!v.is_array()) return {};
  for (const auto& e : v) {
    if (!e.is_string()) return {};
    out.push_back(e.get<std::string>());
  }
  return out;
}

}  // namespace

// Writes UTC time with no fraction, or with 3, 6 or 9 digits, whichever is the shortest that loses
// nothing. Seconds 0 with 250000000 ns gives "1970-01-01T00:00:00.250+00:00". nanoseconds must be
// below one billion to fit the nine digits.
std::string checkpoint_timestamp(std::int64_t unix_seconds, std::uint32_t nanoseconds) {
  using namespace std::chrono;
  const sys_seconds at{seconds{unix_seconds}};
  // Rounding down instead of towards zero keeps times before 1970 right: -1 s falls on 1969-12-31
  // and leaves 23:59:59.
  const sys_days day = floor<days>(at);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> time{at - day};
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                        static_cast<int>(time.seconds().count()));
  std::string out(buf, static_cast<std::size_t>(n));
  if (nanoseconds != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09u", nanoseconds);
    std::string digits(frac);
    if (nanoseconds % 1000000 == 0) {
      // The lengths count the leading dot, so 4 keeps ".250" and 7 keeps ".000250".
      digits.resize(4);
    } else if (nanoseconds % 1000 == 0) {
      digits.resize(7);
    }
    out += digits;
  }
  return out + "+00:00";
}

std::string checkpoint_timestamp_now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t rest = ns % 1'000'000'000;
  // Integer division rounds towards zero, so a clock before 1970 leaves a negative remainder. For
  // -1 ns this borrows a second and gives -1 s and 999999999 ns.
  if (rest < 0) {
    rest += 1'000'000'000;
    --secs;
  }
  return checkpoint_timestamp(secs, static_cast<std::uint32_t>(rest));
}

// Directories count as existing. Symbolic links are followed, so a dangling one counts as missing,
// and so does a path whose status can't be read.
bool artifact_exists(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::status(path, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

std::string display_path(const fs::path& path) { return path_text(path); }

Result<LocalProgressStore> open_progress_store(const fs::path& db_path) {
  // SQLite creates a missing database file but not the folders above it.
  if (db_path.has_parent_path()) QV_TRY(platform::create_dirs(db_path.parent_path()));
  QV_TRY_ASSIGN(Db db, connect(db_path));
  // The mode stays with the file. Where the log cannot work (no shared
  // memory on the file system) SQLite keeps the rollback journal.
  if (sqlite3_exec(db.get(), "pragma journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail(db_message(db.get()));
  }
  if (sqlite3_exec(db.get(), kCreateTable, nullptr, nullptr, nullptr) != SQLITE_OK) return fail(db_message(db.get()));
  return LocalProgressStore(db_path);
}

// A step that is cut off midway keeps its 'running' row, which load_step_checkpoint does not
// accept, so the step is not taken for finished.
Result<void> mark_step_running(const LocalProgressStore& store, std::string_view step, std::string_view fingerprint) {
  const std::string now = checkpoint_timestamp_now();
  const std::string meta = fingerprint_metadata(fingerprint);
  return run_write(store.db_path(), kRunningSql, {step, now, meta});
}

Result<void> mark_step_completed(const LocalProgressStore& store, std::string_view step, std::string_view fingerprint,
                                 const std::vector<fs::path>& artifacts, json::Value metadata) {
  const std::string now = checkpoint_timestamp_now();
  // Anything but an object is replaced by an empty one, since the fingerprint needs a key to sit
  // under. It is set after the caller's entries and so wins over an "input_fingerprint" among
  // them.
  if (!metadata.is_object()) metadata = json::Value::object();
  metadata["input_fingerprint"] = std::string(fingerprint);
  json::Value list = json::Value::array();
  for (const auto& a : artifacts) list.push_back(path_text(a));
  const std::string artifacts_text = json::to_compact(list);
  const std::string meta = json::to_compact(metadata);
  return run_write(store.db_path(), kCompletedSql, {step, now, artifacts_text, meta});
}

Result<void> mark_step_failed(const LocalProgressStore& store, std::string_view step, std::string_view fingerprint,
                              std::string_view error) {
  const std::string now = checkpoint_timestamp_now();
  const std::string meta = fingerprint_metadata(fingerprint);
  return run_write(store.db_path(), kFailedSql, {step, now, meta, error});
}

// An unopenable database, a missing table, a missing row and a column of the wrong type all give
// nullopt, so callers can't tell a failure from a step that was never recorded.
std::optional<StepCheckpoint> read_step_checkpoint(const LocalProgressStore& store, std::string_view step) {
  auto db = connect(store.db_path());
  if (!db) return std::nullopt;
  auto stmt = prepare(db->get(), "select status, artifacts_json, metadata_json from progress where step=?1");
  if (!stmt) return std::nullopt;
  sqlite3_stmt* s = stmt->get();
  if (sqlite3_bind_text(s, 1, step.data(), static_cast<int>(step.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
    return std::nullopt;
  }
  if (sqlite3_step(s) != SQLITE_ROW) return std::nullopt;
  // The types are checked before any text is fetched, because column_text would quietly turn a
  // number into text.
  for (int c = 0; c < 3; ++c) {
    if (sqlite3_column_type(s, c) != SQLITE_TEXT) return std::nullopt;
  }
  StepCheckpoint row;
  row.status = column_text(s, 0);
  row.artifacts = parse_artifacts(column_text(s, 1));
  row.metadata = json::Value::parse(column_text(s, 2), nullptr, false);
  // Unreadable metadata becomes an empty object. It then holds no fingerprint, so
  // load_step_checkpoint refuses the row.
  if (row.metadata.is_discarded()) row.metadata = json::Value::object();
  return row;
}

// Parses the form that checkpoint_timestamp writes, with any number of fraction digits and any
// numeric offset, into seconds since 1970. An empty text, a missing offset or a trailing "Z" gives
// nullopt.
std::optional<double> checkpoint_timestamp_seconds(std::string_view text) {
  using namespace std::chrono;
  std::size_t at = 0;
  // Both helpers share the cursor `at` and move it only on success, so the order of the calls
  // below is the grammar itself.
  const auto number = [&](std::size_t digits) -> std::optional<int> {
    if (at + digits > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      const char c = text[at + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    at += digits;
    return value;
  };
  const auto expect = [&](char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
  };
  const auto y = number(4);
  if (!y || !expect('-')) return std::nullopt;
  const auto mo = number(2);
  if (!mo || !expect('-')) return std::nullopt;
  const auto d = number(2);
  if (!d || !expect('T')) return std::nullopt;
  const auto h = number(2);
  if (!h || !expect(':')) return std::nullopt;
  const auto mi = number(2);
  if (!mi || !expect(':')) return std::nullopt;
  const auto s = number(2);
  if (!s) return std::nullopt;
  double fraction = 0.0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    double scale = 0.1;
    const std::size_t first = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Each digit weighs a tenth of the one before: ".25" adds 0.2 and then 0.05.
      fraction += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == first) return std::nullopt;
  }
  if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
  const int sign = text[at++] == '+' ? 1 : -1;
  const auto oh = number(2);
  if (!oh || !expect(':')) return std::nullopt;
  const auto om = number(2);
  if (!om || at != text.size()) return std::nullopt;
  const year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
  // number(2) accepts anything up to 99, so ranges are checked here. ymd.ok() also rejects days
  // such as 30 February, and second 60 is let through for leap seconds.
  if (!ymd.ok() || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  const auto day_seconds = duration_cast<seconds>(sys_days{ymd}.time_since_epoch()).count();
  // The offset is subtracted to get back to UTC: 02:00:00+02:00 on 1970-01-01 is 7200 - 7200 = 0.
  return static_cast<double>(day_seconds + *h * 3600 + *mi * 60 + *s - sign * (*oh * 3600 + *om * 60)) + fraction;
}

std::vector<StepTimes> read_step_times(const LocalProgressStore& store) {
  std::vector<StepTimes> times;
  // Opened without the create flag, so asking for times never leaves an empty database behind; a
  // missing file just gives an empty list.
  auto db = connect(store.db_path(), false);
  if (!db) return times;
  auto stmt = prepare(db->get(), "select step, status, started_at, finished_at from progress");
  if (!stmt) return times;
  while (sqlite3_step(stmt->get()) == SQLITE_ROW) {
    const auto started = checkpoint_timestamp_seconds(column_text(stmt->get(), 2));
    const auto finished = checkpoint_timestamp_seconds(column_text(stmt->get(), 3));
    // A running step has a NULL finish time, which reads as empty text and fails to parse, so only
    // steps that have ended are listed.
    if (!started || !finished) continue;
    times.push_back({column_text(stmt->get(), 0), column_text(stmt->get(), 1), *started, *finished});
  }
  std::stable_sort(times.begin(), times.end(),
                   [](const StepTimes& a, const StepTimes& b) { return a.started_sec < b.started_sec; });
  return times;
}

// True only when the row is completed, its fingerprint equals the given one, and every recorded
// artifact and every expected output still exists. With both lists empty, status and fingerprint
// alone decide.
bool load_step_checkpoint(const LocalProgressStore& store, std::string_view step, std::string_view fingerprint,
                          const std::vector<fs::path>& expected_outputs) {
  const auto row = read_step_checkpoint(store, step);
  if (!row || row->status != "completed") return false;
  // Metadata can be valid JSON without being an object, and then the lookup is skipped. Both
  // branches yield iterators of the same value, which the comparison below requires.
  const auto it = row->metadata.is_object() ? row->metadata.find("input_fingerprint") : row->metadata.end();
  if (it == row->metadata.end() || !it->is_string() || it->get_ref<const std::string&>() != fingerprint) return false;
  for (const auto& a : row->artifacts) {
    if (!artifact_exists(fs::path(a))) return false;
  }
  for (const auto& p : expected_outputs) {
    if (!artifact_exists(p)) return false;
  }
  return true;
}

Result<void> adopt_existing_step_outputs(const LocalProgressStore& store, std::string_view step,
                                         std::string_view fingerprint, const std::vector<fs::path>& outputs) {
  // All outputs are checked before anything is written, so a missing one leaves the step's row as
  // it was.
  for (const auto& p : outputs) {
    if (!artifact_exists(p)) {
      return fail("Cannot complete checkpoint " + std::string(step) + ": artifact is missing: " + display_path(p));
    }
  }
  json::Value meta = json::Value::object();
  // The flag marks in the metadata that the outputs were found in place; mark_step_completed adds
  // the fingerprint next to it.
  meta["adopted"] = true;
  return mark_step_completed(store, step, fingerprint, outputs, std::move(meta));
}

Result<void> forget_steps(const fs::path& db_path, const std::vector<std::string>& steps,
                          const std::vector<std::string>& prefixes) {
  std::error_code ec;
  // Without a database file there is nothing to forget, and that counts as success.
  if (!fs::is_regular_file(db_path, ec)) return {};
  QV_TRY_ASSIGN(Db db, connect(db_path, /*create=*/false));
  // A database file may exist without the table, and the deletes would then fail to prepare.
  if (sqlite3_exec(db.get(), kCreateTable, nullptr, nullptr, nullptr) != SQLITE_OK) return fail(db_message(db.get()));
  auto run = [&](const char* sql, const std::string& param) -> Result<void> {
    QV_TRY_ASSIGN(Stmt stmt, prepare(db.get(), sql));
    sqlite3_bind_text(stmt.get(), 1, param.data(), static_cast<int>(param.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(stmt.get()) != SQLITE_DONE) return fail(db_message(db.get()));
    return {};
  };
  // Each delete commits by itself, so when one fails the earlier ones stay done. Deleting a step
  // that has no row is not an error.
  for (const auto& s : steps) QV_TRY(run("delete from progress where step=?1", s));
  // Comparing with substr takes the prefix literally, where LIKE would treat "_" and "%" as
  // wildcards: "a_" removes "a_1" but not "ab1". An empty prefix matches every row and empties the
  // table.
  for (const auto& p : prefixes) QV_TRY(run("delete from progress where substr(step,1,length(?1))=?1", p));
  return {};
}

}  // namespace qv::app
