#include "request_line.hpp"

#include "flat_json.hpp"

namespace voxlane::headless {

tl::expected<Request, Malformed> read_request(std::string_view line) {
    Json parsed;
    try {
        parsed = Json::parse(line);
    } catch (const Json::exception& error) {
        return tl::make_unexpected(Malformed{std::nullopt, std::string("not JSON: ") + error.what()});
    }
    if (!parsed.is_object()) return tl::make_unexpected(Malformed{std::nullopt, "a line must be a JSON object"});

    std::optional<Json> id;
    // Moved, not copied: a copy would recurse as deep as the value nests.
    if (auto found = parsed.find("id"); found != parsed.end()) id = std::move(*found);
    if (!id) return tl::make_unexpected(Malformed{std::nullopt, "missing key id"});
    if (!id->is_number() && !id->is_string()) {
        return tl::make_unexpected(Malformed{std::move(id), "id must be a number or a string"});
    }
    auto cmd = parsed.find("cmd");
    if (cmd == parsed.end()) return tl::make_unexpected(Malformed{id, "missing key cmd"});
    if (!cmd->is_string()) return tl::make_unexpected(Malformed{id, "cmd must be a string"});

    // Whatever args holds goes to the command as it is: the dispatcher
    // refuses what is not an argument object, or what nests too deep, as it
    // does for the page.
    std::string args = "{}";
    if (auto found = parsed.find("args"); found != parsed.end()) args = flat_dump(*found);
    return Request{std::move(*id), cmd->get<std::string>(), std::move(args)};
}

Json malformed_reply(Malformed malformed) {
    Json line = Json::object();
    if (malformed.id) line["id"] = std::move(*malformed.id);
    line["ok"] = false;
    line["error"] = malformed.error;
    return line;
}

}  // namespace voxlane::headless
