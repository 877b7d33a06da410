// One visitor from several lambdas, for std::visit over the engine's variants.
#pragma once

namespace vd {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace vd
