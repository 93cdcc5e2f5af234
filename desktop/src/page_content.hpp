#pragma once

#include "desktop/error.hpp"
#include "desktop/page.hpp"

#include <tl/expected.hpp>

#include <span>
#include <string>
#include <string_view>

namespace desktop {

// The policy the page is served under: the declared policy with a script-src
// that adds the embedded scripts' hash sources to 'self'. Only script-src
// gets the hashes: a hash in style-src would switch off 'unsafe-inline'.
std::string content_policy(std::string_view declared, std::span<const std::string_view> script_hashes);

// The uncompressed bytes of an embedded file.
tl::expected<std::string, Error> decompress(const PageFile& file);

// The file a request path names: "/" is the document; the query and the
// fragment play no part.
const PageFile* page_file_for(const Page& page, std::string_view request_path);

}  // namespace desktop
