// storelib's asynchronous events: registration, the callback and its decoding, unregistration.
#include "raid/qevStoreLibEvents.h"

#include <string.h>

#include <chrono>
#include <iterator>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "foundation/qevLog.h"
#include "raid/qevStoreLibDecode.h"

namespace {
const char kTag[] = "LSI_EVENT_INTERF";

uint16_t le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The status texts of registration failures.
const char* registrationStatusText(int status) {
  switch (status) {
    case 0x8001:
      return "Init not done";
    case 0x8003:
      return "WMI Init failed";
    case 0x8004:
      return "WMI Registration failed";
    case 0x8006:
      return "COM Init failed";
    case 0x8007:
      return "Invalid Event Mask";
    case 0x8009:
      return "Command Timeout";
    case 0x800A:
      return "Invalid controller";
    case 0x8015:
      return "Memory Allocation failed";
    default:
      return nullptr;
  }
}
// What the registration and the callbacks share, under its own lock.
struct Delivery {
  uint32_t start = 0;    // the sequence number its registration starts it from
  bool handled = false;  // an event of it was handled since it was first registered
  uint32_t last = 0;     // the sequence number of the last one handled
  bool guarded = false;  // a renewal may deliver again events it handled from `start` on
  std::set<uint32_t> guardedHandled;  // while guarded: the numbers from `start` on handled
  std::chrono::steady_clock::time_point renewed;  // the last renewal (or old registration) seen
};
// The numbers a guard keeps at most (the newest); an older repeat would be handled again.
constexpr size_t kGuardedNumbers = 4096;
struct DeliveryState {
  std::mutex m;
  std::set<uint32_t> registered;             // full ids of the registration in force
  std::map<uint32_t, Delivery> controllers;  // id proper -> of each controller of a held
                                             // registration (in force or old)
  // How long after its last renewal a controller's repeats are still looked for.
  std::chrono::milliseconds repeatWindow{std::chrono::minutes(5)};
};

DeliveryState& deliveryState() {
  static DeliveryState* state = new DeliveryState;  // callbacks may outlive static teardown
  return *state;
}

std::set<uint32_t> registeredControllers() {
  DeliveryState& d = deliveryState();
  std::lock_guard<std::mutex> g(d.m);
  return d.registered;
}

void setRegisteredControllers(const std::set<uint32_t>& ids) {
  DeliveryState& d = deliveryState();
  std::lock_guard<std::mutex> g(d.m);
  d.registered = ids;
}

void forgetRegistration() {
  setRegisteredControllers({});
}

// Where a controller of a held registration starts again: after its last handled event, else
// where it started before.
uint32_t resumeSequence(uint32_t id) {
  DeliveryState& d = deliveryState();
  std::lock_guard<std::mutex> g(d.m);
  const Delivery& c = d.controllers[id & kCtrlIdMask];
  return c.handled && c.last + 1 > c.start ? c.last + 1 : c.start;
}

// Before a registration is sent: the staying controllers judge repeats from now on, the others
// start afresh.
void prepareDeliveries(const _SL_REG_AEN_INPUT_T& input, uint32_t count,
                       const std::set<uint32_t>& staying) {
  DeliveryState& d = deliveryState();
  std::lock_guard<std::mutex> g(d.m);
  for (uint32_t i = 0; i < count; ++i) {
    const qevStoreLibAenEntry& e = input.entry[i];
    Delivery& c = d.controllers[e.ctrlId & kCtrlIdMask];
    if (staying.count(e.ctrlId) == 0) {
      c = Delivery();
      c.start = e.seqNum;
    } else if (!c.guarded) {
      c.guarded = true;
      c.start = e.seqNum;
      c.guardedHandled.clear();
    }
    // A controller still guarded by an earlier renewal keeps that start: events the earlier
    // registrations delivered may still come again from this one.
    if (c.guarded) c.renewed = std::chrono::steady_clock::now();
  }
}

// At the start of a registration call (each storage build makes one): a guard ends at the first
// call that finds no old registration held and its last renewal at least the repeat window ago.
// Not sooner: a callback of an old registration may still be on its way when its
// unregistration returns (storelib may have picked the registrations of an event just before,
// and a callback can wait behind a build's rebuild), and the new registration delivers that event
// again after it.
void closeSettledGuards(bool oldRegistrationHeld) {
  DeliveryState& d = deliveryState();
  std::lock_guard<std::mutex> g(d.m);
  const auto now = std::chrono::steady_clock::now();
  for (auto& entry : d.controllers) {
    Delivery& c = entry.second;
    if (!c.guarded) continue;
    if (oldRegistrationHeld) {
      c.renewed = now;  // the window runs from when the old registration is gone
    } else if (now - c.renewed >= d.repeatWindow) {
      c.guarded = false;
      c.guardedHandled.clear();
    }
  }
}

}  // namespace

