#include "voxlane_stt/model_check.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace voxlane_stt::model_check {

namespace {

constexpr std::uint32_t kGgmlMagic = 0x67676d6c;  // "ggml"

struct Failure {
    std::string description;
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Little-endian reader over a file of known size, reading it in blocks that
// grow while it reads on (a vocabulary is 50,000 tiny records) and start small
// again after a jump over tensor data; every read is bounded by the size.
class Reader {
public:
    explicit Reader(const std::filesystem::path& path) : file_(std::fopen(path.c_str(), "rb")) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        size_ = ec ? 0 : size;
        if (file_) std::setvbuf(file_.get(), nullptr, _IONBF, 0);
    }

    bool open() const { return file_ != nullptr; }
    std::uint64_t remaining() const { return size_ - position_; }
    bool at_end() const { return position_ == size_; }
    std::uint64_t position() const { return position_; }

    tl::expected<std::int32_t, Failure> i32() {
        std::array<unsigned char, 4> b{};
        if (auto s = bytes(b.data(), b.size()); !s) return tl::unexpected(s.error());
        return static_cast<std::int32_t>(std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
                                         std::uint32_t{b[3]} << 24);
    }

    tl::expected<void, Failure> bytes(unsigned char* out, std::size_t n) {
        if (n > remaining()) return tl::unexpected(truncated());
        while (n > 0) {
            if (begin_ == end_ && !fill()) return tl::unexpected(unreadable());
            const std::size_t take = std::min(n, end_ - begin_);
            std::memcpy(out, buffer_.data() + begin_, take);
            begin_ += take;
            position_ += take;
            out += take;
            n -= take;
        }
        return {};
    }

    tl::expected<void, Failure> skip(std::uint64_t n) {
        if (n > remaining()) return tl::unexpected(truncated());
        const std::uint64_t buffered = end_ - begin_;
        if (n <= buffered) {
            begin_ += static_cast<std::size_t>(n);
        } else {
            // Tensor data: jump over it instead of reading it. The next record
            // is small, so reading starts small again.
            begin_ = end_ = 0;
            fill_size_ = kSmallFill;
            if (::fseeko(file_.get(), static_cast<off_t>(position_ + n), SEEK_SET) != 0) {
                return tl::unexpected(unreadable());
            }
        }
        position_ += n;
        return {};
    }

    static Failure truncated() { return Failure{"truncated model file"}; }
    static Failure unreadable() { return Failure{"cannot read the model file"}; }

private:
    bool fill() {
        begin_ = 0;
        end_ = std::fread(buffer_.data(), 1, fill_size_, file_.get());
        fill_size_ = std::min(fill_size_ * 2, buffer_.size());
        return end_ > 0;
    }

    static constexpr std::size_t kSmallFill = 4096;

