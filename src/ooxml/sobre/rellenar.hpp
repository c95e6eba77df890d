#pragma once
// Filling a form: {{campo}} markers replaced from `contenido.campos`, rows marked {{#lista}} ...
// {{/lista}} repeated once per list item (Word tables and Excel sheets), markers without value
// left visible and reported. Parts and elements that hold no marker are copied as they were.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comun/informe.hpp"
#include "comun/json_fwd.hpp"
#include "comun/resultado.hpp"

namespace zova {

inline constexpr const char* AVISO_FALTAN_WORD = "quedaron marcadores sin valor, visibles en el documento: {}";
inline constexpr const char* AVISO_FALTAN_PPTX = "quedaron marcadores sin valor, visibles en la presentación: {}";
inline constexpr const char* AVISO_FALTAN_XLSX = "quedaron marcadores sin valor, visibles en el libro: {}";
// Filling would copy more cell text than a reading answer may carry (kMaxTextoLeido), as when one
// long shared string is named by thousands of cells.
inline constexpr const char* ERROR_RELLENO_XLSX_GRANDE =
    "rellenar el libro copiaría más de 8 MB de texto de sus celdas: no se rellena";
inline constexpr const char* AVISO_FORMULAS_DEBAJO =
    "hay fórmulas debajo de filas repetidas: revisa que sus rangos sigan apuntando bien";

struct Rellenado {
    std::string bytes;
    Aportado aportado;
    std::vector<std::string> avisos;
};

// Where a name is looked up: the current list item first, then the fields (both the fields
// outside repeated rows). A null pointer is an empty map.
struct ContextoCampos {
    const Json* primario = nullptr;
    const Json* respaldo = nullptr;
};

// Names in order of first appearance, without repeats.
class ListaNombres {
public:
    void anotar(std::string_view nombre);
    const std::vector<std::string>& nombres() const { return v_; }

private:
    std::vector<std::string> v_;
};

// "Sí"/"No" for booleans, the string itself, a number as the JSON reader writes it; none otherwise.
std::optional<std::string> valor_a_texto(const Json* v);
std::optional<std::string> valor_campo(const ContextoCampos& ctx, std::string_view nombre);
std::string buscar_marcadores(std::string_view texto, const ContextoCampos& ctx, ListaNombres& llenados,
                              ListaNombres& faltantes);

// Runs split by an editor inside one paragraph are joined when their formatting is byte-identical.
std::string fusionar_runs_word(std::string_view parte);
std::string fusionar_runs_pptx(std::string_view parte);
std::string reescribir_texto_word(std::string_view parte, const ContextoCampos& ctx, ListaNombres& llenados,
                                  ListaNombres& faltantes);
// A cell rewritten at row `fila` with a value: a number when it reads as one, else an inline string.
std::string reescribir_celda_xlsx(std::string_view inicio_celda, std::string_view valor, std::uint32_t fila);

Resultado<Rellenado> rellenar_docx(std::string_view base, const Json& campos);
Resultado<Rellenado> rellenar_pptx(std::string_view base, const Json& campos);
Resultado<Rellenado> rellenar_xlsx(std::string_view base, const Json& campos);

}  // namespace zova
