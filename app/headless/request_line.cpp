#include "request_line.hpp"

#include "flat_json.hpp"

#include <voxlane_base/json.hpp>

namespace voxlane::headless {
namespace {

// The id as the reply echoes it, or none when it nests deeper than any text
// of ours may: writing it back would walk it recursively.
std::optional<Json> echoed(const auto& id) {
    std::string text = flat_dump(id);
    if (!voxlane_base::json::check_nesting(text)) return std::nullopt;
    return Json::parse(text);
}

// The fields of a parsed line. Values are moved or written without recursion,
// never copied: a copy recurses as deep as the value nests.
template <class Document>
tl::expected<Request, Malformed> read_fields(Document& parsed) {
    if (!parsed.is_object()) return tl::make_unexpected(Malformed{std::nullopt, "a line must be a JSON object"});
    auto found_id = parsed.find("id");
    if (found_id == parsed.end()) return tl::make_unexpected(Malformed{std::nullopt, "missing key id"});
    std::optional<Json> id = echoed(*found_id);
    if (!found_id->is_number() && !found_id->is_string()) {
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
    return Request{std::move(*id), cmd->template get<std::string>(), std::move(args)};
}

template <class Document>
tl::expected<Request, Malformed> parse_and_read(std::string_view line) {
    Document parsed;
    try {
        parsed = Document::parse(line);
    } catch (const typename Document::exception& error) {
        return tl::make_unexpected(Malformed{std::nullopt, std::string("not JSON: ") + error.what()});
    }
    return read_fields(parsed);
}

}  // namespace

tl::expected<Request, Malformed> read_request(std::string_view line) {
    // A line within the nesting bound keeps its members' order, which the
    // dispatcher sees in args. A deeper one is read into objects whose
    // members never move once placed: the ordered kind copies its earlier
    // members, recursively, when a later one is added.
    if (voxlane_base::json::check_nesting(line)) return parse_and_read<Json>(line);
    return parse_and_read<nlohmann::json>(line);
}

Json malformed_reply(Malformed malformed) {
    Json line = Json::object();
    if (malformed.id) line["id"] = std::move(*malformed.id);
    line["ok"] = false;
    line["error"] = malformed.error;
    return line;
}

}  // namespace voxlane::headless
