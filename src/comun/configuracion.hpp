#pragma once
// The application's built-in configuration: product, window, content security policy, tray and
// updater settings. No configuration file is read at run time.
#include <string_view>

namespace zova::config {

inline constexpr std::string_view kProducto = "ZOVA";
inline constexpr std::string_view kVersion = "0.9.69";
inline constexpr std::string_view kPaquete = "zova-runtime";
inline constexpr std::string_view kDescripcion = "ZOVA Agent Runtime — el sistema operativo corporativo de agentes IA";
inline constexpr std::string_view kIdentificador = "com.zova.runtime";

inline constexpr std::string_view kVentanaPrincipal = "main";
inline constexpr std::string_view kTituloVentana = "ZOVA";
inline constexpr int kAnchoVentana = 460, kAltoVentana = 680;
inline constexpr int kAnchoMinimoVentana = 380, kAltoMinimoVentana = 480;

// Sent with every document the shell serves.
inline constexpr std::string_view kPoliticaContenido =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' asset: data:; connect-src 'self' "
    "https: wss: ipc: http://ipc.localhost zovavoz:; media-src 'self' https: data: blob: zovavoz: "
    "http://zovavoz.localhost; "
    "frame-src 'none'; object-src 'none'";

inline constexpr std::string_view kBandejaId = "zova-tray";
inline constexpr std::string_view kBandejaTooltip = "ZOVA — agente de escritorio";

// The gateway the application talks to natively (updates); the interface's own address is a setting.
inline constexpr std::string_view kGatewayPorDefecto = "https://gateway.zova.app";
inline constexpr std::string_view kRutaActualizacion = "/api/v1/runtime/update/{{target}}/{{arch}}/{{current_version}}";
// Raw Ed25519 public key (base64 of its 32 bytes) that signs update archives.
inline constexpr std::string_view kLlaveActualizacion = "fq7FLT//YLwa4q0WVR35PdMHbUV1hWVIbJ8cU3wRX+0=";

}  // namespace zova::config