void qevSASLSIEvent::settleDeliveries() {
  std::set<uint32_t> held;
  for (const HeldRegistration& r : staleRegistrations)
    for (uint32_t id : r.controllers) held.insert(id & kCtrlIdMask);
  DeliveryState& d = deliveryState();
  std::lock_guard<std::mutex> g(d.m);
  for (uint32_t id : d.registered) held.insert(id & kCtrlIdMask);
  for (auto it = d.controllers.begin(); it != d.controllers.end();)
    it = held.count(it->first) != 0 ? std::next(it) : d.controllers.erase(it);
}

namespace qevStoreLibEventDecode {

std::string localeText(uint16_t locale, uint32_t code) {
  switch (locale) {
    case 0x0001:
      return "LD_EVENT";
    case 0x0002:
      return "PD_EVENT";
    case 0x0004:
      return "ENCLOSURE_EVENT";
    case 0x0008:
      return "BBU_EVENT";
    case 0x0010:
      return "SAS_EVENT";
    case 0x0020:
      return "CTRL_EVENT";
    case 0x0040:
      return "CONFIG_CHNG_EVENT";
    case 0x0080:
      return "CLUSTER_EVENT";
    case 0xFFFF:
      return "ALL_EVENT";
    default:
      break;
  }
  switch (code) {
    case 0x4F:
    case 0x8A:
    case 0x8B:
      return "LD_EVENT";
    case 0x76:
    case 0x84:
    case 0x85:
    case 0x86:
    case 0x87:
    case 0x88:
    case 0x89:
    case 0xF4:
    case 0xF5:
    case 0x106:
    case 0x128:
    case 0x129:
    case 0x12A:
    case 0x14D:
    case 0x14E:
    case 0x188:
    case 0x189:
    case 0x21F:
    case 0x220:
      return "PD_EVENT";
    case 0x0B:
    case 0x143:
    case 0x144:
    case 0x145:
    case 0x146:
      return "CTRL_EVENT";
    case 0x02:
      return "BBU_EVENT";
    case 0xE7:
    case 0xE8:
      return "CONFIG_CHNG_EVENT";
    default:
      return "";
  }
}

int32_t classValue(int8_t eventClass) {
  if (eventClass >= QEV_SL_CLASS_DEBUG && eventClass <= QEV_SL_CLASS_DEAD)
    return qevDetailClass(eventClass);
  return QEV_DETAIL_CLASS_OTHER;
}

bool driveArguments(uint8_t argType, const uint8_t* args, int32_t& deviceId, int32_t& enclosure,
                    int32_t& slot, uint32_t& argument) {
  // Offsets of device id, enclosure and slot within the argument bytes.
  size_t dev = 0, encl = 2, sl = 3;
  bool wideEnclosure = false;
  switch (argType) {
    case 1:
    case 10:
    case 11:
    case 14:
    case 22:
    case 23:
    case 28:
    case 33:
    case 34:
    case 44:
    case 45:
    case 48:
    case 49:
    case 51:
    case 53:
    case 57:
      break;
    case 15:
    case 35:
      argument = le32(args + 8);
      break;
    case 12:
    case 13:
      dev = 8, encl = 10, sl = 11;
      break;
    case 26:
      dev = 16, encl = 18, sl = 19;
      break;
    case 29:
      wideEnclosure = true, sl = 5;
      break;
    default:
      deviceId = enclosure = slot = -1;
      return false;
  }
  deviceId = le16(args + dev);
  enclosure = wideEnclosure ? le16(args + encl) : args[encl];
  slot = args[sl];
  return true;
}

bool volumeArguments(uint8_t argType, const uint8_t* args, int32_t& target, uint32_t& argument) {
  size_t at = 0;
  switch (argType) {
    case 2:
    case 3:
    case 5:
    case 55:
    case 7:
    case 21:
    case 39:
    case 40:
    case 41:
    case 43:
    case 47:
    case 49:
      break;
    case 8:
      argument = le32(args + 8);
      break;
    case 4:
    case 9:
      at = 8;
      break;
    case 13:
      at = 12;
      break;
    case 6:
      at = 16;
      break;
    default:
      target = -1;
      return false;
  }
  target = le16(args + at);
  return true;
}

}  // namespace qevStoreLibEventDecode

