#include "helpers.hpp"

#include <limits>

namespace history_test {
namespace {

using State = codec::Codec::State;
using namespace std::chrono_literals;

constexpr std::string_view right = "correct horse";
constexpr std::string_view wrong = "wrong passphrase";

class PassphraseTest : public HistoryTest {
protected:
    void SetUp() override {
        HistoryTest::SetUp();
        ASSERT_TRUE(history->set_encryption(true));
        stored(new_item("before the passphrase"));
        ASSERT_TRUE(history->set_passphrase(right));
    }
};

TEST_F(HistoryTest, PassphraseLengthAndStateChecks) {
    struct Case {
        std::string passphrase;
        HistoryError error;
    };
    // On a plain history every passphrase that passes the length test meets NotEncrypted.
    const std::vector<Case> cases = {
        {"1234567", HistoryError::passphrase_too_short()},
        {"12345678", HistoryError::not_encrypted()},
        {"ääääääää", HistoryError::not_encrypted()},  // 8 characters, 16 bytes
        {"äääääää", HistoryError::passphrase_too_short()},
    };
    for (const auto& c : cases) EXPECT_EQ(history->set_passphrase(c.passphrase).error(), c.error) << c.passphrase;
    EXPECT_EQ(history->unlock("12345678").error(), HistoryError::no_passphrase());
    EXPECT_EQ(history->remove_passphrase("12345678").error(), HistoryError::no_passphrase());
    EXPECT_EQ(history->change_passphrase("12345678", "87654321").error(), HistoryError::no_passphrase());
    history->lock();
    EXPECT_FALSE(history->lock_if_idle());
    EXPECT_EQ(history->key_state(), State::Plain);
    // New wrappings use 64 MiB, 3 passes, 1 lane unless lowered.
    auto fresh = History::open(dir.path() / "other.sqlite", fake_clock, fake_keys);
    EXPECT_EQ(fresh->kdf_params(), (kdf::KdfParams{65536, 3, 1}));
}

TEST_F(PassphraseTest, SettingMovesTheKeyFromTheStoreIntoTheFile) {
    EXPECT_TRUE(history->passphrase_set());
    EXPECT_EQ(history->key_state(), State::Sealed);
    EXPECT_FALSE(fake_keys->contains(key::data_key_name));
    Raw raw(file());
    EXPECT_EQ(raw.value("SELECT passphrase_set FROM history_meta"), "1");
    EXPECT_EQ(raw.value("SELECT kdf_salt FROM history_meta"), "<16 bytes>");
    EXPECT_EQ(raw.value("SELECT wrapped_key FROM history_meta"), "<72 bytes>");
    EXPECT_EQ(raw.value("SELECT kdf_params FROM history_meta"), *kdf::to_text(history->kdf_params()));

    EXPECT_EQ(history->set_passphrase("1234567").error(), HistoryError::passphrase_too_short());
    EXPECT_EQ(history->set_passphrase("another one").error(), HistoryError::passphrase_already_set());

    const int gets = fake_keys->gets();
    reopen();
    EXPECT_EQ(history->key_state(), State::Locked);
    EXPECT_EQ(fake_keys->gets(), gets);  // the key store is not asked
    EXPECT_EQ(history->lock_state().failed_attempts, 0u);
    EXPECT_FALSE(history->lock_state().throttle_until);
    EXPECT_EQ(history->encryption(), EncryptionState::Locked);
    EXPECT_EQ(history->list(std::nullopt, std::nullopt).error(), HistoryError::locked());
    EXPECT_EQ(*history->unlock(right), 0u);
    EXPECT_EQ(history->item({1})->text, "before the passphrase");
}

TEST_F(PassphraseTest, FailedKeyStoreDeleteUndoesTheWrapping) {
    ASSERT_TRUE(history->remove_passphrase(right));
    fake_keys->fail_remove(key::KeyStoreError::denied());
    EXPECT_EQ(history->set_passphrase(right).error(), HistoryError::key_store(key::KeyStoreError::denied()));
    EXPECT_FALSE(history->passphrase_set());
    EXPECT_EQ(Raw(file()).value("SELECT passphrase_set || coalesce(wrapped_key, '-') FROM history_meta"), "0-");
}

TEST_F(PassphraseTest, FiveWrongPassphrasesThrottleForThirtySeconds) {
    history->lock();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(history->unlock(wrong).error(), HistoryError::wrong_passphrase()) << i;
        fake_clock->advance(1ms);
    }
    EXPECT_EQ(history->lock_state().failed_attempts, 0u);
    auto throttled = history->unlock(right);
    ASSERT_EQ(kind_of(throttled), Kind::Throttled);
    EXPECT_EQ(throttled.error().remaining(), 30s - 1ms);
    EXPECT_EQ(history->change_passphrase(right, "a new passphrase").error().kind(), Kind::Throttled);
    EXPECT_EQ(history->remove_passphrase(right).error().kind(), Kind::Throttled);
    fake_clock->advance(30s - 1ms);
    EXPECT_EQ(*history->unlock(right), 0u);
    EXPECT_EQ(history->key_state(), State::Sealed);
}

TEST_F(PassphraseTest, ARightPassphraseResetsTheCount) {
    history->lock();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(kind_of(history->unlock(wrong)), Kind::WrongPassphrase);
    EXPECT_TRUE(history->unlock(right));
    EXPECT_EQ(history->lock_state().failed_attempts, 0u);
    EXPECT_EQ(kind_of(history->unlock(wrong)), Kind::WrongPassphrase);
    EXPECT_EQ(history->lock_state().failed_attempts, 1u);
}

TEST_F(PassphraseTest, StoredParametersAreCheckedOnUnlock) {
    history->lock();
    struct Case {
        std::string params;
        Kind kind;
    };
    const std::vector<Case> cases = {
        {R"({"algorithm":"scrypt","version":19,"memory_kib":8,"iterations":1,"parallelism":1})", Kind::KdfFailed},
        {R"({"algorithm":"argon2id","version":19,"memory_kib":8,"parallelism":1})", Kind::PayloadError},
        {R"({"algorithm":"argon2id","version":19,"memory_kib":4,"iterations":1,"parallelism":1})", Kind::KdfFailed},
        // A damaged header must fail at once, not run for hours or ask for terabytes.
        {R"({"algorithm":"argon2id","version":19,"memory_kib":4294967295,"iterations":1,"parallelism":1})", Kind::KdfFailed},
        {R"({"algorithm":"argon2id","version":19,"memory_kib":8,"iterations":4294967295,"parallelism":1})", Kind::KdfFailed},
        {R"({"algorithm":"argon2id","version":19,"memory_kib":1048576,"iterations":16,"parallelism":16777215})",
         Kind::KdfFailed},
        {R"({"algorithm":"argon2id","version":19,"memory_kib":1e400,"iterations":1,"parallelism":1})", Kind::PayloadError},
    };
    Raw raw(file());
    const std::string kept = raw.value("SELECT kdf_params FROM history_meta");
    for (const auto& c : cases) {
        raw.exec("UPDATE history_meta SET kdf_params = '" + c.params + "'");
        EXPECT_EQ(kind_of(history->unlock(right)), c.kind) << c.params;
    }
    EXPECT_EQ(history->lock_state().failed_attempts, 0u);
    raw.exec(R"(UPDATE history_meta SET kdf_params = '{"x":1,"algorithm":"argon2id","version":19,"memory_kib":8,"iterations":1,"parallelism":1}')");
    EXPECT_TRUE(history->unlock(right));
    // A salt of a length no wrapping of ours has is refused before any derivation.
    raw.exec("UPDATE history_meta SET kdf_salt = zeroblob(100000)");
    EXPECT_EQ(kind_of(history->unlock(right)), Kind::KdfFailed);
    raw.exec("UPDATE history_meta SET wrapped_key = NULL");
    EXPECT_EQ(kind_of(history->unlock(right)), Kind::Database);
}

TEST_F(PassphraseTest, IdleLockAfterFifteenMinutes) {
    fake_clock->advance(899s);
    EXPECT_FALSE(history->lock_if_idle());
    EXPECT_EQ(history->encryption(), EncryptionState::On);
    EXPECT_TRUE(history->list(std::nullopt, std::nullopt));  // activity: the clock starts again

    fake_clock->advance(900s);
    // Reads refuse without locking; the report says locked; writes lock first.
    EXPECT_EQ(history->list(std::nullopt, std::nullopt).error(), HistoryError::locked());
    EXPECT_EQ(history->item({1}).error(), HistoryError::locked());
    EXPECT_EQ(history->encryption(), EncryptionState::Locked);
    EXPECT_EQ(history->key_state(), State::Sealed);
    EXPECT_EQ(*history->store(new_item("while idle")), StoreOutcome{StoreOutcome::Queued{}});
    EXPECT_EQ(history->key_state(), State::Locked);
    EXPECT_EQ(history->use_revision({1}, std::nullopt).error(), HistoryError::locked());
    // Deleting needs no key.
    EXPECT_EQ(*history->remove({1}), true);
}

TEST_F(PassphraseTest, HeldFinalsAreWrittenOnUnlockOldestFirst) {
    ASSERT_TRUE(history->apply({true, std::nullopt, false, true}));
    history->lock();
    for (int i = 0; i < 21; ++i) {
        fake_clock->set_unix_ms(1'800'000'000'000 + i);
        auto outcome = history->store(new_item("held " + std::to_string(i), std::vector<float>(4, 0.5f)));
        EXPECT_EQ(*outcome, StoreOutcome{StoreOutcome::Queued{}});
    }
    EXPECT_EQ(history->lock_state().held.size(), 20u);
    EXPECT_EQ(history->lock_state().held.front().item.text, "held 1");
    EXPECT_EQ(*history->count(), 1u);

    fake_clock->set_unix_ms(50'000);
    EXPECT_EQ(*history->unlock(right), 20u);
    EXPECT_TRUE(history->lock_state().held.empty());
    auto page = history->list(std::nullopt, std::nullopt);
    ASSERT_EQ(page->entries.size(), 21u);
    const auto& newest = std::get<item::Item>(page->entries[0]);
    EXPECT_EQ(newest.text, "held 20");
    EXPECT_EQ(newest.at, 1'800'000'000'020);
    EXPECT_TRUE(newest.has_audio);
    const auto& oldest_held = std::get<item::Item>(page->entries[19]);
    EXPECT_EQ(oldest_held.text, "held 1");
    EXPECT_EQ(oldest_held.id.value, 2);  // written first
}

TEST_F(PassphraseTest, HeldTextThatIsNotUtf8NeverBlocksTheQueue) {
    // Such a final was once queued, then failed every later store until restart.
    history->lock();
    auto latin1 = new_item("na\xefve caf\xe9");
    latin1.target_app = std::string("\xc9" "diteur");
    latin1.rtf = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(*history->store(latin1), StoreOutcome{StoreOutcome::Queued{}});
    EXPECT_EQ(*history->unlock(right), 1u);
    EXPECT_TRUE(history->lock_state().held.empty());
    const auto after = stored(new_item("after"));
    auto page = history->list(std::nullopt, std::nullopt);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->entries.size(), 3u);
    EXPECT_EQ(std::get<item::Item>(page->entries[0]).id, after);
    const auto& held = std::get<item::Item>(page->entries[1]);
    EXPECT_EQ(held.text, "na\xef\xbf\xbdve caf\xef\xbf\xbd");
    EXPECT_EQ(held.target_app, "\xef\xbf\xbd" "diteur");
    EXPECT_FALSE(held.rtf);
}

TEST_F(PassphraseTest, HeldFinalsStayQueuedWhenWritingThemFails) {
    history->lock();
    history->store(new_item("held"));
    Raw raw(file());
    raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON history_item BEGIN SELECT RAISE(ABORT, 'full'); END");
    EXPECT_EQ(history->unlock(right).error(), HistoryError::database("full"));
    EXPECT_EQ(history->key_state(), State::Sealed);
    EXPECT_EQ(history->lock_state().held.size(), 1u);
    raw.exec("DROP TRIGGER refuse");
    // The next store writes them first.
    stored(new_item("next"));
    EXPECT_TRUE(history->lock_state().held.empty());
    EXPECT_EQ(history->item({2})->text, "held");
    EXPECT_EQ(history->item({3})->text, "next");
}

TEST_F(PassphraseTest, SettingsDropHeldFinalsOrTheirAudio) {
    ASSERT_TRUE(history->apply({true, 100, false, true}));
    history->lock();
    history->store(new_item("held", std::vector<float>(4, 0.5f)));
    ASSERT_TRUE(history->lock_state().held.front().wav);
    ASSERT_TRUE(history->apply({true, 100, false, false}));
    EXPECT_FALSE(history->lock_state().held.front().wav);
    ASSERT_TRUE(history->apply({false, 100, false, false}));
    EXPECT_TRUE(history->lock_state().held.empty());
}

TEST_F(PassphraseTest, ChangingAndRemovingThePassphrase) {
    history->lock();
    EXPECT_EQ(history->change_passphrase(wrong, "a new passphrase").error(), HistoryError::wrong_passphrase());
    EXPECT_EQ(history->change_passphrase(right, "short").error(), HistoryError::passphrase_too_short());
    ASSERT_TRUE(history->change_passphrase(right, "a new passphrase"));
    EXPECT_EQ(history->key_state(), State::Sealed);
    history->lock();
    EXPECT_EQ(history->unlock(right).error(), HistoryError::wrong_passphrase());
    EXPECT_TRUE(history->unlock("a new passphrase"));

    history->lock();
    fake_keys->fail_set(key::KeyStoreError::denied());
    EXPECT_EQ(history->remove_passphrase("a new passphrase").error(), HistoryError::key_store(key::KeyStoreError::denied()));
    EXPECT_TRUE(history->passphrase_set());
    fake_keys->fail_set(std::nullopt);
    ASSERT_TRUE(history->remove_passphrase("a new passphrase"));
    EXPECT_FALSE(history->passphrase_set());
    EXPECT_TRUE(fake_keys->contains(key::data_key_name));
    reopen();
    EXPECT_EQ(history->key_state(), State::Sealed);
    EXPECT_EQ(history->item({1})->text, "before the passphrase");
}

TEST_F(PassphraseTest, SwitchingOffALockedHistoryAndResettingIt) {
    history->lock();
    EXPECT_EQ(history->set_encryption(false).error(), HistoryError::locked());
    EXPECT_EQ(*history->set_encryption(true), 0u);
    history->store(new_item("held"));
    EXPECT_EQ(*history->reset(), 1u);
    EXPECT_EQ(history->key_state(), State::Plain);
    EXPECT_FALSE(history->passphrase_set());
    EXPECT_TRUE(history->lock_state().held.empty());
    stored(new_item("after the reset"));
    EXPECT_EQ(Raw(file()).value("SELECT sealed || encrypted FROM history_item, history_meta"), "00");
}

TEST_F(PassphraseTest, SwitchingOffRemovesThePassphrase) {
    ASSERT_EQ(*history->set_encryption(false), 1u);
    EXPECT_FALSE(history->passphrase_set());
    EXPECT_EQ(Raw(file()).value("SELECT passphrase_set || coalesce(kdf_salt, kdf_params, wrapped_key, '-') FROM history_meta"),
              "0-");
    EXPECT_EQ(history->item({1})->text, "before the passphrase");
}

}  // namespace
}  // namespace history_test
