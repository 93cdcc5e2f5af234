// Listing, reading, deleting and resetting.

#include "voxlane_history/history.hpp"
#include "item_from_payload.hpp"
#include "search.hpp"
#include "sql.hpp"

#include <algorithm>
#include <limits>
#include <system_error>
#include <thread>

namespace voxlane_history {

using error::HistoryError;
using State = codec::Codec::State;

Result<item::Item> History::read_item(item::ItemId id, std::int64_t at, bool has_audio, const codec::Encoded& blob) {
    auto payload = codec_.decode(id, at, blob);
    if (!payload) return tl::unexpected(payload.error());
    const auto shown_revision = payload->shown_revision;
    item::Item out = item_from_payload(id, at, has_audio, std::move(*payload));
    if (shown_revision) {
        const revision::RevisionId shown{*shown_revision};
        out.shown_revision = shown;
        auto found = read_revision(id, at, shown);
        if (!found) return tl::unexpected(found.error());
        if (*found) out.shown_text = std::move((*found)->text);
    }
    return out;
}

namespace {

// Reads the stored blob of an item row from columns (sealed, nonce, payload).
sql::Result<codec::Encoded> item_blob(const sql::Statement& stmt, int first) {
    auto sealed = stmt.int64(first);
    if (!sealed) return tl::unexpected(sealed.error());
    auto payload = stmt.secure_blob(first + 2);
    if (!payload) return tl::unexpected(payload.error());
    return codec::Encoded{std::move(*payload), stmt.optional_blob(first + 1), *sealed != 0};
}

}  // namespace

namespace {

struct Row {
    std::int64_t id = 0;
    std::int64_t at = 0;
    bool has_audio = false;
    codec::Encoded blob;
};

// A row of "SELECT id, at, sealed, nonce, payload, has_audio".
sql::Result<Row> row_of(const sql::Statement& stmt) {
    auto id = stmt.int64(0);
    if (!id) return tl::unexpected(id.error());
    auto at = stmt.int64(1);
    if (!at) return tl::unexpected(at.error());
    auto has_audio = stmt.int64(5);
    if (!has_audio) return tl::unexpected(has_audio.error());
    auto blob = item_blob(stmt, 2);
    if (!blob) return tl::unexpected(blob.error());
    return Row{*id, *at, *has_audio != 0, std::move(*blob)};
}

// Searches read the rows in batches that grow, so that a search with early
// matches reads little and one with none spreads its work over the cores.
constexpr std::size_t first_batch = 256;
constexpr std::size_t largest_batch = 16384;
constexpr std::size_t parallel_from = 2048;  // rows; below that, threads cost more than they save
constexpr unsigned most_threads = 8;

// Marks the rows that may match: each is opened and its text fields looked
// at, on several threads when the batch is large. Rows that do not open are
// skipped by a search anyway.
std::vector<char> candidates(const codec::Codec& codec, const std::vector<Row>& rows, const std::string& key) {
    std::vector<char> out(rows.size(), 0);
    auto work = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            auto plain = codec.open_blob(seal::Bound::item(rows[i].id, rows[i].at), rows[i].blob);
            out[i] = plain && list::may_match(*plain, key);
        }
    };
    const unsigned cores = std::max(1u, std::min(std::thread::hardware_concurrency(), most_threads));
    const std::size_t threads = rows.size() >= parallel_from ? cores : 1;
    const std::size_t chunk = (rows.size() + threads - 1) / std::max<std::size_t>(threads, 1);
    std::vector<std::jthread> helpers;
    std::size_t begin = chunk;
    for (std::size_t t = 1; t < threads && begin < rows.size(); ++t, begin += chunk) {
        const std::size_t end = std::min(rows.size(), begin + chunk);
        try {
            helpers.emplace_back(work, begin, end);
        } catch (const std::system_error&) {
            work(begin, end);  // no thread to be had: this one does it
        }
    }
    work(0, std::min(chunk, rows.size()));
    helpers.clear();  // joins
    return out;
}

}  // namespace

Result<item::Page> History::list(std::optional<std::string_view> search, std::optional<item::Cursor> cursor) {
    if (auto readable = check_readable(); !readable) return tl::unexpected(readable.error());
    touch();
    const auto key = list::search_key(search);
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t at_bound = cursor ? cursor->at : max;
    const std::int64_t id_bound = cursor ? cursor->id.value : max;

    auto stmt = sql::Statement::prepare(conn_.get(),
                                        "SELECT id, at, sealed, nonce, payload, has_audio FROM history_item "
                                        "WHERE at < ?1 OR (at = ?1 AND id < ?2) ORDER BY at DESC, id DESC");
    if (!stmt) return tl::unexpected(stmt.error());
    if (auto b = stmt->bind(1, at_bound); !b) return tl::unexpected(b.error());
    if (auto b = stmt->bind(2, id_bound); !b) return tl::unexpected(b.error());

    item::Page page;
    auto full = [&](const Row& row) {
        if (page.entries.size() < item::page_size) return false;
        page.next = item::Cursor{row.at, {row.id}};
        return true;
    };
    if (!key) {
        while (true) {
            auto step = stmt->step();
            if (!step) return tl::unexpected(step.error());
            if (!*step) break;
            auto row = row_of(*stmt);
            if (!row) return tl::unexpected(row.error());
            auto read = read_item({row->id}, row->at, row->has_audio, row->blob);
            if (read) {
                page.entries.emplace_back(std::move(*read));
            } else {
                const bool format = read.error().kind() == HistoryError::Kind::PayloadError;
                page.entries.emplace_back(item::Unreadable{{row->id}, row->at, row->has_audio, format});
            }
            if (full(*row)) break;
        }
        return page;
    }

    // A search skips rows that do not open or do not match.
    std::size_t batch = first_batch;
    bool ended = false;
    while (!ended) {
        std::vector<Row> rows;
        rows.reserve(batch);
        while (rows.size() < batch) {
            auto step = stmt->step();
            if (!step) return tl::unexpected(step.error());
            if (!*step) {
                ended = true;
                break;
            }
            auto row = row_of(*stmt);
            if (!row) return tl::unexpected(row.error());
            rows.push_back(std::move(*row));
        }
        const auto maybe = candidates(codec_, rows, *key);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (!maybe[i]) continue;
            auto read = read_item({rows[i].id}, rows[i].at, rows[i].has_audio, rows[i].blob);
            if (!read || !list::matches(*read, *key)) continue;
            page.entries.emplace_back(std::move(*read));
            if (full(rows[i])) return page;
        }
        batch = std::min(batch * 4, largest_batch);
    }
    return page;
}

