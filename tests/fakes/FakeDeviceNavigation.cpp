/*
 * Answers the navigation status and records the actions posted, with both handlers and the
 * object's methods sharing one locked State. A status reply is either a fixed text or a revision
 * made from the read count; actions take their statuses from a queue and succeed once it is empty.
 * Posting an action doesn't change the revision.
 */
#include "fakes/FakeDeviceNavigation.h"

#include <deque>
#include <mutex>

namespace fakes {

struct FakeDeviceNavigation::State {
  mutable std::mutex mutex;
  std::string status = R"({"revision":"r1"})";
  bool counting = false;
  std::size_t reads = 0;
  // Statuses still to be given out, the next one at the front.
  std::deque<int> scripted;
  std::vector<std::string> bodies;
};

FakeDeviceNavigation::FakeDeviceNavigation(FakeDevice& device) : state_(std::make_shared<State>()) {
  device.route("GET", std::string(statusPath), [state = state_](const RecordedRequest&) {
    std::lock_guard lock(state->mutex);
    // Counted before the reply is built, so in counting mode the first read answers "r1". Reads
    // made before counting was switched on are included.
    ++state->reads;
    Reply reply;
    reply.headers.push_back({"Content-Type", "application/json"});
    reply.body = state->counting ? R"({"revision":"r)" + std::to_string(state->reads) + "\"}" : state->status;
    return reply;
  });
  device.route("POST", std::string(actionPath), [state = state_](const RecordedRequest& request) {
    std::lock_guard lock(state->mutex);
    state->bodies.push_back(request.body);
    Reply reply;
    reply.headers.push_back({"Content-Type", "application/json"});
    if (!state->scripted.empty()) {
      reply.status = state->scripted.front();
      state->scripted.pop_front();
    }
    // Only 409 changes the body; another scripted status goes out with {"ok":true}.
    reply.body = reply.status == 409 ? R"({"error":"stale revision"})" : R"({"ok":true})";
    return reply;
  });
}

void FakeDeviceNavigation::setStatus(std::string json) {
  std::lock_guard lock(state_->mutex);
  state_->status = std::move(json);
  // A fixed status ends the counting, also when it comes through setRevision.
  state_->counting = false;
}

void FakeDeviceNavigation::setRevision(std::string jsonValue) { setStatus(R"({"revision":)" + jsonValue + "}"); }

void FakeDeviceNavigation::countRevisions() {
  std::lock_guard lock(state_->mutex);
  state_->counting = true;
}

void FakeDeviceNavigation::scriptActions(std::vector<int> statuses) {
  std::lock_guard lock(state_->mutex);
  // Replaces statuses not yet used rather than adding to them.
  state_->scripted.assign(statuses.begin(), statuses.end());
}

std::vector<std::string> FakeDeviceNavigation::actionBodies() const {
  std::lock_guard lock(state_->mutex);
  return state_->bodies;
}

std::size_t FakeDeviceNavigation::statusReads() const {
  std::lock_guard lock(state_->mutex);
  return state_->reads;
}

// For callers that need no control over the replies.
void addNavigationEndpoints(FakeDevice& device) {
  // The routes keep the state; the object itself may go.
  FakeDeviceNavigation navigation(device);
}

}  // namespace fakes
