#pragma once

// Buffers for keys, passphrases, decrypted records and kept audio: their
// memory is overwritten with zeros whenever it is released, also when a
// vector grows and moves its elements.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace voxlane_history {

// Overwrites memory that may have held a secret.
void wipe(void* data, std::size_t size);
// Overwrites the characters of a string in place (its length stays).
void wipe(std::string& text);

template <typename T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <typename U>
    WipingAllocator(const WipingAllocator<U>&) {}
    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) {
        wipe(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    template <typename U>
    bool operator==(const WipingAllocator<U>&) const { return true; }
};

using SecureBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

inline SecureBytes secure_copy(const std::uint8_t* data, std::size_t size) {
    // Sized first, then one memcpy: a range copy through the wiping allocator goes byte by byte.
    SecureBytes out(size);
    if (size > 0) std::memcpy(out.data(), data, size);
    return out;
}

// A text whose characters live on the heap only (no small-string buffer
// inside the object) and are wiped when released.
class SecretString {
public:
    SecretString() = default;
    SecretString(std::string_view text) : bytes_(text.begin(), text.end()) {}  // NOLINT: implicit on purpose
    SecretString(const char* text) : SecretString(std::string_view(text)) {}   // NOLINT

    std::string_view view() const { return {bytes_.data(), bytes_.size()}; }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }

private:
    std::vector<char, WipingAllocator<char>> bytes_;
};

}  // namespace voxlane_history