std::atomic<qevSASEventConsumer> qevSASLSIEvent::_qevSASFunc{nullptr};
qevRemoveLockEx& qevSASLSIEvent::epRemoveLock = *new qevRemoveLockEx;
qevSASLSIEvent* qevSASLSIEvent::evtInstance = nullptr;
std::mutex qevSASLSIEvent::registrationLock;

qevSASLSIEvent* qevSASLSIEvent::getInstance() {
  // The first call comes from the storage manager's thread, before any callback can exist.
  static qevSASLSIEvent* instance = new qevSASLSIEvent();
  evtInstance = instance;
  return instance;
}

int qevSASLSIEvent::IssueEventSequenceInfo(_MR_EVT_LOG_INFO* info, int controllerId) {
  memset(info, 0, sizeof *info);
  _SL_LIB_CMD_PARAM_T cmd;
  memset(&cmd, 0, sizeof cmd);
  cmd.cmdType = QEV_SL_CMD_TYPE_EVENT;
  cmd.cmd = QEV_SL_EVT_GET_LOG_INFO;
  cmd.ctrlId = static_cast<uint32_t>(controllerId);
  cmd.dataSize = sizeof *info;
  cmd.pData = info;
  int status = ProcessLibCommandCall(&cmd);
  if (status == 0x800A) {
    QEV_LOG_DEBUG(kTag, "Invalid controller");
  } else if (status != 0) {
    QEV_LOG_DEBUG(kTag, "GetEventSequenceInfo : ProcessLibCommandCall failed");
  }
  return status;
}

int qevSASLSIEvent::RegisterAENCall(_SL_REG_AEN_INPUT_T* input, _SL_REG_AEN_OUTPUT_T* output) {
  _SL_LIB_CMD_PARAM_T cmd;
  memset(&cmd, 0, sizeof cmd);
  cmd.cmdType = QEV_SL_CMD_TYPE_LIBRARY;
  cmd.cmd = QEV_SL_LIB_REGISTER_AEN;
  cmd.ref.reg.input = input;
  cmd.dataSize = sizeof *output;
  cmd.pData = output;
  int status = ProcessLibCommandCall(&cmd);
  if (status == 0) {
    QEV_LOG_DEBUG(kTag, "RegisterAENCall successful");
  } else if (const char* reason = registrationStatusText(status)) {
    QEV_LOG_ERROR(kTag, "RegisterAENCall failed %s", reason);
  } else {
    QEV_LOG_ERROR(kTag, "RegisterAENCall failed  (rval:%d)", status);
  }
  return status;
}

int qevSASLSIEvent::sendUnregistration(uint32_t id, bool stopCuts) {
  int status = static_cast<int>(QEV_SL_ERR_COMMAND_TIMEOUT);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    if (stopCuts && stopRequested()) return status;
    // Written only when it differs: a renewal unregisters while the event thread's commands
    // read it.
    if (pfnProcessLibCommand != pfnProcessLibCommandMR)
      pfnProcessLibCommand = pfnProcessLibCommandMR;
    _SL_LIB_CMD_PARAM_T cmd;
    memset(&cmd, 0, sizeof cmd);
    cmd.cmdType = QEV_SL_CMD_TYPE_LIBRARY;
    cmd.cmd = QEV_SL_LIB_UNREGISTER_AEN;
    cmd.ref.reg.id = id;
    status = pfnProcessLibCommandMR != nullptr ? pfnProcessLibCommandMR(&cmd) : -1;
    if (status == 0) return 0;
    QEV_LOG_WARNING(kTag,
                    "Failed to unregister AEN for LSI MR controllers on attempt #%d. (Unique ID: "
                    "[0x%x]; rval: [0x%x])",
                    attempt, id, status);
    if (attempt < 3) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return status;
}

