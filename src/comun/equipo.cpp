/*
 * Builds a JSON description of the machine from an os-release file, the host name, the home folder
 * and the shortcut flag in AppState. Outside text goes through UTF-8 replacement, and each lookup
 * falls back to a fixed value instead of failing.
 */
#include "comun/equipo.hpp"

#include <climits>
#include <fstream>
#include <optional>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "comun/base.hpp"
#include "comun/json.hpp"

namespace zova {

std::optional<std::string> nombre_del_sistema(std::string_view texto) {
    size_t i = 0;
    while (i < texto.size()) {
        size_t j = texto.find('\n', i);
        std::string_view l = texto.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
        i = j == std::string_view::npos ? texto.size() : j + 1;
        // The first line starting exactly with the key wins. Example: PRETTY_NAME="A \"b\"" loses
        // trailing CR and spaces, then its matching quotes, and each backslash keeps the next
        // character, giving A "b".
        if (l.substr(0, 12) != "PRETTY_NAME=") continue;
        std::string_view v = l.substr(12);
        while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.remove_suffix(1);
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        std::string out;
        for (size_t k = 0; k < v.size(); ++k) {
            if (v[k] == '\\' && k + 1 < v.size()) ++k;
            out += v[k];
        }
        if (out.empty()) return std::nullopt;
        return utf8_con_reemplazo(out);
    }
    return std::nullopt;
}

Json host_info(const AppState& estado) {
    std::string pretty = "Linux";
    for (const char* f : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(f, std::ios::binary);
        if (!in) continue;
        std::stringstream ss;
        ss << in.rdbuf();
        if (auto n = nombre_del_sistema(ss.str())) pretty = *n;
        // Only the first file that opens is read, even when it holds no PRETTY_NAME.
        break;
    }
    long maximo = ::sysconf(_SC_HOST_NAME_MAX);
    // Example: a limit of 64 gives 65 bytes, raised to 256; -1 gives 0, also raised to 256.
    size_t n = maximo > 0 ? static_cast<size_t>(maximo) + 1 : 0;
    if (n < 256) n = 256;
    std::vector<char> buf(n, '\0');
    std::string hostname = "equipo";
    if (::gethostname(buf.data(), buf.size()) == 0) {
        size_t fin = 0;
        while (fin < buf.size() && buf[fin] != '\0') ++fin;
        hostname = utf8_con_reemplazo(std::string_view(buf.data(), fin));
    }
    Json r = Json::object();
    r["platform"] = "linux";
    r["pretty_name"] = pretty;
    r["hostname"] = hostname;
    r["home"] = utf8_con_reemplazo(dir_home());
    r["atajo_global"] = estado.atajo_global.load();
    return r;
}

}  // namespace zova
