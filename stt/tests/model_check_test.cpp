/*
 * Builds small ggml files in memory, writes them to a temporary path and expects the model checks
 * to accept them or refuse them with an exact message. File appends fields in order; whisper_file
 * and whisper_header use it to lay out sizes, mel filters and a vocabulary, to which single cases
 * add tensors, cut bytes or a changed size. ModelCheck::check then runs the Whisper or the VAD
 * check on the written file. The last test reads the shared test models instead.
 */
#include "voxlane_stt/model_check.hpp"

#include "voxlane_base/testing/test_data.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>

namespace {

using namespace voxlane_stt;
namespace fs = std::filesystem;

const fs::path kData = voxlane_base::testing::data_dir();

// A little-endian ggml file built field by field.
struct File {
    std::vector<char> bytes;
    File& i32(std::int32_t v) {
        // Appends the four bytes, lowest first. The cast to unsigned makes the shifts work on the
        // bit pattern, so -1 becomes four 0xff bytes.
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xff));
        return *this;
    }
    File& raw(std::size_t n, char fill = 0) {
        bytes.insert(bytes.end(), n, fill);
        return *this;
    }
    File& text(std::string_view s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
};

// The sizes of the tiny model, in file order.
struct Sizes {
    std::int32_t n_vocab = 51865, audio_ctx = 1500, audio_state = 384, audio_head = 6, audio_layer = 4,
                 text_ctx = 448, text_state = 384, text_head = 6, text_layer = 4, n_mels = 80, ftype = 1;
};

// Writes a file up to the end of the vocabulary, with no tensors. Each token is its length
// followed by its characters, without a closing NUL. An empty list passed explicitly replaces the
// default tokens and gives a count of 0.
File whisper_file(const Sizes& s, std::vector<std::string> tokens = {"ab", " ", "ab"}) {
    File f;
    f.i32(0x67676d6c);
    // The fields carry no names in the file, so this list must keep the order of Sizes.
    for (std::int32_t v : {s.n_vocab, s.audio_ctx, s.audio_state, s.audio_head, s.audio_layer, s.text_ctx, s.text_state,
                           s.text_head, s.text_layer, s.n_mels, s.ftype}) {
        f.i32(v);
    }
    // One 4-byte value per mel and column: 80 * 201 * 4 = 64320 zero bytes for the tiny sizes.
    f.i32(s.n_mels).i32(201).raw(4 * static_cast<std::size_t>(s.n_mels) * 201);
    f.i32(static_cast<std::int32_t>(tokens.size()));
    for (const auto& token : tokens) f.i32(static_cast<std::int32_t>(token.size())).text(token);
    return f;
}

// Unlike whisper_file, this lets the filter dimensions disagree with the mel count in the sizes,
// which stays at 80.
File whisper_header(std::int32_t n_vocab = 51865, std::int32_t ftype = 1, std::int32_t filter_mels = 80,
                    std::int32_t filter_fft = 201) {
    File f;
    f.i32(0x67676d6c);
    for (std::int32_t v : {n_vocab, 1500, 384, 6, 4, 448, 384, 6, 4, 80, ftype}) f.i32(v);
    f.i32(filter_mels).i32(filter_fft).raw(4 * static_cast<std::size_t>(filter_mels) * static_cast<std::size_t>(filter_fft));
    f.i32(3);
    for (const char* token : {"ab", " ", "ab"}) f.i32(static_cast<std::int32_t>(std::strlen(token))).text(token);
    return f;
}

class ModelCheck : public ::testing::Test {
protected:
    void TearDown() override { fs::remove(path_); }
    tl::expected<void, std::string> check(const File& f, bool vad = false) {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the check opens it. Opening also empties the file, so nothing of an
        // earlier, longer case is left.
        std::ofstream(path_, std::ios::binary).write(f.bytes.data(), static_cast<std::streamsize>(f.bytes.size()));
        return vad ? model_check::check_vad_model(path_) : model_check::check_whisper_model(path_);
    }
    // The process id keeps test processes that run side by side off each other's file.
    fs::path path_ = fs::temp_directory_path() / ("voxlane-model-check-" + std::to_string(::getpid()));
};

