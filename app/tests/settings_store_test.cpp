#include "settings/store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace voxlane::settings::store;
using voxlane_core::config::Config;

// 2026-03-04T05:06:07Z
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1772600767));
const char* kAsideSuffix = ".unreadable-20260304-050607";

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("voxlane-store-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = dir_ / "settings.json";
    }
    void TearDown() override { fs::remove_all(dir_); }

    void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    fs::path temp_path() const { return fs::path(path_.string() + "." + std::to_string(::getpid()) + ".tmp"); }

    fs::path dir_;
    fs::path path_;
};

TEST_F(StoreTest, FirstStartWritesTheDefaults) {
    Store store(path_);
    const auto out = store.load(kNow);
    EXPECT_EQ(out.config, Config::default_config());
    EXPECT_FALSE(out.notice.has_value());
    EXPECT_TRUE(out.absent);
    EXPECT_FALSE(store.read_only());

    ASSERT_TRUE(store.save(out.config).has_value());
    const std::string text = read(path_);
    EXPECT_EQ(text, *Config::default_config().to_pretty_text());
    EXPECT_EQ(text.substr(0, 2), "{\n");
    EXPECT_EQ(text.back(), '}');
    EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
}

TEST_F(StoreTest, RoundTripAndFolderCreated) {
    Store store(dir_ / "a" / "b" / "settings.json");
    Config config;
    config.dictation.hotkey = "Ctrl+K";
    config.dictation.paste_last_hotkey = "Alt+V";
    config.vad.margin_db = 7.25f;
    config.history.limit.reset();
    ASSERT_TRUE(store.save(config).has_value());
    const auto out = Store(dir_ / "a" / "b" / "settings.json").load(kNow);
    EXPECT_EQ(out.config, config);
    EXPECT_FALSE(out.notice.has_value());
    EXPECT_FALSE(out.absent);
}

TEST_F(StoreTest, NewerVersionIsLeftAloneAndSavesAreRefused) {
    const std::string text = "{\"version\": 2, \"dictation\": {\"hotkey\": 5}}";
    write(path_, text);
    Store store(path_);
    const auto out = store.load(kNow);
    EXPECT_EQ(out.config, Config::default_config());
    ASSERT_TRUE(out.notice.has_value());
    EXPECT_EQ(*out.notice, Notice{NewerVersion{2}});
    EXPECT_FALSE(out.absent);
    EXPECT_TRUE(store.read_only());
    EXPECT_EQ(log_text(*out.notice), "NewerVersion { found: 2 }");
    EXPECT_EQ(to_json(*out.notice).dump(), R"({"kind":"newerVersion","found":2})");

    const auto saved = store.save(Config::default_config());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(to_string(saved.error()), "the settings file is kept as it is, so nothing was saved");
    EXPECT_EQ(read(path_), text);
    EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
}

