// A program of its own: it replaces operator delete and free to look into
// every block freed while the page's calls carry a passphrase through the
// bridge. The shell's copies of the message must be wiped before they go,
// whatever becomes of the call. (The web view's own copies live in its
// allocator, which this does not see.)

#include "shell_fixture.hpp"

#include <voxlane_base/testing/freed_memory.hpp>
#include <voxlane_base/wipe.hpp>


#include <cstdlib>
#include <cstring>

extern "C" void __libc_free(void* p);  // glibc's own free, under ours

namespace {

constexpr std::string_view passphrase = "zebra quartz passphrase only this test types";
// The scanner's own check frees copies unwiped on purpose: of another text,
// since a freed block can come back and be freed again in a later scan.
constexpr std::string_view probe = "a probe text of the scanner itself";
namespace scan = voxlane_base::testing::freed_memory;
enum Slot { Passphrase, Probe };

}  // namespace

// The scanner replaces operator delete; C's free is ours too, since GLib and
// WebKit's client side free with it.
extern "C" void free(void* p) noexcept {
    scan::inspect(p);
    __libc_free(p);
}

namespace desktop::testing {
namespace {

class BridgeFreedMemory : public ShellTest {
protected:
    // Reads the passphrase as the command dispatcher does, and answers
    // whether it arrived whole.
    bool handle(Invocation invocation) override {
        if (invocation.command() != "echo") return false;
        auto args = voxlane_base::json::parse_private(invocation.args_json());
        bool whole = false;
        if (args && args->is_object()) {
            const auto found = args->find("passphrase");
            whole = found != args->end() && found->is_string() && found->get_ref<const std::string&>() == passphrase;
        }
        if (args) voxlane_base::wipe(*args);
        invocation.resolve(whole ? "true" : "false");
        return true;
    }
};

TEST(FreedMemoryScan, SeesFreedCopiesOfBothKinds) {
    const std::string kept(probe);
    scan::watch(Probe, probe.substr(0, 16));
    scan::start();
    { std::string copy(kept); }
    const int deleted = scan::hits(Probe);
    char* duplicate = strdup(kept.c_str());
    free(duplicate);
    scan::stop();
    EXPECT_GT(deleted, 0) << "a block freed by operator delete";
    EXPECT_GT(scan::hits(Probe), deleted) << "a block freed by free";
    scan::forget_all();
}

TEST_F(BridgeFreedMemory, CallsCarryingAPassphraseLeaveNoCopyOfIt) {
    start();
    // The page makes the argument text before the scan starts, from pieces
    // shorter than the needle, so that no script carries it: a block freed
    // before the scan may come back and be freed again while it runs.
    std::string pieces;
    for (std::size_t at = 0; at < passphrase.size(); at += 8) {
        pieces += (at == 0 ? "'" : " + '") + std::string(passphrase.substr(at, 8)) + "'";
    }
    ASSERT_EQ(page("window.secretArgs = JSON.stringify({passphrase: " + pieces + "}); return 1;"), "1");
    const std::string answered = "return await window.__VOXLANE__.invoke('echo', window.secretArgs);";
    const std::string refused =
        "try { await window.__VOXLANE__.invoke(NAME, window.secretArgs); return 'resolved'; } catch (e) { return e; }";
    const auto with_name = [&](const std::string& name) {
        std::string script = refused;
        script.replace(script.find("NAME"), 4, "'" + name + "'");
        return script;
    };
    const std::string not_allowed = with_name("unlock_history");
    const std::string unhandled = with_name("unhandled");
    std::string first;
    std::string second;
    std::string third;
    first.reserve(64);
    second.reserve(64);
    third.reserve(64);

    scan::watch(Passphrase, passphrase.substr(0, 16));
    scan::start();
    first = page(answered);
    second = page(not_allowed);
    third = page(unhandled);
    spin_for(std::chrono::milliseconds(200));  // replies and dropped calls are released on the main loop
    scan::stop();

    EXPECT_EQ(first, "\"true\"") << "the passphrase arrived whole";
    EXPECT_EQ(second, "\"Command unlock_history not allowed by ACL\"") << "refused by the permission list";
    EXPECT_EQ(third, "\"Command unhandled not found\"");
    EXPECT_EQ(scan::hits(Passphrase), 0) << "the passphrase was freed unwiped";
}

}  // namespace
}  // namespace desktop::testing
