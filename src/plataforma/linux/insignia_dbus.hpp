#pragma once
// The launcher count over the session bus: the LauncherEntry "Update" signal, addressed to the
// application's desktop entry (shipped as zova.desktop).
#include <string>

#include "plataforma/insignia.hpp"

namespace zova::plataforma {

inline constexpr const char* kEntradaEscritorio = "application://zova.desktop";

class InsigniaLauncherEntry final : public Insignia {
public:
    explicit InsigniaLauncherEntry(std::string entrada = kEntradaEscritorio) : entrada_(std::move(entrada)) {}
    Hecho fijar(std::uint32_t n) override;

private:
    std::string entrada_;
};

}  // namespace zova::plataforma
