#include "sql.hpp"

#include "voxlane_history/db.hpp"

namespace voxlane_history::db {

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) sqlite3_close_v2(handle_);
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

Connection::~Connection() {
    if (handle_ != nullptr) sqlite3_close_v2(handle_);
}

}  // namespace voxlane_history::db

namespace voxlane_history::sql {

HistoryError db_error(sqlite3* db) {
    if (db == nullptr) return HistoryError::database("out of memory");
    if ((sqlite3_extended_errcode(db) & 0xff) == SQLITE_FULL) return HistoryError::full_disk();
    return HistoryError::database(sqlite3_errmsg(db));
}

Result<Statement> Statement::prepare(sqlite3* db, std::string_view text) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, text.data(), static_cast<int>(text.size()), &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return tl::unexpected(db_error(db));
    }
    return Statement(db, stmt);
}

Statement::~Statement() {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

namespace {
Result<void> checked(sqlite3* db, int rc) {
    if (rc != SQLITE_OK) return tl::unexpected(db_error(db));
    return {};
}
}  // namespace

Result<void> Statement::bind(int index, std::int64_t value) { return checked(db_, sqlite3_bind_int64(stmt_, index, value)); }

Result<void> Statement::bind(int index, std::span<const std::uint8_t> blob) {
    // A zero-length blob still has to be a blob, not NULL.
    static const std::uint8_t empty = 0;
    const void* data = blob.empty() ? &empty : blob.data();
    return checked(db_, sqlite3_bind_blob64(stmt_, index, data, blob.size(), SQLITE_TRANSIENT));
}

Result<void> Statement::bind(int index, std::string_view text) {
    return checked(db_, sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind_null(int index) { return checked(db_, sqlite3_bind_null(stmt_, index)); }

Result<void> Statement::bind(int index, const std::optional<std::vector<std::uint8_t>>& blob) {
    if (!blob) return bind_null(index);
    return bind(index, std::span<const std::uint8_t>(*blob));
}

Result<bool> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return tl::unexpected(db_error(db_));
}

Result<void> Statement::run() {
    while (true) {
        auto row = step();
        if (!row) return tl::unexpected(row.error());
        if (!*row) return {};
    }
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

HistoryError Statement::null_column(int column) const {
    const char* name = sqlite3_column_name(stmt_, column);
    return HistoryError::database(fmt::format("column {} is NULL", name != nullptr ? name : "?"));
}

Result<std::int64_t> Statement::int64(int column) const {
    if (is_null(column)) return tl::unexpected(null_column(column));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<std::vector<std::uint8_t>> Statement::blob(int column) const {
    if (is_null(column)) return tl::unexpected(null_column(column));
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
    const int size = sqlite3_column_bytes(stmt_, column);
    if (data == nullptr || size <= 0) return std::vector<std::uint8_t>{};
    return std::vector<std::uint8_t>(data, data + size);
}

Result<SecureBytes> Statement::secure_blob(int column) const {
    if (is_null(column)) return tl::unexpected(null_column(column));
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
    const int size = sqlite3_column_bytes(stmt_, column);
    if (data == nullptr || size <= 0) return SecureBytes{};
    return secure_copy(data, static_cast<std::size_t>(size));
}

Result<std::string> Statement::text(int column) const {
    if (is_null(column)) return tl::unexpected(null_column(column));
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    const int size = sqlite3_column_bytes(stmt_, column);
    if (data == nullptr) return std::string();
    return std::string(data, static_cast<std::size_t>(size));
}

std::optional<std::vector<std::uint8_t>> Statement::optional_blob(int column) const {
    if (is_null(column)) return std::nullopt;
    return *blob(column);
}

Result<void> exec(sqlite3* db, const char* text) {
    char* message = nullptr;
    if (sqlite3_exec(db, text, nullptr, nullptr, &message) != SQLITE_OK) {
        if ((sqlite3_extended_errcode(db) & 0xff) == SQLITE_FULL) {
            sqlite3_free(message);
            return tl::unexpected(HistoryError::full_disk());
        }
        std::string detail = message != nullptr ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        return tl::unexpected(HistoryError::database(std::move(detail)));
    }
    return {};
}

}  // namespace voxlane_history::sql
