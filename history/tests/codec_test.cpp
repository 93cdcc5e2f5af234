#include "voxlane_history/codec.hpp"
#include "voxlane_history/kdf.hpp"
#include "voxlane_history/key.hpp"
#include "voxlane_history/seal.hpp"
#include "helpers.hpp"

#include <limits>

namespace history_test {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string text_of(std::span<const std::uint8_t> b) { return {b.begin(), b.end()}; }
std::vector<std::uint8_t> key_of(std::uint8_t fill) { return std::vector<std::uint8_t>(32, fill); }

TEST(Payload, WritesAllElevenKeysInOrder) {
    codec::Payload p;
    p.text = "abc";
    p.language = "en";
    p.model = "base";
    p.audio_ms = 1000;
    p.speech_ms = 800;
    p.decode_ms = 200;
    p.paste_ms = 30;
    p.rtf = 0.2f;
    auto written = codec::write_payload(p);
    ASSERT_TRUE(written);
    EXPECT_EQ(text_of(*written),
              R"({"text":"abc","target_app":null,"language":"en","model":"base","audio_ms":1000,"speech_ms":800,)"
              R"("decode_ms":200,"paste_ms":30,"rtf":0.2,"shown_revision":null,"retranscribed_from":null})");
    auto read = codec::read_payload(*written);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, p);
}

TEST(Payload, ReadingRules) {
    const std::string base = R"("text":"t","language":"en","model":"m","audio_ms":1,"speech_ms":2,"decode_ms":3,"paste_ms":4)";
    struct Case {
        std::string json;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"{" + base + R"(,"rtf":0.5})", true},                               // optional keys missing
        {"{" + base + R"(,"rtf":0.5,"extra":[1,2]})", true},                 // unknown key ignored
        {"{" + base + R"(,"rtf":0.5,"shown_revision":4,"retranscribed_from":2})", true},
        {"{" + base + "}", false},                                            // rtf missing
        {"{" + base + R"(,"rtf":0.5,"text":"again"})", false},               // key twice
        {"{" + base + R"(,"rtf":"fast"})", false},                           // wrong type
        {R"({"text":"t","language":"en","model":"m","audio_ms":-1,"speech_ms":2,"decode_ms":3,"paste_ms":4,"rtf":1})", false},
        {"{" + base + R"(,"rtf":0.5} x)", false},                            // trailing bytes
        {"{" + base + R"(,"rtf":0.5}  )", true},                             // trailing white space
        {"[1]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto read = codec::read_payload(bytes(c.json));
        EXPECT_EQ(read.has_value(), c.ok);
        if (!read) {
            EXPECT_EQ(read.error().kind(), Kind::PayloadError);
        }
    }
    auto missing = codec::read_payload(bytes("{" + base + "}"));
    EXPECT_EQ(fmt::format("{}", missing.error()), R"(voxlane-history: payload: missing field "rtf")");
    auto optional = codec::read_payload(bytes("{" + base + R"(,"rtf":0.5,"shown_revision":4,"retranscribed_from":2})"));
    EXPECT_EQ(optional->shown_revision, 4);
    EXPECT_EQ(optional->retranscribed_from, 2);
    EXPECT_FALSE(codec::read_payload(bytes("{" + base + R"(,"rtf":0.5})"))->target_app);
}

TEST(Payload, ReaderFailuresArePayloadErrors) {
    // Numbers beyond a double used to throw out of the JSON reader.
    const std::string base = R"("text":"t","language":"en","model":"m","audio_ms":1,"speech_ms":2,"decode_ms":3,"paste_ms":4)";
    const std::vector<std::string> cases = {
        "{" + base + R"(,"rtf":1e400})",
        "{" + base + R"(,"rtf":-1e309})",
        "{" + base + R"(,"rtf":0.5,"extra":{"deep":[1e400]}})",
        "{" + base + R"(,"rtf":0.5,"extra":[1,]})",
        "{" + base + R"(,"rtf":0.5,"text2":"\ud800"})",
        "{" + base + ",\"rtf\":0.5,\"x\":\"\xff\"}",
        "{" + base + ",\"rtf\":0.5,\"x\":\"a\nb\"}",
        "{" + base + R"(,"rtf":01})",
        "{" + base + R"(,"rtf":.5})",
        "{" + base,
        "",
    };
    for (const auto& json : cases) {
        SCOPED_TRACE(json);
        auto read = codec::read_payload(bytes(json));
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind(), Kind::PayloadError);
        EXPECT_EQ(fmt::format("{}", read.error()).find("1e"), std::string::npos);
    }
    // Nested values of unknown keys and escapes are read through.
    auto nested = codec::read_payload(bytes("{" + base + R"(,"rtf":1e-50,"x":{"a":[{},[],{"b":null}],"c":"\""}})"));
    ASSERT_TRUE(nested) << fmt::format("{}", nested.error());
    EXPECT_EQ(nested->rtf, 0.0f);
    auto escaped = codec::read_payload(bytes(
        R"({"text":"a\"b\\c\/d\n\u00e9\ud83d\ude00","language":"en","model":"m","audio_ms":1,"speech_ms":2,)"
        R"("decode_ms":3,"paste_ms":4,"rtf":0})"));
    ASSERT_TRUE(escaped);
    EXPECT_EQ(escaped->text, "a\"b\\c/d\n\xc3\xa9\xf0\x9f\x98\x80");
}

