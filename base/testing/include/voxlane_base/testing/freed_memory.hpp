#pragma once

// For test programs of their own: linking freed_memory_scan replaces the
// global operator new and delete, so that every block freed while a scan
// runs is searched for the secrets the test watches for. Set what to watch
// for only while no scan runs.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace voxlane_base::testing::freed_memory {

inline constexpr std::size_t slots = 4;
inline constexpr std::size_t max_needle = 32;

// Watches for the first `max_needle` of `bytes` in slot `slot`, counting
// from 0 again; empty bytes stop watching the slot.
void watch(std::size_t slot, std::span<const std::uint8_t> bytes);
void watch(std::size_t slot, std::string_view text);
void forget_all();

void start();
void stop();

// How many freed blocks held the slot's bytes since it was set.
int hits(std::size_t slot);

// Searches one block about to be freed; for programs that also replace free.
void inspect(void* block) noexcept;

}  // namespace voxlane_base::testing::freed_memory
