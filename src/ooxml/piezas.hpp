#pragma once
// Text pieces shared by the composers and fillers: elements found by exact tag name, rewritten
// one by one, attributes read as whole names, counts of a collection's children.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zova {

// Where the next element named exactly `tag` ("<w:t" but not "<w:tbl") starts at or after `desde`.
std::size_t buscar_tag(std::string_view t, std::string_view tag, std::size_t desde = 0);
// The first whole element named exactly `tag`.
std::optional<std::string_view> primer_elemento(std::string_view t, std::string_view tag);
// The content of the first element `tag`, between its start tag and its own closing tag.
std::optional<std::string_view> interior_elemento(std::string_view t, std::string_view tag);
// Children `hijo` of the first element `coleccion` (0 when it is missing).
std::size_t contar_en_elemento(std::string_view t, std::string_view coleccion, std::string_view hijo);
// Every element `tag` passed to `cambiar` (nullopt keeps it); the text between them is kept. An
// element that cannot be closed ends the walk and the rest is copied.
std::string reescribir_elementos(std::string_view t, std::string_view tag,
                                 const std::function<std::optional<std::string>(std::string_view)>& cambiar);
// The start tag of an element (through its first ">").
std::string_view etiqueta_inicio(std::string_view elem);
// An attribute of a start tag matched as a whole name (`s` never matches `cs`); raw, still escaped.
std::optional<std::string> atributo(std::string_view tag, std::string_view nombre);
// The start tag with the attribute set: its value replaced, or the attribute added at the end.
std::string poner_atributo(std::string_view tag, std::string_view nombre, std::string_view valor);
// "{}" in `patron` replaced by `valor`, once.
std::string con(std::string_view patron, std::string_view valor);
std::string unir(const std::vector<std::string>& v, std::string_view sep);

}  // namespace zova
