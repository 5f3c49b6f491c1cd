// A minimal JSON object writer for the command line's --json output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korbalind::cli {

std::string JsonQuote(std::string_view text);

class JsonObject {
  public:
    JsonObject& Add(std::string_view key, std::string_view text);
    JsonObject& Add(std::string_view key, const char* text) {
        return Add(key, std::string_view(text));
    }
    JsonObject& Add(std::string_view key, std::int64_t number);
    JsonObject& Add(std::string_view key, bool flag);
    // value is already JSON (an object or an array)
    JsonObject& AddRaw(std::string_view key, std::string_view json);
    [[nodiscard]] std::string str() const { return "{" + body_ + "}"; }

  private:
    void Key(std::string_view key);
    std::string body_;
};

}  // namespace korbalind::cli
