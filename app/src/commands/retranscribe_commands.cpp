// Transcribing a kept recording again, and stopping that.

#include "commands/history_common.hpp"

#include "app/app_state.hpp"

namespace voxlane::history::commands {

namespace {

// Accepts just the exact text of a listed language, so "DE" is refused where "de" passes.
tl::expected<voxlane_core::config::Language, std::string> language_arg(const Args& args) {
    auto text = args.required<std::string>("language");
    if (!text) return tl::make_unexpected(std::move(text.error()));
    using voxlane_core::config::Language;
    // The refusal text below spells out the same three values; a language added here must be added
    // there too.
    for (Language language : {Language::De, Language::En, Language::Auto}) {
        if (*text == voxlane_core::config::json_text(language)) return language;
    }
    return tl::make_unexpected(
        args.refusal("language", "unknown variant `" + *text + "`, expected one of `de`, `en`, `auto`"));
}

}  // namespace

// Checks the arguments first, then the state, then builds the request, and only then asks the hub.
// An error at any step leaves before the hub is asked to start anything.
Answer begin_retranscribe(desktop::App& app, const Args& args) {
    auto id = args.required<std::int64_t>("id");
    if (!id) return Answer::refusal(id.error());
    auto model = args.required<std::string>("model");
    if (!model) return Answer::refusal(model.error());
    auto language = language_arg(args);
    if (!language) return Answer::refusal(language.error());

    // Fetches the state itself instead of using hub_of, because the settings and the models
    // directory are needed besides the hub.
    auto state = app.state<app::AppState>();
    if (!state || !state->history()) return Answer::refusal(voxlane::commands::state_missing("AppState", args.command()));
    // The callback returns the dictation settings by value, so the request is built from a copy
    // after with_settings has returned.
    const auto dictation = state->with_settings([](settings::Settings& s) { return s.config().dictation; });
    auto request = commands::request(dictation, state->models_dir(), *model, *language);
    if (!request) return failure(request.error());
    auto started = state->history()->begin_retranscribe_with(voxlane_history::item::ItemId{*id}, *request);
    if (!started) return failure(started.error());
    return Answer::success(nullptr);
}

// Takes no id. What the hub returns from cancelling becomes the answer as it is.
Answer cancel_retranscribe(desktop::App& app, const Args& args) {
    auto hub = hub_of(app, args.command());
    if (!hub) return Answer::refusal(hub.error());
    return Answer::success((*hub)->cancel_retranscribe());
}

}  // namespace voxlane::history::commands
