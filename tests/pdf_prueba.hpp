/*
 * Builds a minimal PDF as a string. The catalog, the page tree and one shared font are objects 1
 * to 3, followed by a page and a content stream for each text. Objects are numbered by their place
 * in `objetos`, so the fixed references (2 0 R, 3 0 R, 4+2i, 5+2i) hold only while the pushes keep
 * this order. The cross-reference table is then built from byte offsets recorded while the objects
 * are appended.
 */
#pragma once
// Small PDF files made by the tests themselves.
#include <cstdio>
#include <string>
#include <vector>

namespace zova::prueba {

// A PDF with one page per text, each line drawn in 28-point Helvetica (WinAnsi: "\361" is ñ), every
// page of the size `caja` gives (in points).
inline std::string pdf_con_textos(const std::vector<std::string>& paginas, const std::string& caja = "0 0 420 200") {
    std::vector<std::string> objetos;
    const std::size_t n = paginas.size();
    std::string kids;
    // Page i is object 4+2i and its stream is 5+2i, so two pages give "4 0 R 6 0 R ".
    for (std::size_t i = 0; i < n; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
    objetos.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objetos.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
    objetos.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    for (std::size_t i = 0; i < n; ++i) {
        objetos.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [" + caja +
                          "] /Resources << /Font << /F1 3 0 R >> >> "
                          "/Contents " +
                          std::to_string(5 + 2 * i) + " 0 R >>");
        const std::string flujo = "BT /F1 28 Tf 30 100 Td (" + paginas[i] + ") Tj ET";
        // /Length counts the bytes of the stream body only, without the newlines around it.
        objetos.push_back("<< /Length " + std::to_string(flujo.size()) + " >>\nstream\n" + flujo + "\nendstream");
    }
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> posiciones;
    for (std::size_t i = 0; i < objetos.size(); ++i) {
        // The offset is taken before the object is appended, because the xref entry must point at
        // its "N 0 obj" line.
        posiciones.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objetos[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    // There is one entry more than objects: entry 0 is the head of the free list.
    pdf += "xref\n0 " + std::to_string(objetos.size() + 1) + "\n0000000000 65535 f \n";
    for (auto p : posiciones) {
        char linea[32];
        // Each entry must be exactly 20 bytes: a 10-digit offset, a 5-digit generation, "n", a
        // space and a newline.
        std::snprintf(linea, sizeof linea, "%010zu 00000 n \n", p);
        pdf += linea;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objetos.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace zova::prueba
