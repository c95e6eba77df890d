/*
 * Turns a produced document into the result report of the document commands: the package bytes are
 * written into a folder held open by descriptor, then the report is built from the document's
 * measures. Both entry points end in informe_en. The path one first creates the missing parent
 * folders, passes the path through seguir_enlaces and opens its parent. The Ubicacion one writes
 * into the folder guardia_ubicar already opened.
 */
#include "comun/informe.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

#include "comun/base.hpp"
#include "comun/fsops.hpp"
#include "comun/json.hpp"

namespace zova {

// Each field goes under a key spelled like the field, so the report's names follow the struct;
// vectors become JSON lists.
Json conservado_json(const Conservado& c) {
    Json j = Json::object();
    j["formato"] = c.formato;
    j["base"] = c.base;
    j["membrete"] = c.membrete;
    j["portada"] = c.portada;
    j["logo_pagina1"] = c.logo_pagina1;
    j["logo_origen"] = c.logo_origen;
    j["arte_contenido"] = c.arte_contenido;
    j["hojas_intactas"] = c.hojas_intactas;
    j["banners"] = c.banners;
    j["impresion"] = c.impresion;
    j["medios_huerfanos"] = c.medios_huerfanos;
    j["peso_bytes"] = c.peso_bytes;
    j["problemas"] = c.problemas;
    return j;
}

Json aportado_json(const Aportado& a) {
    Json j = Json::object();
    j["pedidos"] = a.pedidos;
    j["escritos"] = a.escritos;
    j["faltantes"] = a.faltantes;
    return j;
}

namespace {

// Only an entry that exists and is none of a regular file, folder or link is refused here. A
// missing name makes fstatat fail and goes on to the write. The write comes before the report is
// built, so a failed write answers only its failure.
Resultado<Json> informe_en(DocumentoFabricado doc, int carpeta, const std::string& nombre, std::string_view destino,
                           const std::optional<std::string>& respaldo) {
    // A FIFO, socket or device at the destination is refused as fs_write refuses it, never replaced.
    struct stat st {};
    if (::fstatat(carpeta, nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode))
        return falla(texto_no_es_archivo(std::string(destino)));
    auto escrito = escribir_atomico_en(carpeta, nombre, doc.bytes);
    if (!escrito) return escrito.falla();

    Json j = Json::object();
    j["ok"] = true;
    j["path"] = std::string(destino);
    j["bytes"] = static_cast<std::uint64_t>(doc.bytes.size());
    j["conservado"] = conservado_json(doc.conservado);
    j["aportado"] = aportado_json(doc.aportado);
    j["avisos"] = Json::array();
    // The warnings are moved rather than copied, since `doc` is owned by value here.
    for (auto& a : doc.avisos) j["avisos"].push_back(std::move(a));
    j["respaldo"] = respaldo ? Json(*respaldo) : Json(nullptr);
    return j;
}

}  // namespace

Resultado<Json> informe_ofimatica(DocumentoFabricado doc, std::string_view destino,
                                  const std::optional<std::string>& respaldo) {
    std::filesystem::path p{std::string(destino)};
    if (p.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(p.parent_path(), ec);
        // An error code of 0 becomes EIO, so a failure never carries a zero errno.
        if (ec) return falla_os(ec.value() ? ec.value() : EIO);
    }
    p = seguir_enlaces(p);
    // A bare file name such as "informe.docx" has no parent, so the current folder "." is opened.
    const std::filesystem::path padre = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
    Descriptor carpeta(::open(padre.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!carpeta.valido()) return falla_os(errno);
    // The report and any refusal name `destino` as given, not the path after seguir_enlaces.
    return informe_en(std::move(doc), carpeta.get(), p.filename().string(), destino, respaldo);
}

Resultado<Json> informe_ofimatica(DocumentoFabricado doc, const Ubicacion& destino,
                                  const std::optional<std::string>& respaldo) {
    // No folders are created on this road: the folder is already open.
    return informe_en(std::move(doc), destino.carpeta.get(), destino.nombre, destino.ruta, respaldo);
}

}  // namespace zova
