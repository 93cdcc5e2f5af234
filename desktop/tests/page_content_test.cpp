// The embedded page as the generator built it and as the scheme serves it.
#include "page_content.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <iterator>

// Declared here by hand and at global scope, so it must stay outside namespace desktop, or the
// linker would look for another function.
const desktop::Page& desktop_test_page();

namespace desktop {
namespace {

// Binary mode keeps the bytes as they are on disk, which the hash and the comparisons need. A file
// that cannot be opened gives an empty string, so a wrong path shows up as a mismatch.
std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds the hash in the form a content policy takes. A SHA-256 digest has 32 bytes, which become
// 44 base64 characters; with the 8 of 'sha256- in front and the closing quote that makes 53.
std::string hash_source(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    // EVP_EncodeBlock also writes a terminating zero, so 45 bytes are needed here. The returned
    // length leaves that zero out.
    unsigned char encoded[64];
    const int written = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
    return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(written)) + "'";
}

TEST(EmbeddedPage, EveryFileUnpacksToItsSourceAndIsStoredSmaller) {
    const Page& page = desktop_test_page();
    ASSERT_EQ(page.files.size(), 3u);
    for (const PageFile& file : page.files) {
        SCOPED_TRACE(std::string(file.path));
        const auto content = decompress(file);
        ASSERT_TRUE(content) << content.error().message;
        // The path starts with a slash, so it is appended to the folder as it stands.
        EXPECT_EQ(*content, read(std::string(DESKTOP_TEST_PAGE_DIR) + std::string(file.path)));
        EXPECT_LT(file.brotli.size(), file.size);
    }
    EXPECT_EQ(page.find("/assets/index-test.css")->content_type, "text/css");
    EXPECT_EQ(page.find("/index.html")->content_type, "text/html");
}

TEST(EmbeddedPage, ScriptHashSourceIsTheSha256OfTheLoadedBundle) {
    const Page& page = desktop_test_page();
    ASSERT_EQ(page.script_hashes.size(), 1u);
    const std::string hash(page.script_hashes[0]);
    EXPECT_EQ(hash.size(), 53u);
    EXPECT_EQ(hash, hash_source(read(std::string(DESKTOP_TEST_PAGE_DIR) + "/assets/index-test.js")));
}

TEST(EmbeddedPage, DefaultIconIsABlueDiscWithAWhiteBarAndClearCorners) {
    const Page& page = desktop_test_page();
    ASSERT_EQ(page.icon_width, 32u);
    ASSERT_EQ(page.icon_height, 32u);
    ASSERT_EQ(page.icon_rgba.size(), 4096u);
    // Pixels lie row by row, four bytes each in the order red, green, blue, alpha. pixel(16, 5)
    // starts at (5 * 32 + 16) * 4 = 704, and 32 * 32 * 4 gives the 4096 bytes asserted above.
    const auto pixel = [&](int x, int y) {
        const std::uint8_t* p = &page.icon_rgba[static_cast<std::size_t>((y * 32 + x) * 4)];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    // At the corners just the alpha counts, since the colour of a fully clear pixel is not seen.
    EXPECT_EQ(pixel(0, 0)[3], 0);
    EXPECT_EQ(pixel(31, 31)[3], 0);
    EXPECT_EQ(pixel(6, 16), (std::vector<int>{42, 122, 161, 255}));
    EXPECT_EQ(pixel(16, 16), (std::vector<int>{255, 255, 255, 255}));
    // Straight above the white centre the disc is blue again, so the bar does not reach up to the
    // edge.
    EXPECT_EQ(pixel(16, 5), (std::vector<int>{42, 122, 161, 255}));
}

TEST(EmbeddedPage, RequestPathsFindTheirFiles) {
    const Page& page = desktop_test_page();
    struct Case {
        std::string_view request;
        std::string_view file;  // empty: none
    };
    // A query and a fragment are cut off before the lookup. Dot segments are not resolved and
    // letter case counts, so neither spelling reaches a file that exists.
    for (const Case& c : std::vector<Case>{{"/", "/index.html"},
                                           {"", "/index.html"},
                                           {"/index.html?x=1#top", "/index.html"},
                                           {"/assets/index-test.js", "/assets/index-test.js"},
                                           {"/assets/../index.html", ""},
                                           {"/ASSETS/index-test.js", ""},
                                           {"/missing", ""}}) {
        SCOPED_TRACE(std::string(c.request));
        const PageFile* file = page_file_for(page, c.request);
        if (c.file.empty()) {
            EXPECT_EQ(file, nullptr);
        } else {
            ASSERT_NE(file, nullptr);
            EXPECT_EQ(file->path, c.file);
        }
    }
}

// The declared policy comes without a closing semicolon in the first check and with one in the
// second; both must end up with a single separator before script-src. With no hashes script-src
// still names 'self'.
TEST(ContentPolicy, HashesGoIntoScriptSrcOnly) {
    const std::string_view declared = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";
    const std::string_view hashes[] = {"'sha256-abc='"};
    EXPECT_EQ(content_policy(declared, hashes),
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
              "script-src 'self' 'sha256-abc='");
    EXPECT_EQ(content_policy("default-src 'self';", {}), "default-src 'self'; script-src 'self'");
}

// A damaged file is reported through the error, which names the path, and not as empty or partial
// content.
TEST(ContentPolicy, CorruptFileFailsToUnpack) {
    static const std::uint8_t garbage[] = {1, 2, 3, 4};
    const PageFile file{"/x.js", "text/javascript", garbage, 10};
    const auto content = decompress(file);
    ASSERT_FALSE(content);
    EXPECT_EQ(content.error().message, "cannot unpack the page file /x.js");
}

// The lang attribute already there is replaced, not doubled. The word html in the title, in the
// escaped text and in the closing tag must stay untouched.
TEST(PageStart, WritesTheStartOnTheRootElementOnly) {
    const std::string document =
        "<!doctype html>\n<html lang=\"en\">\n  <head><title>html</title></head><body><p>&lt;html&gt;</p></body>\n</html>";
    const std::string expected =
        "<!doctype html>\n<html lang=\"de\" data-theme=\"dark\" data-mode=\"dark\">\n  <head><title>html</title></head>"
        "<body><p>&lt;html&gt;</p></body>\n</html>";
    EXPECT_EQ(with_page_start(document, {"de", "dark", "dark"}), expected);
    // The root tag is found in any letter case and written back in lower case, and a tag without
    // attributes gets all three.
    EXPECT_EQ(with_page_start("<HTML>x", {"en", "system", "light"}), "<html lang=\"en\" data-theme=\"system\" data-mode=\"light\">x");
}

// Only known words are written: nothing from outside can add markup.
TEST(PageStart, LeavesTheDocumentAloneForAnUnknownWordOrWithoutARoot) {
    const std::string document = "<!doctype html><html lang=\"en\"><body></body></html>";
    // The first four rows spoil a single field each, and the last leaves all of them empty. One
    // bad word is enough to keep the good ones out as well.
    const PageStart unknown[] = {
        {"fr", "dark", "dark"}, {"de", "blue", "dark"}, {"de", "dark", "dim"}, {"de\" onload=\"x", "dark", "dark"}, {"", "", ""}};
    for (const PageStart& start : unknown) {
        SCOPED_TRACE(start.language + "/" + start.theme + "/" + start.mode);
        EXPECT_EQ(with_page_start(document, start), document);
    }
    // A longer tag name that begins with html is not the root, and a root tag that never closes
    // offers no place to write to.
    EXPECT_EQ(with_page_start("<htmlx><body>", {"de", "dark", "dark"}), "<htmlx><body>");
    EXPECT_EQ(with_page_start("<html lang=\"en\"", {"de", "dark", "dark"}), "<html lang=\"en\"");
}

}  // namespace
}  // namespace desktop
