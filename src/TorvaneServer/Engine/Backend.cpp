/*
 * Makes the short labels that identify a backend or a type: sanitize() reduces a runtime version
 * to plain characters, and tag() joins it with the backend's name and device.
 */
#include "TorvaneServer/Engine/Backend.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

namespace torvane::server {

std::string plainTypeName(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle allocates with malloc, hence std::free as the deleter; on failure the mangled
  // name is used.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : type.name();
  auto colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

std::string sanitize(const std::string& text) {
  if (text.empty()) return {};
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  std::string out;
  auto keep = [](UChar32 c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
  };
  if (U_FAILURE(status)) {
    // Without a break iterator this works per byte, so a two-byte "é" gives two underscores
    // instead of one.
    for (char c : text) out.push_back(keep(static_cast<unsigned char>(c)) ? c : '_');
    return out;
  }
  it->setText(u);
  std::int32_t start = it->first();
  for (std::int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    // Lengths are in UTF-16 units: a letter with a combining mark spans two and becomes one "_".
    bool single = end - start == 1 && keep(u.charAt(start));
    out.push_back(single ? static_cast<char>(u.charAt(start)) : '_');
  }
  return out;
}

// For example "rt", "1.2+x" and "d0" give "rt1.2_x.d0".
std::string EngineBackend::tag() const { return name() + sanitize(runtimeVersion()) + "." + deviceTag(); }

std::map<std::string, std::string> EngineBackend::describe() const {
  return {{"backend", name()}, {"runtime_version", runtimeVersion()}, {"device", deviceTag()}};
}

}  // namespace torvane::server
