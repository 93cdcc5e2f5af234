#include "voxlane_stt_testing/speaking_model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <unordered_map>
#include <vector>

// How the model speaks. Every attention weight is zero, so nothing the
// encoder makes reaches the decoder, and the decoder sees only the token it
// is given, never the ones before it (nor its position: the positional
// embeddings are zero too). The decoder's one MLP is a lookup table from that
// token to the next one: the prompt's last token (start of transcript, a
// task, or no-timestamps) to the sentence's first piece, each piece to
// the next, the last piece to the <|30.00|> timestamp, that to end of text.
// Every token of the chain owns a pair of state dimensions (+1, -1) in the
// token embedding, the same rows the output logits are read from; every
// other token embeds as zero. The decoder's final layer norm bias leans
// towards end of text (a stray beam ends at once) and, weaker, towards the
// English language token (language detection picks it).

namespace voxlane_stt::testing {

namespace {

constexpr std::uint32_t kGgmlMagic = 0x67676d6c;
constexpr std::int32_t kState = 64;
constexpr std::int32_t kHidden = 4 * kState;
constexpr std::int32_t kSlots = kState / 2;
// whisper.cpp's layer norm epsilon.
constexpr double kNormEps = 1e-5;
// Scale of the final layer norm: the next token's logit is about 45, every
// other text token's 0, end of text's 16, English's 8.
constexpr float kLogitScale = 4.0f;
constexpr float kEndBias = 8.0f;
constexpr float kEnglishBias = 4.0f;

struct Source {
    // Vocabulary size, audio ctx/state/heads/layers, text ctx/state/heads/layers, mels, file type.
    std::array<std::int32_t, 11> hparams{};
    // Mel filters and vocabulary as the file holds them.
    std::vector<char> filters_and_vocabulary;
    std::vector<std::string> tokens;
};

// Reads the head of a model file, up to the end of its vocabulary, keeping
// what it read after the hyperparameters.
class HeadReader {
public:
    explicit HeadReader(const std::filesystem::path& path) : in_(path, std::ios::binary) {}

