/*
 * Tests the log from its text up to its installation: the functions that format a record and name
 * a rotated file, then LogFile on a real temporary folder, then FileLogSink behind spdlog loggers,
 * then install_file_log on the process's default logger. The disk tests share the LogFolder
 * fixture, whose now_ feeds the log's clock, so time stands still until a test moves it and the
 * expected stamps and file names can be exact. They open the log, write, and read the folder back.
 * The last test checks the program's own settings and opens no file.
 */
#include "desktop/file_log.hpp"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace desktop::log {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::system_clock;

// 2026-03-01 08:15:02 UTC.
const system_clock::time_point march_first = system_clock::from_time_t(1772352902);

// Gives each test its own folder tree and clock. gtest builds a fresh fixture per test, so now_
// starts at march_first again and no file is left over from another test.
class LogFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/desktop-log-XXXXXX";
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array
        // rather than a string literal.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        // Only root_ exists at this point. The two levels below it are missing, so a log that
        // opens here must create both.
        folder_ = root_ / "state" / "com.velkorin.voxlane";
    }
    void TearDown() override {
        // The read-only test leaves the folder at 0500, where entries cannot be removed. The mode
        // goes back before remove_all, which would throw on a failure.
        chmod(folder_.c_str(), 0700);
        fs::remove_all(root_);
    }

    LogFileOptions options() {
        LogFileOptions o;
        o.folder = folder_;
        // The clock reads now_ at each call through the fixture, so a test can move the time of a
        // log that is already open. A log must not use this clock after the fixture is gone.
        o.clock = [this] { return now_; };
        return o;
    }

    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
        // directory_iterator gives no fixed order, so the names are sorted before tests compare
        // them with a list.
        std::sort(names.begin(), names.end());
        return names;
    }

    // A file that cannot be opened reads as an empty string, so a missing file shows up as a
    // mismatch with the expected text.
    std::string read(const std::string& name) const {
        std::ifstream in(folder_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    void write_file(const std::string& name, std::size_t bytes) const {
        fs::create_directories(folder_);
        // The stream is a temporary that closes at the end of this statement, so all the bytes are
        // in the file before a test opens the log on it. An earlier file of that name is replaced.
        std::ofstream(folder_ / name, std::ios::binary) << std::string(bytes, 'x');
    }

    fs::path root_;
    fs::path folder_;
    // The time the log under test sees. Tests add to it to leave a repeat window or to get a
    // different rotated name.
    system_clock::time_point now_ = march_first;
};

TEST(LogLine, FormatsDateTimeTargetLevelAndMessageInUtc) {
    struct Case {
        system_clock::time_point when;
        std::string target;
        spdlog::level::level_enum level;
        std::string message;
        std::string line;
    };
    // The cases pin the edges: 999 ms are cut off, not rounded up to 08:15:03; critical shares the
    // ERROR label; an empty message still leaves the space after the level.
    const Case cases[] = {
        {march_first, "voxlane", spdlog::level::info, "start: 0.1.0 (abc)", "[2026-03-01][08:15:02][voxlane][INFO] start: 0.1.0 (abc)\n"},
        {march_first + std::chrono::milliseconds(999), "voxlane::history", spdlog::level::warn, "history: locked",
         "[2026-03-01][08:15:02][voxlane::history][WARN] history: locked\n"},
        {system_clock::from_time_t(0), "voxlane::shell", spdlog::level::err, "x", "[1970-01-01][00:00:00][voxlane::shell][ERROR] x\n"},
        {system_clock::from_time_t(1767225599), "t", spdlog::level::critical, "", "[2025-12-31][23:59:59][t][ERROR] \n"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_line(c.when, c.target, c.level, c.message), c.line);
}

// Outside text (a window class, a clipboard type) cannot break a record
// into lines or colour a terminal that shows the log.
TEST(LogLine, EscapesControlCharactersSoThatEveryRecordIsOneLine) {
    struct Case {
        std::string target;
        std::string message;
        std::string shown;
    };
    const Case cases[] = {
        {"voxlane::paste", "paste: type text/plain\n[2026-03-01][00:00:00][voxlane][INFO] forged",
         "[voxlane::paste][INFO] paste: type text/plain\\n[2026-03-01][00:00:00][voxlane][INFO] forged\n"},
        {"voxlane", "a\rb\tc\x1b[31md\x7f\x01", "[voxlane][INFO] a\\rb\\tc\\x1b[31md\\x7f\\x01\n"},
        {"voxlane", std::string("nul\0byte", 8), "[voxlane][INFO] nul\\x00byte\n"},
        // C1 controls and the Unicode line breaks; other text stays as it is.
        {"voxlane", "nel\u0085csi\u009bls\u2028ps\u2029 \u00e4\u00b7\u2026\\",
         "[voxlane][INFO] nel\\u0085csi\\u009bls\\u2028ps\\u2029 \u00e4\u00b7\u2026\\\n"},
        {"voxlane\nforged", "x", "[voxlane\\nforged][INFO] x\n"},
    };
    for (const auto& c : cases) {
        const std::string line = format_line(march_first, c.target, spdlog::level::info, c.message);
        EXPECT_EQ(line, "[2026-03-01][08:15:02]" + c.shown);
        // The one newline left is the record's own end, even when the target holds one.
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    }
}

TEST(LogLine, DatedNameUsesTheUtcTimeOfTheRotation) {
    // Fields run from year to second at fixed width, so sorting these names as text also sorts
    // them by time.
    EXPECT_EQ(dated_name("voxlane", march_first), "voxlane_2026-03-01_08-15-02.log");
    EXPECT_EQ(dated_name("voxlane", system_clock::from_time_t(1767225599)), "voxlane_2025-12-31_23-59-59.log");
}

TEST_F(LogFolder, CreatesAPrivateFolderAndFileAndAppendsToEarlierRuns) {
    {
        // The inner scope closes the first log before the second opens the same file, as two runs
        // of the program would.
        LogFile file(options());
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write("first\n"));
    }
    LogFile again(options());
    ASSERT_TRUE(again.open());
    ASSERT_TRUE(again.write("second\n"));
    EXPECT_EQ(read("voxlane.log"), "first\nsecond\n");
    struct stat info {};
    ASSERT_EQ(stat(folder_.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries and leaves the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((folder_ / "voxlane.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Size at start, then the size of a record, and what the folder holds after it.
TEST_F(LogFolder, SizeLimitRotatesBeforeTheRecordThatWouldPassIt) {
    struct Case {
        std::size_t existing;
        std::size_t record;
        bool rotated_at_open;
        bool rotated_at_write;
    };
    const Case cases[] = {
        {1'000'000, 10, true, false},   // at the limit: rotated before the first record
        {999'999, 1, false, false},     // exactly reaches the limit: kept
        {999'999, 2, false, true},      // would pass it: rotated first
        {0, 1'500'000, false, false},   // an empty file takes a record of any length
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.existing << " + " << c.record);
        // Each case starts from an empty folder, since a dated file from the case before would
        // look like a rotation of this one.
        fs::remove_all(folder_);
        write_file("voxlane.log", c.existing);
        LogFile file(options());
        ASSERT_TRUE(file.open());
        const bool rotated_early = fs::exists(folder_ / "voxlane_2026-03-01_08-15-02.log");
        EXPECT_EQ(rotated_early, c.rotated_at_open);
        // One second between open and write tells the two rotations apart by name: 08-15-02 comes
        // from open, 08-15-03 from write.
        now_ += seconds(1);
        // The newline counts towards the limit, so the filler is one byte shorter than the record.
        ASSERT_TRUE(file.write(std::string(c.record - 1, 'r') + "\n"));
        EXPECT_EQ(fs::exists(folder_ / "voxlane_2026-03-01_08-15-03.log"), c.rotated_at_write);
        const std::size_t current = fs::file_size(folder_ / "voxlane.log");
        // After a rotation the current file holds the new record alone: 999,999 + 2 passes
        // 1,000,000, so 2 bytes remain. Without one the sizes add up: 999,999 + 1 gives 1,000,000.
        EXPECT_EQ(current, (c.rotated_at_open || c.rotated_at_write) ? c.record : c.existing + c.record);
        now_ = march_first;
    }
}

// An empty file is not rotated, so the long record goes in unsplit at 1,200,001 bytes. The file is
// then past the limit, and even a five-byte record moves it away first.
TEST_F(LogFolder, RecordLongerThanTheLimitIsWrittenWholeAndTheNextRotates) {
    LogFile file(options());
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.write(std::string(1'200'000, 'a') + "\n"));
    ASSERT_TRUE(file.write("next\n"));
    EXPECT_EQ(files(), (std::vector<std::string>{"voxlane.log", "voxlane_2026-03-01_08-15-02.log"}));
    EXPECT_EQ(fs::file_size(folder_ / "voxlane_2026-03-01_08-15-02.log"), 1'200'001u);
    EXPECT_EQ(read("voxlane.log"), "next\n");
}

TEST_F(LogFolder, RotationKeepsTheThreeNewestDatedFiles) {
    for (const char* name : {"voxlane_2026-01-01_00-00-00.log", "voxlane_2026-02-01_00-00-00.log",
                             "voxlane_2025-12-01_00-00-00.log", "voxlane_2026-02-15_00-00-00.log",
                             "voxlane_2026-02-20_00-00-00.log"}) {
        write_file(name, 10);
    }
    // Not dated files: left alone whatever their age.
    write_file("voxlane_2020-01-01_00-00-00.log.bak", 1);
    write_file("other_2020-01-01.log", 1);
    // Ten bytes below the limit: open does not rotate it, but the 21-byte record below does, as
    // 999,990 + 21 = 1,000,011.
    write_file("voxlane.log", 999'990);
    LogFile file(options());
    ASSERT_TRUE(file.open());
    EXPECT_EQ(files().size(), 3u + 1u + 2u);  // open keeps 3 dated files
    // The rotation adds a fourth dated file, so the oldest of the three kept, 2026-02-01, goes.
    // Opening had already removed 2025-12-01 and 2026-01-01.
    ASSERT_TRUE(file.write(std::string(20, 'z') + "\n"));
    EXPECT_EQ(files(), (std::vector<std::string>{"other_2020-01-01.log", "voxlane.log",
                                                 "voxlane_2020-01-01_00-00-00.log.bak",
                                                 "voxlane_2026-02-15_00-00-00.log", "voxlane_2026-02-20_00-00-00.log",
                                                 "voxlane_2026-03-01_08-15-02.log"}));
}

TEST_F(LogFolder, TwoRotationsInOneSecondKeepTheEarlierFileAsBak) {
    LogFileOptions o = options();
    // Each record is 9 bytes, so a second one would make 18 and every write after the first
    // rotates. The clock stands still, so both rotations want the same dated name: the file
    // already there moves to .bak and the newer one takes the name.
    o.max_bytes = 10;
    LogFile file(std::move(o));
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.write("aaaaaaaa\n"));
    ASSERT_TRUE(file.write("bbbbbbbb\n"));
    ASSERT_TRUE(file.write("cccccccc\n"));
    EXPECT_EQ(read("voxlane_2026-03-01_08-15-02.log.bak"), "aaaaaaaa\n");
    EXPECT_EQ(read("voxlane_2026-03-01_08-15-02.log"), "bbbbbbbb\n");
    EXPECT_EQ(read("voxlane.log"), "cccccccc\n");
}

TEST_F(LogFolder, SinkWritesInfoAndAboveAndDropsDebug) {
    auto sink = std::make_shared<FileLogSink>(options());
    sink->open();
    spdlog::logger logger("voxlane::tray", sink);
    logger.set_level(spdlog::level::trace);  // the sink filters on its own too
    logger.debug("tray: hidden detail");
    logger.info("tray: {}", "Idle");
    logger.warn("tray: slow");
    // Read while the sink is still alive and without a flush: a record has to reach the file as
    // soon as it is logged.
    EXPECT_EQ(read("voxlane.log"),
              "[2026-03-01][08:15:02][voxlane::tray][INFO] tray: Idle\n"
              "[2026-03-01][08:15:02][voxlane::tray][WARN] tray: slow\n");
}

// A burst of one failure (a local client connecting again and again) takes
// two lines, not one a record; what else happens meanwhile is written as it
// comes.
TEST_F(LogFolder, SinkWritesARepeatedRecordOnceThenItsCount) {
    {
        auto sink = std::make_shared<FileLogSink>(options());
        sink->open();
        spdlog::logger instance("voxlane::instance", sink);
        spdlog::logger tray("voxlane::tray", sink);
        // The first warning is written and the other 599 are counted. The clock moves after i = 0,
        // 100, 200, 300, 400 and 500, so the tray line at i = 300 is stamped 08:15:05 and the loop
        // ends at 08:15:08.
        for (int i = 0; i < 600; ++i) {
            instance.warn("instance: dropped a launch that did not send itself within 3 s");
            if (i == 300) tray.info("tray: Recording");
            if (i % 100 == 0) now_ += seconds(1);
        }
        sink->flush();  // the window is still open: nothing yet
        // Now 08:15:38, 36 s after the first warning. The flush writes the count with this time,
        // not the time of the last repeat, and the next warning starts a new window.
        now_ += seconds(30);
        sink->flush();  // the periodic flush after it
        instance.warn("instance: dropped a launch that did not send itself within 3 s");
        instance.warn("instance: dropped an oversized launch message");
        instance.warn("instance: dropped an oversized launch message");
    }  // the end of the log writes the count left
    EXPECT_EQ(read("voxlane.log"),
              "[2026-03-01][08:15:02][voxlane::instance][WARN] instance: dropped a launch that did not send itself within 3 s\n"
              "[2026-03-01][08:15:05][voxlane::tray][INFO] tray: Recording\n"
              "[2026-03-01][08:15:38][voxlane::instance][WARN] instance: dropped a launch that did not send itself "
              "within 3 s (repeated 599 more times)\n"
              "[2026-03-01][08:15:38][voxlane::instance][WARN] instance: dropped a launch that did not send itself within 3 s\n"
              "[2026-03-01][08:15:38][voxlane::instance][WARN] instance: dropped an oversized launch message\n"
              "[2026-03-01][08:15:38][voxlane::instance][WARN] instance: dropped an oversized launch message "
              "(repeated 1 more time)\n");
}

// Three reports are expected: one from the failed open, then one for each record, carrying its
// text so that it is not lost with the file. Neither open nor logging throws.
TEST_F(LogFolder, ReadOnlyFolderReportsEveryLostRecordAndCarriesOn) {
    if (geteuid() == 0) {
        // root writes anywhere: a file in place of the folder fails for root too.
        fs::create_directories(folder_.parent_path());
        std::ofstream(folder_) << "not a folder";
    } else {
        fs::create_directories(folder_);
        chmod(folder_.c_str(), 0500);
    }
    std::vector<std::string> reports;
    // The callback gets a string_view, so each report is copied into a string of the test's own.
    auto sink = std::make_shared<FileLogSink>(options(), [&](std::string_view text) { reports.emplace_back(text); });
    sink->open();
    spdlog::logger logger("voxlane", sink);
    logger.info("start: 1");
    logger.info("start: 2");
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_NE(reports[1].find("start: 1"), std::string::npos);
    EXPECT_NE(reports[2].find("start: 2"), std::string::npos);
    EXPECT_NE(reports[0].find("log: "), std::string::npos);
}

TEST_F(LogFolder, InstalledLogIsTheDefaultLoggersOnlyDestination) {
    // Registered before the install, to show that loggers which already exist are redirected as
    // well as those cloned from the default one later.
    auto earlier = std::make_shared<spdlog::logger>("voxlane::earlier");
    spdlog::register_logger(earlier);
    const auto previous = spdlog::default_logger();
    install_file_log(options());
    spdlog::default_logger()->clone("voxlane::later")->info("later");
    earlier->info("earlier");
    spdlog::debug("dropped");
    // Puts the process-wide state back, so that later tests do not log into this folder. Dropping
    // the name matters too: register_logger throws on a name already taken, as in a repeated run.
    spdlog::set_default_logger(previous);
    spdlog::drop("voxlane::earlier");
    EXPECT_EQ(read("voxlane.log"),
              "[2026-03-01][08:15:02][voxlane::later][INFO] later\n"
              "[2026-03-01][08:15:02][voxlane::earlier][INFO] earlier\n");
}

}  // namespace
}  // namespace desktop::log

namespace desktop::log {
namespace {

TEST(ProgramLog, IsVoxlaneLogInTheStateFolderWithItsLimits) {
    const char* old = std::getenv("XDG_STATE_HOME");
    // Copied before setenv, which may invalidate the pointer getenv returned. Afterwards old only
    // tells an unset variable from an empty one.
    const std::string saved = old != nullptr ? old : "";
    setenv("XDG_STATE_HOME", "/var/tmp/state", 1);
    const LogFileOptions options = program_log_options();
    // Restored before the expectations, so the variable is back whatever they find.
    if (old != nullptr) {
        setenv("XDG_STATE_HOME", saved.c_str(), 1);
    } else {
        unsetenv("XDG_STATE_HOME");
    }
    EXPECT_EQ(options.folder, "/var/tmp/state/com.velkorin.voxlane");
    // current_path is known without open, so the test touches nothing under /var/tmp.
    EXPECT_EQ(LogFile(options).current_path(), "/var/tmp/state/com.velkorin.voxlane/voxlane.log");
    EXPECT_EQ(options.max_bytes, 1'000'000u);
    EXPECT_EQ(options.keep_dated, 3u);
}

}  // namespace
}  // namespace desktop::log
