/*
 * Reads JSON text into a flat array of nodes held by DatosJson, then serves views over it and
 * writes Json values back to compact text. LectorDoc appends nodes in document order: a list or
 * object records its member count `n` and `fin`, the node count once it closes. A repeated object
 * name is marked omitted and paired with its value in `reemplazos`. VistaJson and its iterators
 * read those nodes without building Json, and a_json copies out a Json tree when one is needed.
 * The writer escapes strings and json_numero lays out doubles.
 */
#include "comun/json.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_map>

#include "comun/base.hpp"
#include "comun/json_interno.hpp"

namespace zova {

using namespace json_interno;

namespace {

using Nodo = NodoJson;

// A recursive-descent reader. Each method advances `i_` past what it read and appends the nodes
// for it. The first error stores its positioned message in `error_` and returns false, which every
// caller passes straight up, so reading stops there. A string without escapes points into the text
// itself; an escaped one is stored through `guardar`.
class LectorDoc {
public:
    LectorDoc(DatosJson& d) : d_(d), t_(*d.texto) {}

    bool documento() {
        // One node per 8 bytes of text, plus 4, is only a starting reserve to cut reallocations.
        // Nodes refer to one another by index, so growing the vector moves nothing they depend on.
        d_.nodos.reserve(t_.size() / 8 + 4);
        if (!valor(0)) return false;
        espacios();
        // Only white space may follow the root value: "1 2" fails here with "trailing characters".
        if (i_ < t_.size()) return fallo("trailing characters");
        // The last repeat of a name is the one that stays: sorted by first name, later ones after.
        std::stable_sort(d_.reemplazos.begin(), d_.reemplazos.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        // The pairs are kept only where the next pair has a different first node, so each first
        // name keeps its last pair. For example (3,6),(3,9) leave (3,9), because the stable sort
        // kept them in reading order.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> ultimos;
        for (size_t k = 0; k < d_.reemplazos.size(); ++k)
            if (k + 1 == d_.reemplazos.size() || d_.reemplazos[k + 1].first != d_.reemplazos[k].first)
                ultimos.push_back(d_.reemplazos[k]);
        d_.reemplazos = std::move(ultimos);
        return true;
    }
    const std::string& error() const { return error_; }

private:
    DatosJson& d_;
    std::string_view t_;
    size_t i_ = 0;
    std::string error_;
    std::string tramo_;                  // an escaped string being unescaped
    std::vector<std::uint32_t> claves_;  // names of the objects being read, innermost last

    std::string mensaje(const std::string& que) const {
        size_t linea = 1, columna = 0;
        for (size_t k = 0; k < i_ && k < t_.size(); ++k) {
            if (t_[k] == '\n') {
                ++linea;
                columna = 0;
            } else {
                ++columna;
            }
        }
        if (i_ < t_.size()) ++columna;
        return que + " at line " + std::to_string(linea) + " column " + std::to_string(columna);
    }
    bool fallo(const std::string& que) {
        error_ = mensaje(que);
        return false;
    }
    // Only space, tab, newline and carriage return are skipped. Any other control byte stops here
    // and is refused by whatever reads next.
    void espacios() {
        // Compact text first: most calls stop at once.
        if (i_ < t_.size() && static_cast<unsigned char>(t_[i_]) > ' ') return;
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
    }
    // A wrong letter gives "expected ident"; text ending partway, as in "nul", gives the EOF
    // message.
    bool literal(std::string_view palabra) {
        for (size_t k = 0; k < palabra.size(); ++k) {
            if (i_ >= t_.size()) return fallo("EOF while parsing a value");
            if (t_[i_] != palabra[k]) return fallo("expected ident");
            ++i_;
        }
        return true;
    }
    Nodo& nuevo_nodo(TipoJson tipo) {
        Nodo& n = d_.nodos.emplace_back();
        n.tipo = static_cast<std::uint8_t>(tipo);
        return n;
    }
    // Answers the index rather than a reference, because any later emplace_back may move the node
    // vector.
    std::uint32_t nuevo(TipoJson tipo) {
        nuevo_nodo(tipo);
        return static_cast<std::uint32_t>(d_.nodos.size() - 1);
    }

    // A value inside a list or object. Strings, the commonest, go straight to their reader: `valor`
    // would only skip no white space and dispatch on the same quote.
    bool elemento(int profundidad) {
        if (i_ < t_.size() && t_[i_] == '"') return cadena();
        return valor(profundidad);
    }

    bool valor(int profundidad) {
        espacios();
        if (i_ >= t_.size()) return fallo("EOF while parsing a value");
        char c = t_[i_];
        switch (c) {
            case 'n':
                if (!literal("null")) return false;
                nuevo(TipoJson::nulo);
                return true;
            case 't':
                if (!literal("true")) return false;
                // Booleans keep their value in `u`, read back by booleano and a_json.
                d_.nodos[nuevo(TipoJson::booleano)].u = 1;
                return true;
            case 'f':
                if (!literal("false")) return false;
                d_.nodos[nuevo(TipoJson::booleano)].u = 0;
                return true;
            case '"': return cadena();
            case '[': return lista(profundidad);
            case '{': return objeto(profundidad);
            default:
                if (c == '-' || (c >= '0' && c <= '9')) return numero();
                return fallo("expected value");
        }
    }

    // The list node is appended before its elements. Once closed, `fin` is one past its last
    // descendant, and elementos uses that as its end.
    bool lista(int profundidad) {
        // Depth is checked before anything is consumed. The root is at depth 0 and each
        // container's members one deeper, so at most kProfundidadMaxima containers can nest.
        if (profundidad >= kProfundidadMaxima) return fallo("recursion limit exceeded");
        ++i_;
        std::uint32_t yo = nuevo(TipoJson::lista);
        std::uint32_t n = 0;
        auto cerrar = [&] {
            d_.nodos[yo].n = n;
            d_.nodos[yo].fin = d_.nodos.size();
            return true;
        };
        espacios();
        if (i_ < t_.size() && t_[i_] == ']') {
            ++i_;
            return cerrar();
        }
        for (;;) {
            if (!elemento(profundidad + 1)) return false;
            ++n;
            espacios();
            if (i_ >= t_.size()) return fallo("EOF while parsing a list");
            if (t_[i_] == ',') {
                ++i_;
                espacios();
                // "[1,]" is refused here instead of reading a missing element.
                if (i_ < t_.size() && t_[i_] == ']') return fallo("trailing comma");
                continue;
            }
            if (t_[i_] == ']') {
                ++i_;
                return cerrar();
            }
            return fallo("expected `,` or `]`");
        }
    }

    // The first member named like the name at node `k`, among the object's names from `base`.
    std::optional<std::uint32_t> repetido(std::uint32_t k, size_t base,
                                          std::unordered_map<std::string_view, std::uint32_t>& tabla) {
        // The first kMiembrosLineales names of an object are searched linearly in `claves_`. When
        // that many have been seen, all are copied into `tabla`, and later names use only the
        // table. The views in `tabla` point at string data that stays put while the document
        // lives. An answer is always the first member's name node.
        std::string_view clave = d_.cadena(k);
        size_t vistos = claves_.size() - base;
        if (vistos < kMiembrosLineales) {
            for (size_t j = base; j < claves_.size(); ++j)
                if (d_.cadena(claves_[j]) == clave) return claves_[j];
            claves_.push_back(k);
            if (vistos + 1 == kMiembrosLineales)
                for (size_t j = base; j < claves_.size(); ++j) tabla.emplace(d_.cadena(claves_[j]), claves_[j]);
            return std::nullopt;
        }
        // emplace never overwrites, so the table keeps the first name's node and answers it for
        // every repeat.
        auto [it, nueva] = tabla.emplace(clave, k);
        if (nueva) return std::nullopt;
        return it->second;
    }

    bool objeto(int profundidad) {
        if (profundidad >= kProfundidadMaxima) return fallo("recursion limit exceeded");
        ++i_;
        std::uint32_t yo = nuevo(TipoJson::objeto);
        std::uint32_t n = 0;
        // `claves_` is one stack shared with nested objects. `base` marks where this object's
        // names start, and `cerrar` truncates back to it, so the parent finds its own names
        // intact.
        const size_t base = claves_.size();
        std::unordered_map<std::string_view, std::uint32_t> tabla;
        auto cerrar = [&] {
            claves_.resize(base);
            d_.nodos[yo].n = n;
            d_.nodos[yo].fin = d_.nodos.size();
            return true;
        };
        espacios();
        if (i_ < t_.size() && t_[i_] == '}') {
            ++i_;
            return cerrar();
        }
        for (;;) {
            espacios();
            if (i_ >= t_.size()) return fallo("EOF while parsing an object");
            if (t_[i_] != '"') return fallo("key must be a string");
            if (!cadena()) return false;
            // cadena appends exactly one node, so the name is the last node.
            std::uint32_t k = static_cast<std::uint32_t>(d_.nodos.size() - 1);
            espacios();
            if (i_ >= t_.size()) return fallo("EOF while parsing an object");
            if (t_[i_] != ':') return fallo("expected `:`");
            ++i_;
            // A repeated name keeps the first one's place and takes the last value.
            if (auto primero = repetido(k, base, tabla)) {
                // For {"a":1,"a":2} the nodes are 0 object, 1 "a", 2 value 1, 3 "a", 4 value 2.
                // Node 3 is marked omitted, node 1 replaced, and the pair (1,4) is recorded,
                // because the value is always the node right after its name. `n` is not raised, so
                // the object's size is 1. The repeat's nodes still sit inside `fin`.
                d_.nodos[k].marcas |= kOmitido;
                d_.nodos[*primero].marcas |= kReemplazado;
                d_.reemplazos.emplace_back(*primero, k + 1);
            } else {
                ++n;
            }
            if (!elemento(profundidad + 1)) return false;
            espacios();
            if (i_ >= t_.size()) return fallo("EOF while parsing an object");
            if (t_[i_] == ',') {
                ++i_;
                espacios();
                if (i_ < t_.size() && t_[i_] == '}') return fallo("trailing comma");
                continue;
            }
            if (t_[i_] == '}') {
                ++i_;
                return cerrar();
            }
            return fallo("expected `,` or `}`");
        }
    }

    // Picks the encoding length by range. For example 0xE9 gives 0xC3 0xA9: 0xC0|(0xE9>>6), then
    // 0x80|(0xE9&0x3F). The largest value the escape reader can hand in is 0x10FFFF, from a
    // surrogate pair, which fits the four-byte form.
    static void agregar_utf8(std::string& s, uint32_t cp) {
        if (cp < 0x80) {
            s += char(cp);
        } else if (cp < 0x800) {
            s += char(0xC0 | (cp >> 6));
            s += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            s += char(0xE0 | (cp >> 12));
            s += char(0x80 | ((cp >> 6) & 0x3F));
            s += char(0x80 | (cp & 0x3F));
        } else {
            s += char(0xF0 | (cp >> 18));
            s += char(0x80 | ((cp >> 12) & 0x3F));
            s += char(0x80 | ((cp >> 6) & 0x3F));
            s += char(0x80 | (cp & 0x3F));
        }
    }

    // Consumes exactly four hex digits in either case, most significant first. `i_` has already
    // moved past a bad digit when the error is raised.
    bool hex4(uint32_t& v) {
        v = 0;
        for (int k = 0; k < 4; ++k) {
            if (i_ >= t_.size()) return fallo("EOF while parsing a string");
            char c = t_[i_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f') v |= uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= uint32_t(c - 'A' + 10);
            else return fallo("invalid escape");
        }
        return true;
    }

    // The first quote, backslash or control character from `i` on (or the end of the text), and
    // whether any byte before it is not ASCII.
    size_t fin_de_tramo(size_t i, bool& no_ascii) const {
        const char* base = t_.data();
        const size_t n = t_.size();
#if defined(__SSE2__)
        const __m128i comilla = _mm_set1_epi8('"'), barra = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1F);
        while (i + 16 <= n) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
            __m128i fin = _mm_or_si128(_mm_cmpeq_epi8(v, comilla), _mm_cmpeq_epi8(v, barra));
            // The unsigned minimum of a byte and 0x1F equals the byte exactly when the byte is at
            // most 0x1F, which flags control characters. The movemask of `v` itself gives the
            // bytes with the high bit set, the non-ASCII ones.
            fin = _mm_or_si128(fin, _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));
            unsigned marca = static_cast<unsigned>(_mm_movemask_epi8(fin));
            unsigned altos = static_cast<unsigned>(_mm_movemask_epi8(v));
            if (marca) {
                unsigned k = static_cast<unsigned>(__builtin_ctz(marca));
                // `k` is at most 15, so `(1u << k) - 1` safely masks the lanes before the hit.
                no_ascii |= (altos & ((1u << k) - 1)) != 0;
                return i + k;
            }
            no_ascii |= altos != 0;
            i += 16;
        }
#else
        std::uint64_t altos = 0;
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, base + i, 8);
            std::uint64_t marca = bytes_cero(w ^ (kUnos * '"')) | bytes_cero(w ^ (kUnos * '\\')) | bytes_menores_20(w);
            if (marca) {
                size_t k = static_cast<size_t>(__builtin_ctzll(marca)) / 8;
                // Only the bytes before the hit belong to this stretch.
                altos |= k ? (w & (~std::uint64_t{0} >> (64 - 8 * k))) : 0;
                no_ascii |= (altos & kAltos) != 0;
                return i + k;
            }
            altos |= w;
            i += 8;
        }
        // High bits are gathered across all whole words and tested once after the loop. The tail
        // shorter than one word goes through the byte loop below.
        no_ascii |= (altos & kAltos) != 0;
#endif
        for (; i < n; ++i) {
            unsigned char c = static_cast<unsigned char>(base[i]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            no_ascii |= c >= 0x80;
        }
        return i;
    }

