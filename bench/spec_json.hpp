#pragma once
// The benchmarks' workbook as the agent sends it: one JSON line {"cmd":"ooxml_xlsx","args":{...}}
// with `filas` rows x 10 columns of labels, integers, regional decimals and amounts.
#include <string>

namespace zova::bench {

constexpr int kColumnas = 10;

inline std::string texto_celda(int r, int c) {
    switch (c % 5) {
        case 0: return "Producto " + std::to_string(r);
        case 1: return std::to_string(r * 7 + c);
        case 2: return std::to_string(r % 1000) + "," + std::to_string(r % 100);
        case 3: return "$ " + std::to_string(1000 + r % 9000) + "." + std::to_string(100 + r % 900) + ",50";
        default: return "Zona " + std::to_string(r % 17);
    }
}

inline std::string linea_xlsx(int filas, const std::string& ruta) {
    std::string t = R"({"cmd":"ooxml_xlsx","args":{"path":")" + ruta +
                    R"(","spec":{"region":"es_CO","hojas":[{"nombre":"Datos","encabezado":false,"filas":[)";
    for (int r = 0; r < filas; ++r) {
        t += r ? ",[" : "[";
        for (int c = 0; c < kColumnas; ++c) {
            if (c) t += ',';
            t += '"';
            t += texto_celda(r, c);
            t += '"';
        }
        t += ']';
    }
    t += "]}]}}}";
    return t;
}

}  // namespace zova::bench
