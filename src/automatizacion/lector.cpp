#include "automatizacion/lector.hpp"

#include <cmath>

#include "comun/fsops.hpp"
#include "comun/politica.hpp"

namespace zova {

std::uint32_t max_paginas(std::optional<double> paginas) {
    if (!paginas || !(*paginas >= 1) || std::floor(*paginas) != *paginas) return kPaginasPorDefecto;
    return *paginas >= kPaginasMaximas ? kPaginasMaximas : static_cast<std::uint32_t>(*paginas);
}

Resultado<Json> doc_ocr(plataforma::LectorDocumentos& lector, const PoliticaRutas& politica, const std::string& path,
                        const std::string& op, std::optional<bool> forzar_ocr, std::optional<double> paginas) {
    const auto limite = std::chrono::steady_clock::now() + kPlazoLector;
    auto g = guardia_ruta(politica, path);
    if (!g) return g.falla();
    if (op != "pdf" && op != "imagen") return falla("operación de lectura no permitida: " + op);
    // The guard's answer is opened without following links, so what is read is what was judged.
    auto u = guardia_ubicar(politica, path, UsoRuta::leer);
    if (!u) return u.falla();
    auto leido = leer_acotado_en(u->carpeta.get(), u->nombre, u->ruta, kTopeArchivoLector);
    if (!leido) return leido.falla();
    if (leido->cortada)
        return falla("el archivo supera " + std::to_string(kTopeArchivoLector >> 20) + " MB y no se puede leer");

    plataforma::PeticionLectura p;
    p.op = op;
    p.ruta = u->ruta;
    p.max_paginas = max_paginas(paginas);
    p.forzar_ocr = forzar_ocr.value_or(false);
    if (op == "imagen") {
        // tesseract reads any text file it is given as a list of images to open: only a real
        // picture, checked here, ever reaches it.
        auto c = cabecera_imagen(leido->datos);
        if (!c) return falla("no se pudo abrir la imagen");
        if (!cabe_en_el_reconocimiento(*c)) return falla(texto_imagen_demasiado_grande(*c));
        p.extension = c->extension;
    }
    p.contenido = std::move(leido->datos);
    return lector.leer(p, limite);
}

Json doc_ocr_estado(plataforma::LectorDocumentos& lector) { return lector.estado(); }

}  // namespace zova
