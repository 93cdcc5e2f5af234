// Build-time generator: turns a page folder into C++ source holding each file
// Brotli-compressed, the policy hash sources of the scripts the document
// loads, and the default window icon as raw RGBA.
//
//   embed_page <page folder> <output.cpp> <function name>
//
// The output defines `const desktop::Page& <function name>()`.

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> brotli(const std::string& data) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    if (size == 0) size = data.size() + 1024;
    std::vector<std::uint8_t> out(size);
    if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                              reinterpret_cast<const std::uint8_t*>(data.data()), &size, out.data()) != BROTLI_TRUE) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(size);
    return out;
}

std::string sha256_source(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("sha256 failed");
    }
    unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int written = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
    return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(written)) + "'";
}

std::string content_type(const fs::path& path) {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html"},  {".js", "text/javascript"},
        {".mjs", "text/javascript"}, {".css", "text/css"},
        {".json", "application/json"},          {".svg", "image/svg+xml"},
        {".png", "image/png"},                  {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},               {".woff", "font/woff"},
        {".txt", "text/plain"},  {".md", "text/plain"},
    };
    const auto found = types.find(path.extension().string());
    return found == types.end() ? "application/octet-stream" : found->second;
}

// The src of every <script …> element of the document, in order.
std::vector<std::string> script_sources(const std::string& html) {
    std::vector<std::string> sources;
    std::size_t at = 0;
    while ((at = html.find("<script", at)) != std::string::npos) {
        const std::size_t end = html.find('>', at);
        if (end == std::string::npos) break;
        const std::string tag = html.substr(at, end - at);
        const std::size_t src = tag.find("src=");
        if (src != std::string::npos && src + 5 <= tag.size()) {
            const char quote = tag[src + 4];
            const std::size_t close = tag.find(quote, src + 5);
            if ((quote == '"' || quote == '\'') && close != std::string::npos) {
                sources.push_back(tag.substr(src + 5, close - src - 5));
            }
        }
        at = end;
    }
    return sources;
}

// The default window icon: a mid-blue disc filling the square with a white
// upright bar with rounded ends in its middle; the corners stay transparent.
std::vector<std::uint8_t> draw_icon() {
    constexpr int size = 32;
    std::vector<std::uint8_t> rgba(size * size * 4, 0);
    constexpr int samples = 4;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            int disc = 0;
            int bar = 0;
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    const double px = x + (sx + 0.5) / samples;
                    const double py = y + (sy + 0.5) / samples;
                    if (std::hypot(px - 16.0, py - 16.0) <= 16.0) {
                        ++disc;
                        // A capsule: segment from (16, 10) to (16, 22), radius 2.5.
                        const double cy = std::clamp(py, 10.0, 22.0);
                        if (std::hypot(px - 16.0, py - cy) <= 2.5) ++bar;
                    }
                }
            }
            const double total = samples * samples;
            const double white = bar / total;
            const double blue = (disc - bar) / total;
            const double alpha = disc / total;
            std::uint8_t* pixel = &rgba[(y * size + x) * 4];
            if (alpha > 0) {
                const auto mix = [&](double channel) {
                    return static_cast<std::uint8_t>(std::lround((channel * blue + 255.0 * white) / alpha));
                };
                pixel[0] = mix(42);
                pixel[1] = mix(122);
                pixel[2] = mix(161);
                pixel[3] = static_cast<std::uint8_t>(std::lround(alpha * 255.0));
            }
        }
    }
    return rgba;
}

void write_bytes(std::ostream& out, const std::string& name, const std::vector<std::uint8_t>& bytes) {
    out << "alignas(16) const std::uint8_t " << name << "[" << std::max<std::size_t>(bytes.size(), 1) << "] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 24 == 0) out << "\n";
        out << static_cast<unsigned>(bytes[i]) << ",";
    }
    out << "};\n";
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc != 4) {
        std::cerr << "usage: embed_page <page folder> <output.cpp> <function name>\n";
        return 2;
    }
    const fs::path root = argv[1];
    const fs::path output = argv[2];
    const std::string function = argv[3];

    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), root));
    }
    std::sort(files.begin(), files.end());
    if (std::find(files.begin(), files.end(), fs::path("index.html")) == files.end()) {
        throw std::runtime_error(root.string() + " has no index.html");
    }

    std::ostringstream out;
    out << "// Generated by embed_page from " << root.string() << "; do not edit.\n"
        << "#include \"desktop/page.hpp\"\n\n#include <cstdint>\n#include <string_view>\n\nnamespace {\n\n";
    std::ostringstream table;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string data = read_file(root / files[i]);
        const std::string name = "file_" + std::to_string(i);
        const std::vector<std::uint8_t> compressed = brotli(data);
        write_bytes(out, name, compressed);
        table << "    {" << quoted("/" + files[i].generic_string()) << ", " << quoted(content_type(files[i]))
              << ", {" << name << ", " << compressed.size() << "}, " << data.size() << "},\n";
    }
    out << "\nconst desktop::PageFile files[] = {\n" << table.str() << "};\n\n";

    std::vector<std::string> hashes;
    std::set<std::string> seen;
    for (std::string source : script_sources(read_file(root / "index.html"))) {
        if (source.rfind("./", 0) == 0) source.erase(0, 1);
        if (source.empty() || source[0] != '/') source = "/" + source;
        if (!seen.insert(source).second) continue;
        const fs::path path = root / source.substr(1);
        if (!fs::is_regular_file(path)) throw std::runtime_error("index.html loads missing " + source);
        hashes.push_back(sha256_source(read_file(path)));
    }
    out << "const std::string_view script_hashes[] = {";
    for (const std::string& hash : hashes) out << quoted(hash) << ", ";
    if (hashes.empty()) out << "\"\"";
    out << "};\n\n";
    write_bytes(out, "icon", draw_icon());
    out << "\n}  // namespace\n\nconst desktop::Page& " << function << "() {\n"
        << "    static const desktop::Page page{files, {script_hashes, " << hashes.size()
        << "}, 32, 32, icon};\n    return page;\n}\n";

    // Leave an unchanged file alone so nothing downstream rebuilds.
    const std::string text = out.str();
    if (fs::exists(output) && read_file(output) == text) return 0;
    std::ofstream file(output, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file) throw std::runtime_error("cannot write " + output.string());
    return 0;
} catch (const std::exception& error) {
    std::cerr << "embed_page: " << error.what() << "\n";
    return 1;
}
