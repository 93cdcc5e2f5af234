/*
 * Prepares the files of a built-in page for display: it builds the content security policy, finds
 * the file for a request, unpacks it and writes the starting language and theme into the HTML. The
 * functions keep no shared state and each works from its arguments alone.
 */
#include "page_content.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace desktop {

// Trailing separators are removed so that exactly one stands before script-src. Hashes are added
// as they are, so they must bring their own quotes. The declared policy should have no script-src,
// because browsers ignore a repeated directive and would keep the first.
std::string content_policy(std::string_view declared, std::span<const std::string_view> script_hashes) {
    std::string policy(declared);
    while (!policy.empty() && (policy.back() == ';' || policy.back() == ' ')) policy.pop_back();
    policy += "; script-src 'self'";
    for (const std::string_view hash : script_hashes) {
        if (hash.empty()) continue;
        policy += ' ';
        policy += hash;
    }
    return policy;
}

tl::expected<std::string, Error> decompress(const PageFile& file) {
    // The output has to be sized before decoding, so file.size must be the exact unpacked length.
    // If it is too small the decoder fails, and if too large the size comparison rejects the
    // result.
    std::string out(file.size, '\0');
    std::size_t size = out.size();
    const BrotliDecoderResult result = BrotliDecoderDecompress(
        file.brotli.size(), file.brotli.data(), &size, reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != file.size) {
        return tl::make_unexpected(Error{fmt::format("cannot unpack the page file {}", file.path)});
    }
    return out;
}

const PageFile* page_file_for(const Page& page, std::string_view request_path) {
    // The query is cut before the test for the root, so "/?x=1" also leads to "/index.html".
    const std::size_t end = request_path.find_first_of("?#");
    if (end != std::string_view::npos) request_path = request_path.substr(0, end);
    if (request_path.empty() || request_path == "/") request_path = "/index.html";
    return page.find(request_path);
}

namespace {

template <std::size_t N>
bool one_of(const std::string& value, const std::array<std::string_view, N>& words) {
    return std::find(words.begin(), words.end(), value) != words.end();
}

// Only text is lowered, so the second argument must be in lower case already. Different lengths
// never match.
bool same_letters(std::string_view text, std::string_view lower) {
    return std::equal(text.begin(), text.end(), lower.begin(), lower.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

}  // namespace

std::string with_page_start(std::string document, const PageStart& start) {
    constexpr std::array<std::string_view, 2> languages{"en", "de"};
    constexpr std::array<std::string_view, 3> themes{"system", "light", "dark"};
    constexpr std::array<std::string_view, 2> modes{"light", "dark"};
    // The values go into the tag without escaping, so only these fixed words are let through. Any
    // other value leaves the document unchanged.
    if (!one_of(start.language, languages) || !one_of(start.theme, themes) || !one_of(start.mode, modes)) return document;
    // The root element's start tag: "<html" followed by a blank or ">".
    for (std::size_t at = document.find('<'); at != std::string::npos; at = document.find('<', at + 1)) {
        const std::string_view rest = std::string_view(document).substr(at + 1);
        // Five characters are needed because the one after "html" is read next. "<!doctype html>"
        // is passed over here, as its text after "<" starts with "!doc".
        if (rest.size() < 5 || !same_letters(rest.substr(0, 4), "html")) continue;
        const char after = rest[4];
        if (after != '>' && after != ' ' && after != '\n' && after != '\t' && after != '/') continue;
        const std::size_t end = document.find('>', at);
        if (end == std::string::npos) return document;
        const std::string tag = fmt::format(R"(<html lang="{}" data-theme="{}" data-mode="{}">)", start.language,
                                            start.theme, start.mode);
        // Replaces the whole start tag, including attributes it already had.
        document.replace(at, end - at + 1, tag);
        return document;
    }
    return document;
}

}  // namespace desktop