    // Without any escape, the node is a view into the text and nothing is copied. UTF-8 is checked
    // only when a non-ASCII byte was seen. On reaching a backslash, `i_` is left on it and the
    // escaped reader starts again from the string's first byte.
    bool cadena() {
        const size_t inicio = i_ + 1;
        bool no_ascii = false;
        i_ = fin_de_tramo(inicio, no_ascii);
        // Reaching the end without a closing quote is an unterminated string.
        if (i_ >= t_.size()) return fallo("EOF while parsing a string");
        unsigned char c = static_cast<unsigned char>(t_[i_]);
        if (c < 0x20) return fallo("control character (\\u0000-\\u001F) found while parsing a string");
        if (c == '"') {
            std::string_view s(t_.data() + inicio, i_ - inicio);
            ++i_;
            if (no_ascii && !es_utf8_valido(s)) return fallo("invalid unicode code point");
            Nodo& nodo = nuevo_nodo(TipoJson::cadena);
            nodo.p = s.data();
            nodo.n = static_cast<std::uint32_t>(s.size());
            return true;
        }
        return cadena_con_escapes(inicio);
    }

    // Stretches between escapes are appended to `tramo_`, which is reused across strings, with
    // each escape decoded in between. Only the finished string is validated and stored through
    // `guardar`. It starts with `i_` on the first backslash.
    bool cadena_con_escapes(size_t inicio_tramo) {
        std::string& s = tramo_;
        s.clear();
        for (;;) {
            // The whole string is checked as UTF-8 once unescaped: the stretch's own answer is not needed.
            bool no_ascii = false;
            i_ = fin_de_tramo(i_, no_ascii);
            if (i_ >= t_.size()) return fallo("EOF while parsing a string");
            unsigned char c = t_[i_];
            if (c == '"') {
                s.append(t_.substr(inicio_tramo, i_ - inicio_tramo));
                ++i_;
                break;
            }
            if (c < 0x20) return fallo("control character (\\u0000-\\u001F) found while parsing a string");
            if (c != '\\') {
                ++i_;
                continue;
            }
            s.append(t_.substr(inicio_tramo, i_ - inicio_tramo));
            ++i_;
            if (i_ >= t_.size()) return fallo("EOF while parsing a string");
            char e = t_[i_++];
            switch (e) {
                case '"': s += '"'; break;
                case '\\': s += '\\'; break;
                case '/': s += '/'; break;
                case 'b': s += '\b'; break;
                case 'f': s += '\f'; break;
                case 'n': s += '\n'; break;
                case 'r': s += '\r'; break;
                case 't': s += '\t'; break;
                case 'u': {
                    uint32_t cp;
                    if (!hex4(cp)) return false;
                    // A value in 0xDC00–0xDFFF with no high surrogate before it is refused.
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return fallo("lone leading surrogate in hex escape");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (i_ + 1 >= t_.size() || t_[i_] != '\\' || t_[i_ + 1] != 'u')
                            return fallo("unexpected end of hex escape");
                        i_ += 2;
                        uint32_t bajo;
                        if (!hex4(bajo)) return false;
                        if (bajo < 0xDC00 || bajo > 0xDFFF) return fallo("lone leading surrogate in hex escape");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (bajo - 0xDC00);
                    }
                    agregar_utf8(s, cp);
                    break;
                }
                default: return fallo("invalid escape");
            }
            // The next stretch starts right after the escape just decoded.
            inicio_tramo = i_;
        }
        // Raw bytes between escapes may still be invalid UTF-8, so the whole result is checked
        // here.
        if (!es_utf8_valido(s)) return fallo("invalid unicode code point");
        std::uint32_t k = nuevo(TipoJson::cadena);
        d_.nodos[k].p = d_.guardar(s);
        d_.nodos[k].n = static_cast<std::uint32_t>(s.size());
        return true;
    }

    // First the grammar is checked: an optional minus, then a lone 0 or a digit run not starting
    // with 0 ("01" is refused), then an optional fraction and exponent, each needing at least one
    // digit. Negative nonzero integers become `entero` (int64) and others `natural` (uint64).
    // Everything else is read as a double.
    bool numero() {
        size_t inicio = i_;
        bool negativo = false;
        if (t_[i_] == '-') {
            negativo = true;
            ++i_;
        }
        // A lone "-" at the end of the text is refused.
        if (i_ >= t_.size()) return fallo("EOF while parsing a value");
        if (t_[i_] == '0') {
            ++i_;
            if (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') return fallo("invalid number");
        } else if (t_[i_] >= '1' && t_[i_] <= '9') {
            while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
        } else {
            return fallo("invalid number");
        }
        bool flotante = false;
        if (i_ < t_.size() && t_[i_] == '.') {
            flotante = true;
            ++i_;
            if (i_ >= t_.size() || t_[i_] < '0' || t_[i_] > '9') return fallo("invalid number");
            while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
        }
        if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
            flotante = true;
            ++i_;
            if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
            if (i_ >= t_.size() || t_[i_] < '0' || t_[i_] > '9') return fallo("invalid number");
            while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
        }
        std::string_view texto = t_.substr(inicio, i_ - inicio);
        if (!flotante) {
            if (negativo) {
                int64_t v;
                auto r = std::from_chars(texto.data(), texto.data() + texto.size(), v);
                if (r.ec == std::errc() && v != 0) {
                    d_.nodos[nuevo(TipoJson::entero)].i = v;
                    return true;
                }
            } else {
                uint64_t v;
                auto r = std::from_chars(texto.data(), texto.data() + texto.size(), v);
                if (r.ec == std::errc()) {
                    d_.nodos[nuevo(TipoJson::natural)].u = v;
                    return true;
                }
            }
            // "-0" and integers beyond 64 bits fall through to a double.
        }
        double d;
        auto r = std::from_chars(texto.data(), texto.data() + texto.size(), d);
        // from_chars reports both overflow and underflow as out of range. A mantissa with a
        // nonzero digit and a positive exponent, or no exponent, counts as too large. For example
        // "1e400" is refused, while "1e-400" and "-1e-400" become 0.0 and -0.0.
        if (r.ec == std::errc::result_out_of_range) {
            // Underflow reads as zero; overflow is refused like any reader without infinities.
            bool grande = false;
            auto e = texto.find_first_of("eE");
            std::string_view mantisa = texto.substr(0, e);
            bool cero = mantisa.find_first_of("123456789") == std::string_view::npos;
            if (!cero) {
                long exp10 = e == std::string_view::npos
                                 ? 0
                                 : std::strtol(std::string(texto.substr(e + 1)).c_str(), nullptr, 10);
                grande = exp10 > 0 || e == std::string_view::npos;
            }
            if (grande) return fallo("number out of range");
            d_.nodos[nuevo(TipoJson::real)].d = negativo ? -0.0 : 0.0;
            return true;
        }
        if (r.ec != std::errc()) return fallo("invalid number");
        d_.nodos[nuevo(TipoJson::real)].d = d;
        return true;
    }
};

