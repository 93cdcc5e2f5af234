/*
 * Finds the shared model folder and makes speech files by running two programs in turn: espeak-ng
 * writes a WAV, then sox turns it into 16 kHz mono 16-bit. The results sit in one process-wide
 * cache keyed by voice and text, under a temporary folder made at the first request. Failures come
 * back as text and are not cached, so a later call tries again.
 */
#include "voxlane_base/testing/test_data.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

extern char** environ;

namespace voxlane_base::testing {

namespace {

namespace fs = std::filesystem;

// Runs a program found on PATH with its output thrown away; true when it
// exited with status 0. A missing program is simply a failure.
bool run(std::vector<std::string> args) {
    std::vector<char*> argv;
    // argv borrows the strings' own buffers, so `args` must stay unchanged until the spawn; the
    // closing null ends the list.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    // A signal can interrupt the wait before the child has ended; in that case alone it is
    // repeated.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The process's speech files, removed with the folder at exit.
class SpeechFiles {
public:
    ~SpeechFiles() {
        if (dir_.empty()) return;
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    tl::expected<fs::path, std::string> get(std::string_view voice, std::string_view text) {
        // Held while the programs run, so two threads asking for the same text make it once.
        const std::lock_guard lock(mutex_);
        const auto key = std::make_pair(std::string(voice), std::string(text));
        if (const auto found = made_.find(key); found != made_.end()) return found->second;
        if (dir_.empty()) {
            std::string pattern = (fs::temp_directory_path() / "voxlane-speech-XXXXXX").string();
            if (::mkdtemp(pattern.data()) == nullptr) return tl::unexpected(std::string("cannot make a temporary folder"));
            dir_ = pattern;
        }
        // Numbered by finished files: the first pair is 0-espeak.wav and 0.wav. A failed attempt
        // leaves the count alone, so the next one reuses the name.
        const std::string stem = std::to_string(made_.size());
        const fs::path spoken = dir_ / (stem + "-espeak.wav");
        const fs::path wav = dir_ / (stem + ".wav");
        if (!run({"espeak-ng", "-v", std::string(voice), "-w", spoken.string(), std::string(text)})) {
            return tl::unexpected(std::string("espeak-ng is not installed or failed (speech test files are made with it)"));
        }
        // espeak-ng speaks at 22,050 Hz; the tests want what the engine takes.
        if (!run({"sox", spoken.string(), "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", wav.string()})) {
            return tl::unexpected(std::string("sox is not installed or failed (speech test files are resampled with it)"));
        }
        std::error_code ec;
        fs::remove(spoken, ec);
        made_.emplace(key, wav);
        return wav;
    }

private:
    std::mutex mutex_;
    fs::path dir_;
    std::map<std::pair<std::string, std::string>, fs::path> made_;
};

}  // namespace

fs::path data_dir() {
    // A variable that is set but empty counts as unset.
    if (const char* dir = std::getenv("VOXLANE_TESTDATA_DIR"); dir != nullptr && *dir != '\0') return dir;
    return VOXLANE_DEFAULT_TESTDATA_DIR;
}

tl::expected<fs::path, std::string> speech_wav(std::string_view voice, std::string_view text) {
    // Initialised once even when threads race here; a process that ends without running static
    // destructors leaves the folder behind.
    static SpeechFiles files;
    return files.get(voice, text);
}

}  // namespace voxlane_base::testing
