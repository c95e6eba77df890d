/*
 * Recursive-descent JSON reader over a string_view, driven by one cursor i_ and an error_ string.
 * documento reads one value and then accepts only whitespace. valor looks at the first non-space
 * character and hands off to literal, cadena, numero, arreglo or objeto. Each of these advances i_
 * and, on failure, calls fallo, which stores a message with line and column and returns false up
 * the whole call chain. Arrays and objects nest at most 128 deep, strings are copied in runs
 * between escapes, and numbers become uint64, int64 or double depending on sign, form and range.
 */
#pragma once
// The JSON reader as it was before documents were read flat: kept only so tests and benchmarks can
// check that the current reader answers every document the same way, and how much faster it is.
#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

#include "comun/base.hpp"
#include "comun/json.hpp"

namespace zova::anterior {

class Lector {
public:
    // Only a view is kept, so the text must outlive the Lector.
    explicit Lector(std::string_view t) : t_(t) {}

    Resultado<Json> documento() {
        Json v;
        if (!valor(v, 0)) return falla(error_);
        espacios();
        if (i_ < t_.size()) return falla(mensaje("trailing characters"));
        return v;
    }

private:
    std::string_view t_;
    size_t i_ = 0;
    std::string error_;

    std::string mensaje(const std::string& que) {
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
    void espacios() {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
    }
    // Matches byte by byte and stops at the first difference, so "nu" at the end reports EOF while
    // "nux" reports expected ident with i_ on the x.
    bool literal(std::string_view palabra) {
        for (size_t k = 0; k < palabra.size(); ++k) {
            if (i_ >= t_.size()) return fallo("EOF while parsing a value");
            if (t_[i_] != palabra[k]) return fallo("expected ident");
            ++i_;
        }
        return true;
    }

    bool valor(Json& out, int profundidad) {
        espacios();
        if (i_ >= t_.size()) return fallo("EOF while parsing a value");
        char c = t_[i_];
        switch (c) {
            case 'n':
                if (!literal("null")) return false;
                out = nullptr;
                return true;
            case 't':
                if (!literal("true")) return false;
                out = true;
                return true;
            case 'f':
                if (!literal("false")) return false;
                out = false;
                return true;
            case '"': {
                std::string s;
                if (!cadena(s)) return false;
                out = std::move(s);
                return true;
            }
            case '[': return arreglo(out, profundidad);
            case '{': return objeto(out, profundidad);
            default:
                // A leading '+' or '.' does not start a number here and is refused as expected
                // value.
                if (c == '-' || (c >= '0' && c <= '9')) return numero(out);
                return fallo("expected value");
        }
    }

    bool arreglo(Json& out, int profundidad) {
        // Checked before the bracket is consumed. The outermost container has depth 0, so 128
        // nested arrays parse and the 129th fails, which bounds the recursion.
        if (profundidad >= 128) return fallo("recursion limit exceeded");
        ++i_;
        out = Json::array();
        espacios();
        if (i_ < t_.size() && t_[i_] == ']') {
            ++i_;
            return true;
        }
        for (;;) {
            Json elem;
            if (!valor(elem, profundidad + 1)) return false;
            out.push_back(std::move(elem));
            espacios();
            if (i_ >= t_.size()) return fallo("EOF while parsing a list");
            if (t_[i_] == ',') {
                ++i_;
                espacios();
                // After a comma the next token must be a value, so "[1,]" is refused here rather
                // than read as an element.
                if (i_ < t_.size() && t_[i_] == ']') return fallo("trailing comma");
                continue;
            }
            if (t_[i_] == ']') {
                ++i_;
                return true;
            }
            return fallo("expected `,` or `]`");
        }
    }

    bool objeto(Json& out, int profundidad) {
        if (profundidad >= 128) return fallo("recursion limit exceeded");
        ++i_;
        out = Json::object();
        espacios();
        if (i_ < t_.size() && t_[i_] == '}') {
            ++i_;
            return true;
        }
        for (;;) {
            espacios();
            if (i_ >= t_.size()) return fallo("EOF while parsing an object");
            // Keys must be strings; input such as {1:2} or {,} fails at the first byte that is not
            // a quote.
            if (t_[i_] != '"') return fallo("key must be a string");
            std::string clave;
            if (!cadena(clave)) return false;
            espacios();
            if (i_ >= t_.size()) return fallo("EOF while parsing an object");
            if (t_[i_] != ':') return fallo("expected `:`");
            ++i_;
            Json v;
            if (!valor(v, profundidad + 1)) return false;
            out[clave] = std::move(v);  // a repeated member keeps its place and takes the last value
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
                return true;
            }
            return fallo("expected `,` or `}`");
        }
    }

