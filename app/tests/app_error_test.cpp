/*
 * Checks how errors from the models, links, permissions, shortcuts, settings and history turn into
 * the one AppError form. Most cases are table rows: each builds a source error, converts it, and
 * names the expected kind, parameters and sometimes the detail text, which check() then compares.
 * The first test covers the kind names and the JSON form directly, including text that is not
 * valid UTF-8. The tests share no state, so a new conversion usually needs just one more row.
 */
#include "error/app_error.hpp"

#include <gtest/gtest.h>

namespace {

using namespace voxlane::error;
using Params = std::map<std::string, std::string>;
namespace me = voxlane_models::error;
namespace perr = voxlane_permissions::error;
namespace herr = voxlane::shortcut::error;
namespace store = voxlane::settings::store;
using voxlane::settings::UpdateError;

// One table row. The error is already converted when the row is built, so a conversion that throws
// fails the whole test before check() runs. The name serves only to label failures.
struct Expect {
    std::string name;
    AppError error;
    std::string kind;
    Params params;
    std::string detail;  // empty: not checked
};

// Uses EXPECT throughout, so a failing row does not hide the rows after it, and the trace tells
// which one failed. The message key is not listed in the rows because it must follow from the
// kind: "modelNoSpace" has to give "errors.modelNoSpace".
void check(const std::vector<Expect>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(name(c.error.kind), c.kind);
        EXPECT_EQ(c.error.message_key, "errors." + c.kind);
        EXPECT_EQ(c.error.params, c.params);
        if (!c.detail.empty()) {
            EXPECT_EQ(c.error.detail, c.detail);
        }
    }
}

TEST(AppError, KindNamesAndJsonForm) {
    EXPECT_EQ(name(AppErrorKind::InvalidSettings), "invalidSettings");
    EXPECT_EQ(name(AppErrorKind::LinkNotOpened), "linkNotOpened");
    EXPECT_EQ(name(AppErrorKind::HistoryNoSpeech), "historyNoSpeech");
    // Pins the numeric value as well as the name. A kind inserted earlier in an implicitly
    // numbered enum shifts it and fails here.
    EXPECT_EQ(static_cast<int>(AppErrorKind::HistoryNoSpeech), 44);
    EXPECT_EQ(dictation_kind(voxlane_core::dictation::ErrorKind::MicrophoneOff), AppErrorKind::MicrophoneOff);
    EXPECT_EQ(dictation_kind(voxlane_core::dictation::ErrorKind::TranscriptionFailed), AppErrorKind::TranscriptionFailed);

    // Comparing the dumped string also fixes the order of the keys, and shows that empty
    // parameters are written as {} and not left out.
    EXPECT_EQ(to_json(AppError::make(AppErrorKind::HistoryBusy, "x")).dump(),
              R"({"kind":"historyBusy","messageKey":"errors.historyBusy","params":{},"detail":"x"})");
    // Setting a parameter twice keeps the later value, so "model" ends as "b". Parameters come out
    // sorted by name, which puts "id" first although it was added last.
    const auto twice = AppError::make(AppErrorKind::ModelBusy, "d").with("model", "a").with("model", "b").with("id", "1");
    EXPECT_EQ(to_json(twice).dump(),
              R"({"kind":"modelBusy","messageKey":"errors.modelBusy","params":{"id":"1","model":"b"},"detail":"d"})");
    // For text that is valid UTF-8 the two forms must be equal; the next case shows where they may
    // differ.
    EXPECT_EQ(command_error_value(twice), to_json(twice));
    // The byte e9 starts a three-byte UTF-8 sequence, but a slash follows, so it is invalid. It
    // must become the replacement character U+FFFD, bytes ef bf bd, with the slash and the rest
    // kept. The parameter value ff gets the same treatment. Without this, the JSON library's
    // default dump would throw on such bytes.
    const auto outside = command_error_value(AppError::make(AppErrorKind::HistoryBusy, "caf\xe9/x").with("path", "\xff"));
    EXPECT_EQ(outside["messageKey"], "errors.historyBusy");
    EXPECT_EQ(outside["detail"], "caf\xef\xbf\xbd/x");
    EXPECT_EQ(outside["params"]["path"], "\xef\xbf\xbd");
}

