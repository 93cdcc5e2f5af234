#include "voxlane_history/schema.hpp"

#include "sql.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace voxlane_history::schema {

using error::HistoryError;

namespace {

constexpr const char* creation_batch = R"sql(
CREATE TABLE history_meta (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    schema_version INTEGER NOT NULL,
    encrypted INTEGER NOT NULL DEFAULT 0,
    key_id TEXT,
    passphrase_set INTEGER NOT NULL DEFAULT 0,
    kdf_salt BLOB,
    kdf_params TEXT,
    wrapped_key BLOB,
    key_check BLOB
);
INSERT INTO history_meta (id, schema_version) VALUES (1, 0);
CREATE TABLE history_item (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    at INTEGER NOT NULL,
    sealed INTEGER NOT NULL,
    nonce BLOB,
    payload BLOB NOT NULL,
    has_audio INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX history_item_at ON history_item (at, id);
CREATE TABLE history_audio (
    item_id INTEGER PRIMARY KEY REFERENCES history_item (id) ON DELETE CASCADE,
    nonce BLOB,
    audio BLOB NOT NULL
);
CREATE TABLE history_revision (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    item_id INTEGER NOT NULL REFERENCES history_item (id) ON DELETE CASCADE,
    at INTEGER NOT NULL,
    nonce BLOB,
    payload BLOB NOT NULL
);
CREATE INDEX history_revision_item ON history_revision (item_id);
)sql";

tl::expected<db::Connection, HistoryError> connect(const std::filesystem::path& path, int flags) {
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &handle, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    db::Connection conn(handle);  // closed on every failure below
    if (rc != SQLITE_OK) return tl::unexpected(sql::db_error(handle));
    sqlite3_extended_result_codes(handle, 1);
    if (sqlite3_busy_timeout(handle, 5000) != SQLITE_OK) return tl::unexpected(sql::db_error(handle));
    return conn;
}

// The version in an existing file: 0 without the meta table or its row.
tl::expected<std::int64_t, HistoryError> probe(const std::filesystem::path& path) {
    auto conn = connect(path, SQLITE_OPEN_READONLY);
    if (!conn) return tl::unexpected(conn.error());
    auto exists = sql::Statement::prepare(
        conn->get(), "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'history_meta')");
    if (!exists) return tl::unexpected(exists.error());
    auto row = exists->step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) return 0;
    auto has_table = exists->int64(0);
    if (!has_table) return tl::unexpected(has_table.error());
    if (*has_table == 0) return 0;
    auto version = sql::Statement::prepare(conn->get(), "SELECT schema_version FROM history_meta WHERE id = 1");
    if (!version) return tl::unexpected(version.error());
    auto found = version->step();
    if (!found) return tl::unexpected(found.error());
    if (!*found) return 0;
    return version->int64(0);
}

tl::expected<void, HistoryError> pragma(sqlite3* db, const char* text) { return sql::exec(db, text); }

// A writer killed inside a transaction leaves its journal behind, and the
// next reader must roll the file back with it. A read-only connection cannot,
// so a read-write one does it before anything else reads the file.
tl::expected<void, HistoryError> roll_back_left_journal(const std::filesystem::path& path) {
    std::error_code ec;
    const auto journal_size = std::filesystem::file_size(path.string() + "-journal", ec);
    if (ec || journal_size == 0) return {};
    auto conn = connect(path, SQLITE_OPEN_READWRITE);
    if (!conn) return tl::unexpected(conn.error());
    // The first read takes the shared lock, which is where the roll-back happens.
    return sql::exec(conn->get(), "SELECT count(*) FROM sqlite_master");
}

tl::expected<Opened, HistoryError> open_file(const std::filesystem::path& path) {
    std::int64_t version = 0;
    std::error_code ec;
    if (std::filesystem::exists(path, ec) && !ec) {
        if (auto rolled_back = roll_back_left_journal(path); !rolled_back) return tl::unexpected(rolled_back.error());
        auto probed = probe(path);
        if (!probed) return tl::unexpected(probed.error());
        version = *probed;
    }

    if (version >= 2) {
        auto conn = connect(path, SQLITE_OPEN_READONLY);
        if (!conn) return tl::unexpected(conn.error());
        for (const char* text : {"PRAGMA foreign_keys = 1", "PRAGMA mmap_size = 268435456"}) {
            if (auto ok = pragma(conn->get(), text); !ok) return tl::unexpected(ok.error());
        }
        return Opened{std::move(*conn), version, true};
    }

    auto conn = connect(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI);
    if (!conn) return tl::unexpected(conn.error());
    for (const char* text : {"PRAGMA secure_delete = 1", "PRAGMA foreign_keys = 1", "PRAGMA mmap_size = 268435456"}) {
        if (auto ok = pragma(conn->get(), text); !ok) return tl::unexpected(ok.error());
    }
    std::string mode;
    {
        auto mode_stmt = sql::Statement::prepare(conn->get(), "PRAGMA journal_mode = DELETE");
        if (!mode_stmt) return tl::unexpected(mode_stmt.error());
        auto row = mode_stmt->step();
        if (!row) return tl::unexpected(row.error());
        if (*row) {
            auto text = mode_stmt->text(0);
            if (!text) return tl::unexpected(text.error());
            mode = *text;
        }
    }
    std::string lower = mode;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower != "delete") return tl::unexpected(HistoryError::journal_mode(mode));
    if (auto migrated = migrate(*conn, version); !migrated) return tl::unexpected(migrated.error());
    return Opened{std::move(*conn), version, false};
}

}  // namespace

tl::expected<Opened, HistoryError> open(const std::filesystem::path& path) {
    auto opened = open_file(path);
    if (!opened) {
        // An open that failed (on a full disk, say) leaves an empty file that
        // holds nothing: it goes, so that a later open starts afresh.
        std::error_code ec;
        if (std::filesystem::file_size(path, ec) == 0 && !ec) {
            std::filesystem::remove(path, ec);
            std::filesystem::remove(path.string() + "-journal", ec);
        }
    }
    return opened;
}

tl::expected<void, HistoryError> migrate(const db::Connection& conn, std::int64_t found_version) {
    if (found_version == error::schema_version) return {};
    sqlite3* db = conn.get();
    return sql::transaction(db, [&]() -> tl::expected<void, HistoryError> {
        if (auto created = sql::exec(db, creation_batch); !created) return created;
        auto updated = sql::change(db, "UPDATE history_meta SET schema_version = ?1 WHERE id = 1", error::schema_version);
        if (!updated) return tl::unexpected(updated.error());
        return {};
    });
}

}  // namespace voxlane_history::schema
