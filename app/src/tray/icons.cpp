#include "tray/icons.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

namespace voxlane::tray::icons {

namespace {

constexpr float kPi = 3.14159265f;

// Coverage of a pixel by a shape, sampled on a 4x4 grid for soft edges.
desktop::Image draw(const std::function<bool(float, float)>& inside) {
    desktop::Image image{kWidth, kHeight, std::vector<std::uint8_t>(kWidth * kHeight * 4, 0)};
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            int hits = 0;
            for (int sy = 0; sy < 4; ++sy) {
                for (int sx = 0; sx < 4; ++sx) {
                    if (inside(static_cast<float>(x) + (static_cast<float>(sx) + 0.5f) / 4.0f,
                               static_cast<float>(y) + (static_cast<float>(sy) + 0.5f) / 4.0f)) {
                        ++hits;
                    }
                }
            }
            image.rgba[(y * kWidth + x) * 4 + 3] = static_cast<std::uint8_t>(hits * 255 / 16);
        }
    }
    return image;
}

// Distance from the pill's centre line (a segment) minus its radius.
float pill_distance(float x, float y) {
    const float left = 13.0f, right = 23.0f, cy = 16.0f, radius = 10.0f;
    const float nx = std::clamp(x, left, right);
    return std::hypot(x - nx, y - cy) - radius;
}

bool outline(float x, float y) {
    const float d = pill_distance(x, y);
    return d <= 0.0f && d > -2.0f;
}

bool dashed_outline(float x, float y) {
    if (!outline(x, y)) return false;
    const float angle = std::atan2(y - 16.0f, x - 18.0f);
    return static_cast<int>(std::floor((angle + kPi) / (2.0f * kPi) * 16.0f)) % 2 == 0;
}

bool dot(float x, float y, float cx, float cy, float r) { return std::hypot(x - cx, y - cy) <= r; }

bool rect(float x, float y, float x0, float y0, float x1, float y1) { return x >= x0 && x < x1 && y >= y0 && y < y1; }

bool arrow(float x, float y) {
    const float d = std::hypot(x - 18.0f, y - 16.0f);
    const float angle = std::atan2(y - 16.0f, x - 18.0f);
    const bool arc = d >= 3.5f && d <= 5.5f && angle > -kPi * 0.75f;
    // The head at the arc's open end, pointing up and left.
    const bool head = x >= 12.0f && x <= 17.0f && y >= 8.0f && y <= 13.0f && (x - 12.0f) + (y - 8.0f) <= 5.0f;
    return arc || head;
}

const desktop::Image& image_of(int index) {
    static const desktop::Image images[] = {
        draw([](float x, float y) {
            return outline(x, y) || dot(x, y, 12.0f, 16.0f, 2.0f) || dot(x, y, 18.0f, 16.0f, 2.0f) ||
                   dot(x, y, 24.0f, 16.0f, 2.0f);
        }),
        draw([](float x, float y) {
            return outline(x, y) || dot(x, y, 13.0f, 16.0f, 4.0f) || rect(x, y, 20.0f, 11.0f, 22.0f, 21.0f) ||
                   rect(x, y, 25.0f, 13.0f, 27.0f, 19.0f);
        }),
        draw([](float x, float y) { return outline(x, y) || arrow(x, y); }),
        draw([](float x, float y) {
            return outline(x, y) || rect(x, y, 17.0f, 9.0f, 19.0f, 19.0f) || rect(x, y, 17.0f, 21.0f, 19.0f, 23.0f);
        }),
        draw([](float x, float y) { return dashed_outline(x, y) || dot(x, y, 18.0f, 16.0f, 2.5f); }),
    };
    return images[index];
}

}  // namespace

std::string_view name(const tray_state::TrayState& state) {
    static constexpr std::string_view names[] = {"voxlane-idle-symbolic", "voxlane-recording-symbolic",
                                                 "voxlane-transcribing-symbolic", "voxlane-error-symbolic",
                                                 "voxlane-model-symbolic"};
    const auto index = state.index();
    return names[index >= 4 ? 4 : index];
}

const desktop::Image& icon(const tray_state::TrayState& state) {
    const auto index = state.index();
    return image_of(index >= 4 ? 4 : static_cast<int>(index));
}

}  // namespace voxlane::tray::icons
