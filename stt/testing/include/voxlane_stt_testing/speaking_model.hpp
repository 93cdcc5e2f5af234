#pragma once

// A tiny whisper model that says one sentence, whatever it hears: the test
// models that come with whisper.cpp have no weights and never decode text,
// so tests that need a transcript through the real engine make this one.

#include <tl/expected.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace voxlane_stt::testing {

// What the model says in the tests that use it; whisper models start their
// text with a blank, which the transcriber trims.
inline constexpr std::string_view kSpokenSentence = " Hello from the test.";

// Writes to `out` a model in whisper.cpp's ggml file format (f16, one layer
// each side, a state width of 64, about 8 MB) with the vocabulary, mel
// filters, language count and special tokens of `vocabulary_model` (a
// whisper model file, weights or not). Decoding anything, it says
// `sentence` and ends (once per 30 s window) under any prompt, language,
// task, timestamp or sampling setting; asked for the language it names
// English. The sentence is split greedily into the longest vocabulary
// pieces; it needs at least one and at most 25 pieces, none of them twice
// (each piece decides the next), and no piece whisper.cpp suppresses (a
// leading blank alone, brackets, quotes and other non-speech marks).
// The error says what is wrong, for a test failure message.
tl::expected<void, std::string> write_speaking_model(const std::filesystem::path& vocabulary_model,
                                                     std::string_view sentence, const std::filesystem::path& out);

}  // namespace voxlane_stt::testing
