#pragma once
// What every producing road hands back (writers, composition, filling) and the last step that
// writes the package and answers the result report of the document commands.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comun/json_fwd.hpp"
#include "comun/politica.hpp"
#include "comun/resultado.hpp"

namespace zova {

// What the produced file keeps of its base, as measured on the package (ooxml/medir.hpp).
struct Conservado {
    std::string formato;
    std::string base;
    std::string membrete;
    bool portada = false;
    bool logo_pagina1 = false;
    std::string logo_origen;
    std::string arte_contenido;
    std::vector<std::string> hojas_intactas;
    std::uint64_t banners = 0;
    bool impresion = false;
    std::uint64_t medios_huerfanos = 0;
    std::uint64_t peso_bytes = 0;
    std::vector<std::string> problemas;
};

// What the content contributed: items asked for, items found in the file, the ones missing.
struct Aportado {
    std::uint64_t pedidos = 0;
    std::uint64_t escritos = 0;
    std::vector<std::string> faltantes;
};

struct DocumentoFabricado {
    std::string bytes;
    Conservado conservado;
    Aportado aportado;
    std::vector<std::string> avisos;  // never an error: the file is still written
};

Json conservado_json(const Conservado& c);
Json aportado_json(const Aportado& a);

// Creates the destination's missing folders, replaces the destination atomically with the package
// (a failed write leaves the previous file as it was) and answers the InformeOfimatica object.
// `destino` is what guardia_ruta answered; `respaldo` what respaldar answered. Failures are the
// operating system's own text.
Resultado<Json> informe_ofimatica(DocumentoFabricado doc, std::string_view destino,
                                  const std::optional<std::string>& respaldo);
// The same on the destination guardia_ubicar opened, so the file written is the one it checked.
Resultado<Json> informe_ofimatica(DocumentoFabricado doc, const Ubicacion& destino,
                                  const std::optional<std::string>& respaldo);

}  // namespace zova
