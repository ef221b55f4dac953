// qevStoreLibEvents: storelib's asynchronous events.
//
// qevSASLSIEvent registers every controller storelib lists at the time (a fresh controller-list
// answer) for all event locales, from each controller's current event sequence number, with the
// callback AENCallBack. Called again, it keeps a registration that covers the listed controllers
// and replaces one that does not (a controller added, returned, or given another id): the old
// registration is unregistered first, so no event reaches the consumer twice. storelib
// calls AENCallBack on a thread of its own for every controller event; the callback decodes the
// event into a QEV_SAS_EVENT_DETAIL (locale, class, the drive or volume it names), rebuilds the
// affected part of the storelib cache and hands the record, on the same thread and before it
// returns, to the consumer given at registration (handleEvent, raid/qevMegaRAIDEvents.h).
//
// qevSASLSIEvent::epRemoveLock counts the callbacks in flight (1 plus the running ones while no
// stop is requested): UnregisterForAEN sets its stop flag, so that every later callback returns at
// once, waits until the running ones have left and then unregisters. A later registration sets
// the flag and the base count back, so that it gets its events; when the unregistration had
// failed, it first unregisters the old registration again and, when that fails too, answers 0
// and keeps the old registration's id for the next try.
//
// The decoders read storelib's records within their fixed sizes: texts up to the first zero byte
// inside their field, argument offsets inside the 96 argument bytes.
//
// Log lines carry the module tag "LSI_EVENT_INTERF".
//
// Thread-safety: RegisterForAEN and UnregisterForAEN run on the storage manager's thread and are
// serialised by the registration lock; AENCallBack runs on storelib's threads and takes no lock
// while it reads or rebuilds the cache or calls the consumer. UnregisterForAEN must not be called
// while holding a lock that a callback may wait for (the factory's list lock, a controller's
// mutex, the MegaRAID controller class lock).
#ifndef QEV_RAID_QEVSTORELIBEVENTS_H
#define QEV_RAID_QEVSTORELIBEVENTS_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "raid/qevStoreLibInterface.h"

// The decoded storelib event handed from the callback to the consumer. Only the fields that the
// event's locale calls for carry meaning; the others keep these defaults.
struct QEV_SAS_EVENT_DETAIL {
  uint32_t code = 0;
  int32_t eventClass = 7;   // 0..6 from the class -2..4, 7 for any other class
  std::string eventLocale;  // "PD_EVENT", "LD_EVENT", "CTRL_EVENT", "BBU_EVENT", ... or empty
  uint32_t controllerId = 0;
  std::string controllerSerial;  // "NotAvailable" when the cache holds no such controller
  std::string driveSerial;       // drive events: the cached drive's, else "NotAvailable"
  int32_t enclosure = -1;
  int32_t slot = -1;
  uint32_t argument =
      0;  // the 32-bit value at argument offset 8 (drive types 15, 35; volume type 8)
  std::string description;
  int32_t volumeTarget = -1;
};

typedef void (*qevSASEventConsumer)(QEV_SAS_EVENT_DETAIL*);

// Pure decoding steps of the callback, exposed for their tests.
namespace qevStoreLibEventDecode {
// The locale text: by the locale bit mask, else by the event code, else empty.
std::string localeText(uint16_t locale, uint32_t code);
// The class -2..4 as 0..6, anything else as 7.
int32_t classValue(int8_t eventClass);
// Drive arguments: device id, enclosure and slot (all -1 for an unknown argument type, then
// false); argument is set for types 15 and 35. args points at the 96 argument bytes.
bool driveArguments(uint8_t argType, const uint8_t* args, int32_t& deviceId, int32_t& enclosure,
                    int32_t& slot, uint32_t& argument);
// Volume arguments: the target id (-1 and false for an unknown type); argument for type 8.
bool volumeArguments(uint8_t argType, const uint8_t* args, int32_t& target, uint32_t& argument);
}  // namespace qevStoreLibEventDecode

namespace qev {
namespace testing {
// For unit tests only, with no callback running: the registration state as at load.
void resetStoreLibEvents();
}  // namespace testing
}  // namespace qev

// The in-flight counter of the callbacks.
class qevRemoveLockEx {
 public:
  qevRemoveLockEx() = default;
  virtual ~qevRemoveLockEx() {}
  qevRemoveLockEx(const qevRemoveLockEx&) = delete;
  qevRemoveLockEx& operator=(const qevRemoveLockEx&) = delete;

  std::atomic<bool> stop{false};
  std::atomic<int> count{1};
  std::condition_variable cond;
  std::mutex mutex;
};

class qevSASLSIEvent : public qevStoreLibInterface {
 public:
  static qevSASLSIEvent* getInstance();

  // 1 when a registration for the controllers storelib lists now is in place (made now or
  // kept), 0 otherwise.
  int RegisterForAEN(qevSASEventConsumer consumer);
  // True while storelib holds a registration of this process (also one whose events are stopped).
  bool isRegistered();
  int IssueEventSequenceInfo(_MR_EVT_LOG_INFO* info, int controllerId);
  int RegisterAENCall(_SL_REG_AEN_INPUT_T* input, _SL_REG_AEN_OUTPUT_T* output);
  // 0 when unregistered or not registered, else the last storelib status.
  int UnregisterForAEN();

  static qevSASEventConsumer _qevSASFunc;
  // Never destroyed: a callback that storelib started just before the unregistration may still
  // be leaving it while the process's static objects are destroyed.
  static qevRemoveLockEx& epRemoveLock;

 private:
  qevSASLSIEvent() = default;
  static qevSASLSIEvent* evtInstance;
  // The unregister command for id, up to three times 100 ms apart; the last status.
  int sendUnregistration(uint32_t id);
  // The full ids of the controllers storelib lists now (the initialisation list when the query
  // fails).
  std::vector<uint32_t> listedControllers();
  // The controller list the current registration was made for.
  std::vector<uint32_t> registeredCtrlIds;
  // Serialises registration and unregistration.
  static std::mutex registrationLock;

  friend void qev::testing::resetStoreLibEvents();
};

// The callback handed to storelib: decodes one notification and hands it to the consumer.
// Returns the notification's status.
extern "C" int AENCallBack(_SL_EVENT_DETAIL_T* event);

#endif  // QEV_RAID_QEVSTORELIBEVENTS_H
