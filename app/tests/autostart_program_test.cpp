// Which program file the autostart entry names.
#include "login/login.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A private folder that lasts as long as the object. The path stays empty when the folder could
// not be made, so each test asserts on it before writing anything.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so it needs a writable string that
        // ends with them.
        std::string pattern = (fs::temp_directory_path() / "voxlane-program-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~TempDir() {
        // Removal reports into an error code because an exception leaving a destructor would end
        // the test program.
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
};

// The temporary stream closes at the end of the statement, so the file is on disk when this
// returns.
void touch(const fs::path& file) { std::ofstream(file) << "x"; }

// Feeds program_file made-up link texts. The suffix " (deleted)" is dropped only when the link
// names no existing file and the shortened path is a regular file.
TEST(AutostartProgram, NamesTheFileThatReplacedTheRunningOne) {
    TempDir temp;
    ASSERT_FALSE(temp.path.empty());
    const fs::path program = temp.path / "voxlane";
    touch(program);
    const fs::path odd = temp.path / "odd (deleted)";
    touch(odd);
    struct Case {
        const char* name;
        fs::path link;
        fs::path expected;
    };
    // For "voxlane (deleted)" no such file exists but "voxlane" does, so the shorter path wins.
    // "gone" exists in neither form and keeps its suffix, "odd (deleted)" exists as written, and
    // the temporary folder's path without the suffix is a folder, not a program.
    const std::vector<Case> cases = {
        {"in place", program, program},
        {"replaced by an upgrade", program.string() + " (deleted)", program},
        {"removed, nothing replaced it", (temp.path / "gone").string() + " (deleted)",
         (temp.path / "gone").string() + " (deleted)"},
        {"a file really named so", odd, odd},
        {"replaced by a folder", temp.path.string() + " (deleted)", temp.path.string() + " (deleted)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(voxlane::login::program_file(c.link), c.expected);
    }
}

// What the kernel really reports for a program whose file a package upgrade
// swapped under it (a new file renamed over the old one).
TEST(AutostartProgram, KernelLinkOfAnUpgradedProgram) {
    TempDir temp;
    ASSERT_FALSE(temp.path.empty());
    const fs::path program = temp.path / "voxlane";
    // A copy of a real executable is needed because the kernel link exists only for a running
    // process; thirty seconds of sleep outlasts the steps below.
    fs::copy_file("/bin/sleep", program);
    fs::permissions(program, fs::perms::owner_all);
    std::string arg0 = program.string();
    std::string arg1 = "30";
    // posix_spawn takes pointers to mutable characters and a null at the end, hence the named
    // strings instead of literals.
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);

    // The new file is written under another name and then renamed. The running process keeps the
    // old, now unlinked file, which is what makes the kernel add the suffix; writing into the
    // running file would be refused as busy.
    fs::copy_file("/bin/sleep", temp.path / "voxlane.new");
    fs::rename(temp.path / "voxlane.new", program);
    std::error_code ec;
    // The link must be read while the child is alive. A failure is kept in ec so that the child is
    // killed and reaped before an assertion can leave the test.
    const fs::path link = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_FALSE(ec) << ec.message();

    EXPECT_EQ(link, program.string() + " (deleted)");
    EXPECT_EQ(voxlane::login::program_file(link), program);
}

TEST(AutostartProgram, TheUsersEntryNamesTheRunningProgram) {
    TempDir home;
    ASSERT_FALSE(home.path.empty());
    // The value is copied into a string, since the pointer from getenv may not survive the setenv
    // below.
    std::optional<std::string> saved;
    if (const char* value = std::getenv("XDG_CONFIG_HOME")) saved = value;
    ::setenv("XDG_CONFIG_HOME", (home.path / "config").c_str(), 1);
    // Made while the variable points into the temporary home; the variable is put back before the
    // assertions so that an early exit cannot leave it changed.
    auto item = voxlane::login::Autostart::for_user();
    if (saved) {
        ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }

    ASSERT_TRUE(item.set_enabled(true).has_value());
    std::stringstream text;
    text << std::ifstream(item.entry_path()).rdbuf();
    // The leading line break ties the key to the start of a line, and the closing one shows that
    // nothing follows the quoted path. The running program here is the test binary itself.
    const std::string exec = "\nExec=\"" + fs::read_symlink("/proc/self/exe").string() + "\"\n";
    EXPECT_NE(text.str().find(exec), std::string::npos) << text.str();
}

}  // namespace

