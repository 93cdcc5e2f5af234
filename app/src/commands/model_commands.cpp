// Model, device and own model file commands: the model manager does the
// checks, in its order; these only hand over the name and answer.

#include "app/app_state.hpp"
#include "commands/bodies.hpp"
#include "models/commands.hpp"

namespace voxlane::commands {

namespace {

// Maps an operation's outcome to an answer: an error becomes a failure object, a void success
// becomes null, and any other value is moved into the answer. The branch is chosen at compile time
// because a void outcome has no value to dereference.
template <typename T>
Answer answer_of(tl::expected<T, error::AppError> outcome) {
    if (!outcome) return failure_of(outcome.error());
    if constexpr (std::is_void_v<T>) {
        return Answer::success(nullptr);
    } else {
        return Answer::success(std::move(*outcome));
    }
}

// Runs the operation only once the name has been read; otherwise the refusal goes back and nothing
// is called. The operation gets a reference to a local string, so work that goes on after it
// returns needs its own copy. It must return an expected with an AppError, as answer_of takes.
template <typename F>
Answer with_name(const Args& args, F&& operation) {
    auto name = args.required<std::string>("name");
    if (!name) return Answer::refusal(std::move(name.error()));
    return answer_of(operation(*name));
}

}  // namespace

Answer list_input_devices(desktop::App&, const Args&) { return answer_of(models::commands::list_input_devices()); }

// The listing has no error path here, so it bypasses answer_of.
Answer list_models(desktop::App& app, const Args&) { return Answer::success(models::commands::list_models(app)); }

Answer download_model(desktop::App& app, const Args& args) {
    return with_name(args, [&](const std::string& name) { return models::download(app, name); });
}

Answer cancel_download(desktop::App& app, const Args& args) {
    return with_name(args, [&](const std::string& name) { return models::commands::cancel_download(app, name); });
}

Answer delete_model(desktop::App& app, const Args& args) {
    return with_name(args, [&](const std::string& name) { return models::remove(app, name); });
}

Answer use_model(desktop::App& app, const Args& args) {
    return with_name(args, [&](const std::string& name) { return models::commands::use_model(app, name); });
}

Answer choose_model_file(desktop::App& app, const Args& args) {
    // Checked before a file is asked for, so a missing state is refused up front.
    if (!app.state<app::AppState>()) return Answer::refusal(state_missing("AppState", args.command()));
    auto chosen = models::commands::choose_model_file(app);
    if (!chosen) return failure_of(chosen.error());
    // The outer value carries errors, the inner one the choice. No choice is not an error: it
    // answers null.
    if (!*chosen) return Answer::success(nullptr);
    return Answer::success(std::move(**chosen));
}

}  // namespace voxlane::commands
