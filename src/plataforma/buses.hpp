#pragma once
// What the desktop's message buses tell: the kind of the primary network connection (NetworkManager on
// the system bus) and whether a status-notifier host is there to show a tray icon (the session bus).
#include <optional>
#include <string>
#include <string_view>

namespace zova::plataforma {

enum class TipoRed { Wifi, Cableada, Otra };

class Red {
public:
    virtual ~Red() = default;
    // nullopt when nothing can tell (no network manager on this computer).
    virtual std::optional<TipoRed> primaria() = 0;
};

class AnfitrionBandeja {
public:
    virtual ~AnfitrionBandeja() = default;
    // Whether a tray icon would be shown at all on this desktop.
    virtual bool presente() = 0;
};

// NetworkManager's primary connection type → the three kinds the copy policy tells apart.
TipoRed tipo_de_conexion(std::string_view tipo_nm);
const char* nombre_de(TipoRed t);

inline constexpr const char* kVigilanteBandeja = "org.kde.StatusNotifierWatcher";

// The real buses, reached afresh on every call (the desktop session may change under a long-running app).
Red& red_del_sistema();
AnfitrionBandeja& anfitrion_del_sistema();

// ---- In-memory facilities for tests ----

class RedFija final : public Red {
public:
    std::optional<TipoRed> tipo;
    std::optional<TipoRed> primaria() override { return tipo; }
};

class AnfitrionFijo final : public AnfitrionBandeja {
public:
    bool hay = true;
    bool presente() override { return hay; }
};

}  // namespace zova::plataforma
