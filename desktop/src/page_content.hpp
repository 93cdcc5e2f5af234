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

// What the page shows from its first frame, before it has asked anything:
// the interface language in force, the theme setting and the mode it
// resolves to. Written on the document's root element as it is served, so
// the policy needs no script for it.
struct PageStart {
    std::string language;  // "en", "de"
    std::string theme;     // "system", "light", "dark"
    std::string mode;      // "light", "dark"
    bool operator==(const PageStart&) const = default;
};

// The document with the start written on its root element: `lang`,
// `data-theme` and `data-mode` replace the element's own attributes. Only
// the words above are written; a start with any other value, or a document
// without a root element, leaves the document as it is.
std::string with_page_start(std::string document, const PageStart& start);

}  // namespace desktop