namespace {

// Runs a command through the shell and returns its exit code, or -1 when the pipe could not be
// opened or the shell ended by a signal. The output, if asked for, replaces what the string held.
int run_quietly(const std::string& command, std::string* output = nullptr) {
    std::string text;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    // pclose waits for the command and returns a wait status, not an exit code, so it has to be
    // decoded below.
    const int status = ::pclose(pipe);
    if (output != nullptr) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Wraps text in single quotes, inside which the shell expands nothing. A single quote closes the
// string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// Program paths with the characters a desktop entry must escape: each entry
// passes desktop-file-validate and GLib's launcher starts the program from
// it, and no longer once the program is gone; a path no entry can hold is
// refused and leaves no entry behind.
TEST(AutostartProgram, OddProgramPathsStartOrAreRefused) {
    // command -v fails for a tool that is not installed, so the test is skipped unless both are
    // found.
    if (run_quietly("command -v desktop-file-validate && command -v gio") != 0) {
        GTEST_SKIP() << "needs desktop-file-validate and gio";
    }
    TempDir temp;
    ASSERT_FALSE(temp.path.empty());
    struct Case {
        const char* name;
        std::string folder;
        bool refused;
    };
    // In the refused rows, the byte e9 opens a UTF-8 sequence that nothing completes, and the line
    // break would split the entry's line in two.
    const std::vector<Case> cases = {
        {"space", "vox lane", false},
        {"percent", "100%", false},
        {"field code", "a%U%f", false},
        {"double quote", "say \"hi\"", false},
        {"apostrophe", "it's", false},
        {"backslash", "back\\slash", false},
        {"dollar and backtick", "$HOME`id`", false},
        {"equals and hash", "a=b #c", false},
        {"percent and equals", "50%=half", false},
        {"non-ASCII letters", "Übersicht ü", false},
        {"a byte that is not UTF-8", std::string("caf\xe9"), true},
        {"line break", "two\nlines", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = temp.path / c.folder;
        fs::create_directories(folder);
        const fs::path program = folder / "voxlane";
        // All cases share this marker, so it is removed before each one; otherwise an earlier
        // start would pass for this one.
        const fs::path marker = temp.path / "started";
        fs::remove(marker);
        {
            // The block closes the script before it is started: its text is flushed, and Linux
            // refuses to execute a file still open for writing.
            std::ofstream script(program);
            // The script writes the path it was started by, so the marker proves which program ran
            // and not merely that one did.
            script << "#!/bin/sh\necho \"$0\" > " << shell_quoted(marker.string()) << "\n";
        }
        fs::permissions(program, fs::perms::owner_all);
        voxlane::login::Autostart item(temp.path / "autostart", program);
        const auto on = item.set_enabled(true);
        if (c.refused) {
            ASSERT_FALSE(on.has_value());
            EXPECT_NE(on.error().find("autostart entry cannot hold"), std::string::npos) << on.error();
            // The entry folder is shared by the cases, so this relies on the accepted ones
            // switching their entry off at the end.
            EXPECT_FALSE(fs::exists(item.entry_path()));
            EXPECT_EQ(item.is_enabled(), false);
            continue;
        }
        ASSERT_TRUE(on.has_value()) << on.error();
        EXPECT_EQ(item.is_enabled(), true);
        std::string said;
        EXPECT_EQ(run_quietly("desktop-file-validate " + shell_quoted(item.entry_path().string()), &said), 0) << said;
        EXPECT_EQ(said, "");
        ASSERT_EQ(run_quietly("gio launch " + shell_quoted(item.entry_path().string()), &said), 0) << said;
        // gio may return before the program has written its marker, so the test polls every 50 ms,
        // for at most 200 rounds or about ten seconds.
        for (int i = 0; i < 200 && !fs::exists(marker); ++i) ::usleep(50 * 1000);
        std::stringstream started;
        started << std::ifstream(marker).rdbuf();
        EXPECT_EQ(started.str(), program.string() + "\n");
        // A removed program (a purged package) leaves an entry the desktop skips.
        fs::remove(marker);
        // Only the program goes; the entry stays in place, so the failing launch is down to the
        // missing file.
        fs::remove(program);
        EXPECT_NE(run_quietly("gio launch " + shell_quoted(item.entry_path().string()), &said), 0) << said;
        EXPECT_FALSE(fs::exists(marker));
        // Takes the entry away again, so the next case starts with none.
        ASSERT_TRUE(item.set_enabled(false).has_value());
    }
}

}  // namespace
