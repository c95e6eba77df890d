#pragma once
// A throw-away HOME with a fresh local copy state, a test key installed and leases signed by a test key.
#include <cstring>
#include <string>
#include <vector>

#include "canonical/canonico.hpp"
#include "canonical/firmas.hpp"
#include "comun/base.hpp"
#include "comun/cripto.hpp"
#include "comun/json.hpp"
#include "rag/cache.hpp"
#include "rag/comandos.hpp"
#include "rag/estado.hpp"
#include "rag/llave.hpp"
#include "rag/permiso.hpp"
#include "rag/sellado.hpp"
#include "hogar_temporal.hpp"

namespace zova::prueba {

inline constexpr const char* kServidor = "https://gw.acme.example";

class RagPrueba : public HogarTemporal {
protected:
    // The local copy's state, fresh for each test: no key until SetUp installs one, nothing loaded.
    EstadoRag rag;
    Semilla firmante;
    std::string pub;
    // The keys this case's application trusts: the lease signer's alone, and no platform root.
    LlavesConfiadas llaves;

    void SetUp() override {
        HogarTemporal::SetUp();
        EXPECT_TRUE(bytes_aleatorios(firmante.data(), firmante.size()));
        pub = base64_codificar(*ed25519_publica(firmante));
        llaves = {pub, std::string("")};
        poner_llave(1);
    }
    void TearDown() override { HogarTemporal::TearDown(); }

    static std::string llave_b64(unsigned char relleno) { return base64_codificar(std::string(32, char(relleno))); }
    void poner_llave(unsigned char relleno) { ASSERT_TRUE(rag_desbloquear(rag, llave_b64(relleno))); }

    std::string firmar(const Json& lease) const {
        return base64_codificar(*ed25519_firmar(firmante, json_canonico(lease)));
    }
    static Json lease_de(const std::string& espacio, const Json& carpetas = Json(),
                         const char* expira = "2999-01-01T00:00:00Z") {
        Json l = {{"tipo", "rag-espejo"}, {"espacio", espacio}, {"expira", expira}};
        if (!carpetas.is_null()) l["carpetas"] = carpetas;
        return l;
    }
    Resultado<Json> guardar_lease(const std::string& espacio, const Json& lease) {
        return rag_guardar_lease(rag, llaves, kServidor, espacio, json_texto(lease), firmar(lease), std::nullopt);
    }

    static std::string vector_b64(const std::vector<float>& v) {
        return base64_codificar(std::string_view(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(float)));
    }
    static Json trozo(const std::string& id, const std::vector<float>& v, const std::string& archivo = "doc-1",
                      const std::string& carpeta = "A", const std::string& texto = "texto") {
        return {{"id", id}, {"vector", vector_b64(v)}, {"archivo", archivo}, {"carpeta", carpeta}, {"texto", texto}};
    }
    Resultado<Json> aplicar(const std::string& espacio, const Json& trozos, std::optional<std::uint64_t> dim) {
        return rag_aplicar_trozos(rag, kServidor, espacio, json_texto(trozos), dim);
    }
};

}  // namespace zova::prueba
