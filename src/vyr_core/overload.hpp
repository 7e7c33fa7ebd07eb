// Overload{lambdas...}: one visitor for std::visit built from lambdas.
#pragma once

namespace vyr_core {

template <class... Fs>
struct Overload : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overload(Fs...) -> Overload<Fs...>;

}  // namespace vyr_core