    bool open() const { return static_cast<bool>(in_); }
    bool i32(std::int32_t& out) {
        unsigned char b[4];
        if (!bytes(b, 4)) return false;
        out = static_cast<std::int32_t>(std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
                                        std::uint32_t{b[3]} << 24);
        return true;
    }
    bool bytes(void* out, std::size_t n) {
        if (!in_.read(static_cast<char*>(out), static_cast<std::streamsize>(n))) return false;
        if (keeping_) kept_.insert(kept_.end(), static_cast<char*>(out), static_cast<char*>(out) + n);
        return true;
    }
    void keep_from_here() { keeping_ = true; }
    std::vector<char> kept() { return std::move(kept_); }

private:
    std::ifstream in_;
    bool keeping_ = false;
    std::vector<char> kept_;
};

tl::expected<Source, std::string> read_source(const std::filesystem::path& path) {
    HeadReader in(path);
    if (!in.open()) return tl::unexpected(fmt::format("cannot open {}", path.string()));
    const auto bad = [&] { return tl::unexpected(fmt::format("{} is not a whisper model file", path.string())); };

    Source source;
    std::int32_t magic = 0;
    if (!in.i32(magic) || static_cast<std::uint32_t>(magic) != kGgmlMagic) return bad();
    for (auto& h : source.hparams) {
        if (!in.i32(h)) return bad();
    }
    in.keep_from_here();
    std::int32_t mels = 0;
    std::int32_t bins = 0;
    if (!in.i32(mels) || !in.i32(bins) || mels <= 0 || bins <= 0 || std::int64_t{mels} * bins > (1 << 20)) return bad();
    std::vector<float> filters(static_cast<std::size_t>(mels) * static_cast<std::size_t>(bins));
    if (!in.bytes(filters.data(), filters.size() * sizeof(float))) return bad();
    std::int32_t count = 0;
    if (!in.i32(count) || count <= 0 || count > (1 << 20)) return bad();
    source.tokens.resize(static_cast<std::size_t>(count));
    for (auto& token : source.tokens) {
        std::int32_t length = 0;
        if (!in.i32(length) || length < 0 || length > (1 << 16)) return bad();
        token.resize(static_cast<std::size_t>(length));
        if (!in.bytes(token.data(), token.size())) return bad();
    }
    source.filters_and_vocabulary = in.kept();
    return source;
}

// The special tokens whisper.cpp places after the text vocabulary.
struct Specials {
    std::int32_t end_of_text, start_of_transcript, english, translate, transcribe, no_timestamps, last_timestamp;
};

Specials specials_of(std::int32_t n_vocab) {
    const bool multilingual = n_vocab >= 51865;
    const std::int32_t m = multilingual ? 1 : 0;
    // Languages past the first 98 move the task tokens along.
    const std::int32_t shift = multilingual ? n_vocab - 51765 - 1 - 98 : 0;
    return {50256 + m, 50257 + m, 50258 + m, 50357 + shift, 50358 + shift, 50362 + shift, 50363 + shift + 1500};
}

// Longest vocabulary pieces first, text tokens only.
tl::expected<std::vector<std::int32_t>, std::string> split(std::string_view sentence, const std::vector<std::string>& tokens,
                                                           std::int32_t end_of_text) {
    std::unordered_map<std::string_view, std::int32_t> ids;
    std::size_t longest = 0;
    for (std::int32_t id = 0; id < end_of_text && id < static_cast<std::int32_t>(tokens.size()); ++id) {
        const std::string& token = tokens[static_cast<std::size_t>(id)];
        if (token.empty()) continue;
        ids.emplace(token, id);
        longest = std::max(longest, token.size());
    }
    std::vector<std::int32_t> pieces;
    for (std::size_t at = 0; at < sentence.size();) {
        std::size_t n = std::min(longest, sentence.size() - at);
        for (; n > 0; --n) {
            if (const auto it = ids.find(sentence.substr(at, n)); it != ids.end()) {
                pieces.push_back(it->second);
                break;
            }
        }
        if (n == 0) return tl::unexpected(fmt::format("no vocabulary piece starts \"{}\"", sentence.substr(at)));
        at += n;
    }
    return pieces;
}

// IEEE half precision, rounded to nearest even; the weights here are zero or
// of a size half precision holds.
std::uint16_t to_half(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    const int exponent = static_cast<int>((bits >> 23) & 0xffu) - 127 + 15;
    if (value == 0.0f || exponent <= 0) return sign;
    const std::uint32_t mantissa = bits & 0x7fffffu;
    std::uint32_t half = static_cast<std::uint32_t>(exponent) << 10 | mantissa >> 13;
    const std::uint32_t dropped = mantissa & 0x1fffu;
    if (dropped > 0x1000u || (dropped == 0x1000u && (half & 1u) != 0)) ++half;
    return static_cast<std::uint16_t>(sign | half);
}

struct Tensor {
    std::string name;
    std::vector<std::int32_t> shape;  // ggml order: the first extent is a row
    bool half = false;
    std::vector<float> values;
};

Tensor tensor(std::string name, std::vector<std::int32_t> shape, bool half, float fill = 0.0f) {
    std::size_t n = 1;
    for (const auto extent : shape) n *= static_cast<std::size_t>(extent);
    return {std::move(name), std::move(shape), half, std::vector<float>(n, fill)};
}

// One transformer block: self-attention, cross-attention on the decoder
// side, then the MLP; every weight zero and every layer norm the identity.
void add_block(std::vector<Tensor>& out, const std::string& prefix, bool cross) {
    std::vector<std::string> attentions = {"attn"};
    if (cross) attentions.push_back("cross_attn");
    for (const auto& a : attentions) {
        out.push_back(tensor(prefix + a + "_ln.weight", {kState}, false, 1.0f));
        out.push_back(tensor(prefix + a + "_ln.bias", {kState}, false));
        for (const char* part : {"query", "key", "value", "out"}) {
            out.push_back(tensor(prefix + a + "." + part + ".weight", {kState, kState}, true));
            if (std::string_view(part) != "key") out.push_back(tensor(prefix + a + "." + part + ".bias", {kState}, false));
        }
    }
    out.push_back(tensor(prefix + "mlp_ln.weight", {kState}, false, 1.0f));
    out.push_back(tensor(prefix + "mlp_ln.bias", {kState}, false));
    out.push_back(tensor(prefix + "mlp.0.weight", {kState, kHidden}, true));
    out.push_back(tensor(prefix + "mlp.0.bias", {kHidden}, false));
    out.push_back(tensor(prefix + "mlp.2.weight", {kHidden, kState}, true));
    out.push_back(tensor(prefix + "mlp.2.bias", {kState}, false));
}

Tensor& find(std::vector<Tensor>& tensors, std::string_view name) {
    for (auto& t : tensors) {
        if (t.name == name) return t;
    }
    throw std::logic_error("no tensor " + std::string(name));
}

struct Step {
    std::int32_t from, to;
};

// The weights that make the decoder walk `steps`.
std::vector<Tensor> weights(const Source& source, const Specials& specials, const std::vector<Step>& steps) {
    const std::int32_t n_vocab = source.hparams[0];
    const std::int32_t audio_ctx = source.hparams[1];
    const std::int32_t text_ctx = source.hparams[5];
    const std::int32_t mels = source.hparams[9];

    std::vector<Tensor> t;
    t.push_back(tensor("encoder.positional_embedding", {kState, audio_ctx}, false));
    t.push_back(tensor("encoder.conv1.weight", {3, mels, kState}, true));
    t.push_back(tensor("encoder.conv1.bias", {1, kState}, false));
    t.push_back(tensor("encoder.conv2.weight", {3, kState, kState}, true));
    t.push_back(tensor("encoder.conv2.bias", {1, kState}, false));
    t.push_back(tensor("encoder.ln_post.weight", {kState}, false, 1.0f));
    t.push_back(tensor("encoder.ln_post.bias", {kState}, false));
    add_block(t, "encoder.blocks.0.", false);
    t.push_back(tensor("decoder.positional_embedding", {kState, text_ctx}, false));
    t.push_back(tensor("decoder.token_embedding.weight", {kState, n_vocab}, true));
    t.push_back(tensor("decoder.ln.weight", {kState}, false, kLogitScale));
    t.push_back(tensor("decoder.ln.bias", {kState}, false));
    add_block(t, "decoder.blocks.0.", true);

    // A pair of dimensions per token of the chain.
    std::unordered_map<std::int32_t, std::int32_t> slot;
    const auto slot_of = [&](std::int32_t token) { return slot.emplace(token, static_cast<std::int32_t>(slot.size())).first->second; };
    slot_of(specials.end_of_text);
    slot_of(specials.english);
    for (const auto& s : steps) {
        slot_of(s.from);
        slot_of(s.to);
    }
    auto& embedding = find(t, "decoder.token_embedding.weight").values;
    for (const auto& [token, k] : slot) {
        embedding[static_cast<std::size_t>(token * kState + 2 * k)] = 1.0f;
        embedding[static_cast<std::size_t>(token * kState + 2 * k + 1)] = -1.0f;
    }
    auto& bias = find(t, "decoder.ln.bias").values;
    const auto lean = [&](std::int32_t token, float by) {
        bias[static_cast<std::size_t>(2 * slot.at(token))] += by;
        bias[static_cast<std::size_t>(2 * slot.at(token) + 1)] -= by;
    };
    lean(specials.end_of_text, kEndBias);
    lean(specials.english, kEnglishBias);

    // A chain token's state, (+1, -1) on its pair, leaves the MLP's layer
    // norm as +-r: its hidden unit gets 2r - r, every other one -r.
    const double r = 1.0 / std::sqrt(2.0 / kState + kNormEps);
    const double fired = 0.5 * r * (1.0 + std::erf(r / std::sqrt(2.0)));  // GELU(r)
    auto& up = find(t, "decoder.blocks.0.mlp.0.weight").values;
    auto& up_bias = find(t, "decoder.blocks.0.mlp.0.bias").values;
    auto& down = find(t, "decoder.blocks.0.mlp.2.weight").values;
    for (std::size_t h = 0; h < steps.size(); ++h) {
        const auto from = slot.at(steps[h].from);
        const auto to = slot.at(steps[h].to);
        up[h * kState + static_cast<std::size_t>(2 * from)] = 1.0f;
        up[h * kState + static_cast<std::size_t>(2 * from + 1)] = -1.0f;
        up_bias[h] = static_cast<float>(-r);
        // Out: the next token's pair in, this token's pair out.
        const auto set = [&](std::int32_t dim, double value) {
            down[static_cast<std::size_t>(dim) * kHidden + h] += static_cast<float>(value / fired);
        };
        set(2 * to, 1.0);
        set(2 * to + 1, -1.0);
        set(2 * from, -1.0);
        set(2 * from + 1, 1.0);
    }
    return t;
}

class Writer {
public:
    explicit Writer(const std::filesystem::path& path) : out_(path, std::ios::binary | std::ios::trunc) {}