int qevSASLSIEvent::dropStaleRegistrations() {
  int status = 0;
  for (auto it = staleRegistrations.begin(); it != staleRegistrations.end();) {
    if (stopRequested()) break;
    const int s = sendUnregistration(it->id, true);
    if (s == 0) {
      QEV_LOG_DEBUG(kTag, "Old AEN registration dropped. (Unique ID: [0x%x])", it->id);
      it = staleRegistrations.erase(it);
    } else {
      status = s;
      ++it;
    }
  }
  settleDeliveries();
  return status;
}

bool qevSASLSIEvent::isRegistered() {
  std::lock_guard<std::mutex> guard(registrationLock);
  return registeredFlag == 1 || !staleRegistrations.empty();
}

bool qevSASLSIEvent::isControllerRegistered(uint32_t controllerId) {
  DeliveryState& d = deliveryState();
  std::lock_guard<std::mutex> g(d.m);
  for (uint32_t id : d.registered)
    if ((id & kCtrlIdMask) == (controllerId & kCtrlIdMask)) return true;
  return false;
}

bool qevSASLSIEvent::firstDelivery(uint32_t controllerId, uint32_t seqNum) {
  DeliveryState& d = deliveryState();
  std::lock_guard<std::mutex> g(d.m);
  auto it = d.controllers.find(controllerId & kCtrlIdMask);
  if (it == d.controllers.end()) return true;  // of no registration held: nothing to compare
  Delivery& c = it->second;
  // A repeat can only be one handled since the renewal began, from its start on: two registrations
  // need not deliver in the same order, so the numbers handled are kept one by one.
  if (c.guarded && seqNum >= c.start) {
    if (!c.guardedHandled.insert(seqNum).second) {
      QEV_LOG_DEBUG(kTag,
                    "Event of controller [%u] with sequence number [%u] already handled; dropped.",
                    controllerId, seqNum);
      return false;
    }
    if (c.guardedHandled.size() > kGuardedNumbers) c.guardedHandled.erase(c.guardedHandled.begin());
  }
  c.handled = true;
  c.last = seqNum;
  return true;
}