void escribir(const Json& v, std::string& out);

void escribir_cadena(const std::string& s0, std::string& out) {
    const std::string* s = &s0;
    std::string reparado;
    if (!es_utf8_valido(s0)) {
        reparado = utf8_con_reemplazo(s0);
        s = &reparado;
    }
    out += '"';
    for (unsigned char c : *s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    static const char hex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += char(c);
                }
        }
    }
    out += '"';
}

// Writes compact text with no white space. Object members come in the order the Json iterates
// them, and binary or discarded values are written as null. Doubles go through json_numero, which
// also turns non-finite ones into null.
void escribir(const Json& v, std::string& out) {
    switch (v.type()) {
        case Json::value_t::null: out += "null"; break;
        case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
        case Json::value_t::number_integer: out += std::to_string(v.get<int64_t>()); break;
        case Json::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); break;
        case Json::value_t::number_float: out += json_numero(v.get<double>()); break;
        case Json::value_t::string: escribir_cadena(v.get_ref<const std::string&>(), out); break;
        case Json::value_t::array: {
            out += '[';
            bool primero = true;
            for (const auto& e : v) {
                if (!primero) out += ',';
                primero = false;
                escribir(e, out);
            }
            out += ']';
            break;
        }
        case Json::value_t::object: {
            out += '{';
            bool primero = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!primero) out += ',';
                primero = false;
                escribir_cadena(it.key(), out);
                out += ':';
                escribir(it.value(), out);
            }
            out += '}';
            break;
        }
        case Json::value_t::binary:
        case Json::value_t::discarded: out += "null"; break;
    }
}

}  // namespace

