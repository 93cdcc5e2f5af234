#pragma once

// A thin layer over SQLite's prepared statements that reports every failure
// as the history's Database error.

#include "voxlane_history/error.hpp"
#include "voxlane_history/secure.hpp"

#include <sqlite3.h>
#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace voxlane_history::sql {

using error::HistoryError;
template <typename T>
using Result = tl::expected<T, HistoryError>;

HistoryError db_error(sqlite3* db);

class Statement {
public:
    static Result<Statement> prepare(sqlite3* db, std::string_view text);
    Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& operator=(Statement&&) = delete;
    ~Statement();

    Result<void> bind(int index, std::int64_t value);
    Result<void> bind(int index, std::span<const std::uint8_t> blob);
    Result<void> bind(int index, const std::vector<std::uint8_t>& blob) { return bind(index, std::span<const std::uint8_t>(blob)); }
    Result<void> bind(int index, std::string_view text);
    Result<void> bind_null(int index);
    Result<void> bind(int index, const std::optional<std::vector<std::uint8_t>>& blob);

    // True while a row is there.
    Result<bool> step();
    // Steps to the end; for statements without rows.
    Result<void> run();

    bool is_null(int column) const;
    // For reading columns in place, where a copy per row would cost too much.
    sqlite3_stmt* raw() const { return stmt_; }
    // Values that must not be NULL.
    Result<std::int64_t> int64(int column) const;
    Result<std::vector<std::uint8_t>> blob(int column) const;
    // For records that may be plain text: copied straight into a wiped buffer.
    Result<SecureBytes> secure_blob(int column) const;
    Result<std::string> text(int column) const;
    // NULL gives nothing.
    std::optional<std::vector<std::uint8_t>> optional_blob(int column) const;

private:
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    HistoryError null_column(int column) const;
    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

// Runs one or more statements without parameters.
Result<void> exec(sqlite3* db, const char* text);

// A statement with parameters that yields no rows; returns the change count.
template <typename... Args>
Result<std::int64_t> change(sqlite3* db, std::string_view text, const Args&... args) {
    auto stmt = Statement::prepare(db, text);
    if (!stmt) return tl::unexpected(stmt.error());
    int index = 0;
    Result<void> bound;
    ((bound ? (bound = stmt->bind(++index, args), 0) : 0), ...);
    if (!bound) return tl::unexpected(bound.error());
    auto ran = stmt->run();
    if (!ran) return tl::unexpected(ran.error());
    return static_cast<std::int64_t>(sqlite3_changes64(db));
}

// Runs `body` between "BEGIN DEFERRED" and "COMMIT"; any failure, COMMIT's
// included, rolls back while a transaction is open, and the first error is
// returned.
template <typename Body>
auto transaction(sqlite3* db, Body&& body) -> decltype(body()) {
    if (auto begun = exec(db, "BEGIN DEFERRED"); !begun) return tl::unexpected(begun.error());
    auto result = body();
    if (result) {
        auto committed = exec(db, "COMMIT");
        if (committed) return result;
        result = tl::unexpected(committed.error());
    }
    if (sqlite3_get_autocommit(db) == 0) (void)exec(db, "ROLLBACK");
    return result;
}

}  // namespace voxlane_history::sql
