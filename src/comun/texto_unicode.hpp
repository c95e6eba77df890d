#pragma once
// Unicode character classes and case mapping over UTF-8 text, independent of the user's locale.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zova {

// The White_Space property (tab to carriage return, blank, U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
bool es_blanco_unicode(char32_t c);

// Simple Unicode case mapping, character by character ("año" -> "AÑO"); bytes that are not valid
// UTF-8 are copied unchanged.
std::string minusculas_unicode(std::string_view s);
std::string mayusculas_unicode(std::string_view s);

// Appends the UTF-8 encoding of `c`.
void codificar_utf8(std::string& destino, char32_t c);

// The text without white-space characters at both ends.
std::string_view recortar_blancos(std::string_view s);

// The text without any white-space character.
std::string sin_blancos_unicode(std::string_view s);

// Maximal runs of characters that are not white space.
std::size_t contar_palabras(std::string_view s);
// Those runs themselves, in order.
std::vector<std::string_view> palabras_unicode(std::string_view s);

// The first `n` characters (Unicode scalar values) of valid UTF-8 text; all of it when shorter.
std::string_view prefijo_en_caracteres(std::string_view s, std::size_t n);

// ASCII letters compared without case; every other byte exactly.
bool iguales_sin_mayusculas_ascii(std::string_view a, std::string_view b);
// ASCII letters lower-cased, whatever the locale; every other byte unchanged (names, schemes, hosts,
// header names and media types are ASCII by protocol).
std::string minusculas_ascii(std::string_view s);

}  // namespace zova
