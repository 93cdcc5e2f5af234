#pragma once

// One visitor from several lambdas, for std::visit over a variant.

namespace voxlane_base {

template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace voxlane_base