TEST(AppError, ModelErrors) {
    // Wraps a single case in the error type before converting it, so that the rows can name just
    // the case.
    auto model = [](me::Error::Case c) { return AppError::from_model_error(me::Error{std::move(c)}); };
    // Kept apart from the row so that the expected detail is the error's own text, whose wording
    // can depend on the platform.
    const me::Error io{me::Io{std::make_error_code(std::errc::io_error)}};
    // Several causes share "modelDownloadFailed", among them a bad status and a cancelled
    // download. Sizes in NoSpace are given in bytes, needed first, and reported in units of
    // 1,000,000, rounded up: 1,500,000 gives 2, 999,999 gives 1, and exactly 2,000,000 stays 2.
    // The huge row uses the largest 64-bit value and expects 18446744073710. Rounding up by adding
    // 999,999 before the division would wrap around there and give 0.
    check({
        {"io", model(me::Io{std::make_error_code(std::errc::io_error)}), "modelDiskFailed", {}, me::to_string(io)},
        {"network", model(me::Network{"reset"}), "modelNetwork", {}, ""},
        {"status", model(me::Status{404}), "modelDownloadFailed", {}, ""},
        {"refused", model(me::Refused{"x"}), "modelDownloadFailed", {}, ""},
        {"checksum", model(me::Checksum{"a", "b"}), "modelChecksum", {}, ""},
        {"too large", model(me::TooLarge{5}), "modelDownloadFailed", {}, ""},
        {"cancelled", model(me::Cancelled{}), "modelDownloadFailed", {}, ""},
        {"no space", model(me::NoSpace{1'500'000, 999'999}), "modelNoSpace", {{"available", "1"}, {"needed", "2"}}, ""},
        {"whole", model(me::NoSpace{2'000'000, 0}), "modelNoSpace", {{"available", "0"}, {"needed", "2"}}, ""},
        {"huge", model(me::NoSpace{18446744073709551615ull, 1}), "modelNoSpace",
         {{"available", "1"}, {"needed", "18446744073710"}}, ""},
    });
    // The numbers stay strings in the JSON, because parameters are a map from string to string.
    EXPECT_EQ(to_json(model(me::NoSpace{1'500'000, 999'999}))["params"].dump(), R"({"available":"1","needed":"2"})");
}

TEST(AppError, LinkPermissionShortcutAndSettingsErrors) {
    const voxlane::link::LinkError refused{voxlane::link::Refused{"http://x"}};
    const auto pane = perr::PermissionError::no_settings_pane();
    const auto failed = perr::PermissionError::failed(perr::ExitStatus::exited(1));
    // Used twice below, alone and inside an UpdateError, and both must give the same result. The
    // expected text is tidied: "alt + k" loses its spaces and gains a capital to read "Alt+k",
    // while the key keeps its case. In the same way "cmd+k" is reported as "Super+k".
    const herr::ShortcutError in_use{herr::InUse{"alt + k"}};
    // A shortcut that cannot be parsed has no tidy form, so it is expected back exactly as
    // written.
    const herr::ShortcutError broken{herr::Invalid{"Alt++K", "an empty part"}};
    const store::SaveError io{store::Io{"No space left on device"}};
    // An UpdateError is expected to take the kind of the error it carries. Invalid settings name
    // the field only when the core error has one: "segmenter.pause_ms" becomes a parameter, while
    // the resampler error gives the same kind with no parameters. Both save errors share
    // "settingsNotSaved", so only the detail tells a read-only file from a failed write.
    check({
        {"link", AppError::from(refused), "linkNotOpened", {}, voxlane::link::to_string(refused)},
        {"link failed", AppError::from(voxlane::link::LinkError{voxlane::link::Failed{"x"}}), "linkNotOpened", {}, ""},
        {"no pane", AppError::from(pane), "permissionPaneUnsupported", {}, perr::to_string(pane)},
        {"spawn", AppError::from(perr::PermissionError::spawn("x")), "permissionPaneFailed", {}, ""},
        {"pane failed", AppError::from(failed), "permissionPaneFailed", {}, perr::to_string(failed)},
        {"no modifier", AppError::from(herr::ShortcutError{herr::NoModifier{"Space"}}), "shortcutNoModifier",
         {{"shortcut", "Space"}}, "Space needs a modifier such as Ctrl, Alt or Super"},
        {"invalid", AppError::from(broken), "shortcutInvalid", {{"shortcut", "Alt++K"}},
         "Alt++K is no shortcut: an empty part"},
        {"same", AppError::from(herr::ShortcutError{herr::Same{"cmd+k"}}), "shortcutDuplicate",
         {{"shortcut", "Super+k"}}, ""},
        {"in use", AppError::from(in_use), "shortcutInUse", {{"shortcut", "Alt+k"}}, "Alt+k is in use"},
        {"refused", AppError::from(herr::ShortcutError{herr::Refused{"ctrl+k", "no"}}), "shortcutRefused",
         {{"shortcut", "Ctrl+k"}}, "Ctrl+k was refused: no"},
        {"update shortcut", AppError::from(UpdateError::shortcut(in_use)), "shortcutInUse", {{"shortcut", "Alt+k"}},
         "Alt+k is in use"},
        {"update invalid",
         AppError::from(UpdateError::invalid(voxlane_core::Error::invalid_config("segmenter.pause_ms", "too short"))),
         "invalidSettings", {{"field", "segmenter.pause_ms"}}, "segmenter.pause_ms: too short"},
        {"update other", AppError::from(UpdateError::invalid(voxlane_core::Error::resampler("r"))), "invalidSettings",
         {}, "voxlane-core: resampler: r"},
        {"read only", AppError::from(UpdateError::save(store::SaveError{store::ReadOnly{}})), "settingsNotSaved", {},
         "the settings file is kept as it is, so nothing was saved"},
        {"io", AppError::from(UpdateError::save(io)), "settingsNotSaved", {},
         "cannot write the settings file: No space left on device"},
    });
}

TEST(AppError, HistoryErrors) {
    namespace he = voxlane_history::error;
    using std::chrono::milliseconds;
    using std::chrono::nanoseconds;
    auto text = [](const he::HistoryError& e) { return he::to_string(e); };
    // A limit of 0 is out of range and is reported as an invalid setting under the field
    // "history.limit", not as a history failure.
    const auto limit = he::HistoryError::limit_out_of_range(0);
    const auto locked = he::HistoryError::locked();
    // The waits fix how seconds are rounded. Plain rounding down would turn 500 ms into 0 where 1
    // is expected, and plain rounding up would turn 1.0009 s into 2 where 1 is expected. Cutting
    // to whole milliseconds and then rounding up fits all the rows: 29.9999 s is 29,999 ms and
    // gives 30, 1.0009 s is 1,000 ms and gives 1. Among key store errors, a denied one has its own
    // kind, while the other two share "historyKeyStore".
    check({
        {"database", AppError::from(he::HistoryError::database("x")), "historyFailed", {}, ""},
        {"payload", AppError::from(he::HistoryError::payload("x")), "historyFailed", {}, ""},
        {"schema", AppError::from(he::HistoryError::schema_too_new(2)), "historyReadOnly", {}, ""},
        {"journal", AppError::from(he::HistoryError::journal_mode("x")), "historyFailed", {}, ""},
        {"limit", AppError::from(limit), "invalidSettings", {{"field", "history.limit"}}, text(limit)},
        {"unreadable", AppError::from(he::HistoryError::item_unreadable({42})), "historyItemUnreadable",
         {{"id", "42"}}, ""},
        {"no key", AppError::from(he::HistoryError::key_unavailable()), "historyNoKey", {}, ""},
        {"random", AppError::from(he::HistoryError::random_failed()), "historyFailed", {}, ""},
        {"locked", AppError::from(locked), "historyLocked", {}, text(locked)},
        {"wrong", AppError::from(he::HistoryError::wrong_passphrase()), "historyWrongPassphrase", {}, ""},
        {"wait 500 ms", AppError::from(he::HistoryError::throttled(milliseconds(500))), "historyTooManyAttempts",
         {{"seconds", "1"}}, ""},
        {"wait 30 s", AppError::from(he::HistoryError::throttled(milliseconds(30000))), "historyTooManyAttempts",
         {{"seconds", "30"}}, ""},
        {"wait 29.9999 s", AppError::from(he::HistoryError::throttled(nanoseconds(29'999'900'000))),
         "historyTooManyAttempts", {{"seconds", "30"}}, ""},
        {"wait 1.0009 s", AppError::from(he::HistoryError::throttled(nanoseconds(1'000'900'000))),
         "historyTooManyAttempts", {{"seconds", "1"}}, ""},
        {"no wait", AppError::from(he::HistoryError::throttled(nanoseconds(0))), "historyTooManyAttempts",
         {{"seconds", "0"}}, ""},
        {"too short", AppError::from(he::HistoryError::passphrase_too_short()), "historyPassphraseTooShort",
         {{"min", "8"}}, ""},
        {"no passphrase", AppError::from(he::HistoryError::no_passphrase()), "historyNoPassphrase", {}, ""},
        {"already set", AppError::from(he::HistoryError::passphrase_already_set()), "historyPassphraseSet", {}, ""},
        {"not encrypted", AppError::from(he::HistoryError::not_encrypted()), "historyNotEncrypted", {}, ""},
        {"kdf", AppError::from(he::HistoryError::kdf_failed()), "historyFailed", {}, ""},
        {"no item", AppError::from(he::HistoryError::no_item({1})), "historyNotFound", {}, ""},
        {"no audio", AppError::from(he::HistoryError::no_audio({1})), "historyNoAudio", {}, ""},
        {"model missing", AppError::from(he::HistoryError::model_missing("base")), "modelNotReady",
         {{"model", "base"}}, "base is not on disk"},
        {"busy", AppError::from(he::HistoryError::dictation_running()), "historyBusy", {}, ""},
        {"cancelled", AppError::from(he::HistoryError::cancelled()), "historyCancelled", {}, ""},
        {"no speech", AppError::from(he::HistoryError::no_speech()), "historyNoSpeech", {}, ""},
        {"no revision", AppError::from(he::HistoryError::no_revision({1}, {2})), "historyNotFound", {}, ""},
        {"kept audio", AppError::from(he::HistoryError::kept_audio("x")), "historyFailed", {}, ""},
        {"stt", AppError::from(he::HistoryError::stt(voxlane_history::speech::SpeechError::thread_gone())),
         "transcriptionFailed", {}, ""},
        {"denied", AppError::from(he::HistoryError::key_store(voxlane_history::key::KeyStoreError::denied())),
         "historyKeyDenied", {}, ""},
        {"not found", AppError::from(he::HistoryError::key_store(voxlane_history::key::KeyStoreError::not_found())),
         "historyKeyStore", {}, ""},
        {"other", AppError::from(he::HistoryError::key_store(voxlane_history::key::KeyStoreError::other("x"))),
         "historyKeyStore", {}, ""},
    });
    // The detail is dumped as JSON on its own and joined in, so quotes and escapes match whatever
    // the error text holds.
    EXPECT_EQ(to_json(AppError::from(locked)).dump(),
              R"({"kind":"historyLocked","messageKey":"errors.historyLocked","params":{},"detail":)" +
                  nlohmann::json(text(locked)).dump() + "}");
}

}  // namespace