TEST(Payload, AnyTextCanBeWrittenAndReadsBack) {
    // Text that is not UTF-8 (a Latin-1 window name, a cut-off sequence) is
    // repaired with U+FFFD instead of failing the store.
    codec::Payload p;
    p.text = "caf\xe9 \"quoted\"\n\x01\t";
    p.target_app = std::string("Fen\xeatre\xe2\x82");
    p.language = "en";
    p.model = "m";
    p.rtf = 0.5f;
    auto written = codec::write_payload(p);
    ASSERT_TRUE(written);
    const std::string text = text_of(*written);
    EXPECT_NE(text.find(R"({"text":"caf)" "\xef\xbf\xbd" R"( \"quoted\"\n\u0001\t",)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("target_app":"Fen)" "\xef\xbf\xbd" "tre" "\xef\xbf\xbd" "\","), std::string::npos) << text;
    auto read = codec::read_payload(*written);
    ASSERT_TRUE(read) << fmt::format("{}", read.error());
    EXPECT_EQ(read->text, "caf\xef\xbf\xbd \"quoted\"\n\x01\t");
    EXPECT_EQ(read->target_app, "Fen\xef\xbf\xbdtre\xef\xbf\xbd");
}

TEST(Payload, FactorThatIsNotFiniteIsStoredAsNullAndReadsAsAbsent) {
    for (float rtf : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                      std::numeric_limits<float>::quiet_NaN()}) {
        item::NewItem n;
        n.text = "t";
        n.rtf = rtf;
        auto written = codec::write_payload(codec::Payload::from(n));
        ASSERT_TRUE(written);
        EXPECT_NE(text_of(*written).find(R"("rtf":null)"), std::string::npos);
        auto read = codec::read_payload(*written);
        ASSERT_TRUE(read);
        EXPECT_FALSE(read->rtf);
    }
}

TEST(Payload, RevisionPayloadRoundTripAndRequiredKeys) {
    revision::RevisionPayload p("new text", "small", "de", 42);
    auto written = codec::write_revision_payload(p);
    ASSERT_TRUE(written);
    EXPECT_EQ(text_of(*written), R"({"text":"new text","model":"small","language":"de","decode_ms":42})");
    EXPECT_EQ(*codec::read_revision_payload(*written), p);
    EXPECT_EQ(codec::read_revision_payload(bytes(R"({"text":"a","model":"b","language":"c"})")).error().kind(),
              Kind::PayloadError);
}

TEST(Seal, AssociatedDataLengths) {
    EXPECT_EQ(seal::Bound::item(1, 2).associated_data().size(), 39u);
    EXPECT_EQ(seal::Bound::audio(1, 2).associated_data().size(), 40u);
    EXPECT_EQ(seal::Bound::revision(1, 2, 3, 4).associated_data().size(), 59u);
    EXPECT_EQ(seal::Bound::key_check().associated_data().size(), 28u);
    EXPECT_EQ(seal::Bound::wrapped_key().associated_data().size(), 30u);
}