// The text moves into a string of its own on the heap, so the string nodes that point into it stay
// valid when the DatosJson or DocJson is moved.
Resultado<DocJson> json_leer_doc(std::string texto) {
    auto d = std::make_unique<DatosJson>();
    d->texto = std::make_unique<std::string>(std::move(texto));
    // Node positions and string lengths are 32-bit.
    if (d->texto->size() >= std::numeric_limits<std::uint32_t>::max()) return falla("document too large");
    LectorDoc lector(*d);
    if (!lector.documento()) return falla(lector.error());
    return DocJson(std::move(d));
}

// Builds the node document only to copy it out as a Json; the document is freed on return.
Resultado<Json> json_leer(std::string_view texto) {
    auto doc = json_leer_doc(std::string(texto));
    if (!doc) return doc.falla();
    return doc->raiz().a_json();
}

// Goes through text: the value is written by json_texto and then read back into nodes.
DocJson json_doc(const Json& v) { return std::move(*json_leer_doc(json_texto(v))); }

// An empty text with one default node, so raiz still has a node to view.
DocJson::DocJson() : d_(std::make_unique<DatosJson>()) {
    d_->texto = std::make_unique<std::string>();
    d_->nodos.push_back(Nodo{});
}
DocJson::DocJson(std::unique_ptr<DatosJson> d) : d_(std::move(d)) {}
DocJson::DocJson(DocJson&&) noexcept = default;
DocJson& DocJson::operator=(DocJson&&) noexcept = default;
DocJson::~DocJson() = default;

