// Commands, events and channels between the page and the shell.
#include "shell_fixture.hpp"

#include <gmock/gmock.h>

#include <nlohmann/json.hpp>

#include <thread>

namespace desktop::testing {
namespace {

class BridgeTest : public ShellTest {
protected:
    // Answers the commands made up for these tests and passes the rest to the base fixture. True
    // means the invocation was taken, even if its answer comes later; false makes the shell reject
    // the call as not found.
    bool handle(Invocation invocation) override {
        const std::string& command = invocation.command();
        if (command == "emit_then_reply") {
            // Emitted before the reply on purpose: the page must see the two in this order.
            EXPECT_TRUE(app->emit("tick", R"({"from":"main"})"));
            invocation.resolve(R"({"done":true})");
            return true;
        }
        if (command == "emit_from_task") {
            // The task holds its own copy of the invocation, since it may answer after this method
            // has returned.
            EXPECT_TRUE(app->spawn_task([this, invocation] {
                EXPECT_TRUE(app->emit("tick", R"({"from":"task"})"));
                invocation.resolve("7");
            }));
            return true;
        }
        if (command == "subscribe") {
            const auto args = nlohmann::ordered_json::parse(invocation.args_json());
            auto made = invocation.channel(args.at("channel"));
            if (!made) {
                // A rejection is passed as JSON text, so the plain message is first encoded as a
                // JSON string.
                invocation.reject(nlohmann::json(made.error().message).dump());
                return true;
            }
            // Kept in the fixture so that the test can send after the command is over, even from
            // another thread.
            channel = *made;
            invocation.resolve("null");
            return true;
        }
        if (command == "fail") {
            invocation.reject(R"({"kind":"internal","messageKey":"errors.internal","params":{},"detail":"x"})");
            return true;
        }
        if (command == "unhandled") return false;
        return ShellTest::handle(std::move(invocation));
    }

    // Gives what the page catches when the command is refused, as JSON text, so a plain message
    // comes back in quotes. The name is pasted into a single-quoted script string and must not
    // contain a quote itself.
    std::string refusal_of(const std::string& command) {
        return page("try { await window.__VOXLANE__.invoke('" + command +
                    "', '{}'); return 'resolved'; } catch (e) { return e; }");
    }

