#include "core/password_mask.h"

#include <regex>

namespace korbalind {

std::string MaskLocationPassword(const std::string& location) {
    // user:password@ in the authority, and password=... among the parameters.
    static const std::regex kUserPassword(R"(^(postgres(ql)?://[^/@:]*):[^/@]*@)");
    static const std::regex kPasswordParameter(R"(([?&]password=)[^&]*)");
    // password=secret or password='a secret' in the keyword form.
    static const std::regex kPasswordKeyword(R"((^|\s)(password\s*=\s*)('([^'\\]|\\.)*'|\S+))");
    const std::string mask(kPasswordMask);
    if (!location.starts_with("postgres")) {
        return std::regex_replace(location, kPasswordKeyword, "$1$2" + mask);
    }
    const std::string shown = std::regex_replace(location, kUserPassword, "$1:" + mask + "@");
    return std::regex_replace(shown, kPasswordParameter, "$1" + mask);
}

std::string MaskSecrets(std::string text, std::span<const std::string> secrets) {
    for (const auto& secret : secrets) {
        if (secret.empty()) {
            continue;
        }
        for (std::size_t at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + kPasswordMask.size())) {
            text.replace(at, secret.size(), kPasswordMask);
        }
    }
    return text;
}

}  // namespace korbalind
