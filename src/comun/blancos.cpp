/*
 * Trims white space from both ends of a string_view without copying. A front scanner knows the
 * single-byte ASCII spaces and a fixed table of multi-byte sequences, and a back scanner reuses it
 * on the last bytes.
 */
#include "comun/blancos.hpp"

namespace zova {

namespace {

// Length of a white-space character at the start of `s`, or 0.
size_t blanco_al_inicio(std::string_view s) {
    if (s.empty()) return 0;
    unsigned char c = s[0];
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    static const char* const kMultibyte[] = {
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
        "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
        "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
        "\xE3\x80\x80"};
    for (const char* m : kMultibyte) {
        std::string_view mv(m);
        if (s.substr(0, mv.size()) == mv) return mv.size();
    }
    return 0;
}

// Suffixes of one to three bytes are tried, the lengths the table uses, and one counts only when
// the front scanner consumes exactly all of it; a two-byte table entry at the end fails at n = 1
// and is found at n = 2.
size_t blanco_al_final(std::string_view s) {
    for (size_t n = 1; n <= 3 && n <= s.size(); ++n)
        if (blanco_al_inicio(s.substr(s.size() - n)) == n) return n;
    return 0;
}

}  // namespace

std::string_view recortar_unicode(std::string_view s) {
    while (size_t n = blanco_al_inicio(s)) s.remove_prefix(n);
    while (size_t n = blanco_al_final(s)) s.remove_suffix(n);
    return s;
}

}  // namespace zova