TEST(Seal, OpensOnlyUnderTheSameKeyAndBinding) {
    const seal::Sealer sealer(key_of(1));
    const auto plain = bytes("a transcript");
    auto sealed = sealer.seal(seal::Bound::item(7, 1000), plain);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->nonce.size(), 24u);
    EXPECT_EQ(sealed->bytes.size(), plain.size() + 16);
    auto opened = sealer.open(seal::Bound::item(7, 1000), sealed->nonce, sealed->bytes);
    ASSERT_TRUE(opened);
    EXPECT_EQ(std::vector<std::uint8_t>(opened->begin(), opened->end()), plain);

    auto tampered = sealed->bytes;
    tampered[3] ^= 1;
    struct Case {
        std::string name;
        seal::Bound bound;
        std::vector<std::uint8_t> nonce;
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint8_t> key;
        std::int64_t item;
    };
    const std::vector<Case> cases = {
        {"other id", seal::Bound::item(8, 1000), sealed->nonce, sealed->bytes, key_of(1), 8},
        {"other at", seal::Bound::item(7, 1001), sealed->nonce, sealed->bytes, key_of(1), 7},
        {"other case", seal::Bound::audio(7, 1000), sealed->nonce, sealed->bytes, key_of(1), 7},
        {"other key", seal::Bound::item(7, 1000), sealed->nonce, sealed->bytes, key_of(2), 7},
        {"changed byte", seal::Bound::item(7, 1000), sealed->nonce, tampered, key_of(1), 7},
        {"nonce of 23", seal::Bound::item(7, 1000), std::vector<std::uint8_t>(23), sealed->bytes, key_of(1), 7},
        {"nonce of 25", seal::Bound::item(7, 1000), std::vector<std::uint8_t>(25), sealed->bytes, key_of(1), 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = seal::Sealer(c.key).open(c.bound, c.nonce, c.bytes);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), HistoryError::item_unreadable({c.item}));
    }

    auto again = sealer.seal(seal::Bound::item(7, 1000), plain);
    EXPECT_NE(again->nonce, sealed->nonce);
    EXPECT_NE(again->bytes, sealed->bytes);
    EXPECT_EQ(sealer.seal(seal::Bound::item(7, 1000), {})->bytes.size(), 16u);
}

TEST(Seal, KeyCheck) {
    const seal::Sealer sealer(key_of(1));
    auto check = sealer.key_check();
    ASSERT_TRUE(check);
    EXPECT_EQ(check->size(), 68u);
    EXPECT_TRUE(sealer.verifies(*check));
    auto changed = *check;
    changed[40] ^= 0x10;
    EXPECT_FALSE(sealer.verifies(changed));
    EXPECT_FALSE(seal::Sealer(key_of(2)).verifies(*check));
    EXPECT_FALSE(sealer.verifies(std::span(*check).first(24)));
}

TEST(Codec, SealingFollowsTheKeyState) {
    const auto plain_state = codec::Codec::plain();
    const auto sealed_state = codec::Codec::sealed(key_of(1));
    const auto bound = seal::Bound::item(7, 1000);
    const auto data = bytes("{}");

    auto plain_blob = plain_state.seal_blob(bound, data);
    ASSERT_TRUE(plain_blob);
    EXPECT_FALSE(plain_blob->sealed);
    EXPECT_FALSE(plain_blob->nonce);
    auto sealed_blob = sealed_state.seal_blob(bound, data);
    ASSERT_TRUE(sealed_blob);
    EXPECT_TRUE(sealed_blob->sealed);

    EXPECT_EQ(plain_state.open_blob(bound, *sealed_blob).error(), HistoryError::item_unreadable({7}));
    EXPECT_EQ(sealed_state.open_blob(bound, *plain_blob).error(), HistoryError::item_unreadable({7}));
    EXPECT_EQ(codec::Codec::no_key().seal_blob(bound, data).error(), HistoryError::key_unavailable());
    EXPECT_EQ(codec::Codec::no_key().open_blob(bound, *sealed_blob).error(), HistoryError::item_unreadable({7}));
    EXPECT_EQ(codec::Codec::locked().seal_blob(bound, data).error(), HistoryError::locked());
    EXPECT_EQ(codec::Codec::locked().open_blob(bound, *sealed_blob).error(), HistoryError::locked());
}

TEST(DataKey, LoadAcceptsOnly32Bytes) {
    for (std::size_t size : {31u, 32u, 33u}) {
        SCOPED_TRACE(size);
        voxlane_history::testing::FakeKeyStore store;
        store.put(key::data_key_name, std::vector<std::uint8_t>(size, 9));
        auto loaded = key::load_data_key(store);
        if (size == 32) {
            ASSERT_TRUE(loaded);
            EXPECT_EQ(loaded->size(), 32u);
        } else {
            EXPECT_EQ(loaded.error(), key::KeyStoreError::other("the stored key has the wrong length"));
        }
    }
    voxlane_history::testing::FakeKeyStore empty;
    EXPECT_EQ(key::load_data_key(empty).error(), key::KeyStoreError::not_found());
    EXPECT_NE(*key::new_data_key(), *key::new_data_key());
}

