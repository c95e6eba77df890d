// The end-to-end test's executable: the real shell with the test page embedded instead of the
// interface, plus one command through which the page hands its findings to the test script.
#include <cstdlib>
#include <fstream>

#include "plataforma/gtk/shell.hpp"

int main() {
    zova::shell::Opciones o;
    o.comando_extra = [](const std::string& nombre, const zova::Json& args) -> std::optional<zova::Resultado<zova::Json>> {
        if (nombre != "humo_informe") return std::nullopt;
        const char* ruta = std::getenv("ZOVA_HUMO_INFORME");
        if (!ruta) return zova::Resultado<zova::Json>(zova::falla("sin ZOVA_HUMO_INFORME"));
        // Later reports (events that arrive after the first one) name their own file.
        std::string destino = ruta;
        if (args.is_object() && args.contains("fase") && args["fase"].is_string())
            destino += "." + args["fase"].get<std::string>();
        std::ofstream(destino) << zova::json_texto(args) << "\n";
        return zova::Resultado<zova::Json>(zova::Json(true));
    };
    return zova::shell::run(o);
}