    // Encodes one code point as 1 to 4 UTF-8 bytes; for example, U+00E9 gives 0xC0|3 = 0xC3 and
    // then 0x80|0x29 = 0xA9.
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

    // Takes exactly four hex digits in either case. Each digit is consumed before it is checked,
    // so an error points just past the bad digit.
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

    // Unescaped bytes are appended in whole runs. inicio_tramo marks the start of the current run,
    // which is flushed at the closing quote or before each escape and restarted after it.
    bool cadena(std::string& s) {
        ++i_;
        size_t inicio_tramo = i_;
        for (;;) {
            if (i_ >= t_.size()) return fallo("EOF while parsing a string");
            unsigned char c = t_[i_];
            if (c == '"') {
                s.append(t_.substr(inicio_tramo, i_ - inicio_tramo));
                ++i_;
                break;
            }
            // Raw bytes below 0x20 are refused. Bytes of 0x80 and above pass through here and are
            // checked as UTF-8 once the string is complete.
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
                    // A low surrogate with no high one before it is refused.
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
        // Validates the whole result, which covers the raw multi-byte sequences copied from the
        // text as well as the decoded escapes.
        if (!es_utf8_valido(s)) return fallo("invalid unicode code point");
        return true;
    }

    bool numero(Json& out) {
        size_t inicio = i_;
        bool negativo = false;
        if (t_[i_] == '-') {
            negativo = true;
            ++i_;
        }
        if (i_ >= t_.size()) return fallo("EOF while parsing a value");
        // A leading 0 may not be followed by another digit, so "01" fails while "0", "-0" and
        // "0.5" pass.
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
            // A fraction and an exponent each need at least one digit, so "1." and "1e+" are
            // refused.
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
        // Integers stay exact: non-negative ones as uint64 up to 18446744073709551615, negative
        // ones as int64 down to -9223372036854775808.
        if (!flotante) {
            if (negativo) {
                int64_t v;
                auto r = std::from_chars(texto.data(), texto.data() + texto.size(), v);
                if (r.ec == std::errc() && v != 0) {
                    out = v;
                    return true;
                }
            } else {
                uint64_t v;
                auto r = std::from_chars(texto.data(), texto.data() + texto.size(), v);
                if (r.ec == std::errc()) {
                    out = v;
                    return true;
                }
            }
            // "-0" and integers beyond 64 bits fall through to a double.
        }
        double d;
        auto r = std::from_chars(texto.data(), texto.data() + texto.size(), d);
        if (r.ec == std::errc::result_out_of_range) {
            // Underflow reads as zero; overflow is refused like any reader without infinities.
            bool grande = false;
            auto e = texto.find_first_of("eE");
            std::string_view mantisa = texto.substr(0, e);
            // A mantissa without a nonzero digit is zero, and zero never counts as too large.
            bool cero = mantisa.find_first_of("123456789") == std::string_view::npos;
            if (!cero) {
                long exp10 = e == std::string_view::npos
                                 ? 0
                                 : std::strtol(std::string(texto.substr(e + 1)).c_str(), nullptr, 10);
                // A value counts as too large when the exponent is positive or absent (a long
                // plain number). So 1e-400 reads as 0.0, -1e-400 reads as -0.0, and 1e400 is
                // refused.
                grande = exp10 > 0 || e == std::string_view::npos;
            }
            if (grande) return fallo("number out of range");
            out = negativo ? -0.0 : 0.0;
            return true;
        }
        if (r.ec != std::errc()) return fallo("invalid number");
        out = d;
        return true;
    }
};

// Builds a fresh Lector per call, so each document starts at position 0 with no earlier error.
inline Resultado<Json> json_leer_anterior(std::string_view texto) { return Lector(texto).documento(); }

}  // namespace zova::anterior