    std::unique_ptr<std::FILE, FileCloser> file_;
    std::vector<unsigned char> buffer_ = std::vector<unsigned char>(std::size_t{1} << 20);
    std::size_t fill_size_ = kSmallFill;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
};

#define VOXLANE_TRY_READ(var, expr)                         \
    auto var##_read = (expr);                               \
    if (!var##_read) return tl::unexpected(var##_read.error()); \
    const auto var = *var##_read

struct Block {
    std::uint64_t bytes = 0;     // of one block
    std::uint64_t elements = 0;  // per block
};

// The tensor types a whisper model file may hold.
std::optional<Block> block_of(std::int32_t type) {
    switch (type) {
        case 0: return Block{4, 1};      // f32
        case 1: return Block{2, 1};      // f16
        case 2: return Block{18, 32};    // q4_0
        case 3: return Block{20, 32};    // q4_1
        case 6: return Block{22, 32};    // q5_0
        case 7: return Block{24, 32};    // q5_1
        case 8: return Block{34, 32};    // q8_0
        case 10: return Block{84, 256};  // q2_k
        case 11: return Block{110, 256}; // q3_k
        case 12: return Block{144, 256}; // q4_k
        case 13: return Block{176, 256}; // q5_k
        case 14: return Block{210, 256}; // q6_k
        case 30: return Block{2, 1};     // bf16
        default: return std::nullopt;
    }
}

bool within(std::int32_t value, std::int32_t low, std::int32_t high) { return value >= low && value <= high; }

// The tensor type whisper.cpp gives the weight matrices of a file type (the
// quantisation version is counted in thousands); none for a file type its
// loader stops on with an assertion.
std::optional<std::int32_t> weight_type(std::int32_t ftype) {
    if (ftype < 0) return std::nullopt;
    switch (ftype % 1000) {
        case 0: return 0;
        case 1: return 1;
        case 2: return 2;
        case 3: return 3;
        case 7: return 8;
        case 8: return 6;
        case 9: return 7;
        case 10: return 10;
        case 11: return 11;
        case 12: return 12;
        case 13: return 13;
        case 14: return 14;
        case 24: return 30;
        default: return std::nullopt;
    }
}

// The special tokens sit at fixed ids past the English vocabulary; a smaller
// table makes the first decode index outside it.
constexpr std::int32_t kSmallestVocabulary = 51864;
// whisper.cpp names the language slots of a short vocabulary itself and
// knows this many languages; a slot past them ends its loader.
constexpr std::int32_t kKnownLanguages = 100;
// The mel filters are applied to the bins of a 400-point transform.
constexpr std::int32_t kFftBins = 201;
// The largest published model needs about 6 GiB of f32 weights and under
// 2 GiB of decoding state; sizes asking for more are not a whisper model and
// would fail or overflow whisper.cpp's allocations.
constexpr std::uint64_t kWeightBudget = std::uint64_t{8} << 30;
constexpr std::uint64_t kStateBudget = std::uint64_t{4} << 30;
// whisper.cpp gives the prompt up to half the text context, then adds the
// previous-text marker and up to four start tokens (start, language, task,
// no timestamps), and decodes into the other half less those four. A shorter
// context overruns its buffers (files of 4 or less crash in the decode once
// a prompt is given, files of 2 or less without one); 10 leaves one token to
// decode after the longest prompt.
constexpr std::int32_t kSmallestTextContext = 10;
// Decoders whisper.cpp may keep a self-attention cache for (beam search).
constexpr std::uint64_t kMostDecoders = 8;

struct Hyper {
    std::int32_t n_vocab, audio_ctx, audio_state, audio_head, audio_layer, text_ctx, text_state, text_head, text_layer,
        n_mels, ftype;
};

std::uint64_t pad256(std::uint64_t n) { return (n + 255) / 256 * 256; }

// Bytes of the weights whisper.cpp allocates for these sizes (its large
// matrices, the embeddings and the convolutions; small vectors left out).
std::uint64_t weight_bytes(const Hyper& h, Block weights) {
    const std::uint64_t as = static_cast<std::uint64_t>(h.audio_state);
    const std::uint64_t ts = static_cast<std::uint64_t>(h.text_state);
    const std::uint64_t matrix_elements = static_cast<std::uint64_t>(h.audio_layer) * 12 * as * as +
                                          static_cast<std::uint64_t>(h.text_layer) * 16 * ts * ts +
                                          ts * static_cast<std::uint64_t>(h.n_vocab);
    const std::uint64_t f32_elements = as * static_cast<std::uint64_t>(h.audio_ctx) + ts * static_cast<std::uint64_t>(h.text_ctx);
    const std::uint64_t f16_elements = 3 * static_cast<std::uint64_t>(h.n_mels) * as + 3 * as * as;
    return matrix_elements / weights.elements * weights.bytes + f32_elements * 4 + f16_elements * 2;
}

// Bytes of one decoding state: the attention caches and the largest
// intermediate results of the encoder and the decoders.
std::uint64_t state_bytes(const Hyper& h) {
    const std::uint64_t as = static_cast<std::uint64_t>(h.audio_state);
    const std::uint64_t ts = static_cast<std::uint64_t>(h.text_state);
    const std::uint64_t actx = static_cast<std::uint64_t>(h.audio_ctx);
    const std::uint64_t tctx = static_cast<std::uint64_t>(h.text_ctx);
    const std::uint64_t text_layers = static_cast<std::uint64_t>(h.text_layer);
    const std::uint64_t kv_self = 2 * text_layers * pad256(tctx) * ts * 2 * kMostDecoders;
    const std::uint64_t kv_cross = 2 * text_layers * pad256(actx) * ts * 2;
    const std::uint64_t kv_pad = 2 * pad256(actx) * as * 2;
    const std::uint64_t encoder = static_cast<std::uint64_t>(h.audio_head) * actx * actx * 4 + 16 * actx * as * 4 +
                                  static_cast<std::uint64_t>(h.n_mels) * 2 * actx * 4;
    const std::uint64_t decoder = kMostDecoders * (static_cast<std::uint64_t>(h.text_head) * tctx * actx * 4 +
                                                   16 * tctx * ts * 4 + tctx * static_cast<std::uint64_t>(h.n_vocab) * 4);
    return kv_self + kv_cross + kv_pad + encoder + decoder;
}

tl::expected<void, Failure> check_magic(Reader& r) {
    if (!r.open()) return tl::unexpected(Failure{"cannot open the model file"});
    auto magic = r.i32();
    if (!magic || static_cast<std::uint32_t>(*magic) != kGgmlMagic) {
        return tl::unexpected(Failure{"not a ggml model file (bad magic)"});
    }
    return {};
}

// Tensor records up to the end of the file: dims, name length, type, shape, name, data.
tl::expected<void, Failure> check_tensors(Reader& r) {
    while (!r.at_end()) {
        VOXLANE_TRY_READ(n_dims, r.i32());
        VOXLANE_TRY_READ(name_length, r.i32());
        VOXLANE_TRY_READ(type, r.i32());
        if (!within(n_dims, 0, 4)) return tl::unexpected(Failure{"invalid tensor record"});
        if (!within(name_length, 1, 4096)) return tl::unexpected(Failure{"invalid tensor name"});
        const auto block = block_of(type);
        if (!block) return tl::unexpected(Failure{"unsupported tensor type"});
        std::uint64_t elements = 1;
        for (std::int32_t i = 0; i < n_dims; ++i) {
            VOXLANE_TRY_READ(extent, r.i32());
            if (extent <= 0) return tl::unexpected(Failure{"invalid tensor shape"});
            // ggml stores rows in whole blocks.
            if (i == 0 && static_cast<std::uint64_t>(extent) % block->elements != 0) {
                return tl::unexpected(Failure{"invalid tensor shape"});
            }
            elements *= static_cast<std::uint64_t>(extent);
            if (elements > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
                return tl::unexpected(Failure{"invalid tensor shape"});
            }
        }
        if (elements % block->elements != 0) return tl::unexpected(Failure{"invalid tensor shape"});
        if (auto s = r.skip(static_cast<std::uint64_t>(name_length)); !s) return s;
        if (auto s = r.skip(elements / block->elements * block->bytes); !s) return s;
    }
    return {};
}

tl::expected<Hyper, Failure> read_hyper(Reader& r) {
    std::array<std::int32_t, 11> v{};
    for (auto& value : v) {
        VOXLANE_TRY_READ(x, r.i32());
        value = x;
    }
    const Hyper h{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10]};
    const auto invalid = [] { return tl::unexpected(Failure{"invalid model hyperparameters"}); };
    const bool sane = within(h.n_vocab, kSmallestVocabulary, 1 << 20) && within(h.audio_ctx, 1, 1 << 16) &&
                      within(h.audio_state, 1, 1 << 14) && within(h.audio_head, 1, 1 << 10) &&
                      within(h.audio_layer, 1, 1 << 10) && within(h.text_ctx, kSmallestTextContext, 1 << 16) &&
                      within(h.text_state, 1, 1 << 14) && within(h.text_head, 1, 1 << 10) &&
                      within(h.text_layer, 1, 1 << 10) && within(h.n_mels, 1, 1 << 12) &&
                      h.audio_state == h.text_state && h.audio_state % h.audio_head == 0 &&
                      h.text_state % h.text_head == 0;
    if (!sane) return invalid();
    const auto wtype = weight_type(h.ftype);
    if (!wtype) return invalid();
    // Every weight matrix is a whole number of blocks per row of the state width.
    const Block weights = *block_of(*wtype);
    if (static_cast<std::uint64_t>(h.audio_state) % weights.elements != 0) return invalid();
    if (weight_bytes(h, weights) > kWeightBudget || state_bytes(h) > kStateBudget) return invalid();
    return h;
}

tl::expected<void, Failure> walk_whisper(Reader& r) {
    if (auto s = check_magic(r); !s) return s;

    // Hyperparameters: vocabulary, audio ctx/state/heads/layers, text ctx/state/heads/layers, mels, ftype.
    VOXLANE_TRY_READ(h, read_hyper(r));

    // Mel filter bank.
    VOXLANE_TRY_READ(filter_mels, r.i32());
    VOXLANE_TRY_READ(filter_fft, r.i32());
    // Other sizes make the first decode write past whisper.cpp's buffers.
    if (filter_mels != h.n_mels || filter_fft != kFftBins) {
        return tl::unexpected(Failure{"invalid mel filters"});
    }
    if (auto s = r.skip(std::uint64_t{4} * static_cast<std::uint64_t>(filter_mels) * static_cast<std::uint64_t>(filter_fft));
        !s) {
        return s;
    }

    // Vocabulary: count, then length-prefixed tokens. The blank token is
    // looked up by its text when a decode suppresses blanks.
    VOXLANE_TRY_READ(tokens, r.i32());
    if (!within(tokens, 0, 1 << 20)) return tl::unexpected(Failure{"invalid vocabulary"});
    bool has_blank = false;
    for (std::int32_t i = 0; i < tokens; ++i) {
        VOXLANE_TRY_READ(length, r.i32());
        if (!within(length, 0, 1 << 16)) return tl::unexpected(Failure{"invalid vocabulary"});
        if (length == 1) {
            unsigned char c = 0;
            if (auto s = r.bytes(&c, 1); !s) return tl::unexpected(s.error());
            has_blank = has_blank || c == ' ';
        } else if (auto s = r.skip(static_cast<std::uint64_t>(length)); !s) {
            return s;
        }
    }
    if (!has_blank) return tl::unexpected(Failure{"invalid vocabulary"});
    if (tokens < h.n_vocab) {
        const std::int32_t multilingual = h.n_vocab >= 51865 ? 1 : 0;
        if (h.n_vocab - 51765 - multilingual > kKnownLanguages) return tl::unexpected(Failure{"invalid vocabulary"});
    }
    return check_tensors(r);
}

tl::expected<void, Failure> walk_vad(Reader& r) {
    if (auto s = check_magic(r); !s) return s;

    VOXLANE_TRY_READ(type_length, r.i32());
    if (!within(type_length, 0, 4096)) return tl::unexpected(Failure{"invalid model type"});
    if (auto s = r.skip(static_cast<std::uint64_t>(type_length)); !s) return s;
    // Version (three numbers), window and context sizes.
    for (int i = 0; i < 3; ++i) {
        VOXLANE_TRY_READ(v, r.i32());
        (void)v;
    }
    // whisper.cpp builds the Silero network for one layout only and stops on
    // any other: window, context, four encoder layers (in, out, kernel), the
    // LSTM's input and hidden sizes, the final convolution's in and out.
    constexpr std::array<std::int32_t, 19> kLayout = {512, 64, 4,   129, 128, 3,   128, 64, 3,  64,
                                                      64,  3,  64,  128, 3,   128, 128, 128, 1};
    for (const auto expected : kLayout) {
        VOXLANE_TRY_READ(v, r.i32());
        if (v != expected) return tl::unexpected(Failure{"invalid model hyperparameters"});
    }
    return check_tensors(r);
}

tl::expected<void, std::string> describe(tl::expected<void, Failure> result) {
    if (!result) return tl::unexpected(std::move(result.error().description));
    return {};
}

}  // namespace

tl::expected<void, std::string> check_whisper_model(const std::filesystem::path& path) {
    Reader reader(path);
    return describe(walk_whisper(reader));
}

tl::expected<void, std::string> check_vad_model(const std::filesystem::path& path) {
    Reader reader(path);
    return describe(walk_vad(reader));
}

}  // namespace voxlane_stt::model_check
