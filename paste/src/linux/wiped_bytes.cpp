#include "linux/wiped_bytes.hpp"

#include <sodium.h>

#include <cstring>

namespace voxlane_paste::x11 {

void wipe_memory(void* data, std::size_t size) {
    if (data != nullptr && size > 0) sodium_memzero(data, size);
}

WipedBytes::WipedBytes(const void* data, std::size_t size)
    : bytes_(std::make_unique_for_overwrite<unsigned char[]>(size == 0 ? 1 : size)), size_(size) {
    if (size > 0) std::memcpy(bytes_.get(), data, size);
}

WipedBytes& WipedBytes::operator=(WipedBytes&& other) noexcept {
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
        size_ = other.size_;
        other.size_ = 0;
    }
    return *this;
}

WipedBytes::~WipedBytes() { wipe(); }

void WipedBytes::wipe() {
    wipe_memory(bytes_.get(), size_);
    bytes_.reset();
    size_ = 0;
}

WipedBytes joined(const std::vector<WipedBytes>& chunks) {
    std::size_t size = 0;
    for (const auto& chunk : chunks) size += chunk.size();
    // Filled straight from the chunks: no second copy to wipe.
    WipedBytes result(std::make_unique_for_overwrite<unsigned char[]>(size == 0 ? 1 : size), size);
    std::size_t at = 0;
    for (const auto& chunk : chunks) {
        std::memcpy(result.bytes_.get() + at, chunk.data(), chunk.size());
        at += chunk.size();
    }
    return result;
}

}  // namespace voxlane_paste::x11