TEST(Kdf, ParametersText) {
    EXPECT_EQ(*kdf::to_text({65536, 3, 1}),
              R"({"algorithm":"argon2id","version":19,"memory_kib":65536,"iterations":3,"parallelism":1})");
    struct Case {
        std::string text;
        std::optional<Kind> error;
    };
    const std::vector<Case> cases = {
        {R"({"algorithm":"argon2id","version":19,"memory_kib":8,"iterations":1,"parallelism":1,"x":0})", std::nullopt},
        {R"({"algorithm":"argon2i","version":19,"memory_kib":8,"iterations":1,"parallelism":1})", Kind::KdfFailed},
        {R"({"algorithm":"argon2id","version":16,"memory_kib":8,"iterations":1,"parallelism":1})", Kind::KdfFailed},
        {R"({"algorithm":"argon2id","version":19,"memory_kib":8,"parallelism":1})", Kind::PayloadError},
        {R"({"algorithm":"argon2id","version":19,"memory_kib":8,"iterations":1,"iterations":1,"parallelism":1})",
         Kind::PayloadError},
        {R"({"algorithm":"argon2id","version":19,"memory_kib":"8","iterations":1,"parallelism":1})", Kind::PayloadError},
        {R"({"algorithm":"argon2id","version":19,"memory_kib":1e400,"iterations":1,"parallelism":1})", Kind::PayloadError},
        // A damaged header must not make a check run for hours or ask for terabytes.
        {R"({"algorithm":"argon2id","version":19,"memory_kib":1048577,"iterations":1,"parallelism":1})", Kind::KdfFailed},
        {R"({"algorithm":"argon2id","version":19,"memory_kib":4294967295,"iterations":1,"parallelism":1})", Kind::KdfFailed},
        {R"({"algorithm":"argon2id","version":19,"memory_kib":8,"iterations":17,"parallelism":1})", Kind::KdfFailed},
        {R"({"algorithm":"argon2id","version":19,"memory_kib":8,"iterations":4294967295,"parallelism":1})", Kind::KdfFailed},
        {R"({"algorithm":"argon2id","version":19,"memory_kib":256,"iterations":1,"parallelism":17})", Kind::KdfFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = kdf::from_text(c.text);
        if (!c.error) {
            ASSERT_TRUE(read);
            EXPECT_EQ(*read, (kdf::KdfParams{8, 1, 1}));
        } else {
            EXPECT_EQ(kind_of(read), *c.error);
        }
    }
}

TEST(Kdf, DeriveWrapUnwrap) {
    const auto salt = std::vector<std::uint8_t>(16, 3);
    auto key = kdf::derive(bytes("passphrase"), salt, {8, 1, 1});
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, *kdf::derive(bytes("passphrase"), salt, {8, 1, 1}));
    EXPECT_NE(*key, *kdf::derive(bytes("passphrasf"), salt, {8, 1, 1}));
    for (const kdf::KdfParams& refused : {kdf::KdfParams{7, 1, 1}, kdf::KdfParams{8, 0, 1}, kdf::KdfParams{8, 1, 0},
                                          kdf::KdfParams{15, 1, 2}}) {
        EXPECT_EQ(kind_of(kdf::derive(bytes("passphrase"), salt, refused)), Kind::KdfFailed);
    }
    // The bounds hold for the derivation itself too, and the salt must be of a sane length.
    for (const kdf::KdfParams& refused : {kdf::KdfParams{1024 * 1024 + 1, 1, 1}, kdf::KdfParams{8, 17, 1},
                                          kdf::KdfParams{8 * 17, 1, 17}}) {
        EXPECT_EQ(kind_of(kdf::derive(bytes("passphrase"), salt, refused)), Kind::KdfFailed);
    }
    for (std::size_t size : {0, 7, 65, 100000}) {
        EXPECT_EQ(kind_of(kdf::derive(bytes("passphrase"), std::vector<std::uint8_t>(size, 1), {8, 1, 1})), Kind::KdfFailed)
            << size;
    }
    EXPECT_TRUE(kdf::derive(bytes("passphrase"), std::vector<std::uint8_t>(8, 1), {8, 1, 1}));
    EXPECT_TRUE(kdf::derive(bytes("passphrase"), std::vector<std::uint8_t>(64, 1), {8 * 16, 1, 16}));

    const auto data_key = key_of(5);
    auto wrapped = kdf::wrap(*key, data_key);
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->size(), 72u);
    auto unwrapped = kdf::unwrap(*key, *wrapped);
    ASSERT_TRUE(unwrapped);
    EXPECT_EQ(std::vector<std::uint8_t>(unwrapped->begin(), unwrapped->end()), data_key);
    EXPECT_EQ(kdf::unwrap(key_of(0), *wrapped).error(), HistoryError::wrong_passphrase());
    EXPECT_EQ(kdf::unwrap(*key, std::span(*wrapped).first(24)).error(), HistoryError::wrong_passphrase());
}

}  // namespace
}  // namespace history_test
