/*
 * Turns a failed save into a sentence for the person and a log line with the error's text.
 * saveFailure logs first, then lets isDiskFull choose between the two sentences. isDiskFull looks
 * at the error itself, then at the errors nested in it, one level per call.
 */
#include "platform/SaveFailure.h"

#include <cctype>
#include <cerrno>
#include <system_error>

namespace platform {

bool isDiskFull(const std::exception& error) {
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
    // Maps a system_category code to its generic equivalent, so that its value can be compared
    // with the errno constants.
    const std::error_condition condition = system->code().default_error_condition();
    if (condition.category() == std::generic_category() && isDiskFull(condition.value())) return true;
  }
  try {
    // Returns normally when nothing is nested, which ends the search with false.
    std::rethrow_if_nested(error);
  } catch (const std::exception& cause) {
    return isDiskFull(cause);
  } catch (...) {
  }
  return false;
}

bool isDiskFull(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

std::string noRoomToSave(std::string_view thing) {
  return "There is no room left on this computer's disk to save " + std::string(thing) + ".";
}

std::string saveFailure(std::string_view thing, const std::exception& error, const Logger& log) {
  log.error("Could not save {}: {}", thing, error.what());
  if (isDiskFull(error)) return noRoomToSave(thing);
  std::string sentence(thing);
  if (!sentence.empty()) sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
  return sentence + " could not be saved.";
}

}  // namespace platform
