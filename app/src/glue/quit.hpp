#pragma once

#include <desktop/app.hpp>

#include <functional>

namespace voxlane::glue {

// Before the process ends: cancels the downloads and a re-transcription and
// waits for their threads, and lets the history worker store what it holds.
// Then, once, `hand_clipboard_on` (the program passes the paste library's
// hand-over to the clipboard manager; main thread, GTK still up), so the
// clipboard our process serves outlives it.
void stop_services(desktop::App& app, const std::function<void()>& hand_clipboard_on = {});

}  // namespace voxlane::glue
