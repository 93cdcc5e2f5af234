#pragma once

#include "private_bus.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace desktop::testing {

// A watch of the session bus started on a private bus, with every change it
// reports kept in order.
template <typename Watch, typename Value>
class WatchFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!bus_.problem().empty()) GTEST_SKIP() << "no private D-Bus daemon: " << bus_.problem();
        client_ = bus_.connect();
        ASSERT_NE(client_, nullptr);
    }
    void TearDown() override {
        watch_.reset();
        if (client_ != nullptr) g_object_unref(client_);
    }

    void start_watch() {
        watch_ = Watch::watch(client_);
        watch_->set_handler([this](Value value) { changes_.push_back(value); });
    }

    PrivateBus bus_;
    GDBusConnection* client_ = nullptr;
    std::unique_ptr<Watch> watch_;
    std::vector<Value> changes_;
};

}  // namespace desktop::testing