Result<item::Item> History::item(item::ItemId id) {
    if (auto readable = check_readable(); !readable) return tl::unexpected(readable.error());
    touch();
    if (codec_.state() == State::NoKey) return tl::unexpected(HistoryError::key_unavailable());
    auto stmt = sql::Statement::prepare(conn_.get(),
                                        "SELECT at, has_audio, sealed, nonce, payload FROM history_item WHERE id = ?1");
    if (!stmt) return tl::unexpected(stmt.error());
    if (auto b = stmt->bind(1, id.value); !b) return tl::unexpected(b.error());
    auto row = stmt->step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) return tl::unexpected(HistoryError::no_item(id));
    auto at = stmt->int64(0);
    if (!at) return tl::unexpected(at.error());
    auto has_audio = stmt->int64(1);
    if (!has_audio) return tl::unexpected(has_audio.error());
    auto blob = item_blob(*stmt, 2);
    if (!blob) return tl::unexpected(blob.error());
    return read_item(id, *at, *has_audio != 0, *blob);
}

Result<bool> History::remove(item::ItemId id) {
    if (auto ro = refuse_read_only(); !ro) return tl::unexpected(ro.error());
    lock_if_idle();
    touch();
    auto removed = sql::transaction(conn_.get(), [&]() -> Result<bool> {
        for (const char* text : {"DELETE FROM history_audio WHERE item_id = ?1",
                                 "DELETE FROM history_revision WHERE item_id = ?1"}) {
            if (auto done = sql::change(conn_.get(), text, id.value); !done) return tl::unexpected(done.error());
        }
        auto items = sql::change(conn_.get(), "DELETE FROM history_item WHERE id = ?1", id.value);
        if (!items) return tl::unexpected(items.error());
        return *items > 0;
    });
    if (!removed) counted_.reset();
    else if (*removed) counted(-1);
    return removed;
}

namespace {

sql::Result<std::uint64_t> delete_rows(sqlite3* db) {
    for (const char* text : {"DELETE FROM history_audio", "DELETE FROM history_revision"}) {
        if (auto done = sql::change(db, text); !done) return tl::unexpected(done.error());
    }
    auto items = sql::change(db, "DELETE FROM history_item");
    if (!items) return tl::unexpected(items.error());
    return static_cast<std::uint64_t>(*items);
}

}  // namespace

Result<std::uint64_t> History::delete_all() {
    if (auto ro = refuse_read_only(); !ro) return tl::unexpected(ro.error());
    lock_if_idle();
    touch();
    auto deleted = sql::transaction(conn_.get(), [&] { return delete_rows(conn_.get()); });
    counted_.reset();
    if (!deleted) return deleted;
    if (auto vacuumed = vacuum(); !vacuumed) return tl::unexpected(vacuumed.error());
    return deleted;
}

Result<std::uint64_t> History::reset() {
    if (auto ro = refuse_read_only(); !ro) return tl::unexpected(ro.error());
    auto deleted = sql::transaction(conn_.get(), [&]() -> Result<std::uint64_t> {
        auto n = delete_rows(conn_.get());
        if (!n) return n;
        auto cleared = sql::change(conn_.get(),
                                   "UPDATE history_meta SET encrypted = 0, passphrase_set = 0, key_id = NULL, "
                                   "key_check = NULL, kdf_salt = NULL, kdf_params = NULL, wrapped_key = NULL "
                                   "WHERE id = 1");
        if (!cleared) return tl::unexpected(cleared.error());
        return n;
    });
    counted_.reset();
    if (!deleted) return deleted;
    codec_ = codec::Codec::plain();
    lock_ = lock::LockState{};
    passphrase_set_ = false;
    touch();
    auto removed = keys_->remove(key::data_key_name);
    auto vacuumed = vacuum();
    if (!vacuumed) return tl::unexpected(vacuumed.error());
    if (!removed && !removed.error().is_not_found()) return tl::unexpected(HistoryError::key_store(removed.error()));
    return deleted;
}

}  // namespace voxlane_history
