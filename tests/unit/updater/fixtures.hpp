#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace quillet::test {

// A file of tests/fixtures/update (keys and signatures made by minisign).
inline std::string fixture(const std::string& name) {
    std::ifstream in(std::string(QUILLET_UPDATE_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Standard Base64 with padding, as the build setting and the manifest carry it.
inline std::string base64(const std::string& data) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    auto byte = [&](std::size_t k) {
        return k < data.size() ? static_cast<unsigned char>(data[k]) : 0u;
    };
    std::string out;
    for (std::size_t i = 0; i < data.size(); i += 3) {
        unsigned n = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < data.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < data.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
}

}  // namespace quillet::test
