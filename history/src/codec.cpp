#include "voxlane_history/codec.hpp"

#include "payload_text.hpp"
#include "voxlane_base/json.hpp"

#include <cmath>

#include <string_view>

namespace voxlane_history::codec {

namespace json = voxlane_base::json;
using error::HistoryError;

namespace {

using payload_text::ObjectReader;

tl::unexpected<HistoryError> payload_error(const json::Error& e) { return tl::unexpected(HistoryError::payload(e.message)); }

// Reads the members of a stored payload; `member` returns false for keys it
// does not know, whose values are then checked and dropped.
template <typename Member>
tl::expected<void, HistoryError> read_members(std::span<const std::uint8_t> bytes, Member&& member) {
    ObjectReader reader(bytes);
    tl::expected<void, HistoryError> failed;
    auto read = reader.each([&](std::string_view key) -> tl::expected<void, json::Error> {
        auto known = member(key, reader);
        if (!known) {
            failed = tl::unexpected(known.error());
            return tl::unexpected(json::Error{""});
        }
        if (*known) return {};
        auto skipped = reader.skip_value();
        if (!skipped) return tl::unexpected(skipped.error());
        return {};
    });
    if (!failed) return failed;
    if (!read) return payload_error(read.error());
    return {};
}

using Known = tl::expected<bool, HistoryError>;

Known text_field(ObjectReader& reader, std::string_view key, std::string& out) {
    auto value = reader.value(&out);
    if (!value) return payload_error(value.error());
    if (auto ok = json::read_string(*value, key); !ok) return payload_error(ok.error());
    return true;
}

Known optional_text_field(ObjectReader& reader, std::string_view key, std::optional<std::string>& out) {
    std::string text;
    auto value = reader.value(&text);
    if (!value) return payload_error(value.error());
    if (value->is_null()) {
        out.reset();
        return true;
    }
    if (auto ok = json::read_string(*value, key); !ok) return payload_error(ok.error());
    out = std::move(text);
    return true;
}

template <typename T, typename Read>
Known number_field(ObjectReader& reader, std::string_view key, Read read, T& out) {
    auto value = reader.skip_value();
    if (!value) return payload_error(value.error());
    auto number = read(*value, key);
    if (!number) return payload_error(number.error());
    out = *number;
    return true;
}

template <typename T, typename Read>
Known optional_number_field(ObjectReader& reader, std::string_view key, Read read, std::optional<T>& out) {
    auto value = reader.skip_value();
    if (!value) return payload_error(value.error());
    if (value->is_null()) {
        out.reset();
        return true;
    }
    auto number = read(*value, key);
    if (!number) return payload_error(number.error());
    out = *number;
    return true;
}

tl::unexpected<HistoryError> missing(std::string_view key) {
    return tl::unexpected(HistoryError::payload(fmt::format("missing field \"{}\"", key)));
}

template <typename Sink, typename T>
void put_optional_integer(Sink& sink, const std::optional<T>& value) {
    if (value) payload_text::put_integer(sink, *value);
    else sink.put("null");
}

}  // namespace

Payload::~Payload() {
    wipe(text);
    if (target_app) wipe(*target_app);
}

Payload Payload::from(const item::NewItem& item) {
    Payload p;
    p.text = item.text;
    p.target_app = item.target_app;
    p.language = item.language;
    p.model = item.model;
    p.audio_ms = item.audio_ms;
    p.speech_ms = item.speech_ms;
    p.decode_ms = item.decode_ms;
    p.paste_ms = item.paste_ms;
    // JSON has no infinity or NaN: such a factor is stored as null.
    if (std::isfinite(item.rtf)) p.rtf = item.rtf;
    return p;
}

tl::expected<SecureBytes, HistoryError> write_payload(const Payload& p) {
    // The factor is a number without secrets; JSON's own writer gives its shortest form.
    const std::string rtf = p.rtf && std::isfinite(*p.rtf) ? json::float_value(*p.rtf).dump() : "null";
    return payload_text::build([&](auto& sink) {
        using payload_text::put_integer;
        using payload_text::put_key;
        using payload_text::put_string;
        put_key(sink, "text", true);
        put_string(sink, p.text);
        put_key(sink, "target_app", false);
        if (p.target_app) put_string(sink, *p.target_app);
        else sink.put("null");
        put_key(sink, "language", false);
        put_string(sink, p.language);
        put_key(sink, "model", false);
        put_string(sink, p.model);
        put_key(sink, "audio_ms", false);
        put_integer(sink, p.audio_ms);
        put_key(sink, "speech_ms", false);
        put_integer(sink, p.speech_ms);
        put_key(sink, "decode_ms", false);
        put_integer(sink, p.decode_ms);
        put_key(sink, "paste_ms", false);
        put_integer(sink, p.paste_ms);
        put_key(sink, "rtf", false);
        sink.put(rtf);
        put_key(sink, "shown_revision", false);
        put_optional_integer(sink, p.shown_revision);
        put_key(sink, "retranscribed_from", false);
        put_optional_integer(sink, p.retranscribed_from);
        sink.put("}");
    });
}

tl::expected<Payload, HistoryError> read_payload(std::span<const std::uint8_t> bytes) {
    Payload p;
    enum Field { Text, Language, Model, AudioMs, SpeechMs, DecodeMs, PasteMs, Rtf, Count };
    static constexpr std::string_view required[Count] = {"text", "language", "model", "audio_ms",
                                                         "speech_ms", "decode_ms", "paste_ms", "rtf"};
    bool seen[Count] = {};
    auto read = read_members(bytes, [&](std::string_view key, ObjectReader& reader) -> Known {
        if (key == "target_app") return optional_text_field(reader, key, p.target_app);
        if (key == "shown_revision") return optional_number_field(reader, key, json::read_i64, p.shown_revision);
        if (key == "retranscribed_from") return optional_number_field(reader, key, json::read_i64, p.retranscribed_from);
        for (int f = 0; f < Count; ++f) {
            if (key != required[f]) continue;
            seen[f] = true;
            switch (f) {
                case Text: return text_field(reader, key, p.text);
                case Language: return text_field(reader, key, p.language);
                case Model: return text_field(reader, key, p.model);
                case AudioMs: return number_field(reader, key, json::read_u64, p.audio_ms);
                case SpeechMs: return number_field(reader, key, json::read_u64, p.speech_ms);
                case DecodeMs: return number_field(reader, key, json::read_u64, p.decode_ms);
                case PasteMs: return number_field(reader, key, json::read_u64, p.paste_ms);
                default: return optional_number_field(reader, key, json::read_f32, p.rtf);  // null: not finite when stored
            }
        }
        return false;
    });
    if (!read) return tl::unexpected(read.error());
    for (int f = 0; f < Count; ++f) {
        if (!seen[f]) return missing(required[f]);
    }
    return p;
}

tl::expected<SecureBytes, HistoryError> write_revision_payload(const revision::RevisionPayload& p) {
    return payload_text::build([&](auto& sink) {
        using payload_text::put_key;
        using payload_text::put_string;
        put_key(sink, "text", true);
        put_string(sink, p.text);
        put_key(sink, "model", false);
        put_string(sink, p.model);
        put_key(sink, "language", false);
        put_string(sink, p.language);
        put_key(sink, "decode_ms", false);
        payload_text::put_integer(sink, p.decode_ms);
        sink.put("}");
    });
}

tl::expected<revision::RevisionPayload, HistoryError> read_revision_payload(std::span<const std::uint8_t> bytes) {
    revision::RevisionPayload p;
    bool seen[4] = {};
    static constexpr std::string_view keys[4] = {"text", "model", "language", "decode_ms"};
    auto read = read_members(bytes, [&](std::string_view key, ObjectReader& reader) -> Known {
        if (key == keys[0]) return seen[0] = true, text_field(reader, key, p.text);
        if (key == keys[1]) return seen[1] = true, text_field(reader, key, p.model);
        if (key == keys[2]) return seen[2] = true, text_field(reader, key, p.language);
        if (key == keys[3]) return seen[3] = true, number_field(reader, key, json::read_u64, p.decode_ms);
        return false;
    });
    if (!read) return tl::unexpected(read.error());
    for (int f = 0; f < 4; ++f) {
        if (!seen[f]) return missing(keys[f]);
    }
    return p;
}

Codec Codec::sealed(std::span<const std::uint8_t> key) {
    Codec c(State::Sealed);
    c.sealer_ = std::make_unique<seal::Sealer>(key);
    return c;
}

tl::expected<Encoded, HistoryError> Codec::seal_blob(const seal::Bound& bound, std::span<const std::uint8_t> plain) const {
    switch (state_) {
        case State::Plain: return Encoded{SecureBytes(plain.begin(), plain.end()), std::nullopt, false};
        case State::Sealed: {
            auto sealed = sealer_->seal(bound, plain);
            if (!sealed) return tl::unexpected(sealed.error());
            return Encoded{SecureBytes(sealed->bytes.begin(), sealed->bytes.end()), std::move(sealed->nonce), true};
        }
        case State::NoKey: return tl::unexpected(HistoryError::key_unavailable());
        case State::Locked: return tl::unexpected(HistoryError::locked());
    }
    return tl::unexpected(HistoryError::key_unavailable());
}

tl::expected<SecureBytes, HistoryError> Codec::open_blob(const seal::Bound& bound, const Encoded& blob) const {
    const auto unreadable = HistoryError::item_unreadable({bound.item_id()});
    switch (state_) {
        case State::Plain:
            if (blob.sealed || blob.nonce) return tl::unexpected(unreadable);
            return SecureBytes(blob.payload.begin(), blob.payload.end());
        case State::Sealed:
            if (!blob.sealed || !blob.nonce) return tl::unexpected(unreadable);
            return sealer_->open(bound, *blob.nonce, blob.payload);
        case State::NoKey: return tl::unexpected(unreadable);
        case State::Locked: return tl::unexpected(HistoryError::locked());
    }
    return tl::unexpected(unreadable);
}

std::optional<std::span<const std::uint8_t>> Codec::open_view(const seal::Bound& bound, bool sealed,
                                                             std::optional<std::span<const std::uint8_t>> nonce,
                                                             std::span<const std::uint8_t> payload,
                                                             SecureBytes& scratch) const {
    switch (state_) {
        case State::Plain:
            if (sealed || nonce) return std::nullopt;
            return payload;
        case State::Sealed:
            if (!sealed || !nonce || !sealer_->open_into(bound, *nonce, payload, scratch)) return std::nullopt;
            return std::span<const std::uint8_t>(scratch);
        case State::NoKey:
        case State::Locked: return std::nullopt;
    }
    return std::nullopt;
}

tl::expected<Encoded, HistoryError> Codec::encode(item::ItemId id, std::int64_t at, const Payload& payload) const {
    auto bytes = write_payload(payload);
    if (!bytes) return tl::unexpected(bytes.error());
    return seal_blob(seal::Bound::item(id.value, at), *bytes);
}

tl::expected<Payload, HistoryError> Codec::decode(item::ItemId id, std::int64_t at, const Encoded& blob) const {
    auto plain = open_blob(seal::Bound::item(id.value, at), blob);
    if (!plain) return tl::unexpected(plain.error());
    return read_payload(*plain);
}

}  // namespace voxlane_history::codec
