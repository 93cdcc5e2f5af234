#include "voxlane_base/testing/freed_memory.hpp"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace voxlane_base::testing::freed_memory {
namespace {

struct Needle {
    std::array<unsigned char, max_needle> bytes{};
    std::size_t size = 0;
};

std::atomic<bool> scanning{false};
std::array<Needle, slots> needles;
std::array<std::atomic<int>, slots> counts{};

void* allocate(std::size_t size) {
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

}  // namespace

void watch(std::size_t slot, std::span<const std::uint8_t> bytes) {
    Needle& needle = needles.at(slot);
    needle.size = std::min(bytes.size(), max_needle);
    std::memcpy(needle.bytes.data(), bytes.data(), needle.size);
    counts.at(slot) = 0;
}

void watch(std::size_t slot, std::string_view text) {
    watch(slot, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void forget_all() {
    for (std::size_t slot = 0; slot < slots; ++slot) watch(slot, std::span<const std::uint8_t>{});
}

void start() { scanning.store(true, std::memory_order_release); }
void stop() { scanning.store(false, std::memory_order_release); }

int hits(std::size_t slot) { return counts.at(slot).load(); }

void inspect(void* block) noexcept {
    if (block == nullptr || !scanning.load(std::memory_order_acquire)) return;
    const std::size_t size = malloc_usable_size(block);
    for (std::size_t i = 0; i < slots; ++i) {
        const Needle& needle = needles[i];
        if (needle.size > 0 && ::memmem(block, size, needle.bytes.data(), needle.size) != nullptr) {
            counts[i].fetch_add(1);
        }
    }
}

}  // namespace voxlane_base::testing::freed_memory

namespace scan = voxlane_base::testing::freed_memory;

void* operator new(std::size_t size) { return scan::allocate(size); }
void* operator new[](std::size_t size) { return scan::allocate(size); }
void operator delete(void* p) noexcept {
    scan::inspect(p);
    std::free(p);
}
void operator delete[](void* p) noexcept {
    scan::inspect(p);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    scan::inspect(p);
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    scan::inspect(p);
    std::free(p);
}
