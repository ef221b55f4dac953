// qevStoreLibEvents: storelib's asynchronous events.
//
// qevSASLSIEvent registers the controllers its caller names for all event locales, with the
// callback AENCallBack. The caller names the controllers it holds objects for: the MegaRAID
// factory's, matched after the cache refresh of the same storage build (raid/qevMegaRAIDController
// enableEvents), so every event the registration delivers is analysed by the controller it names;
// a controller storelib lists before any object carries its id is registered at the build that
// gives it one. The registration sends no controller-list query of its own. Called again, it keeps
// a registration that covers the same set of controllers (in whatever order) and renews one that
// does not (a controller added, returned, given another id, or left out before). The renewal
// sends no command for the controllers that stay: each starts from the sequence number after its
// last handled event (from its previous start when none was handled); a controller new to the
// registration starts from its current event sequence number. A controller whose
// sequence-number query fails is left out and is tried again at the next call; only the
// controllers actually registered count as registered (isControllerRegistered). The new
// registration is made before the old one is unregistered, so an event of a controller that stays
// is never lost in between; an old registration that cannot be unregistered stays with storelib
// and is dropped at the next call. When the controller list cannot be read, the factory's refresh
// keeps its controllers (qevStoreLibInterface.h), so the same set is named and the registration
// stays as it is.
//
// Repeated events. While two registrations of one controller are with storelib (a renewal, or an
// old registration not yet dropped), an event may reach the callback twice, and a library that
// replays from the start sequence number delivers again what the old registration delivered; an
// old registration's callback may even come after its unregistration returned, when storelib
// chose the event's registrations just before. For each controller that stays in a renewal the
// callback therefore keeps the sequence numbers it handles from the new registration's start for
// it on (the newest 4096) and drops a number it already handled. The window closes at the first
// registration call that finds no old registration held and the last renewal five minutes ago or
// more (a callback may wait behind a storage build); a renewal while it is open keeps its start.
// Outside that window every event is handled (storelib numbers each controller's events in
// order; a controller new to the registration starts afresh).
//
// The stop. Once the storage manager's stop has been requested (the binding's stopRequested,
// qevStoreLibInterface.h), RegisterForAEN sends no further command: a renewal in progress leaves
// the registration as the last command left it (an old registration it could not drop yet stays
// with storelib, its events stopped with the others by the shutdown's unregistration, and is not
// unregistered any more), so the stop waits for the one command in flight at most before the
// shutdown's own unregistration, which keeps its three attempts.
//
// AENCallBack is called by storelib on a thread of its own for every controller event; it decodes
// the event into a QEV_SAS_EVENT_DETAIL (locale, class, the drive or volume it names), rebuilds
// the affected part of the storelib cache and hands the record, on the same thread and before it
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
// serialised by the registration lock. The registered controllers and the sequence numbers
// handled are guarded by a lock of their own, held only for the access itself (nothing else is
// taken under it), so isControllerRegistered may be asked from any thread, also while a slow
// registration command runs. AENCallBack runs on storelib's threads and takes that lock only to
// judge the sequence number; it takes no lock while it reads or rebuilds the cache or calls the
// consumer. UnregisterForAEN must not be called
// while holding a lock that a callback may wait for (the factory's list lock, a controller's
// mutex, the MegaRAID controller class lock).
#ifndef QEV_RAID_QEVSTORELIBEVENTS_H
#define QEV_RAID_QEVSTORELIBEVENTS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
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
// For unit tests only: how long after a renewal repeats are looked for (5 minutes; reset by
// resetStoreLibEvents).
void setRepeatWindow(std::chrono::milliseconds window);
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

  // 1 when a registration for the given controllers is in place (made now or kept; controllers
  // whose sequence number could not be read left out), 0 otherwise. controllers: the storelib ids
  // of the controllers the caller holds objects for, as the cache holds them (without the library
  // tag, which this library's controllers do not carry); a repeated id counts once, at most
  // kMaxRegistrations are registered.
  int RegisterForAEN(qevSASEventConsumer consumer, const std::vector<uint32_t>& controllers);
  // True while storelib holds a registration of this process (also one whose events are stopped,
  // or an old one not yet dropped).
  bool isRegistered();
  // True while the registration in force includes the controller (its id without the tag).
  static bool isControllerRegistered(uint32_t controllerId);
  // AENCallBack's judgement of a notification: false for one whose sequence number that
  // controller already handled while a renewal may repeat it (see above).
  static bool firstDelivery(uint32_t controllerId, uint32_t seqNum);
  int IssueEventSequenceInfo(_MR_EVT_LOG_INFO* info, int controllerId);
  int RegisterAENCall(_SL_REG_AEN_INPUT_T* input, _SL_REG_AEN_OUTPUT_T* output);
  // 0 when unregistered or not registered, else the last storelib status.
  int UnregisterForAEN();

  // Set by each registration (a renewal too) while callbacks of the one in force may read it.
  static std::atomic<qevSASEventConsumer> _qevSASFunc;
  // Never destroyed: a callback that storelib started just before the unregistration may still
  // be leaving it while the process's static objects are destroyed.
  static qevRemoveLockEx& epRemoveLock;

 private:
  qevSASLSIEvent() = default;
  static qevSASLSIEvent* evtInstance;
  // A registration that a renewal could not unregister, with the full ids it covers.
  struct HeldRegistration {
    uint32_t id;
    std::set<uint32_t> controllers;
  };
  // The unregister command for id, up to three times 100 ms apart; the last status. With
  // stopCuts no attempt starts once the storage manager is stopping (0x8009 when none was sent).
  int sendUnregistration(uint32_t id, bool stopCuts);
  // Unregisters the old registrations a renewal left (not once the storage manager is stopping);
  // 0, or the last failure's status.
  int dropStaleRegistrations();
  // Old registrations still with storelib (guarded by the registration lock).
  std::vector<HeldRegistration> staleRegistrations;
  // After a registration changed: keeps the sequence records of the controllers of the held
  // registrations only, and notes whether an old one is still with storelib.
  void settleDeliveries();
  // Serialises registration and unregistration.
  static std::mutex registrationLock;

  friend void qev::testing::resetStoreLibEvents();
};

// The callback handed to storelib: decodes one notification and hands it to the consumer.
// Returns the notification's status.
extern "C" int AENCallBack(_SL_EVENT_DETAIL_T* event);

#endif  // QEV_RAID_QEVSTORELIBEVENTS_H
