// The speech engine of an install, on its own: makes the speaking test model,
// loads it with the Silero pass and decodes the shared English speech through
// whichever whisper.cpp the dynamic linker gives it (the package test points
// it at the packaged libraries and runs it under emulated older CPUs).
//   voxlane-decode-check <test data folder> <work folder>
// Prints the transcript and the load and decode times. Exit status 0 when the
// model said its sentence, 1 when not, 77 when the test data is missing.

#include "voxlane_stt/whisper.hpp"
#include "voxlane_stt_testing/speaking_model.hpp"

#include "voxlane_base/testing/wav_file.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <variant>

namespace {

namespace fs = std::filesystem;
using namespace voxlane_stt;

constexpr int kSkip = 77;

long long ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: voxlane-decode-check <test data folder> <work folder>\n", stderr);
        return 2;
    }
    const fs::path data = argv[1];
    const fs::path work = argv[2];
    const fs::path vocabulary = data / "for-tests-ggml-tiny.en.bin";
    const fs::path silero = data / "for-tests-silero-v6.2.0-ggml.bin";
    const fs::path speech = data / "speech-en-16k.wav";
    for (const auto& file : {vocabulary, silero, speech}) {
        if (!fs::exists(file)) {
            fmt::print("decode: test data missing: {}\n", file.string());
            return kSkip;
        }
    }

    const fs::path model = work / "ggml-speaking.bin";
    if (const auto written = testing::write_speaking_model(vocabulary, testing::kSpokenSentence, model); !written) {
        fmt::print("decode: the speaking model could not be made: {}\n", written.error());
        return 1;
    }
    const auto wav = voxlane_base::testing::read_wav(speech);
    if (!wav || wav->rate != whisper::kSampleRate) {
        fmt::print("decode: {} is not 16 kHz speech\n", speech.string());
        return 1;
    }

    const auto started = std::chrono::steady_clock::now();
    auto loaded = whisper::WhisperTranscriber::load({model, silero, true});
    if (!loaded) {
        fmt::print("decode: the model did not load: {}\n", fmt::format("{}", loaded.error()));
        return 1;
    }
    const long long load_ms = ms_since(started);

    job::JobOptions options;
    options.language = voxlane_core::config::Language::En;
    const std::atomic<bool> abort{false};
    const auto decoded = (*loaded)->transcribe(wav->samples, options, abort);
    if (!decoded) {
        fmt::print("decode: the decode failed: {}\n", fmt::format("{}", decoded.error()));
        return 1;
    }
    const auto* text = std::get_if<transcript::Text>(&*decoded);
    if (text == nullptr) {
        fmt::print("decode: no text came out\n");
        return 1;
    }
    fmt::print("decode: \"{}\" (load {} ms, decode {} ms)\n", text->text, load_ms, text->decode_ms);
    const std::string expected(testing::kSpokenSentence.substr(1));
    if (text->text != expected) {
        fmt::print("decode: expected \"{}\"\n", expected);
        return 1;
    }
    return 0;
}
