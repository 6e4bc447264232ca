#pragma once
// The sentences a person reads of a model the engine could not prepare (on its row, kept with
// the model's file), and which of them no retry mends while the model and the runtime stay as
// they are.
#include <string_view>

namespace torvane::engineFailure {

inline constexpr std::string_view unreadable = "This file isn't an ONNX model the server can read.";
inline constexpr std::string_view notDriving = "This isn't a driving model: its metadata has no output_slices.";
// Every reason that says the model lacks what a driving model has begins so.
inline constexpr std::string_view notDrivingOpening = "This isn't a driving model";
inline constexpr std::string_view unfillableInput = "The model takes an input of a type the server can't fill.";
inline constexpr std::string_view misfitSizes =
    "The model's input and output sizes don't fit together, so the server can't give it frames.";
inline constexpr std::string_view unservableSizes = "The model declares sizes the server can't serve.";
inline constexpr std::string_view runtime = "The runtime here can't run this model. See Logs for details.";
inline constexpr std::string_view noRoom = "There isn't room on the disk to prepare this model.";
inline constexpr std::string_view other = "Couldn't prepare this model. See Logs for details.";

// Whether the reason is one of the model's own (the file, its metadata, its sizes, what the
// runtime makes of it): trying again gets the same.
bool retryCannotMend(std::string_view reason);

}  // namespace torvane::engineFailure
