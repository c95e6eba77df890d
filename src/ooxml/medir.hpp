#pragma once
// Measurement and verification of a produced package: what it keeps of its base (Conservado), how
// much of the requested content reached it (Aportado), and its broken references. Nothing here
// fails: what cannot be read becomes a problem text or an empty value.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comun/informe.hpp"
#include "comun/paquete.hpp"
#include "ooxml/especificacion.hpp"

namespace zova {

inline constexpr std::string_view AVISO_PAQUETE_ILEGIBLE = "el archivo no es un paquete OOXML legible";

struct RefEncabezado {
    std::string tipo;     // w:type, "default" when missing
    std::string destino;  // resolved header part
    bool con_dibujo = false;
};

// (sheet name, sheet XML) of a base before it was changed.
using HojasMuestra = std::vector<std::pair<std::string, std::string>>;

// One built slide as the PowerPoint writer hands it to verification.
struct DiapositivaHecha {
    std::string xml;
    RolDiapositiva rol = RolDiapositiva::Contenido;
    std::optional<std::string> notas;
};

std::vector<RefEncabezado> referencias_encabezado(const MapaPartes& m, std::string_view documento);
std::set<std::string> medios_referenciados(const MapaPartes& m);
std::vector<std::string> integridad_paquete(const MapaPartes& m);

// The text that shows a block reached the document, in its escaped XML form; none for blocks
// without text. Only the first line is probed: writers split lines into paragraphs or cells.
std::optional<std::string> muestra_bloque(const Bloque& b);

Conservado medir_docx(std::string_view bytes);
Conservado medir_xlsx(std::string_view bytes, const HojasMuestra& muestras);
Conservado medir_pptx(std::string_view bytes);
// The same over a package already opened (`peso`: its size in bytes).
Conservado medir_docx_de(const Resultado<MapaPartes>& paquete, std::size_t peso);
Conservado medir_xlsx_de(const Resultado<MapaPartes>& paquete, std::size_t peso, const HojasMuestra& muestras);
Conservado medir_pptx_de(const Resultado<MapaPartes>& paquete, std::size_t peso);

DocumentoFabricado verificar_docx(const DocxSpec& spec, std::string bytes, std::vector<std::string> avisos,
                                  bool compuesto);
DocumentoFabricado verificar_xlsx(BaseOrigen base, const std::vector<std::string>& pedidas, std::string bytes,
                                  std::vector<std::string> avisos, bool compuesto, const HojasMuestra& muestras);
DocumentoFabricado verificar_pptx(const PptxSpec& spec, std::string bytes, std::vector<std::string> avisos,
                                  bool logo_dibujado, const std::vector<DiapositivaHecha>& hechas, bool compuesto);

}  // namespace zova