    bool ok() const { return static_cast<bool>(out_); }

    void i32(std::int32_t value) {
        const auto v = static_cast<std::uint32_t>(value);
        const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
        out_.write(b, 4);
    }
    void raw(const std::vector<char>& bytes) { out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); }

    // Record: dimensions, name length, type (0 f32, 1 f16), extents, name, data.
    void write(const Tensor& t) {
        i32(static_cast<std::int32_t>(t.shape.size()));
        i32(static_cast<std::int32_t>(t.name.size()));
        i32(t.half ? 1 : 0);
        for (const auto extent : t.shape) i32(extent);
        out_.write(t.name.data(), static_cast<std::streamsize>(t.name.size()));
        std::vector<char> data(t.values.size() * (t.half ? 2 : 4));
        for (std::size_t i = 0; i < t.values.size(); ++i) {
            if (t.half) {
                const auto h = to_half(t.values[i]);
                data[2 * i] = static_cast<char>(h);
                data[2 * i + 1] = static_cast<char>(h >> 8);
            } else {
                const auto v = std::bit_cast<std::uint32_t>(t.values[i]);
                for (int b = 0; b < 4; ++b) data[4 * i + static_cast<std::size_t>(b)] = static_cast<char>(v >> (8 * b));
            }
        }
        raw(data);
    }