    std::shared_ptr<Channel> channel;
};

TEST_F(BridgeTest, RoundTripKeepsKeyOrderOfArgumentsAndReply) {
    start();
    // The keys are not in alphabetical order, so a parser that sorts them would show. The reply is
    // itself a string, hence the second layer of escaped quotes.
    EXPECT_EQ(page(R"js(
        return await window.__VOXLANE__.invoke('echo', '{"zeta":1,"alpha":{"b":"x","a":[2,1]},"mid":null}');
    )js"),
              R"("{\"zeta\":1,\"alpha\":{\"b\":\"x\",\"a\":[2,1]},\"mid\":null}")");
}

TEST_F(BridgeTest, EventEmittedInsideACommandArrivesBeforeItsReply) {
    start();
    const std::string result = page(R"js(
        const seen = [];
        const id = await window.__VOXLANE__.listen('tick', (payload) => seen.push('event ' + payload));
        const first = window.__VOXLANE__.invoke('emit_then_reply', '{}').then(() => seen.push('reply main'));
        await first;
        await window.__VOXLANE__.invoke('emit_from_task', '{}').then(() => seen.push('reply task'));
        await window.__VOXLANE__.unlisten(id);
        await window.__VOXLANE__.unlisten(id + 100);
        await window.__VOXLANE__.invoke('emit_then_reply', '{}');
        return seen;
    )js");
    // The third emit adds nothing because the listener is gone by then, and unlisten with an id
    // that was never given out must not throw.
    EXPECT_EQ(result, R"(["event {\"from\":\"main\"}","reply main","event {\"from\":\"task\"}","reply task"])");
}

TEST_F(BridgeTest, RefusalsUseTheExactTexts) {
    start();
    EXPECT_EQ(refusal_of("get_secret"), "\"Command get_secret not allowed by ACL\"");
    // Command names are matched by case: echo is allowed, Echo is not.
    EXPECT_EQ(refusal_of("Echo"), "\"Command Echo not allowed by ACL\"");
    // This name passes the permission list, but handle() returns false for it, which gives a
    // different text.
    EXPECT_EQ(refusal_of("unhandled"), "\"Command unhandled not found\"");
    EXPECT_EQ(refusal_of("plugin:window|show"), "\"Command plugin:window|show not allowed by ACL\"");
}

TEST_F(BridgeTest, FailureRejectsWithTheErrorsJsonText) {
    start();
    // The outer dump encodes the error text once more: the page is rejected with a string holding
    // JSON, not with an object.
    EXPECT_EQ(refusal_of("fail"),
              nlohmann::json(R"({"kind":"internal","messageKey":"errors.internal","params":{},"detail":"x"})").dump());
}

TEST_F(BridgeTest, CallFromAnotherOriginIsRefused) {
    start();
    ASSERT_TRUE(app->load_foreign_document("main", "<!doctype html><title>elsewhere</title>", "https://other.example/"));
    // The first load was the shell's own page; the second is the foreign document.
    ASSERT_TRUE(spin_until([this] { return loads == 2; }));
    EXPECT_EQ(page("return location.origin;"), "\"https://other.example\"");
    // The same command is answered on the shell's own page, so it is the origin that gets it
    // refused here.
    EXPECT_EQ(refusal_of("echo"), "\"Command echo not allowed by ACL\"");
}

TEST_F(BridgeTest, ChannelKeepsOrderAndFailsOnceThePageReloaded) {
    start();
    page(R"js(
        window.received = [];
        const channel = window.__VOXLANE__.channel((message) => window.received.push(JSON.parse(message).n));
        if (!Number.isInteger(channel) || channel < 1) throw 'not a channel id';
        await window.__VOXLANE__.invoke('subscribe', JSON.stringify({ channel }));
        return 0;
    )js");
    // The script awaited the subscribe call, so the handler has already stored the channel.
    ASSERT_NE(channel, nullptr);
    std::thread sender([this] {
        for (int n = 0; n < 1000; ++n) ASSERT_TRUE(channel->send(nlohmann::json{{"n", n}}.dump()));
    });
    // The loop does not run during the join, so send() must not wait for the main thread or both
    // would hang.
    sender.join();
    ASSERT_TRUE(spin_until([this] { return page("return window.received.length;") == "1000"; }));
    // Message n must sit at index n, which rules out swaps as well as gaps and repeats.
    EXPECT_EQ(page("return window.received.every((n, i) => n === i);"), "true");

    page("location.reload(); return 0;");
    // Waits for the new page, so that the channel's old page is certainly gone before the next
    // send.
    ASSERT_TRUE(spin_until([this] { return loads == 2; }));
    const auto sent = channel->send(R"({"n":1000})");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message, "the page of the channel is gone");
}

TEST_F(BridgeTest, CallsWaitUntilSetupHasReturned) {
    // The page is shown and loaded without start(), so setup has not run yet.
    ASSERT_TRUE(app->window("main")->show());
    ASSERT_TRUE(spin_until([this] { return loads > 0; }));
    // The promise is stored and not awaited: its answer comes only after setup, and awaiting it
    // would keep page() from returning.
    page("window.__VOXLANE__.invoke('echo', '{\"a\":1}').then((v) => { window.answer = JSON.parse(v).a; }); return 0;");
    spin_for(std::chrono::milliseconds(300));
    EXPECT_EQ(page("return window.answer ?? 'none';"), "\"none\"");
    bool setup_ran = false;
    app->start([&](App&) -> tl::expected<void, Error> {
        setup_ran = true;
        return {};
    });
    // The call made before setup was held back, not dropped: it is answered now without the page
    // asking again.
    ASSERT_TRUE(spin_until([this] { return page("return window.answer ?? 'none';") == "1"; }));
    EXPECT_TRUE(setup_ran);
}

}  // namespace
}  // namespace desktop::testing