TEST_F(StoreTest, FileContentsTable) {
    struct Case {
        std::string text;
        std::string reason_prefix;  // empty: accepted as the defaults
    };
    const std::vector<Case> cases = {
        {"{\"version\": 1}", ""},
        {"{}", ""},
        {"[]", ""},
        {"{\"version\": 18446744073709551615}", "newer"},
        {"", "no JSON: invalid JSON at line 1 column 0"},
        {"{} x", "no JSON: invalid JSON at line 1 column 4"},
        {"{\n  \"version\": 1,\n  x", "no JSON: invalid JSON at line 3 column 3"},
        {"{\"version\": 0}", "voxlane-core: invalid config `version`"},
        {"{\"version\": \"2\"}", "not voxlane's settings: "},
        {"{\"version\": 1.5}", "not voxlane's settings: "},
        {"{\"version\": -3}", "not voxlane's settings: "},
        {"\"text\"", "not voxlane's settings: "},
        {"42", "not voxlane's settings: "},
        {"{\"segmenter\": {\"pause_ms\": 1}}", "voxlane-core: invalid config `segmenter.pause_ms`"},
        {"\xff\xfe", "cannot read it: "},
        // Deliberate: a byte-order mark from an editor is read past.
        {"\xEF\xBB\xBF{\"version\": 1}", ""},
        // Numbers beyond a double, even under unknown keys, are damage like any other.
        {"{\"unknown\": 1e400}", "no JSON: invalid JSON"},
        {"{\"vad\": {\"margin_db\": -1e309}}", "no JSON: invalid JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        write(path_, c.text);
        Store store(path_);
        const auto out = store.load(kNow);
        EXPECT_EQ(out.config, Config::default_config());
        if (c.reason_prefix.empty()) {
            EXPECT_FALSE(out.notice.has_value());
            EXPECT_FALSE(out.absent);
            EXPECT_EQ(read(path_), c.text);
            continue;
        }
        ASSERT_TRUE(out.notice.has_value());
        if (c.reason_prefix == "newer") {
            EXPECT_EQ(*out.notice, Notice{NewerVersion{18446744073709551615ull}});
            continue;
        }
        const auto* u = std::get_if<Unreadable>(&out.notice->value);
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(u->reason.rfind(c.reason_prefix, 0), 0u) << u->reason;
        const fs::path aside(path_.string() + kAsideSuffix);
        EXPECT_EQ(u->set_aside, aside);
        EXPECT_TRUE(out.absent);
        EXPECT_FALSE(store.read_only());
        EXPECT_EQ(read(aside), c.text);
        EXPECT_FALSE(fs::exists(path_));
    }
}

TEST_F(StoreTest, ByteOrderMarkIsReadPast) {
    write(path_, "\xEF\xBB\xBF{\"dictation\": {\"hotkey\": \"Ctrl+K\"}}");
    const auto out = Store(path_).load(kNow);
    EXPECT_FALSE(out.notice.has_value());
    EXPECT_EQ(out.config.dictation.hotkey, "Ctrl+K");
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST_F(StoreTest, FileAndFolderArePrivateWhateverTheUmask) {
    const mode_t old_umask = ::umask(0);
    const fs::path folder = dir_ / "config" / "com.velkorin.voxlane";
    Store store(folder / "settings.json");
    ASSERT_TRUE(store.save(Config::default_config()).has_value());
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(folder / "settings.json"), 0600u);

    // Wider modes left by an older run are narrowed at the next start.
    ::chmod(folder.c_str(), 0755);
    ::chmod((folder / "settings.json").c_str(), 0644);
    const auto out = Store(folder / "settings.json").load(kNow);
    EXPECT_FALSE(out.notice.has_value());
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(folder / "settings.json"), 0600u);
    ::umask(old_umask);
}

TEST_F(StoreTest, FolderInPlaceOfTheFileIsSetAside) {
    fs::create_directories(path_);
    Store store(path_);
    const auto out = store.load(kNow);
    ASSERT_TRUE(out.notice.has_value());
    const auto& u = std::get<Unreadable>(out.notice->value);
    EXPECT_EQ(u.reason.rfind("cannot read it: ", 0), 0u) << u.reason;
    EXPECT_TRUE(fs::is_directory(path_.string() + kAsideSuffix));
    EXPECT_TRUE(out.absent);
}

TEST_F(StoreTest, SecondSetAsideInTheSameSecondReplacesTheFirst) {
    for (const std::string text : {"first", "second"}) {
        write(path_, text);
        Store(path_).load(kNow);
    }
    EXPECT_EQ(read(path_.string() + kAsideSuffix), "second");
    EXPECT_EQ(names(), std::vector<std::string>{std::string("settings.json") + kAsideSuffix});
}