// Counts the nodes, the bytes kept for escaped strings and 8 bytes per replacement pair (two
// 32-bit indices), but not the source text.
std::size_t DocJson::bytes_propios() const {
    return d_->nodos.size() * sizeof(Nodo) + d_->bytes_bloques + d_->reemplazos.size() * 8;
}

TipoJson VistaJson::tipo() const { return d_->tipo(i_); }
bool VistaJson::booleano() const { return d_->nodos[i_].u != 0; }
// A negative `entero` wraps when cast: -1 reads as 2^64 - 1. entero below likewise wraps a natural
// above INT64_MAX.
std::uint64_t VistaJson::natural() const {
    return es_entero() ? static_cast<std::uint64_t>(d_->nodos[i_].i) : d_->nodos[i_].u;
}
std::int64_t VistaJson::entero() const {
    return es_natural() ? static_cast<std::int64_t>(d_->nodos[i_].u) : d_->nodos[i_].i;
}
// Any non-number answers 0.
double VistaJson::real() const {
    switch (tipo()) {
        case TipoJson::natural: return static_cast<double>(d_->nodos[i_].u);
        case TipoJson::entero: return static_cast<double>(d_->nodos[i_].i);
        case TipoJson::real: return d_->nodos[i_].d;
        default: return 0;
    }
}
// A string read from a non-string answers an empty view, and the size of a scalar is 0.
std::string_view VistaJson::cadena() const { return es_cadena() ? d_->cadena(i_) : std::string_view(); }
std::size_t VistaJson::size() const { return es_lista() || es_objeto() ? d_->nodos[i_].n : 0; }

