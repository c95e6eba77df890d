#pragma once
// Shared fixture pieces for the Office reading tests: a private HOME whose Documents folder the
// path guard admits, small packages built by the tests themselves, and running helpers.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "../orden.hpp"
#include "comun/json.hpp"
#include "comun/politica.hpp"
#include "comun/zip.hpp"

namespace zova::prueba_ooxml {

// HOME points at a fresh temporary folder with Documents/ for the guard's default roots.
class HogarOoxml {
public:
    HogarOoxml() {
        char plantilla[] = "/tmp/zova-ooxml-XXXXXX";
        home_ = std::filesystem::path(mkdtemp(plantilla));
        const char* antes = std::getenv("HOME");
        if (antes) antes_ = antes;
        setenv("HOME", home_.c_str(), 1);
        std::filesystem::create_directories(docs());
    }
    ~HogarOoxml() {
        if (antes_.empty()) unsetenv("HOME");
        else setenv("HOME", antes_.c_str(), 1);
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }
    // This case's application scopes: none installed, so the guard admits the default roots.
    PoliticaRutas politica;

    const std::filesystem::path& home() const { return home_; }
    std::filesystem::path docs() const { return home_ / "Documents"; }
    std::string escribir(const std::string& nombre, const std::string& bytes) const {
        auto p = docs() / nombre;
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }

private:
    std::filesystem::path home_;
    std::string antes_;
};

// Output and exit status of a shell command.
inline std::pair<int, std::string> correr(const std::string& orden) {
    auto s = prueba::correr_orden(orden);
    return {s.codigo, s.texto};
}

inline std::string comillas(const std::string& s) {
    std::string o = "'";
    for (char c : s) {
        if (c == '\'') o += "'\\''";
        else o += c;
    }
    return o + "'";
}

// One call through zova-invocar with HOME set to `home`: (exit status, answer as JSON).
inline std::pair<int, Json> invocar_cli(const std::filesystem::path& home, const std::string& comando,
                                        const Json& args) {
    auto [st, out] = correr("HOME=" + comillas(home.string()) + " " + ZOVA_INVOCAR + " " + comando + " " +
                            comillas(json_texto(args)));
    auto v = json_leer(out);
    return {st, v ? *v : Json(out)};
}

// AddressSanitizer reserves terabytes of address space up front, so no address-space cap can hold it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kConAsan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kConAsan = true;
#else
inline constexpr bool kConAsan = false;
#endif
#else
inline constexpr bool kConAsan = false;
#endif

// invocar_cli with the child's address space capped at `kib` KiB: a command whose memory grows
// without bound fails there instead of taking the machine (no cap under AddressSanitizer).
inline std::pair<int, Json> invocar_cli_acotado(const std::filesystem::path& home, const std::string& comando,
                                                const Json& args, unsigned long kib) {
    std::string tope = kConAsan ? "" : "ulimit -v " + std::to_string(kib) + "; ";
    auto [st, out] = correr(tope + "HOME=" + comillas(home.string()) + " " + ZOVA_INVOCAR + " " + comando + " " +
                            comillas(json_texto(args)));
    auto v = json_leer(out);
    return {st, v ? *v : Json(out)};
}

}  // namespace zova::prueba_ooxml
