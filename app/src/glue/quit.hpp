#pragma once

#include <desktop/app.hpp>

#include <functional>

namespace voxlane::glue {

// Before the application goes: cancels the downloads, a re-transcription
// and the key store's calls and waits for their threads (an opening of the
// history only briefly), and lets the history worker store what it holds.
// Then, once, `hand_clipboard_on` (the program passes the paste library's
// hand-over to the clipboard manager; main thread, GTK still up), so the
// clipboard our process serves outlives it. Last, cuts every other thread
// off the application (the dictation's may go on a while: a model being
// loaded cannot be stopped). False when a thread was left running, which
// the process must not run its exit handlers under.
bool stop_services(desktop::App& app, const std::function<void()>& hand_clipboard_on = {});

}  // namespace voxlane::glue