// A non-list answers an empty range, begin equal to end. A list runs from the node after it to its
// `fin`, stepping with siguiente from one element to the next.
VistaJson::Rango<VistaJson::IterLista> VistaJson::elementos() const {
    if (!es_lista()) return {{d_, i_}, {d_, i_}};
    return {{d_, i_ + 1}, {d_, static_cast<std::uint32_t>(d_->nodos[i_].fin)}};
}
VistaJson::Rango<VistaJson::IterMiembros> VistaJson::miembros() const {
    if (!es_objeto()) return {{d_, i_, i_}, {d_, i_, i_}};
    auto fin = static_cast<std::uint32_t>(d_->nodos[i_].fin);
    return {{d_, i_ + 1, fin}, {d_, fin, fin}};
}
// Walks `i` steps from the first element, so the cost grows with `i`. `i` must be below size().
VistaJson VistaJson::operator[](std::size_t i) const {
    auto it = elementos().begin();
    for (; i > 0; --i) ++it;
    return *it;
}
// A linear scan of the members. Omitted repeats are skipped, so each name is compared once, in the
// place of its first occurrence.
std::optional<VistaJson> VistaJson::buscar(std::string_view clave) const {
    for (auto m : miembros())
        if (m.clave == clave) return m.valor;
    return std::nullopt;
}

