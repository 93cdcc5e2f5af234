#pragma once

namespace desktop {

// The desktop's light or dark style, which the "System" theme follows.
enum class ColorScheme { Light, Dark };

}  // namespace desktop
