/*
 * Reads a JSON text into one flat vector of nodes in DatosJson, in document order: a list or
 * object node is pushed before its children and, on closing, stores its child count in n and in
 * fin the index just past its last descendant. LectorPrevio recurses from documento through valor
 * into lista, objeto, cadena and numero over one shared cursor; any failure records a message with
 * line and column and returns false up the chain. Strings without escapes point into the text,
 * escaped ones are stored through d_.guardar, and repeated object names are marked and listed in
 * reemplazos.
 */
#include "json_previo.hpp"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <optional>
#include <unordered_map>

#include "comun/base.hpp"
#include "comun/json_interno.hpp"

namespace zova {

namespace {

using namespace json_interno;
using Nodo = NodoJson;

class LectorPrevio {
public:
    LectorPrevio(DatosJson& d) : d_(d), t_(*d.texto) {}

    // Parses one value with optional whitespace around it, then keeps one pair per replaced name;
    // on failure error() holds the message.
    bool documento() {
        // A capacity guess of one node per eight bytes plus four, so an 80-byte text reserves 14;
        // push_back still grows past it.
        d_.nodos.reserve(t_.size() / 8 + 4);
        if (!valor(0)) return false;
        espacios();
        // Extra bytes after the root value, as in "[1] 2" or "{}}", fail here with their position.
        if (i_ < t_.size()) return fallo("trailing characters");
        // The last repeat of a name is the one that stays: sorted by first name, later ones after.
        std::stable_sort(d_.reemplazos.begin(), d_.reemplazos.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        // For {"a":1,"b":2,"a":3,"a":4} the nodes run 0 object, 1 key a, 2 value, 3 key b, 4
        // value, 5 key a, 6 value, 7 key a, 8 value, so reemplazos holds (1,6) and (1,8); the run
        // for key 1 ends at (1,8), the only pair kept.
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
    // Only these four bytes count as blank, so a vertical tab or a byte order mark is left for the
    // caller to refuse.
    void espacios() {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
    }
    // The byte after the word is not checked here: "truex" reads true and fails later on the 'x',
    // while "tru" fails here at the end of the text.
    bool literal(std::string_view palabra) {
        for (size_t k = 0; k < palabra.size(); ++k) {
            if (i_ >= t_.size()) return fallo("EOF while parsing a value");
            if (t_[i_] != palabra[k]) return fallo("expected ident");
            ++i_;
        }
        return true;
    }
    // Returns an index rather than a reference, since a later push_back can move the vector's
    // storage.
    std::uint32_t nuevo(TipoJson tipo) {
        Nodo n{};
        n.tipo = static_cast<std::uint8_t>(tipo);
        d_.nodos.push_back(n);
        return static_cast<std::uint32_t>(d_.nodos.size() - 1);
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

    bool lista(int profundidad) {
        // Tested before the bracket is consumed; the root is depth 0 and each nested container
        // adds one, so 100000 '[' are refused before the recursion can exhaust the stack.
        if (profundidad >= kProfundidadMaxima) return fallo("recursion limit exceeded");
        ++i_;
        // Pushed before its elements; cerrar later fills n with the element count and fin with the
        // index after the last descendant.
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
            if (!valor(profundidad + 1)) return false;
            ++n;
            espacios();
            if (i_ >= t_.size()) return fallo("EOF while parsing a list");
            if (t_[i_] == ',') {
                ++i_;
                espacios();
                // "[1,]" fails here, while "[1,,2]" fails inside valor as "expected value".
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
        std::string_view clave = d_.cadena(k);
        // claves_ is shared by all open objects and base marks where this one's names start. A
        // repeated name returns before being pushed, so claves_ and tabla hold first occurrences
        // only and the index returned is the first one.
        size_t vistos = claves_.size() - base;
        if (vistos < kMiembrosLineales) {
            for (size_t j = base; j < claves_.size(); ++j)
                if (d_.cadena(claves_[j]) == clave) return claves_[j];
            claves_.push_back(k);
            // When the distinct names reach kMiembrosLineales they all move into tabla, and from
            // then on lookups and insertions go through tabla alone.
            if (vistos + 1 == kMiembrosLineales)
                for (size_t j = base; j < claves_.size(); ++j) tabla.emplace(d_.cadena(claves_[j]), claves_[j]);
            return std::nullopt;
        }
        auto [it, nueva] = tabla.emplace(clave, k);
        if (nueva) return std::nullopt;
        return it->second;
    }

    bool objeto(int profundidad) {
        if (profundidad >= kProfundidadMaxima) return fallo("recursion limit exceeded");
        ++i_;
        std::uint32_t yo = nuevo(TipoJson::objeto);
        std::uint32_t n = 0;
        const size_t base = claves_.size();
        std::unordered_map<std::string_view, std::uint32_t> tabla;
        auto cerrar = [&] {
            // Drops this object's names so the enclosing object's linear search sees only its own
            // again.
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
            // cadena pushed the key last, and the value parsed next starts right after it, at k +
            // 1.
            std::uint32_t k = static_cast<std::uint32_t>(d_.nodos.size() - 1);
            espacios();
            if (i_ >= t_.size()) return fallo("EOF while parsing an object");
            if (t_[i_] != ':') return fallo("expected `:`");
            ++i_;
            // A repeated name keeps the first one's place and takes the last value.
            if (auto primero = repetido(k, base, tabla)) {
                // The later key is marked to be skipped and the first as replaced; the pair holds
                // the first key and the new value's root, and n is left alone so it counts
                // distinct names only.
                d_.nodos[k].marcas |= kOmitido;
                d_.nodos[*primero].marcas |= kReemplazado;
                d_.reemplazos.emplace_back(*primero, k + 1);
            } else {
                ++n;
            }
            if (!valor(profundidad + 1)) return false;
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

    // Encodes by range: 0xE9 gives C3 A9, 0x20AC gives E2 82 AC. Callers pass no surrogate and
    // nothing above 0x10FFFF, the largest value a surrogate pair yields.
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

    // Entered on the opening quote; it finds the first quote, backslash or control byte, OR-ing
    // every byte passed into altos. A quote ends a plain string, a control byte fails, and a
    // backslash hands over to cadena_con_escapes from the string's start.
    bool cadena() {
        ++i_;
        const size_t inicio = i_;
        std::uint64_t altos = 0;
        const char* base = t_.data();
        // Eight bytes at a time through memcpy, which needs no alignment; a nonzero marca is taken
        // as a stop inside the word, and the lowest set bit's position divided by eight as the
        // number of bytes before it.
        while (i_ + 8 <= t_.size()) {
            std::uint64_t w;
            std::memcpy(&w, base + i_, 8);
            std::uint64_t marca = bytes_cero(w ^ (kUnos * '"')) | bytes_cero(w ^ (kUnos * '\\')) | bytes_menores_20(w);
            if (marca) {
                size_t k = static_cast<size_t>(__builtin_ctzll(marca)) / 8;
                // Only the bytes before the hit belong to this stretch.
                altos |= k ? (w & (~std::uint64_t{0} >> (64 - 8 * k))) : 0;
                i_ += k;
                break;
            }
            altos |= w;
            i_ += 8;
        }
        // Scans the last fewer-than-eight bytes one by one; after a stop in the word scan it meets
        // the stopping byte at once.
        for (;; ++i_) {
            if (i_ >= t_.size()) return fallo("EOF while parsing a string");
            unsigned char c = static_cast<unsigned char>(t_[i_]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            altos |= c;
        }
        unsigned char c = static_cast<unsigned char>(t_[i_]);
        if (c < 0x20) return fallo("control character (\\u0000-\\u001F) found while parsing a string");
        if (c == '"') {
            std::string_view s = t_.substr(inicio, i_ - inicio);
            ++i_;
            // Validation runs only when the OR of the string's bytes shares bits with kAltos.
            if ((altos & kAltos) && !es_utf8_valido(s)) return fallo("invalid unicode code point");
            std::uint32_t k = nuevo(TipoJson::cadena);
            d_.nodos[k].p = s.data();
            d_.nodos[k].n = static_cast<std::uint32_t>(s.size());
            return true;
        }
        return cadena_con_escapes(inicio);
    }

    // Plain runs from inicio_tramo go into tramo_ whole when a backslash or the closing quote ends
    // them, and each escape adds its decoded bytes; tramo_ is reused across strings, so it is
    // cleared first.
    bool cadena_con_escapes(size_t inicio_tramo) {
        std::string& s = tramo_;
        s.clear();
        for (;;) {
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
            inicio_tramo = i_;
        }
        // Checks the whole result, since raw bytes copied from the text may be invalid even where
        // the escapes are not.
        if (!es_utf8_valido(s)) return fallo("invalid unicode code point");
        std::uint32_t k = nuevo(TipoJson::cadena);
        // tramo_ is overwritten by the next escaped string, so the node keeps what d_.guardar
        // returns for it.
        d_.nodos[k].p = d_.guardar(s);
        d_.nodos[k].n = static_cast<std::uint32_t>(s.size());
        return true;
    }

    // Follows the JSON number grammar: optional minus, one 0 or a nonzero digit run, then a
    // fraction and an exponent that each need a digit; "01", "1." and "1e" fail.
    bool numero() {
        size_t inicio = i_;
        bool negativo = false;
        if (t_[i_] == '-') {
            negativo = true;
            ++i_;
        }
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
            // Negative integers go to int64 and the others to uint64; v != 0 sends "-0" to the
            // double path as -0.0, and integers out of range, such as 18446744073709551616, are
            // read as doubles.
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
        // "1e400" has exponent 400 and is refused; "1e-400" reads 0.0 and "-1e-400" reads -0.0; an
        // integer too long for a double, written with no exponent, is refused.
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

}  // namespace

// The text moves to the heap inside DatosJson, so pointers into it stay put when the document
// moves.
Resultado<DocJson> json_leer_doc_previo(std::string texto) {
    auto d = std::make_unique<DatosJson>();
    d->texto = std::make_unique<std::string>(std::move(texto));
    // Node sizes are 32-bit, so texts of 2^32 - 1 bytes or more are refused before reading.
    if (d->texto->size() >= std::numeric_limits<std::uint32_t>::max()) return falla("document too large");
    LectorPrevio lector(*d);
    if (!lector.documento()) return falla(lector.error());
    return DocJson(std::move(d));
}

}  // namespace zova
