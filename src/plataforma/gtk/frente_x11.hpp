#pragma once
#include "plataforma/escritorio.hpp"

namespace zova::plataforma {

// Empty texts when there is no X display, no active window or no such property.
class AppFrenteX11 final : public AppFrente {
public:
    ContextoApp leer() override;
};

}  // namespace zova::plataforma
