#pragma once
// A command's outcome: the answer, or the whole failure text that crosses the boundary.
#include <string>
#include <utility>
#include <variant>

namespace zova {

struct Falla {
    std::string texto;
};

inline Falla falla(std::string texto) { return Falla{std::move(texto)}; }

template <class T> class [[nodiscard]] Resultado {
public:
    Resultado(T valor) : v_(std::in_place_index<0>, std::move(valor)) {}
    Resultado(Falla f) : v_(std::in_place_index<1>, std::move(f)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& valor() { return std::get<0>(v_); }
    const T& valor() const { return std::get<0>(v_); }
    T& operator*() { return valor(); }
    const T& operator*() const { return valor(); }
    T* operator->() { return &valor(); }
    const T* operator->() const { return &valor(); }
    const std::string& error() const { return std::get<1>(v_).texto; }
    Falla falla() const { return std::get<1>(v_); }

private:
    std::variant<T, Falla> v_;
};

// For operations whose success carries nothing.
struct Nada {};
using Hecho = Resultado<Nada>;
inline Hecho hecho() { return Nada{}; }

}  // namespace zova
