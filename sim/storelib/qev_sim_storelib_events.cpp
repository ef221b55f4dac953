// The RAID library stand-in's events: registrations, the controllers' event numbers and the log
// kept for replays, and the library's own thread that calls the registered callbacks, one
// notification at a time in the order they were raised.
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/storelib/qev_sim_storelib.h"
#include "sim/storelib/qev_sim_storelib_internal.h"

namespace qev_sim_storelib {
// The newest sequence number of a controller's event log: the fixture's "eventSequence", or the
// number of the last event raised for it when that is higher.
uint32_t newestSequence(const State& s, uint32_t ctrlId) {
  const uint32_t proper = ctrlId & kCtrlIdMask;
  uint32_t newest = 0;
  for (const Controller& c : s.fixture.controllers) {
    if ((c.id & kCtrlIdMask) == proper) {
      newest = c.eventSequence;
      break;
    }
  }
  auto it = s.newestSeq.find(proper);
  return it != s.newestSeq.end() && it->second > newest ? it->second : newest;
}

namespace {

// Gives an unnumbered notification its controller's next sequence number; notes the newest.
void numberEvent(State& s, _SL_EVENT_DETAIL_T& e) {
  const uint32_t newest = newestSequence(s, e.ctrlId);
  if (e.evt.seqNum == 0) e.evt.seqNum = newest + 1;
  s.newestSeq[e.ctrlId & kCtrlIdMask] = e.evt.seqNum > newest ? e.evt.seqNum : newest;
}

// Keeps a live event for later replays (replaying fixtures only).
void logEvent(State& s, const _SL_EVENT_DETAIL_T& e) {
  if (!s.fixture.replayEvents) return;
  std::deque<_SL_EVENT_DETAIL_T>& log = s.logged[e.ctrlId & kCtrlIdMask];
  log.push_back(e);
  if (log.size() > kLoggedEvents) log.pop_front();
}

// The registrations a notification goes to (under the lock): those that include its controller,
// or for a replay the one registration it replays to.
std::vector<Registration> targetsOf(const State& s, const Raised& r) {
  std::vector<Registration> targets;
  for (const Registration& reg : s.registrations) {
    if (r.replayTo != 0) {
      if (reg.id == r.replayTo) targets.push_back(reg);
      continue;
    }
    for (uint32_t id : reg.controllers) {
      if ((id & kCtrlIdMask) == (r.event.ctrlId & kCtrlIdMask)) {
        targets.push_back(reg);
        break;
      }
    }
  }
  return targets;
}

// The registrations were chosen when the notification was taken from the queue; one unregistered
// during the delay is still called, as a library that chose them just before may do.
void deliver(State& s, Raised& r, const std::vector<Registration>& targets, uint32_t delayMs) {
  int result = -1;
  for (const Registration& reg : targets) {
    if (delayMs != 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    _SL_EVENT_DETAIL_T copy = r.event;  // each callback gets a notification of its own
    result = reg.callback(&copy);
  }
  std::lock_guard<std::mutex> g(s.m);
  r.result = targets.empty() ? -1 : result;
  r.done = true;
  s.cv.notify_all();
}

void eventLoop() {
  State& s = state();
  std::unique_lock<std::mutex> lk(s.m);
  for (;;) {
    s.cv.wait(lk, [&] { return !s.queue.empty(); });
    std::shared_ptr<Raised> r = s.queue.front();
    s.queue.pop_front();
    const std::vector<Registration> targets = targetsOf(s, *r);
    const uint32_t delayMs = s.fixture.callbackDelayMs;
    if (r->replayTo == 0) logEvent(s, r->event);
    s.delivering = true;
    lk.unlock();
    deliver(s, *r, targets, delayMs);
    lk.lock();
    s.delivering = false;
    s.cv.notify_all();
  }
}

void startEventThread(State& s) {
  if (s.eventThread) return;
  s.eventThread = true;
  std::thread(eventLoop).detach();
}

}  // namespace

uint32_t registerEvents(State& s, const _SL_LIB_CMD_PARAM_T* cmd) {
  const _SL_REG_AEN_INPUT_T* in = static_cast<const _SL_REG_AEN_INPUT_T*>(cmd->ref.reg.input);
  if (in == nullptr || in->callback == nullptr || cmd->pData == nullptr) return kBadRequest;
  Registration r;
  r.id = s.nextRegistration++;
  r.callback = in->callback;
  uint32_t n = in->count < kMaxRegistrations ? in->count : kMaxRegistrations;
  for (uint32_t i = 0; i < n; ++i) {
    if (controllerOf(s.fixture, in->entry[i].ctrlId) == nullptr) return QEV_SL_ERR_INVALID_CTRL;
    r.controllers.push_back(in->entry[i].ctrlId);
  }
  _SL_REG_AEN_OUTPUT_T out;
  memset(&out, 0, sizeof out);
  out.registrationId = r.id;
  put(cmd, out);
  s.registrations.push_back(r);
  if (s.fixture.replayEvents) {
    // The logged events from each controller's start sequence number go to this registration
    // before any event raised later (the ones still queued reach it live).
    std::vector<std::shared_ptr<Raised>> replays;
    for (uint32_t i = 0; i < n; ++i) {
      auto it = s.logged.find(in->entry[i].ctrlId & kCtrlIdMask);
      if (it == s.logged.end()) continue;
      for (const _SL_EVENT_DETAIL_T& e : it->second) {
        if (e.evt.seqNum < in->entry[i].seqNum) continue;
        auto replay = std::make_shared<Raised>();
        replay->event = e;
        replay->replayTo = r.id;
        replays.push_back(replay);
      }
    }
    s.queue.insert(s.queue.begin(), replays.begin(), replays.end());
    s.cv.notify_all();
  }
  startEventThread(s);
  return 0;
}

uint32_t unregisterEvents(State& s, const _SL_LIB_CMD_PARAM_T* cmd) {
  for (auto it = s.registrations.begin(); it != s.registrations.end(); ++it) {
    if (it->id == cmd->ref.reg.id) {
      s.registrations.erase(it);
      return 0;
    }
  }
  return kBadRequest;
}

int raiseEvent(const _SL_EVENT_DETAIL_T& event, bool wait) {
  State& s = state();
  auto r = std::make_shared<Raised>();
  r->event = event;
  r->wait = wait;
  std::unique_lock<std::mutex> lk(s.m);
  numberEvent(s, r->event);
  if (s.registrations.empty()) {
    logEvent(s, r->event);
    return -1;
  }
  startEventThread(s);
  s.queue.push_back(r);
  s.cv.notify_all();
  if (!wait) return 0;
  s.cv.wait(lk, [&] { return r->done; });
  return r->result;
}

void drain() {
  State& s = state();
  std::unique_lock<std::mutex> lk(s.m);
  s.cv.wait(lk, [&] { return s.queue.empty() && !s.delivering; });
}

}  // namespace qev_sim_storelib

using namespace qev_sim_storelib;

QEV_SIM_EXPORT int qevSimStorelibRaiseEvent(const _SL_EVENT_DETAIL_T* event, int wait) {
  if (event == nullptr) return -1;
  return raiseEvent(*event, wait != 0);
}

QEV_SIM_EXPORT void qevSimStorelibDrain(void) {
  drain();
}
