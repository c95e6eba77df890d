#include <gtest/gtest.h>

#include "lib/cors.hpp"

using namespace zova;

TEST(Cors, OnlyHttpsGatewayOriginsAreAllowed) {
    struct Caso {
        const char* url;
        const char* origen;
    } casos[] = {
        {"https://gw.empresa.co", "https://gw.empresa.co"},
        {"https://GW.Empresa.co:8443/api/v1?x=1", "https://gw.empresa.co:8443"},
        {"HTTPS://gw.empresa.co/", "https://gw.empresa.co"},
        {"https://[::1]:9000/x", "https://[::1]:9000"},
        {"http://gw.empresa.co", nullptr},
        {"https://", nullptr},
        {"https://user@gw.empresa.co", nullptr},
        {"https://*.empresa.co", nullptr},
        {"https://gw empresa", nullptr},
        {"wss://gw.empresa.co", nullptr},
        {"gw.empresa.co", nullptr},
    };
    for (const auto& c : casos) {
        auto o = origen_https(c.url);
        if (c.origen) {
            ASSERT_TRUE(o.has_value()) << c.url;
            EXPECT_EQ(*o, c.origen) << c.url;
        } else {
            EXPECT_FALSE(o.has_value()) << c.url;
        }
    }
}

TEST(Cors, TheConfiguredGatewaysJoinTheBuiltInOneOnce) {
    using V = std::vector<std::string>;
    const std::string def = "https://gateway.zova.app";
    EXPECT_EQ(patrones_cors(def, {}), (V{"https://gateway.zova.app/*"}));
    // Absent entries are skipped, and whitespace and the trailing slash are trimmed before the
    // origin is taken.
    EXPECT_EQ(patrones_cors(def, {std::nullopt, std::string(" https://gw.empresa.co/\n")}),
              (V{"https://gateway.zova.app/*", "https://gw.empresa.co/*"}));
    // Entries equal to the built-in gateway, in any case, are not added twice.
    EXPECT_EQ(patrones_cors(def, {std::string("https://gateway.zova.app"), std::string("https://GATEWAY.zova.app/")}),
              (V{"https://gateway.zova.app/*"}));
    EXPECT_EQ(patrones_cors(def, {std::string("http://127.0.0.1:8080"), std::string("javascript:alert(1)")}),
              (V{"https://gateway.zova.app/*"}));
    // For these loopback hosts, a port also adds a second pattern without the port, right after
    // the one with it.
    EXPECT_EQ(patrones_cors(def, {std::string("https://127.0.0.1:8443"), std::string("https://[::1]:9000")}),
              (V{"https://gateway.zova.app/*", "https://127.0.0.1:8443/*", "https://127.0.0.1/*",
                 "https://[::1]:9000/*", "https://[::1]/*"}));
}
