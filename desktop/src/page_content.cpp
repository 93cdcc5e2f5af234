#include "page_content.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>

namespace desktop {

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
    const std::size_t end = request_path.find_first_of("?#");
    if (end != std::string_view::npos) request_path = request_path.substr(0, end);
    if (request_path.empty() || request_path == "/") request_path = "/index.html";
    return page.find(request_path);
}

}  // namespace desktop
