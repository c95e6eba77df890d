#pragma once
// The count of cases waiting on the application's launcher entry. A desktop that shows no such count
// simply ignores it; the window title and the tray carry the same number.
#include <cstdint>
#include <vector>

#include "comun/resultado.hpp"

namespace zova::plataforma {

class Insignia {
public:
    virtual ~Insignia() = default;
    // 0 clears the count.
    virtual Hecho fijar(std::uint32_t n) = 0;
};

class InsigniaMemoria final : public Insignia {
public:
    std::vector<std::uint32_t> fijadas;
    Hecho fijar(std::uint32_t n) override {
        fijadas.push_back(n);
        return hecho();
    }
};

}  // namespace zova::plataforma
