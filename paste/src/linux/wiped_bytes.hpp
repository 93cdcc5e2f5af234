#pragma once

// A byte buffer that is wiped when it is released: clipboard contents may be
// a copied password.

#include <cstddef>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace voxlane_paste::x11 {

// Overwrites memory in a way the compiler keeps.
void wipe_memory(void* data, std::size_t size);

class WipedBytes;
WipedBytes joined(const std::vector<WipedBytes>& chunks);

class WipedBytes {
public:
    WipedBytes() = default;
    WipedBytes(const void* data, std::size_t size);
    WipedBytes(WipedBytes&&) noexcept = default;
    WipedBytes& operator=(WipedBytes&& other) noexcept;
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    ~WipedBytes();

    const unsigned char* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    std::span<const unsigned char> view() const { return {bytes_.get(), size_}; }

private:
    friend WipedBytes joined(const std::vector<WipedBytes>& chunks);
    WipedBytes(std::unique_ptr<unsigned char[]> bytes, std::size_t size) : bytes_(std::move(bytes)), size_(size) {}
    void wipe();

    std::unique_ptr<unsigned char[]> bytes_;
    std::size_t size_ = 0;
};

// The chunks as one buffer, with no unwiped copy left on the way.
WipedBytes joined(const std::vector<WipedBytes>& chunks);

}  // namespace voxlane_paste::x11
