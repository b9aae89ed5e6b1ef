// show.h - small helpers the tests and the fuzz targets share for showing bytes.
#ifndef QN_TESTS_MODELS_SHOW_H
#define QN_TESTS_MODELS_SHOW_H

#include <string>
#include <string_view>
#include <vector>

namespace qnmodels {

// Bytes as text for readable failures: "0d 01".
inline std::string Hex(std::string_view bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// A token list as text: "[<61>, <>] (2 tokens)".
inline std::string ShowTokens(const std::vector<std::string> &tokens) {
    std::string out = "[";
    for (size_t i = 0; i < tokens.size(); ++i) out += (i ? ", <" : "<") + Hex(tokens[i]) + ">";
    return out + "] (" + std::to_string(tokens.size()) + " tokens)";
}

}  // namespace qnmodels

#endif  // QN_TESTS_MODELS_SHOW_H