VistaJson::IterLista& VistaJson::IterLista::operator++() {
    i_ = d_->siguiente(i_);
    return *this;
}

VistaJson::IterMiembros::IterMiembros(const DatosJson* d, std::uint32_t i, std::uint32_t fin)
    : d_(d), i_(i), fin_(fin) {
    saltar_omitidos();
}
// `i_` is always a name node: siguiente(i_ + 1) steps past the value that follows it. Names marked
// kOmitido are passed over the same way.
void VistaJson::IterMiembros::saltar_omitidos() {
    while (i_ < fin_ && (d_->nodos[i_].marcas & kOmitido)) i_ = d_->siguiente(i_ + 1);
}
// The value node comes from valor_de_clave. Names marked kReemplazado are those with a later
// repeat recorded in `reemplazos`.
VistaJson::Miembro VistaJson::IterMiembros::operator*() const {
    return {d_->cadena(i_), VistaJson(d_, d_->valor_de_clave(i_))};
}
VistaJson::IterMiembros& VistaJson::IterMiembros::operator++() {
    i_ = d_->siguiente(i_ + 1);
    saltar_omitidos();
    return *this;
}

// A recursive copy into a Json tree. Object members keep the order of their first names in the
// text.
Json VistaJson::a_json() const {
    const auto& n = d_->nodos[i_];
    switch (tipo()) {
        case TipoJson::nulo: return nullptr;
        case TipoJson::booleano: return n.u != 0;
        case TipoJson::natural: return n.u;
        case TipoJson::entero: return n.i;
        case TipoJson::real: return n.d;
        case TipoJson::cadena: return std::string(cadena());
        case TipoJson::lista: {
            Json out = Json::array();
            auto& v = out.get_ref<Json::array_t&>();
            v.reserve(n.n);
            for (auto e : elementos()) v.push_back(e.a_json());
            return out;
        }
        case TipoJson::objeto: {
            Json out = Json::object();
            // Names are already unique: appended without the map's own search.
            auto& m = out.get_ref<Json::object_t&>();
            m.reserve(n.n);
            for (auto [clave, valor] : miembros()) m.emplace_back(std::string(clave), valor.a_json());
            return out;
        }
    }
    return nullptr;
}

