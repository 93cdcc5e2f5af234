#include "voxlane_history/history.hpp"

#include "voxlane_history/schema.hpp"
#include "voxlane_base/private_files.hpp"
#include "sql.hpp"

namespace voxlane_history {

using error::HistoryError;
using State = codec::Codec::State;

History::History(db::Connection conn, std::shared_ptr<clock::Clock> clock, std::shared_ptr<key::KeyStore> keys,
                 codec::Codec codec, bool passphrase_set, std::int64_t found_version, bool read_only)
    : codec_(std::move(codec)),
      passphrase_set_(passphrase_set),
      conn_(std::move(conn)),
      clock_(std::move(clock)),
      keys_(std::move(keys)),
      found_version_(found_version),
      read_only_(read_only) {}

namespace {

// The file and its journal hold transcripts: 0600 whatever the umask. SQLite
// gives a journal the mode of its database, so the file is made first. A
// failure here is left to the open itself to report.
void make_private(const std::filesystem::path& path) {
    namespace private_files = voxlane_base::private_files;
    (void)private_files::ensure_file(path);
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        std::filesystem::path beside = path;
        beside += suffix;
        (void)private_files::narrow_file(beside);
    }
}

}  // namespace

Result<History> History::open(const std::filesystem::path& path, std::shared_ptr<clock::Clock> clock,
                              std::shared_ptr<key::KeyStore> keys) {
    make_private(path);
    auto opened = schema::open(path);
    if (!opened) return tl::unexpected(opened.error());
    auto at_open = encryption::codec_at_open(opened->conn, *keys);
    if (!at_open) return tl::unexpected(at_open.error());
    History history(std::move(opened->conn), std::move(clock), std::move(keys), std::move(at_open->codec),
                    at_open->passphrase_set, opened->found_version, opened->read_only);
    history.last_activity_ = history.clock_->monotonic();
    return history;
}

Result<void> History::refuse_read_only() const {
    if (read_only_) return tl::unexpected(HistoryError::schema_too_new(found_version_));
    return {};
}

bool History::is_idle() {
    if (!passphrase_set_ || codec_.state() != State::Sealed) return false;
    const auto now = clock_->monotonic();
    if (now < last_activity_) return false;
    return std::chrono::duration_cast<std::chrono::seconds>(now - last_activity_) >= lock::idle_time;
}

Result<void> History::check_readable() {
    if (codec_.state() == State::Locked || is_idle()) return tl::unexpected(HistoryError::locked());
    return {};
}

void History::touch() { last_activity_ = clock_->monotonic(); }

bool History::lock_if_idle() {
    if (!is_idle()) return false;
    codec_ = codec::Codec::locked();  // the old sealer wipes its key
    return true;
}

void History::lock() {
    if (passphrase_set_ && codec_.state() == State::Sealed) codec_ = codec::Codec::locked();
}

Result<void> History::vacuum() { return sql::exec(conn_.get(), "VACUUM"); }

Result<std::int64_t> History::item_at(item::ItemId id) {
    auto stmt = sql::Statement::prepare(conn_.get(), "SELECT at FROM history_item WHERE id = ?1");
    if (!stmt) return tl::unexpected(stmt.error());
    if (auto b = stmt->bind(1, id.value); !b) return tl::unexpected(b.error());
    auto row = stmt->step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) return tl::unexpected(HistoryError::no_item(id));
    return stmt->int64(0);
}

namespace encryption {

Result<AtOpen> codec_at_open(const db::Connection& conn, key::KeyStore& keys) {
    auto stmt = sql::Statement::prepare(conn.get(),
                                        "SELECT encrypted, passphrase_set, key_check FROM history_meta WHERE id = 1");
    if (!stmt) return tl::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) return tl::unexpected(HistoryError::database("the meta row is missing"));
    auto encrypted = stmt->int64(0);
    if (!encrypted) return tl::unexpected(encrypted.error());
    auto passphrase = stmt->int64(1);
    if (!passphrase) return tl::unexpected(passphrase.error());
    const auto check = stmt->optional_blob(2);

    if (*encrypted == 0) return AtOpen{codec::Codec::plain(), false};
    if (*passphrase != 0) return AtOpen{codec::Codec::locked(), true};
    auto key = key::load_data_key(keys);  // its error is dropped: the file opens without key
    if (!key || !check) return AtOpen{codec::Codec::no_key(), false};
    auto codec = codec::Codec::sealed(*key);
    if (!codec.sealer()->verifies(*check)) return AtOpen{codec::Codec::no_key(), false};
    return AtOpen{std::move(codec), false};
}

}  // namespace encryption

}  // namespace voxlane_history
