#pragma once
// The system's document reader: the exact text of a PDF and text recognition of scanned pages and
// pictures. The command layer has already guarded the path, read the file and checked an image's
// kind; the facility only reads what it is handed.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "comun/json.hpp"
#include "comun/resultado.hpp"

namespace zova::plataforma {

struct PeticionLectura {
    std::string op;         // "pdf" or "imagen"
    std::string ruta;       // the guarded path, for messages
    std::string contenido;  // the file's bytes
    std::string extension;  // of an image: "png", "jpg", "tif", "bmp", "gif"
    std::uint32_t max_paginas = 40;
    bool forzar_ocr = false;
};

class LectorDocumentos {
public:
    virtual ~LectorDocumentos() = default;
    // ResultadoLector {procedencia, text, paginas?, pages?} or one text; never past `limite`.
    virtual Resultado<Json> leer(const PeticionLectura& p, std::chrono::steady_clock::time_point limite) = 0;
    // EstadoLector {disponible, motor, idiomas, detalle}; never fails.
    virtual Json estado() = 0;
};

// poppler-utils and tesseract, run as children.
LectorDocumentos& lector_del_sistema();

// Answers what it is told and keeps the last request.
class LectorMemoria final : public LectorDocumentos {
public:
    Resultado<Json> leer(const PeticionLectura& p, std::chrono::steady_clock::time_point) override {
        std::lock_guard l(m_);
        ultima_ = p;
        return respuesta_;
    }
    Json estado() override {
        return Json{
            {"disponible", false}, {"motor", nullptr}, {"idiomas", Json::array()}, {"detalle", "lector de prueba"}};
    }
    void responder(Resultado<Json> r) {
        std::lock_guard l(m_);
        respuesta_ = std::move(r);
    }
    std::optional<PeticionLectura> ultima() {
        std::lock_guard l(m_);
        return ultima_;
    }

private:
    std::mutex m_;
    Resultado<Json> respuesta_{Json::object()};
    std::optional<PeticionLectura> ultima_;
};

}  // namespace zova::plataforma
