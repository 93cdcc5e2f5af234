#pragma once

// Transcripts the scripted transcriber hands to the dictation tests.

#include <voxlane_stt/transcript.hpp>

namespace voxlane::testing {

// "hello world" in English, from 1.9 s of audio with 1 s of speech.
inline voxlane_stt::transcript::Text hello_world() {
    voxlane_stt::transcript::Text text;
    text.text = "hello world";
    text.language = "en";
    text.audio_ms = 1900;
    text.speech_ms = 1000;
    text.decode_ms = 250;
    return text;
}

}  // namespace voxlane::testing