    bool close() {
        out_.close();
        return static_cast<bool>(out_);
    }

private:
    std::ofstream out_;
};

}  // namespace

tl::expected<void, std::string> write_speaking_model(const std::filesystem::path& vocabulary_model,
                                                     std::string_view sentence, const std::filesystem::path& out) {
    auto source = read_source(vocabulary_model);
    if (!source) return tl::unexpected(source.error());
    const std::int32_t n_vocab = source->hparams[0];
    if (n_vocab < 51864) return tl::unexpected(fmt::format("{}: vocabulary too small", vocabulary_model.string()));
    const Specials specials = specials_of(n_vocab);
    if (specials.last_timestamp >= n_vocab) {
        return tl::unexpected(fmt::format("{}: no room for the timestamp tokens", vocabulary_model.string()));
    }

    auto pieces = split(sentence, source->tokens, specials.end_of_text);
    if (!pieces) return tl::unexpected(pieces.error());
    // Slots for end of text, English, the four prompt ends and the timestamp.
    constexpr std::size_t kMostPieces = kSlots - 7;
    if (pieces->empty() || pieces->size() > kMostPieces) {
        return tl::unexpected(fmt::format("the sentence makes {} pieces, 1 to {} fit", pieces->size(), kMostPieces));
    }
    for (std::size_t i = 0; i < pieces->size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if ((*pieces)[i] == (*pieces)[j]) {
                return tl::unexpected(fmt::format("\"{}\" comes twice in the sentence",
                                                  source->tokens[static_cast<std::size_t>((*pieces)[i])]));
            }
        }
    }

    std::vector<Step> steps;
    for (const auto start : {specials.start_of_transcript, specials.translate, specials.transcribe, specials.no_timestamps}) {
        steps.push_back({start, pieces->front()});
    }
    for (std::size_t i = 0; i + 1 < pieces->size(); ++i) steps.push_back({(*pieces)[i], (*pieces)[i + 1]});
    steps.push_back({pieces->back(), specials.last_timestamp});
    steps.push_back({specials.last_timestamp, specials.end_of_text});

    auto& h = source->hparams;
    h[2] = h[6] = kState;  // audio and text state
    h[3] = h[7] = 1;       // heads
    h[4] = h[8] = 1;       // layers
    h[10] = 1;             // f16 weights

    Writer writer(out);
    if (!writer.ok()) return tl::unexpected(fmt::format("cannot write {}", out.string()));
    writer.i32(static_cast<std::int32_t>(kGgmlMagic));
    for (const auto value : h) writer.i32(value);
    writer.raw(source->filters_and_vocabulary);
    for (const auto& t : weights(*source, specials, steps)) writer.write(t);
    if (!writer.close()) return tl::unexpected(fmt::format("cannot write {}", out.string()));
    return {};
}

}  // namespace voxlane_stt::testing
