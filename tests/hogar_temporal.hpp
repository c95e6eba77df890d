/*
 * Gives each gtest fixture its own HOME. HogarTemporal's SetUp saves the current HOME, makes a
 * unique directory with mkdtemp and exports it; TearDown puts the old value back before deleting
 * the tree. HogarConComandos adds ~/Documents and mixes in Entorno. Subclasses must call the base
 * SetUp first, so that home() and docs() point into the new directory.
 */
#pragma once
// A real, empty HOME per test: created under /tmp, set in the environment, removed afterwards.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "entorno.hpp"
#include "servicios.hpp"

namespace zova::prueba {

class HogarTemporal : public ::testing::Test {
protected:
    void SetUp() override {
        // HOME may be unset, and the optional records that, so TearDown unsets it again instead of
        // setting an empty value.
        const char* previo = std::getenv("HOME");
        if (previo) home_previo_ = previo;
        char plantilla[] = "/tmp/zova-hogar-XXXXXX";
        ASSERT_NE(::mkdtemp(plantilla), nullptr);
        home_ = plantilla;
        ::setenv("HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        if (home_previo_) ::setenv("HOME", home_previo_->c_str(), 1);
        else ::unsetenv("HOME");
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }

    std::filesystem::path home() const { return home_; }
    std::filesystem::path docs() const { return home_ / "Documents"; }

    static void escribir(const std::filesystem::path& p, std::string_view bytes) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // A missing or unreadable file yields an empty string.
    static std::string leer(const std::filesystem::path& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

    std::filesystem::path home_;
    std::optional<std::string> home_previo_;
};

// The same HOME with ~/Documents made, and the command layer's services over in-memory facilities.
class HogarConComandos : public HogarTemporal, protected Entorno {
protected:
    void SetUp() override {
        HogarTemporal::SetUp();
        std::filesystem::create_directories(docs());
    }
};

}  // namespace zova::prueba