TEST_F(ModelCheck, WhisperFileStructure) {
    struct Case {
        std::string name;
        File file;
        std::string expected;  // empty: accepted
    };
    // Appends one tensor of extent by 2: the dimension count, the length of the name, the type,
    // both extents, the name and the data. The 4 must match the length of w.x0. f is a copy, so
    // the caller's file stays as it was.
    auto with_tensor = [](File f, std::int32_t type, std::int32_t extent, std::size_t data) {
        return f.i32(2).i32(4).i32(type).i32(extent).i32(2).text("w.x0").raw(data);
    };
    // A matrix of rows by columns: ggml keeps each row in whole blocks.
    auto f32_rows = [](File f, std::int32_t type, std::int32_t row, std::int32_t rows, std::size_t data) {
        return f.i32(2).i32(4).i32(type).i32(row).i32(rows).text("w.x0").raw(data);
    };
    // For f16, 8 * 2 values of 2 bytes make 32, so 31 is one byte short. For q5_0, 128 values make
    // 4 blocks of 22 bytes. For q8_0, 48 * 16 = 768 values would fill 24 blocks of 32 exactly, but
    // a single row of 48 does not fill whole blocks, so the shape is refused although the byte
    // count adds up. An empty file fails on the magic, and stray bytes count as a tensor cut
    // short.
    const std::vector<Case> cases = {
        {"no tensors", whisper_header(), ""},
        {"f16 tensor", with_tensor(whisper_header(), 1, 8, 8 * 2 * 2), ""},
        {"q5_0 tensor", with_tensor(whisper_header(), 6, 64, 64 * 2 / 32 * 22), ""},
        {"q8_0 rows of 48", f32_rows(whisper_header(), 8, 48, 16, 48 * 16 / 32 * 34), "invalid tensor shape"},
        {"tensor data cut", with_tensor(whisper_header(), 1, 8, 31), "truncated model file"},
        {"unknown tensor type", with_tensor(whisper_header(), 99, 8, 32), "unsupported tensor type"},
        {"bad magic", File{}.i32(0x46464952).raw(64), "not a ggml model file (bad magic)"},
        {"empty", File{}, "not a ggml model file (bad magic)"},
        {"hyperparameters cut", File{}.i32(0x67676d6c).i32(51865).i32(1500), "truncated model file"},
        {"negative vocabulary", whisper_header(-1), "invalid model hyperparameters"},
        {"vocabulary without room for the special tokens", whisper_header(51863), "invalid model hyperparameters"},
        {"quantised file type", whisper_header(51865, 2008), ""},
        {"file type without a tensor type", whisper_header(51865, 4), "invalid model hyperparameters"},
        {"unknown file type", whisper_header(51865, 999), "invalid model hyperparameters"},
        {"mel filters for another mel count", whisper_header(51865, 1, 40, 201), "invalid mel filters"},
        {"mel filters wider than the transform", whisper_header(51865, 1, 80, 402), "invalid mel filters"},
        {"vocabulary cut", [] { auto f = whisper_header(); f.bytes.pop_back(); return f; }(),
         "truncated model file"},
        {"stray bytes after the tensors", whisper_header().raw(5), "truncated model file"},
    };
    for (const auto& c : cases) {
        const auto result = check(c.file);
        if (c.expected.empty()) {
            // The message after << is evaluated when the expectation fails and not before, so
            // error() is not called on an accepted file.
            EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error();
        } else {
            // Ends the test at once, because error() may not be read from a successful result.
            ASSERT_FALSE(result.has_value()) << c.name;
            EXPECT_EQ(result.error(), c.expected) << c.name;
        }
    }
}

