#pragma once
// The Word writer: a DocxSpec turned into a package of its own, or into a body handed to the
// composition onto a base, measured and verified either way.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comun/informe.hpp"
#include "comun/resultado.hpp"
#include "ooxml/composicion.hpp"
#include "ooxml/especificacion.hpp"

namespace zova {

inline constexpr const char* AVISO_PLANTILLA_DOCX = "la plantilla no se pudo usar ({}): el documento sale sin ella";
inline constexpr const char* AVISO_TABLA_VACIA = "una tabla sin encabezados ni filas no se escribió";

struct NotaAlPie {
    std::uint32_t id = 0;
    std::string texto;
};

Resultado<DocumentoFabricado> escribir_docx(const DocxSpec& spec,
                                            const Compositores& comp = compositores_por_defecto());
// The same with the template already decoded (nullopt: none).
Resultado<DocumentoFabricado> escribir_docx_con(const DocxSpec& spec, const std::optional<std::string>& plantilla,
                                                const Compositores& comp);

std::string parrafos_por_linea(std::string_view texto, std::optional<std::string_view> estilo, bool negrita,
                               std::optional<std::string_view> color);
std::string parrafo_estilo(std::optional<std::string_view> estilo, bool negrita, bool cursiva,
                           std::optional<std::string_view> color, std::string_view linea);
std::string run_docx_color(std::string_view texto, bool negrita, bool cursiva, std::optional<std::string_view> color);
std::string run_docx(const Parrafo& propiedades, std::string_view texto);
std::string celda_docx(std::uint32_t ancho, std::string_view texto, bool negrita,
                       const std::optional<std::pair<std::string, std::string>>& colores);
// "5 de marzo de 2026" for the given seconds since the epoch, in UTC.
std::string fecha_larga_de(std::uint64_t segundos);
std::string fecha_larga();

}  // namespace zova
