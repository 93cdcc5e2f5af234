#include "voxlane_base/wipe.hpp"

#include "voxlane_base/json.hpp"

#include <string.h>

#include <utility>
#include <vector>

namespace voxlane_base {

void wipe(void* data, std::size_t size) {
    if (data != nullptr && size > 0) ::explicit_bzero(data, size);
}

void wipe(std::string& text) {
    // Growing to the capacity reallocates nothing and makes the bytes past the
    // length (left there by an earlier, longer text) ours to overwrite.
    text.resize(text.capacity());
    wipe(text.data(), text.size());
    text.clear();
}

void wipe(nlohmann::ordered_json& value) {
    // A list of our own rather than recursion: the thread's stack does not
    // bound how deep a value may be.
    std::vector<nlohmann::ordered_json*> pending{&value};
    while (!pending.empty()) {
        nlohmann::ordered_json& current = *pending.back();
        pending.pop_back();
        if (current.is_string()) {
            wipe(current.get_ref<std::string&>());
        } else if (current.is_structured()) {
            for (auto& element : current) pending.push_back(&element);
        }
    }
}

WipedString& WipedString::operator=(WipedString&& other) noexcept {
    if (this != &other) {
        wipe(text_);
        text_ = std::move(other.text_);
        wipe(other.text_);
    }
    return *this;
}

namespace json {

namespace {

using Json = nlohmann::ordered_json;

// Builds the value as nlohmann's own builder does (a repeated member name
// keeps its first place and its last value), except that an object's members
// are gathered first and placed once: growing an object while it is read
// would copy the members read so far (a const name makes them copy, not
// move) and free the copies unwiped. Whatever it still holds when it goes is
// wiped.
class PrivateBuilder final : public nlohmann::json_sax<Json> {
public:
    PrivateBuilder() = default;
    PrivateBuilder(const PrivateBuilder&) = delete;
    PrivateBuilder& operator=(const PrivateBuilder&) = delete;
    ~PrivateBuilder() override {
        for (Open& open : open_) {
            wipe(open.array);
            for (auto& member : open.members) wipe(member.second);
        }
        if (root_) wipe(*root_);
    }

    bool null() override { return put(nullptr); }
    bool boolean(bool value) override { return put(value); }
    bool number_integer(number_integer_t value) override { return put(value); }
    bool number_unsigned(number_unsigned_t value) override { return put(value); }
    bool number_float(number_float_t value, const string_t&) override { return put(value); }
    // A copy: the text is the parser's buffer, which must keep its size.
    bool string(string_t& value) override { return put(Json(value)); }
    bool binary(binary_t&) override { return false; }  // not in JSON text
    bool start_object(std::size_t) override {
        open_.push_back({true, nullptr, {}});
        return true;
    }
    bool key(string_t& name) override {
        open_.back().members.emplace_back(name, nullptr);
        return true;
    }
    bool end_object() override {
        Open done = std::move(open_.back());
        open_.pop_back();
        Json object(Json::value_t::object);
        auto& members = object.get_ref<Json::object_t&>();
        members.reserve(done.members.size());
        for (auto& [name, value] : done.members) members[name] = std::move(value);
        return put(std::move(object));
    }
    bool start_array(std::size_t) override {
        open_.push_back({false, Json::array(), {}});
        return true;
    }
    bool end_array() override {
        Json array = std::move(open_.back().array);
        open_.pop_back();
        return put(std::move(array));
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    std::optional<Json> take() { return std::exchange(root_, std::nullopt); }

private:
    struct Open {
        bool object;
        Json array;
        std::vector<std::pair<std::string, Json>> members;  // names not const: they move
    };

    bool put(Json value) {
        if (open_.empty()) {
            root_ = std::move(value);
        } else if (open_.back().object) {
            open_.back().members.back().second = std::move(value);
        } else {
            open_.back().array.push_back(std::move(value));
        }
        return true;
    }

    std::vector<Open> open_;
    std::optional<Json> root_;
};

}  // namespace

std::optional<nlohmann::ordered_json> parse_private(std::string_view text) {
    if (!check_nesting(text)) return std::nullopt;
    // The lexer keeps two buffers for the token it reads (its raw characters
    // and its string value). They grow while a token is read, freeing the
    // smaller copy, and are cleared but not overwritten between tokens. So the
    // text is read as the middle element of an array between two strings
    // longer than any token in it: the first grows both buffers to their full
    // size before the text's tokens come, and the last overwrites every byte
    // those tokens left in them.
    constexpr std::string_view open = "[\"";
    constexpr std::string_view after_pad = "\",";
    constexpr std::string_view before_pad = ",\"";
    constexpr std::string_view close = "\"]";
    const std::size_t pad = text.size() + 1;
    std::string buffer;
    buffer.reserve(open.size() + pad + after_pad.size() + text.size() + before_pad.size() + pad + close.size());
    buffer.append(open).append(pad, 'x').append(after_pad);
    buffer.append(text);
    buffer.append(before_pad).append(pad, 'x').append(close);
    const WipedString padded(std::move(buffer));

    const std::string& all = padded.text();
    PrivateBuilder builder;
    if (!Json::sax_parse(all.data(), all.data() + all.size(), &builder)) return std::nullopt;
    std::optional<Json> parsed = builder.take();
    // Three elements or the text was not one JSON value on its own (it closed
    // the array early or added elements).
    if (!parsed || !parsed->is_array() || parsed->size() != 3) {
        if (parsed) wipe(*parsed);
        return std::nullopt;
    }
    return std::move((*parsed)[1]);
}

}  // namespace json

}  // namespace voxlane_base