// Files whose structure is sound but which whisper.cpp would crash on at the
// load or the first decode.
TEST_F(ModelCheck, SizesAndVocabulariesWhisperCannotUse) {
    // Starts from the tiny sizes, so a case states just the fields it changes.
    const auto sizes = [](auto change) {
        Sizes s;
        change(s);
        return s;
    };
    struct Case {
        std::string name;
        File file;
        std::string expected;  // empty: accepted
    };
    // Several cases sit on either side of a limit. With three tokens in the file, a vocabulary of
    // 51866 passes and 51867 does not, unless the file names every entry. A text context of 9 is
    // refused and one of 10 passes. The blank token must be exactly one space: two spaces do not
    // count.
    const std::vector<Case> cases = {
        {"the tiny model's sizes", whisper_file({}), ""},
        {"large-v3's sizes", whisper_file(sizes([](Sizes& s) {
             s.n_vocab = 51866;
             s.audio_state = s.text_state = 1280;
             s.audio_head = s.text_head = 20;
             s.audio_layer = s.text_layer = 32;
             s.n_mels = 128;
             s.ftype = 0;
         })),
         ""},
        {"a vocabulary without the blank token", whisper_file({}, {"ab", "  ", "a"}), "invalid vocabulary"},
        {"an empty vocabulary", whisper_file({}, {}), "invalid vocabulary"},
        {"language slots past the known languages", whisper_file(sizes([](Sizes& s) { s.n_vocab = 51867; })),
         "invalid vocabulary"},
        {"language slots named by the file", whisper_file(sizes([](Sizes& s) { s.n_vocab = 51867; }),
                                                          std::vector<std::string>(51867, " ")),
         ""},
        {"q4_k blocks across a 384 state", whisper_file(sizes([](Sizes& s) { s.ftype = 12; })),
         "invalid model hyperparameters"},
        {"q4_k blocks across a 512 state", whisper_file(sizes([](Sizes& s) {
             // 512 fills two q4_k blocks of 256, where 384 would leave half a block. With 8 heads
             // each still gets 64 values, as with 384 / 6, so the row length is what decides.
             s.ftype = 12;
             s.audio_state = s.text_state = 512;
             s.audio_head = s.text_head = 8;
         })),
         ""},
        {"q8_0 blocks across a 48 state", whisper_file(sizes([](Sizes& s) {
             s.ftype = 7;
             // 48 is one and a half blocks of 32, though the 6 heads divide it evenly.
             s.audio_state = s.text_state = 48;
             s.audio_head = s.text_head = 6;
         })),
         "invalid model hyperparameters"},
        {"a long audio context", whisper_file(sizes([](Sizes& s) { s.audio_ctx = 65536; })),
         "invalid model hyperparameters"},
        {"a long text context", whisper_file(sizes([](Sizes& s) { s.text_ctx = 65536; })),
         "invalid model hyperparameters"},
        // No room for the start tokens, a prompt and one decoded token.
        {"a text context of 2", whisper_file(sizes([](Sizes& s) { s.text_ctx = 2; })), "invalid model hyperparameters"},
        {"a text context of 4", whisper_file(sizes([](Sizes& s) { s.text_ctx = 4; })), "invalid model hyperparameters"},
        {"a text context of 9", whisper_file(sizes([](Sizes& s) { s.text_ctx = 9; })), "invalid model hyperparameters"},
        {"a text context of 10", whisper_file(sizes([](Sizes& s) { s.text_ctx = 10; })), ""},
        {"many text layers", whisper_file(sizes([](Sizes& s) { s.text_layer = 1024; })),
         "invalid model hyperparameters"},
        {"many audio layers", whisper_file(sizes([](Sizes& s) {
             s.audio_layer = 1024;
             // This state and head count pass in the large-v3 case, which leaves the 1024 layers
             // as the reason for the refusal.
             s.audio_state = s.text_state = 1280;
             s.audio_head = s.text_head = 20;
         })),
         "invalid model hyperparameters"},
        {"a wide state", whisper_file(sizes([](Sizes& s) { s.audio_state = s.text_state = 16384; })),
         "invalid model hyperparameters"},
        {"many heads", whisper_file(sizes([](Sizes& s) { s.audio_head = 384; })), "invalid model hyperparameters"},
    };
    for (const auto& c : cases) {
        const auto result = check(c.file);
        if (c.expected.empty()) {
            EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error();
        } else {
            ASSERT_FALSE(result.has_value()) << c.name;
            EXPECT_EQ(result.error(), c.expected) << c.name;
        }
    }
}

TEST_F(ModelCheck, SileroNeedsFourEncoderLayers) {
    File vad;
    vad.i32(0x67676d6c).i32(10).text("silero-v6").i32(6).i32(2).i32(0).i32(512).i32(64).i32(3);
    EXPECT_EQ(check(vad, true).error(), "invalid model hyperparameters");
}

TEST(ModelCheckData, AcceptsTheSharedTestModels) {
    const std::vector<std::pair<fs::path, bool>> files = {{kData / "for-tests-ggml-tiny.bin", false},
                                                          {kData / "for-tests-ggml-tiny.en.bin", false},
                                                          {kData / "for-tests-silero-v6.2.0-ggml.bin", true}};
    for (const auto& [path, vad] : files) {
        // Ends the whole test at the first missing file, so the files listed after it are not
        // checked either.
        if (!fs::exists(path)) GTEST_SKIP() << "test data missing: " << path;
        const auto result = vad ? model_check::check_vad_model(path) : model_check::check_whisper_model(path);
        EXPECT_TRUE(result.has_value()) << path << ": " << result.error();
    }
}

}  // namespace