TEST_F(StoreTest, UnmovableFileStaysAndTheStoreIsReadOnly) {
    write(path_, "not json");
    // A non-empty folder under the set-aside name refuses the rename.
    fs::create_directories(path_.string() + kAsideSuffix + "/x");
    Store store(path_);
    const auto out = store.load(kNow);
    ASSERT_TRUE(out.notice.has_value());
    const auto& u = std::get<Unreadable>(out.notice->value);
    EXPECT_FALSE(u.set_aside.has_value());
    EXPECT_FALSE(out.absent);
    EXPECT_TRUE(store.read_only());
    EXPECT_FALSE(store.save(Config::default_config()).has_value());
    EXPECT_EQ(read(path_), "not json");
    EXPECT_EQ(log_text(*out.notice).rfind("Unreadable { set_aside: None, reason: \"no JSON: ", 0), 0u)
        << log_text(*out.notice);
}

TEST_F(StoreTest, SaveGoesThroughThePidTempFile) {
    // A stale temp file of ours is emptied and used; nothing is left behind.
    write(temp_path(), std::string(10000, 'x'));
    Store store(path_);
    ASSERT_TRUE(store.save(Config::default_config()).has_value());
    EXPECT_EQ(read(path_), *Config::default_config().to_pretty_text());
    EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});

    // A temp name that cannot be opened fails the save and leaves the file as it was.
    write(path_, "old");
    fs::create_directories(temp_path());
    const auto failed = store.save(Config::default_config());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(to_string(failed.error()).rfind("cannot write the settings file: ", 0), 0u);
    EXPECT_EQ(read(path_), "old");
    fs::remove(temp_path());

    // A rename that fails removes the temp file.
    fs::remove(path_);
    fs::create_directories(path_ / "x");
    EXPECT_FALSE(store.save(Config::default_config()).has_value());
    EXPECT_FALSE(fs::exists(temp_path()));
}

// Records the durable steps and can fail the sync.
class RecordingDisk : public Disk {
public:
    int sync(int fd) override {
        // What is synced must already hold the whole text.
        synced_size = static_cast<std::size_t>(::lseek(fd, 0, SEEK_END));
        steps.push_back("sync");
        return sync_error;
    }
    int rename(const fs::path& from, const fs::path& to) override {
        steps.push_back("rename " + from.filename().string() + " " + to.filename().string());
        return Disk::rename(from, to);
    }
    std::vector<std::string> steps;
    std::size_t synced_size = 0;
    int sync_error = 0;
};

TEST_F(StoreTest, TheTempFileIsSyncedBeforeTheRename) {
    auto disk = std::make_shared<RecordingDisk>();
    Store store(path_, disk);
    ASSERT_TRUE(store.save(Config::default_config()).has_value());
    const std::string temp_name = temp_path().filename().string();
    EXPECT_EQ(disk->steps, (std::vector<std::string>{"sync", "rename " + temp_name + " settings.json"}));
    EXPECT_EQ(disk->synced_size, Config::default_config().to_pretty_text()->size());

    write(path_, "old");
    disk->steps.clear();
    disk->sync_error = EIO;
    const auto failed = store.save(Config::default_config());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), (SaveError{Io{std::error_code(EIO, std::generic_category()).message()}}));
    EXPECT_EQ(disk->steps, std::vector<std::string>{"sync"});
    EXPECT_EQ(read(path_), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
}

TEST(StoreNotice, JsonAndLogForms) {
    const Notice moved{Unreadable{fs::path("/c/settings.json.unreadable-1"), "no \"JSON\"\n"}};
    EXPECT_EQ(to_json(moved).dump(),
              R"({"kind":"unreadable","setAside":"/c/settings.json.unreadable-1","reason":"no \"JSON\"\n"})");
    EXPECT_EQ(log_text(moved),
              R"(Unreadable { set_aside: Some("/c/settings.json.unreadable-1"), reason: "no \"JSON\"\n" })");
    const Notice kept{Unreadable{std::nullopt, "x"}};
    EXPECT_EQ(to_json(kept).dump(), R"({"kind":"unreadable","setAside":null,"reason":"x"})");
    EXPECT_EQ(set_aside_path("/c/s.json", std::chrono::system_clock::time_point{}),
              fs::path("/c/s.json.unreadable-19700101-000000"));
}

}  // namespace
