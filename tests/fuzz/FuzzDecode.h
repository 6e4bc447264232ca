#pragma once
// A device reply decoded as the app decodes it, for the fuzz targets: the value, or nothing when
// the app would refuse the reply.
#include "LarkspireKit/ZavodClient.h"
#include "LarkspireKit/ZavodError.h"

#include <optional>
#include <string_view>

namespace fuzz {

template <class T>
std::optional<T> decoded(std::string_view body) {
  try {
    return larkspire::ZavodClient::decode<T>(body);
  } catch (const larkspire::ZavodError&) {
    return std::nullopt;
  }
}

}  // namespace fuzz
