// Listing, reading, deleting and resetting.

#include "voxlane_history/history.hpp"
#include "item_from_payload.hpp"
#include "search.hpp"
#include "sql.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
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
// matches reads little. While the worker threads open and look at one batch,
// this thread reads the next from the file.
constexpr std::size_t first_batch = 256;
constexpr std::size_t largest_batch = 16384;
constexpr std::size_t parallel_from = 2048;  // rows; below that, threads cost more than they save
constexpr unsigned most_threads = 8;

// The rows of one batch, their payloads side by side in one wiped buffer.
struct Batch {
    struct Ref {
        std::int64_t id = 0;
        std::int64_t at = 0;
        bool has_audio = false;
        bool sealed = false;
        std::optional<std::array<std::uint8_t, seal::nonce_size>> nonce;
        bool odd_nonce = false;  // a nonce of another length: never opens
        std::size_t offset = 0;
        std::size_t size = 0;
    };
    std::vector<Ref> rows;
    // Grown in large steps and filled up to `used`: growing it row by row
    // would zero every row's bytes before they are copied in.
    SecureBytes payloads;
    std::size_t used = 0;
    std::vector<char> maybe;  // per row: may match

    std::span<const std::uint8_t> payload(const Ref& r) const { return {payloads.data() + r.offset, r.size}; }
    codec::Encoded encoded(const Ref& r) const {
        codec::Encoded e{secure_copy(payloads.data() + r.offset, r.size), std::nullopt, r.sealed};
        if (r.nonce) e.nonce = std::vector<std::uint8_t>(r.nonce->begin(), r.nonce->end());
        if (r.odd_nonce) e.nonce = std::vector<std::uint8_t>(1, 0);
        return e;
    }
};

// Appends the current row of "SELECT id, at, sealed, nonce, payload, has_audio".
sql::Result<void> add_row(const sql::Statement& stmt, sqlite3_stmt* raw, Batch& batch) {
    Batch::Ref r;
    for (auto [column, out] : {std::pair{0, &r.id}, std::pair{1, &r.at}}) {
        auto v = stmt.int64(column);
        if (!v) return tl::unexpected(v.error());
        *out = *v;
    }
    auto sealed = stmt.int64(2);
    if (!sealed) return tl::unexpected(sealed.error());
    auto has_audio = stmt.int64(5);
    if (!has_audio) return tl::unexpected(has_audio.error());
    if (stmt.is_null(4)) return tl::unexpected(stmt.blob(4).error());
    r.sealed = *sealed != 0;
    r.has_audio = *has_audio != 0;
    if (!stmt.is_null(3)) {
        const auto* nonce = static_cast<const std::uint8_t*>(sqlite3_column_blob(raw, 3));
        if (sqlite3_column_bytes(raw, 3) == static_cast<int>(seal::nonce_size) && nonce != nullptr) {
            r.nonce.emplace();
            std::copy(nonce, nonce + seal::nonce_size, r.nonce->begin());
        } else {
            r.odd_nonce = true;
        }
    }
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(raw, 4));
    r.size = data == nullptr ? 0 : static_cast<std::size_t>(sqlite3_column_bytes(raw, 4));
    r.offset = batch.used;
    if (r.size > 0) {
        // resize and memcpy: an insert through the wiping allocator copies byte by byte
        if (batch.payloads.size() < r.offset + r.size) {
            batch.payloads.resize(std::max(r.offset + r.size, 2 * batch.payloads.size()));
        }
        std::memcpy(batch.payloads.data() + r.offset, data, r.size);
        batch.used += r.size;
    }
    batch.rows.push_back(r);
    return {};
}

// Marks the rows of the batch that may match, on `threads` threads.
void look_at(const codec::Codec& codec, Batch& batch, std::string_view key, std::size_t begin, std::size_t end) {
    SecureBytes scratch;
    for (std::size_t i = begin; i < end; ++i) {
        const auto& r = batch.rows[i];
        std::optional<std::span<const std::uint8_t>> nonce;
        if (r.nonce) nonce = std::span<const std::uint8_t>(*r.nonce);
        if (r.odd_nonce) {
            batch.maybe[i] = 0;
            continue;
        }
        auto plain = codec.open_view(seal::Bound::item(r.id, r.at), r.sealed, nonce, batch.payload(r), scratch);
        batch.maybe[i] = plain && list::may_match(*plain, key);
    }
}

std::vector<std::jthread> start_looking(const codec::Codec& codec, Batch& batch, std::string_view key) {
    batch.maybe.assign(batch.rows.size(), 0);
    std::vector<std::jthread> workers;
    const std::size_t n = batch.rows.size();
    if (n < parallel_from) {
        look_at(codec, batch, key, 0, n);
        return workers;
    }
    const std::size_t threads = std::max(1u, std::min(std::thread::hardware_concurrency(), most_threads));
    const std::size_t chunk = (n + threads - 1) / threads;
    for (std::size_t begin = 0; begin < n; begin += chunk) {
        const std::size_t end = std::min(n, begin + chunk);
        try {
            workers.emplace_back([&codec, &batch, key, begin, end] { look_at(codec, batch, key, begin, end); });
        } catch (const std::system_error&) {
            look_at(codec, batch, key, begin, end);  // no thread to be had: this one does it
        }
    }
    return workers;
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

    // A search skips rows that do not open or do not match. The batch being
    // looked at lives on the heap, before its workers, so they end first.
    // Two batches take turns, so their buffers are made (and wiped) once.
    std::unique_ptr<Batch> spare;
    std::unique_ptr<Batch> looked_at;
    std::vector<std::jthread> workers;
    std::size_t batch_size = first_batch;
    bool ended = false;
    while (true) {
        auto next = spare ? std::move(spare) : std::make_unique<Batch>();
        next->rows.clear();
        next->used = 0;
        next->rows.reserve(batch_size);
        next->payloads.reserve(batch_size * 256);
        while (!ended && next->rows.size() < batch_size) {
            auto step = stmt->step();
            if (!step) return tl::unexpected(step.error());
            if (!*step) {
                ended = true;
                break;
            }
            if (auto added = add_row(*stmt, stmt->raw(), *next); !added) return tl::unexpected(added.error());
        }
        workers.clear();  // joins
        if (looked_at) {
            // In order: only the rows that may match are read in full.
            for (std::size_t i = 0; i < looked_at->rows.size(); ++i) {
                if (!looked_at->maybe[i]) continue;
                const auto& r = looked_at->rows[i];
                auto read = read_item({r.id}, r.at, r.has_audio, looked_at->encoded(r));
                if (!read || !list::matches(*read, *key)) continue;
                page.entries.emplace_back(std::move(*read));
                if (page.entries.size() == item::page_size) {
                    page.next = item::Cursor{r.at, {r.id}};
                    return page;
                }
            }
        }
        if (next->rows.empty()) break;
        spare = std::move(looked_at);
        looked_at = std::move(next);
        workers = start_looking(codec_, *looked_at, *key);
        batch_size = std::min(batch_size * 4, largest_batch);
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