// Lists and objects are named without copying them out; only scalars go through a_json.
std::string json_descripcion(VistaJson v) {
    switch (v.tipo()) {
        case TipoJson::lista: return "sequence";
        case TipoJson::objeto: return "map";
        default: return json_descripcion(v.a_json());
    }
}

std::string json_texto(const Json& v) {
    std::string out;
    escribir(v, out);
    return out;
}

// Examples: 1234.5 becomes scientific "1.2345e+03", so the digits are "12345" and kk is 4, giving
// "1234.5". 100 has digits "1" and kk 3, so zeros are padded to "100.0". 0.00012 has kk -3, giving
// "0.00012". 1e20 has kk 21, beyond 16, giving "1e20".
std::string json_numero(double d) {
    if (!std::isfinite(d)) return "null";
    if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
    // Shortest round-trip digits, laid out with a plain decimal point between 1e-5 and 1e16.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, r.ptr - buf);
    bool neg = sci[0] == '-';
    if (neg) sci.remove_prefix(1);
    auto e = sci.find('e');
    std::string digitos;
    for (char c : sci.substr(0, e))
        if (c != '.') digitos += c;
    // stoi accepts the sign in exponents such as "+03" or "-04".
    int exp10 = std::stoi(std::string(sci.substr(e + 1)));
    int largo = static_cast<int>(digitos.size());
    int kk = exp10 + 1;  // 10^(kk-1) <= |d| < 10^kk
    std::string out = neg ? "-" : "";
    // Every digit falls before the point, so zeros pad up to it and ".0" marks the value as a
    // double.
    if (kk >= largo && kk <= 16) {
        out += digitos;
        out.append(static_cast<size_t>(kk - largo), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digitos.substr(0, static_cast<size_t>(kk));
        out += '.';
        out += digitos.substr(static_cast<size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-kk), '0');
        out += digitos;
    } else {
        out += digitos[0];
        if (largo > 1) {
            out += '.';
            out += digitos.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

// Rebuilds an object with its members sorted by name in byte order, moving each value out instead
// of copying it. When `profundo` is set, member values and the elements of lists are sorted all
// the way down. Otherwise only this object changes, and a top-level list is left alone.
void json_ordenar_miembros(Json& v, bool profundo) {
    if (v.is_object()) {
        std::vector<std::pair<std::string, Json>> miembros;
        for (auto it = v.begin(); it != v.end(); ++it) miembros.emplace_back(it.key(), std::move(it.value()));
        std::sort(miembros.begin(), miembros.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        Json nuevo = Json::object();
        for (auto& [k, val] : miembros) {
            if (profundo) json_ordenar_miembros(val, true);
            nuevo[k] = std::move(val);
        }
        v = std::move(nuevo);
    } else if (v.is_array() && profundo) {
        for (auto& e : v) json_ordenar_miembros(e, true);
    }
}

// Names a value for messages. A string is quoted and escaped by json_texto, and a double is laid
// out by json_numero.
std::string json_descripcion(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
        case Json::value_t::number_float: return "floating point `" + json_numero(v.get<double>()) + "`";
        case Json::value_t::string: return "string " + json_texto(v);
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

}  // namespace zova