int qevSASLSIEvent::RegisterForAEN(qevSASEventConsumer consumer,
                                   const std::vector<uint32_t>& controllers) {
  std::lock_guard<std::mutex> guard(registrationLock);
  closeSettledGuards(!staleRegistrations.empty());
  if (qevStoreInit() == 0) return 0;
  // Once the storage manager is stopping no further command is sent: the registration stays as
  // the last command left it, for the shutdown's unregistration.
  auto stopping = []() {
    if (!stopRequested()) return false;
    QEV_LOG_DEBUG(kTag, "%s", "AEN registration left as it is: the storage manager is stopping.");
    return true;
  };
  if (stopping()) return registeredFlag == 1 ? 1 : 0;
  // An unregistration that failed left its registration with storelib and every event stopped:
  // it goes first, or this registration reports that it failed and keeps the old id.
  if (registeredFlag == 1 && epRemoveLock.stop.load()) {
    if (sendUnregistration(regOutput.registrationId, true) != 0) return 0;
    registeredFlag = 0;
    forgetRegistration();
    settleDeliveries();
  }
  dropStaleRegistrations();
  // A registration after an unregistration starts from a clear stop flag and the base unit of the
  // in-flight count, so that its callbacks are processed again.
  if (epRemoveLock.stop.load() && registeredFlag == 0) {
    epRemoveLock.count.fetch_add(1);
    epRemoveLock.stop.store(false);
  }
  _qevSASFunc.store(consumer);
  if (stopping()) return registeredFlag == 1 ? 1 : 0;

  // The controllers the caller holds objects for, each once, in the caller's order.
  std::vector<uint32_t> named;
  std::set<uint32_t> seen;
  for (const uint32_t id : controllers)
    if (seen.insert(id & kCtrlIdMask).second) named.push_back(id);
  const uint32_t total = static_cast<uint32_t>(named.size());
  if (named.size() > kMaxRegistrations) named.resize(kMaxRegistrations);
  const std::set<uint32_t> wanted(named.begin(), named.end());
  const std::set<uint32_t> current = registeredControllers();
  if (registeredFlag == 1 && wanted == current) return 1;

  // The controllers of a registration held with storelib keep their place in the event stream;
  // only the others need their current sequence number.
  std::set<uint32_t> held = registeredFlag == 1 ? current : std::set<uint32_t>();
  for (const HeldRegistration& r : staleRegistrations)
    held.insert(r.controllers.begin(), r.controllers.end());

  _SL_REG_AEN_INPUT_T input;
  _SL_REG_AEN_OUTPUT_T output;
  memset(&input, 0, sizeof input);
  memset(&output, 0, sizeof output);
  uint32_t kept = 0;
  std::set<uint32_t> keptIds, staying;
  for (const uint32_t id : named) {
    qevStoreLibAenEntry& entry = input.entry[kept];
    entry.ctrlId = id;
    entry.localeMask = 0xFFFF;
    entry.eventClass = 0;
    if (held.count(id) != 0) {
      entry.seqNum = resumeSequence(id);
      staying.insert(id);
    } else {
      if (stopping()) return registeredFlag == 1 ? 1 : 0;
      _MR_EVT_LOG_INFO info;
      int status = IssueEventSequenceInfo(&info, static_cast<int>(id));
      if (status != 0) {
        QEV_LOG_WARNING(kTag,
                        "Failed to determine event sequence info.                             "
                        "Skipping AEN registration for this controller. (ID: [%u]; rval = [0x%x])",
                        id, status);
        memset(&entry, 0, sizeof entry);
        continue;
      }
      entry.seqNum = info.newestSeqNum;
    }
    keptIds.insert(id);
    ++kept;
  }
  if (kept == 0) {
    QEV_LOG_WARNING(kTag,
                    "Unable to register for AEN: No controllers could be selected. (Total: [%u]; "
                    "Selected: [%u])",
                    total, 0u);
    return 0;
  }
  // Only controllers that still cannot be registered are missing: nothing to renew.
  if (registeredFlag == 1 && keptIds == current) return 1;
  if (stopping()) return registeredFlag == 1 ? 1 : 0;

  // From here the staying controllers' events may come from two registrations.
  prepareDeliveries(input, kept, staying);
  input.count = kept;
  input.callback = &AENCallBack;
  int status = RegisterAENCall(&input, &output);
  if (status != 0) {
    settleDeliveries();
    const char* reason = registrationStatusText(status);
    QEV_LOG_DEBUG(kTag, "%s", reason != nullptr ? reason : "RegisterAEN command failed");
    return 0;
  }
  const bool renewed = registeredFlag == 1;
  const HeldRegistration old{regOutput.registrationId, current};
  registeredFlag = 1;
  regOutput = output;
  setRegisteredControllers(keptIds);
  QEV_LOG_DEBUG(kTag,
                "AEN Registration successful for [%u] LSI MR controllers. (Unique ID: [0x%x])",
                kept, output.registrationId);
  // The old registration goes now that the new one delivers. One that cannot be unregistered
  // (or not any more: the stop) stays with storelib and is dropped at the next call.
  if (renewed && (stopping() || sendUnregistration(old.id, true) != 0)) {
    QEV_LOG_DEBUG(kTag, "Old AEN registration kept for now. (Unique ID: [0x%x])", old.id);
    staleRegistrations.push_back(old);
  }
  settleDeliveries();
  return 1;
}

int qevSASLSIEvent::UnregisterForAEN() {
  std::lock_guard<std::mutex> guard(registrationLock);
  if (registeredFlag != 1 && staleRegistrations.empty()) return 0;
  if (!epRemoveLock.stop.load()) {
    epRemoveLock.stop.store(true);
    epRemoveLock.count.fetch_sub(1);
    std::unique_lock<std::mutex> lk(epRemoveLock.mutex);
    epRemoveLock.cond.wait(lk, [] { return epRemoveLock.count.load() <= 0; });
  }
  int status = 0;
  if (registeredFlag == 1) {
    status = sendUnregistration(regOutput.registrationId, false);
    if (status == 0) {
      registeredFlag = 0;
      forgetRegistration();
    }
  }
  // Old registrations a renewal left: their events are stopped with the others; they are
  // unregistered too unless the storage manager is stopping.
  const int stale = dropStaleRegistrations();
  return status != 0 ? status : stale;
}

