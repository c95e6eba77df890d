#pragma once
// Existing Office files coming into the system: base files named by the interface, templates sent
// as base64 inside a document spec, and the organisation's brand-kit templates downloaded from the
// gateway into a cache folder under the runtime folder (command base_asegurar).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "comun/agente_http.hpp"
#include "comun/json.hpp"
#include "comun/politica.hpp"
#include "comun/resultado.hpp"

namespace zova {

// dir_runtime()/plantillas. Plain files inside it are read by leer_base without the path-scope guard.
std::filesystem::path dir_plantillas();

// A base or template file's bytes: a plain file inside dir_plantillas (no ".." component, no link on
// the way) read directly, any other path (a link there included) through guardia_ruta. Fails with the guard's text, "no
// se pudo leer la base «{}»: {}" or "«{}» no es un documento de Office" (not starting with "PK").
Resultado<std::string> leer_base(const PoliticaRutas& politica, std::string_view ruta);

// The document already at a destination, to compose onto: nothing when there is none (or it is
// empty or unreadable); a FIFO, socket, device or link there is refused without waiting on it,
// and a file over 512 MB fails like an oversized base.
Resultado<std::optional<std::string>> leer_destino_existente(const Ubicacion& destino);

// The bytes of a base64 template (a data-URL prefix is dropped), kept only when they are more than
// 512 bytes and start with "PK"; anything else counts as no template.
std::optional<std::string> plantilla_de_b64(const std::optional<std::string>& b64);

// Where a download goes: agente_http in the program, a stand-in in tests.
class ClienteDescarga {
public:
    virtual ~ClienteDescarga() = default;
    // A failure means no reply arrived.
    virtual Resultado<RespuestaHttp> get(const PeticionHttp& p) = 0;
};
// Builds the client; a failure (its TLS setup) is passed on alone.
using FabricaDescarga = std::function<Resultado<std::unique_ptr<ClienteDescarga>>()>;

// The template `clave`.`ext` from the cache folder, or downloaded from `url` with the bearer token
// (https only), validated as an Office package, older versions of the same kit template pruned,
// then written atomically. Answers {bytes, origen: "cache"|"descarga", ruta}.
Resultado<Json> traer_plantilla(std::string_view clave, std::string_view url, std::string_view token,
                                std::string_view ext);
Resultado<Json> traer_plantilla_en(const std::filesystem::path& carpeta, std::string_view clave, std::string_view url,
                                   std::string_view token, std::string_view ext, const FabricaDescarga& fabrica);

// The command base_asegurar.
inline Resultado<Json> base_asegurar(std::string_view clave, std::string_view url, std::string_view token,
                                     std::string_view ext) {
    return traer_plantilla(clave, url, token, ext);
}

}  // namespace zova
