#pragma once
// The encrypted local copy of the organisation's document spaces: where each space lives, the one
// process-wide key, the sealed form of every file, the index file and its cache, the signed lease,
// and the commands that change or report the copy.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "comun/cripto.hpp"
#include "comun/json.hpp"
#include "comun/resultado.hpp"

namespace zova {

// ---- Sealed space store ----

inline constexpr std::string_view kSinLlave = "la copia local está bloqueada: falta la llave";
inline constexpr std::size_t kTamanoSello = 28;  // nonce + tag around the plain bytes

// A name from the server as one safe path component: an identifier of 8 to 40 ASCII letters,
// digits and "-" stays as it is; anything else becomes "_" and 32 hex digits of its SHA-256.
// The "_" keeps the two forms disjoint, so no identifier can take another one's folder.
std::string segmento_seguro(std::string_view texto);

std::filesystem::path dir_espacio(std::string_view servidor, std::string_view espacio);

// What a sealed file holds; part of its associated data, so no file opens in another's role.
enum class RolSellado : unsigned char { indice = 1, documento = 2, lease = 3 };

// Length-prefixed raw identifiers plus the role: a file sealed for one (server, space, role,
// label) opens for nothing else.
std::string aad_de(std::string_view servidor, std::string_view espacio, RolSellado rol, std::string_view etiqueta);

using LlaveRag = Secreto<32>;

// Installs the key (the earlier one is wiped) and forgets every loaded index.
Hecho instalar_llave(const LlaveRag& llave);
// Copies the installed key into `destino`; fails with kSinLlave when there is none.
Hecho llave_actual(LlaveRag& destino);
// Test support: back to the state of a fresh process (no key, empty cache).
void olvidar_llave_para_pruebas();

// nonce ‖ ciphertext ‖ tag, with a fresh nonce from the entropy source.
Resultado<std::string> cifrar(const LlaveRag& llave, std::string_view plano, std::string_view aad);
// The plain bytes, released only once the tag verified; nullopt for anything that does not open.
std::optional<std::string> descifrar(const LlaveRag& llave, std::string_view sellado, std::string_view aad);

// ---- Index file and index cache ----

inline constexpr std::uint32_t kDimMaxima = 8192;

struct Trozo {
    std::string id;
    std::string archivo;
    std::string carpeta;
    std::uint32_t ord = 0;
    std::int32_t pagina_ini = -1;
    std::int32_t pagina_fin = -1;
    std::string texto;
};

// The records and, stored apart and row after row, their vectors (record i at vectores[i * dim]).
struct Indice {
    std::uint32_t dim = 0;
    std::vector<Trozo> trozos;
    std::vector<float> vectores;

    std::span<const float> vector(std::size_t i) const { return {vectores.data() + i * dim, dim}; }
};

// The plain bytes of an index ("ZOVARAG2" layout) and their reading; the reader fails with
// "el índice local está corrupto" on anything short, oversized or malformed.
std::string serializar_indice(const Indice& indice);
Resultado<Indice> leer_indice_plano(std::string_view bytes);

// A loaded index is shared, never changed: whoever wants to change one works on a copy.
using IndiceCompartido = std::shared_ptr<const Indice>;

Resultado<IndiceCompartido> cargar_indice(std::string_view servidor, std::string_view espacio);
Hecho guardar_indice(std::string_view servidor, std::string_view espacio, Indice indice);
void desalojar_indice(std::string_view servidor, std::string_view espacio);
void vaciar_cache_indices();

// ---- Lease and permission ----

// No value: every folder; otherwise the folders named.
using Alcance = std::optional<std::vector<std::string>>;
bool en_carpetas(const Alcance& alcance, std::string_view carpeta);

// True when `expira` is missing, unreadable, or earlier than `ahora` (seconds since the epoch).
bool caducado(const std::optional<std::string>& expira, std::uint64_t ahora);

Resultado<Alcance> validar_permiso(std::string_view servidor, std::string_view espacio);

// ---- Commands ----

Resultado<Json> rag_llave_nueva();
Resultado<Json> rag_desbloquear(std::string_view llave_b64);
Resultado<Json> rag_guardar_lease(std::string_view servidor, std::string_view espacio, std::string_view lease,
                                  std::string_view firma, const std::optional<std::string>& cert);
Resultado<Json> rag_aplicar_trozos(std::string_view servidor, std::string_view espacio, std::string_view trozos,
                                   std::optional<std::uint64_t> dim);
Resultado<Json> rag_olvidar_archivo(std::string_view servidor, std::string_view espacio, std::string_view archivo);
Resultado<Json> rag_guardar_archivo(std::string_view servidor, std::string_view espacio, std::string_view archivo,
                                    std::string_view contenido_b64, bool pdf);
Resultado<Json> rag_leer_archivo(std::string_view servidor, std::string_view espacio, std::string_view archivo,
                                 bool pdf);
Resultado<Json> rag_estado();
Resultado<Json> rag_borrar_espacio(std::string_view servidor, std::string_view espacio);
Resultado<Json> rag_borrar_todo();

}  // namespace zova