extern "C" int AENCallBack(_SL_EVENT_DETAIL_T* notification) {
  qevRemoveLockEx& lock = qevSASLSIEvent::epRemoveLock;
  lock.count.fetch_add(1);
  const int status = notification->status;
  if (!lock.stop.load() && status == 0 &&
      qevSASLSIEvent::firstDelivery(notification->ctrlId, notification->evt.seqNum)) {
    qevStoreLibInterface* cache = qevStoreLibInterface::getInstance();
    QEV_SAS_EVENT_DETAIL detail;
    detail.controllerId = notification->ctrlId;
    qevStoreLibInterface::CTRL_INFO ctrl = cache->getControllerInventory(detail.controllerId);
    detail.controllerSerial = ctrl.controllerId == 0xFFFFFFFFu ? "NotAvailable" : ctrl.serialNumber;

    const qevStoreLibMrEvent event = notification->evt;
    detail.code = event.code;
    const uint16_t locale = event.locale;
    detail.eventLocale = qevStoreLibEventDecode::localeText(locale, detail.code);
    const std::string& type = detail.eventLocale;
    if (type == "PD_EVENT" || type == "CTRL_EVENT" || type == "LD_EVENT" || type == "BBU_EVENT") {
      detail.eventClass = qevStoreLibEventDecode::classValue(event.eventClass);
      const uint8_t argType = event.argType;
      const uint8_t* args = event.args;
      if (type == "CTRL_EVENT") {
        detail.driveSerial = "NotAvailable";
      } else if (type == "PD_EVENT") {
        detail.driveSerial = "NotAvailable";
        int32_t deviceId = -1;
        if (!qevStoreLibEventDecode::driveArguments(argType, args, deviceId, detail.enclosure,
                                                    detail.slot, detail.argument)) {
          QEV_LOG_INFO(
              kTag, "Ignoring LSI MegaRAID PD-locale event argument type: [%d]; Event code: [0x%x]",
              argType, detail.code);
        }
        std::vector<qevStoreLibInterface::PD_INFO> drives =
            cache->getPDInventoryForCtrl(detail.controllerId);
        for (const qevStoreLibInterface::PD_INFO& d : drives) {
          if (deviceId >= 0 && d.deviceId == static_cast<uint32_t>(deviceId)) {
            detail.driveSerial = d.serialNumber;
            if (detail.code == 0x72 || detail.code == 0x5B) {
              QEV_LOG_DEBUG(
                  kTag,
                  "Resetting retry/failure counters on PD inserted/state-change event @ [%d:%d].",
                  detail.enclosure, detail.slot);
            }
            break;
          }
        }
      } else if (type == "LD_EVENT") {
        detail.driveSerial = "NotAvailable";
        if (!qevStoreLibEventDecode::volumeArguments(argType, args, detail.volumeTarget,
                                                     detail.argument)) {
          QEV_LOG_INFO(
              kTag, "Ignoring LSI MegaRAID LD-locale event argument type: [%d]; Event code: [0x%x]",
              argType, detail.code);
        }
      }
      detail.description = qevStoreLibDecode::eventDescription(event);
      QEV_LOG_INFO(kTag, "[Msg # 0x%04x] %s", detail.code, detail.description.c_str());
      cache->cacheBuild(detail.eventLocale);
      if (qevSASEventConsumer consumer = qevSASLSIEvent::_qevSASFunc.load()) consumer(&detail);
    }
  }
  if (lock.count.fetch_sub(1) == 1) {
    std::lock_guard<std::mutex> g(lock.mutex);
    lock.cond.notify_all();
  }
  return status;
}

void qev::testing::setRepeatWindow(std::chrono::milliseconds window) {
  DeliveryState& d = deliveryState();
  std::lock_guard<std::mutex> g(d.m);
  d.repeatWindow = window;
}

void qev::testing::resetStoreLibEvents() {
  std::lock_guard<std::mutex> guard(qevSASLSIEvent::registrationLock);
  qevSASLSIEvent::_qevSASFunc.store(nullptr);
  qevSASLSIEvent::epRemoveLock.stop.store(false);
  qevSASLSIEvent::epRemoveLock.count.store(1);
  qevSASLSIEvent::getInstance()->registeredFlag = 0;
  qevSASLSIEvent::getInstance()->staleRegistrations.clear();
  DeliveryState& d = deliveryState();
  std::lock_guard<std::mutex> g(d.m);
  d.registered.clear();
  d.controllers.clear();
  d.repeatWindow = std::chrono::minutes(5);
}
