#include "settings/store.hpp"

#include "stamp/stamp.hpp"
#include "strings/debug_quote.hpp"

#include "voxlane_base/json.hpp"
#include "voxlane_base/private_files.hpp"
#include "voxlane_base/utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace voxlane::settings::store {

namespace {

using voxlane_core::config::Config;
using Json = nlohmann::ordered_json;

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// Closes the descriptor when it goes out of scope, unless closed already.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // The close's own error, which for some file systems is where a write fails.
    int close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result == 0 ? 0 : errno;
    }

private:
    int fd_;
};

struct ReadFailure {
    bool missing;
    std::string message;
};

tl::expected<std::string, ReadFailure> read_text(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        const int code = errno;
        return tl::unexpected(ReadFailure{code == ENOENT, errno_text(code)});
    }
    std::string text;
    char buffer[16384];
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(ReadFailure{false, errno_text(errno)});
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (!voxlane_base::utf8::is_valid(text)) {
        return tl::unexpected(ReadFailure{false, "the file is not UTF-8 text"});
    }
    return text;
}

// The "version" of a file written by a newer program, if the value is one.
std::optional<std::uint64_t> newer_version(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const Json* version = voxlane_base::json::find_member(value, "version");
    if (version == nullptr) return std::nullopt;
    if (version->is_number_unsigned()) {
        const auto v = version->get<std::uint64_t>();
        if (v >= 2) return v;
    }
    return std::nullopt;
}

// Where the JSON reader stopped, as line and column (both from 1; column 0
// for an empty line), without quoting the text.
std::string json_fault(const std::string& text) {
    try {
        const Json parsed = Json::parse(text);
        (void)parsed;
    } catch (const Json::parse_error& e) {
        const std::size_t read = std::min<std::size_t>(e.byte, text.size());
        std::size_t line = 1;
        std::size_t line_start = 0;
        // Line breaks before the last character read.
        for (std::size_t i = 0; i + 1 < read; ++i) {
            if (text[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        }
        return fmt::format("invalid JSON at line {} column {}", line, read - line_start);
    } catch (const Json::exception&) {
    }
    return "invalid JSON";
}

tl::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(errno_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

tl::unexpected<SaveError> io(std::string message) { return tl::unexpected(SaveError{Io{std::move(message)}}); }

}  // namespace

int Disk::sync(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int Disk::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

Json to_json(const Notice& notice) {
    if (const auto* n = std::get_if<NewerVersion>(&notice.value)) {
        return Json{{"kind", "newerVersion"}, {"found", n->found}};
    }
    const auto& u = std::get<Unreadable>(notice.value);
    return Json{{"kind", "unreadable"},
                {"setAside", u.set_aside ? Json(u.set_aside->string()) : Json(nullptr)},
                {"reason", u.reason}};
}

std::string log_text(const Notice& notice) {
    if (const auto* n = std::get_if<NewerVersion>(&notice.value)) {
        return fmt::format("NewerVersion {{ found: {} }}", n->found);
    }
    const auto& u = std::get<Unreadable>(notice.value);
    const std::string set_aside =
        u.set_aside ? fmt::format("Some({})", strings::debug_quoted(u.set_aside->native())) : std::string("None");
    return fmt::format("Unreadable {{ set_aside: {}, reason: {} }}", set_aside, strings::debug_quoted(u.reason));
}

std::string to_string(const SaveError& error) {
    if (std::holds_alternative<ReadOnly>(error.value)) {
        return "the settings file is kept as it is, so nothing was saved";
    }
    return fmt::format("cannot write the settings file: {}", std::get<Io>(error.value).message);
}

std::filesystem::path set_aside_path(const std::filesystem::path& path, std::chrono::system_clock::time_point time) {
    std::string digits;
    for (char c : stamp::rfc3339_utc(time)) {
        if (c >= '0' && c <= '9') digits += c;
    }
    std::filesystem::path out = path;
    out += fmt::format(".unreadable-{}-{}", std::string_view(digits).substr(0, 8), std::string_view(digits).substr(8));
    return out;
}

LoadOutcome Store::load(std::chrono::system_clock::time_point now) {
    // The settings are the user's alone; a wider mode from an older run is
    // narrowed (and logged) here. Failing that is no reason not to start.
    if (const auto parent = path_.parent_path(); !parent.empty()) {
        std::error_code ec;
        if (std::filesystem::is_directory(parent, ec)) (void)voxlane_base::private_files::ensure_folder(parent);
    }
    (void)voxlane_base::private_files::narrow_file(path_);
    auto text = read_text(path_);
    if (!text) {
        if (text.error().missing) return LoadOutcome{Config::default_config(), std::nullopt, true};
        return set_aside(fmt::format("cannot read it: {}", text.error().message), now);
    }
    auto value = voxlane_base::json::parse(*text, voxlane_base::json::DuplicateKeys::KeepLast);
    if (!value) return set_aside(fmt::format("no JSON: {}", json_fault(*text)), now);

    if (const auto found = newer_version(*value)) {
        read_only_ = true;
        return LoadOutcome{Config::default_config(), Notice{NewerVersion{*found}}, false};
    }
    auto config = Config::deserialize(*value);
    if (!config) return set_aside(fmt::format("not voxlane's settings: {}", config.error().message), now);
    if (auto valid = config->validate(); !valid) return set_aside(voxlane_core::to_string(valid.error()), now);
    return LoadOutcome{std::move(*config), std::nullopt, false};
}

LoadOutcome Store::set_aside(std::string reason, std::chrono::system_clock::time_point now) {
    const std::filesystem::path target = set_aside_path(path_, now);
    std::error_code ec;
    std::filesystem::rename(path_, target, ec);
    if (ec) {
        // The unusable file stays in place and must survive this run.
        read_only_ = true;
        return LoadOutcome{Config::default_config(), Notice{Unreadable{std::nullopt, std::move(reason)}}, false};
    }
    return LoadOutcome{Config::default_config(), Notice{Unreadable{target, std::move(reason)}}, true};
}

tl::expected<void, SaveError> Store::save(const Config& config) {
    if (read_only_) return tl::unexpected(SaveError{ReadOnly{}});

    if (const auto parent = path_.parent_path(); !parent.empty()) {
        if (auto folder = voxlane_base::private_files::ensure_folder(parent); !folder) return io(folder.error());
    }
    auto text = config.to_pretty_text();
    if (!text) return io(text.error().message);

    std::filesystem::path temp = path_;
    temp += fmt::format(".{}.tmp", static_cast<long>(::getpid()));

    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0) return io(errno_text(errno));
    // 0600 whatever the umask (which may take more than group and others).
    if (::fchmod(fd.get(), 0600) != 0) {
        const int code = errno;
        fd.close();
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return io(errno_text(code));
    }

    auto fail = [&](std::string message) {
        if (fd.get() >= 0) fd.close();
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return io(std::move(message));
    };
    if (auto written = write_all(fd.get(), *text); !written) return fail(written.error());
    // The data must be on disk before the rename makes it the settings file.
    if (const int code = disk_->sync(fd.get()); code != 0) return fail(errno_text(code));
    if (const int code = fd.close(); code != 0) return fail(errno_text(code));
    if (const int code = disk_->rename(temp, path_); code != 0) return fail(errno_text(code));
    return {};
}

}  // namespace voxlane::settings::store
