#include "comun/politica.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "comun/base.hpp"

namespace zova {

namespace {

constexpr const char* kTextoNul = "file name contained an unexpected NUL byte";

std::string texto_padre(const std::string& e) { return "«" + e + "» sale de la carpeta autorizada (contiene «..»)"; }

std::string texto_excluida(const std::string& e) {
    return "«" + e + "» está expresamente excluida por la política de tu organización";
}

std::string texto_fuera(const std::string& e, const std::vector<std::string>& raices) {
    std::string lista;
    for (const auto& r : raices) {
        if (!lista.empty()) lista += ", ";
        lista += r;
    }
    return "«" + e + "» está fuera de las carpetas que tu organización autorizó (" + lista +
           "). Si esa carpeta debería estar permitida, hay que añadirla a la política del equipo.";
}

std::vector<std::string> raices_por_defecto() {
    // The home exactly as "~" expands, so ~/Documents lands under its root also when HOME is "/" or
    // ends in "/".
    return {normalizar_ruta(expandir_home("~/Documents")), normalizar_ruta(expandir_home("~/Desktop")),
            normalizar_ruta(expandir_home("~/Downloads"))};
}

std::string_view nombre_final(std::string_view ruta) {
    auto barra = ruta.rfind('/');
    return barra == std::string_view::npos ? ruta : ruta.substr(barra + 1);
}

// A deny entry with a "*" in its last component excludes file names; its folder part plays no role.
bool coincide_exclusion(std::string_view ruta, const std::string& d) {
    if (d.find('*') != std::string::npos) {
        std::string_view patron = nombre_final(d);
        auto estrella = patron.find('*');
        if (estrella == std::string_view::npos) return false;
        std::string_view prefijo = patron.substr(0, estrella), sufijo = patron.substr(estrella + 1);
        std::string_view nombre = nombre_final(ruta);
        return nombre.size() >= prefijo.size() + sufijo.size() && nombre.substr(0, prefijo.size()) == prefijo &&
               nombre.substr(nombre.size() - sufijo.size()) == sufijo;
    }
    return bajo_raiz(ruta, d);
}

std::vector<std::string> componentes(std::string_view ruta) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i <= ruta.size()) {
        size_t j = ruta.find('/', i);
        if (j == std::string_view::npos) j = ruta.size();
        if (j > i) out.emplace_back(ruta.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

// The path with every symbolic link along it resolved, a dangling one included (its target is what a
// write would create). Below the deepest existing folder the rest is appended as written. nullopt when
// the links loop or a ".." follows a component that does not exist: such a path is never judged inside.
// `pasos` receives every entry the resolution went through, links included, by its real folder.
std::optional<std::string> ruta_real(const std::string& ruta, std::vector<std::string>* pasos = nullptr) {
    std::string actual;  // "" stands for the root
    if (ruta.empty() || ruta[0] != '/') {
        char buf[PATH_MAX];
        if (!::getcwd(buf, sizeof buf)) return std::nullopt;
        actual = buf;
        if (actual == "/") actual.clear();
    }
    auto partes = componentes(ruta);
    std::deque<std::string> pendientes(partes.begin(), partes.end());
    bool existe = true;
    int enlaces = 0;
    while (!pendientes.empty()) {
        std::string c = std::move(pendientes.front());
        pendientes.pop_front();
        if (c == ".") continue;
        if (c == "..") {
            if (!existe) return std::nullopt;
            auto barra = actual.rfind('/');
            actual.erase(barra == std::string::npos ? 0 : barra);
            continue;
        }
        std::string siguiente = actual + "/" + c;
        if (pasos) pasos->push_back(siguiente);
        if (!existe) {
            actual = std::move(siguiente);
            continue;
        }
        struct stat st {};
        if (::lstat(siguiente.c_str(), &st) != 0) {
            existe = false;
            actual = std::move(siguiente);
            continue;
        }
        if (!S_ISLNK(st.st_mode)) {
            actual = std::move(siguiente);
            continue;
        }
        if (++enlaces > 40) return std::nullopt;
        std::string destino(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        ssize_t n = ::readlink(siguiente.c_str(), destino.data(), destino.size());
        if (n < 0 || static_cast<size_t>(n) >= destino.size()) return std::nullopt;
        destino.resize(static_cast<size_t>(n));
        if (!destino.empty() && destino[0] == '/') actual.clear();
        auto nuevas = componentes(destino);
        pendientes.insert(pendientes.begin(), nuevas.begin(), nuevas.end());
    }
    return actual.empty() ? std::string("/") : actual;
}

}  // namespace

void PoliticaRutas::instalar(EstadoPolitica nueva) {
    std::lock_guard l(m_);
    estado_ = std::move(nueva);
}

std::optional<EstadoPolitica> PoliticaRutas::instalada() const {
    std::lock_guard l(m_);
    return estado_;
}

std::string expandir_home(std::string_view ruta) {
    std::string home = dir_home();
    for (auto& c : home)
        if (c == '\\') c = '/';
    while (!home.empty() && home.back() == '/') home.pop_back();
    if (ruta == "~") return home;
    if (ruta.substr(0, 2) == "~/") return home + "/" + std::string(ruta.substr(2));
    return std::string(ruta);
}

std::string normalizar_ruta(std::string_view ruta) {
    std::string out(ruta);
    for (auto& c : out)
        if (c == '\\') c = '/';
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

bool tiene_padre(std::string_view ruta) {
    for (const auto& c : componentes(ruta))
        if (c == "..") return true;
    return false;
}

std::string normalizar_lexicamente(std::string_view ruta) {
    const bool absoluta = !ruta.empty() && ruta[0] == '/';
    std::vector<std::string> partes;
    for (auto& c : componentes(ruta)) {
        if (c == ".") continue;
        if (c == "..") {
            if (!partes.empty() && partes.back() != "..") partes.pop_back();
            else if (!absoluta) partes.push_back(c);
            continue;
        }
        partes.push_back(std::move(c));
    }
    std::string out;
    for (const auto& p : partes) {
        if (absoluta || !out.empty()) out += '/';
        out += p;
    }
    return out;
}

bool bajo_raiz(std::string_view ruta, std::string_view raiz) {
    if (raiz.empty()) return false;
    if (ruta == raiz) return true;
    return ruta.size() > raiz.size() && ruta.substr(0, raiz.size()) == raiz && ruta[raiz.size()] == '/';
}

namespace {

// Everything the guard found out about one admitted path.
struct Juicio {
    std::string e, n, real;
    std::vector<std::string> deny, raices;
};

// The deny and allow rules on a path whose links are already resolved.
Hecho juzgar_real(const std::string& real, const std::string& e, const std::vector<std::string>& deny,
                  const std::vector<std::string>& raices) {
    for (const auto& d : deny) {
        if (coincide_exclusion(real, d)) return falla(texto_excluida(e));
        if (d.find('*') == std::string::npos) {
            auto d_real = ruta_real(d);
            if (d_real && bajo_raiz(real, *d_real)) return falla(texto_excluida(e));
        }
    }
    for (const auto& r : raices) {
        auto r_real = ruta_real(r);
        if (r_real && bajo_raiz(real, *r_real)) return hecho();
    }
    return falla(texto_fuera(e, raices));
}

// Whether a place the deny list names is reached through the entry `objetivo` (its folder resolved,
// its own name as written; `n` as the guard read it): removing or replacing such an entry, a link
// above all, would make the deny list name nothing there any more.
bool lleva_a_excluida(const std::string& objetivo, const std::string& n, const std::vector<std::string>& deny) {
    for (const auto& d : deny) {
        if (d.find('*') != std::string::npos) continue;
        if (bajo_raiz(d, n)) return true;
        std::vector<std::string> pasos;
        (void)ruta_real(d, &pasos);
        for (const auto& p : pasos)
            if (bajo_raiz(p, objetivo)) return true;
    }
    return false;
}

Resultado<Juicio> juzgar(const PoliticaRutas& instalada, std::string_view ruta) {
    const std::string e = expandir_home(ruta);
    const std::string n = normalizar_ruta(e);
    if (tiene_padre(n)) return falla(texto_padre(e));

    // One copy of both lists, so a policy installed meanwhile is never judged half old, half new.
    const std::optional<EstadoPolitica> politica = instalada.instalada();
    std::vector<std::string> raices = politica ? politica->allow : raices_por_defecto();
    std::vector<std::string> deny = politica ? politica->deny : std::vector<std::string>{};

    for (const auto& d : deny)
        if (coincide_exclusion(n, d)) return falla(texto_excluida(e));
    bool dentro = false;
    for (const auto& r : raices)
        if (bajo_raiz(n, r)) dentro = true;
    if (!dentro) return falla(texto_fuera(e, raices));
    // The system stops reading a path at a NUL byte, so the file reached would not be the one judged
    // (a.key followed by NUL and .txt is a.key); such a path fails as the file system refuses it.
    if (n.find('\0') != std::string::npos) return falla(kTextoNul);

    // The same rules once more on the path the system will really reach, so that a link inside an
    // allowed folder cannot lead out of it or into an excluded one.
    const std::optional<std::string> real = ruta_real(n);
    if (!real) return falla(texto_fuera(e, raices));
    if (auto h = juzgar_real(*real, e, deny, raices); !h) return h.falla();
    return Juicio{e, n, *real, std::move(deny), std::move(raices)};
}

}  // namespace

Resultado<std::string> guardia_ruta(const PoliticaRutas& politica, std::string_view ruta) {
    auto j = juzgar(politica, ruta);
    if (!j) return j.falla();
    return std::move(j->n);
}

ExclusionesEn exclusiones_en(const PoliticaRutas& instalada, std::string_view carpeta) {
    ExclusionesEn out;
    const std::optional<EstadoPolitica> politica = instalada.instalada();
    if (!politica) return out;
    const std::string escrita = normalizar_ruta(carpeta);
    if (escrita.empty()) return out;
    const std::optional<std::string> real = ruta_real(escrita);
    auto anadir = [&](const std::string& d) {
        for (const std::string* base : {&escrita, real ? &*real : nullptr}) {
            if (!base || *base == "/" || d == *base || !bajo_raiz(d, *base)) continue;
            std::string rel = d.substr(base->size() + 1);
            if (std::find(out.carpetas.begin(), out.carpetas.end(), rel) == out.carpetas.end())
                out.carpetas.push_back(std::move(rel));
        }
    };
    for (const auto& d : politica->deny) {
        if (d.find('*') != std::string::npos) {
            std::string_view patron = nombre_final(d);
            auto estrella = patron.find('*');
            if (estrella == std::string_view::npos) continue;
            out.nombres.emplace_back(patron.substr(0, estrella), patron.substr(estrella + 1));
            continue;
        }
        anadir(d);
        if (auto d_real = ruta_real(d)) anadir(*d_real);
    }
    return out;
}

Resultado<Ubicacion> guardia_ubicar(const PoliticaRutas& politica, std::string_view ruta, UsoRuta uso) {
    auto j = juzgar(politica, ruta);
    if (!j) return j.falla();
    const bool la_entrada = uso == UsoRuta::entrada || uso == UsoRuta::mover;
    if (uso == UsoRuta::mover) {
        // Moving a folder carries every excluded place inside it to a path the list no longer names.
        for (const auto& d : j->deny) {
            if (d.find('*') != std::string::npos) continue;
            if (bajo_raiz(d, j->n)) return falla(texto_excluida(j->e));
            auto d_real = ruta_real(d);
            if (d_real && bajo_raiz(*d_real, j->real)) return falla(texto_excluida(j->e));
        }
    }
    std::string objetivo = j->real;
    if (la_entrada) {
        // The entry itself: its folder resolved, its own name as written, so a link is what moves.
        auto corte = j->n.rfind('/');
        std::string padre = corte == std::string::npos ? "." : corte == 0 ? "/" : j->n.substr(0, corte);
        auto padre_real = ruta_real(padre);
        if (!padre_real) return falla(texto_fuera(j->e, j->raices));
        objetivo = (*padre_real == "/" ? std::string() : *padre_real) + "/" +
                   (corte == std::string::npos ? j->n : j->n.substr(corte + 1));
        // Resolved a second time, so judged a second time: a link swapped in between is caught here.
        if (auto h = juzgar_real(objetivo, j->e, j->deny, j->raices); !h) return h.falla();
        if (lleva_a_excluida(objetivo, j->n, j->deny)) return falla(texto_excluida(j->e));
    }
    auto corte = objetivo.rfind('/');
    std::string nombre = corte == std::string::npos ? objetivo : objetivo.substr(corte + 1);
    std::string carpeta = corte == std::string::npos ? "." : corte == 0 ? "/" : objetivo.substr(0, corte);
    if (nombre.empty() || nombre == "." || nombre == "..") return falla_os(EINVAL);
    // Every folder on the checked path is opened without following a link, so a link swapped in
    // after the check makes the operation fail instead of leading it elsewhere.
    auto dir =
        abrir_carpeta_sin_enlaces(carpeta, uso == UsoRuta::escribir ? std::optional<mode_t>(0777) : std::nullopt);
    if (!dir) return dir.falla();
    return Ubicacion{std::move(*dir), std::move(nombre), std::move(j->n)};
}

}  // namespace zova
