#pragma once

#include <desktop/app.hpp>

namespace voxlane::glue {

// Before the process ends: cancels the downloads and a re-transcription and
// waits for their threads, and lets the history worker store what it holds.
void stop_services(desktop::App& app);

}  // namespace voxlane::glue
