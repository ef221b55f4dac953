// What the four parts of the RAID library stand-in share (not installed, not exported):
//
//   qev_sim_storelib.cpp          the command answers and the exported functions
//   qev_sim_storelib_fixture.cpp  the fixture: its records, how it is read and read again
//   qev_sim_storelib_events.cpp   registrations, event numbers and the log, the event thread
//   qev_sim_storelib_control.cpp  the control socket and its line protocol
//
// Thread-safety: one State (state()) holds everything; its mutex m serialises the commands, the
// fixture and the registrations. The functions below that take a State& expect the caller to hold
// s.m, except raiseEvent and drain, which take it themselves. No callback runs while m is held.
#ifndef QEV_SIM_STORELIB_QEV_SIM_STORELIB_INTERNAL_H
#define QEV_SIM_STORELIB_QEV_SIM_STORELIB_INTERNAL_H

#include <string.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "raid/qevStoreLibRecords.h"

#define QEV_SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace qev_sim_storelib {

// Statuses of this stand-in for requests the fixture cannot answer.
constexpr uint32_t kBadRequest = 0x8005;
constexpr uint32_t kNoSuchDevice = 0x800C;
constexpr uint8_t kCheckCondition = 2;

struct Drive {
  uint16_t deviceId = 0;
  uint16_t enclosure = 0;
  uint8_t slot = 0;
  uint8_t deviceType = 0;
  uint16_t state = 24;
  uint8_t interfaceCode = 2;
  bool ssd = false;
  std::string vendor, product, revision, serial;
  uint64_t blocks = 0;
  uint16_t blockSize = 512;
  bool hasVpdSerial = false;
  std::string vpdSerial;
  bool vendorMarker = false;
  uint32_t vendorLogLength = 512;
  int vendorLogPageByte = -1;  // byte 1 of the log page; -1: the log address asked for
  uint32_t vendorLogStatus = 0;
  uint8_t vendorLogScsiStatus = 0;
};

struct Volume {
  uint8_t targetId = 0;
  uint8_t primary = 0, qualifier = 0, secondary = 0, spanDepth = 1, state = 3;
  uint64_t blocks = 0;
  uint8_t identifier[16] = {};
  std::vector<uint16_t> members;
};

struct Controller {
  uint32_t id = 0;  // with its library tag
  uint16_t vendorId = 0x1000, deviceId = 0, subVendorId = 0x1000, subDeviceId = 0;
  std::string serial, firmware;
  uint32_t segment = 0, bus = 0;
  uint8_t device = 0, function = 0;
  uint32_t eventSequence = 0;
  std::vector<Drive> drives;
  std::vector<Volume> volumes;
  int64_t driveCount = -1;   // the count the drive list reports; -1: its entries
  int64_t volumeCount = -1;  // the count the volume list reports; -1: its entries
};

struct Failure {
  int type = -1, code = -1;
  int64_t controller = -1;  // id without its tag; -1 any
  int device = -1, target = -1;
  int64_t opcode = -1;
  uint32_t status = 0;
  int times = -1;        // failures left; -1 always
  uint32_t delayMs = 0;  // in "delays": how long the command takes before it is answered
};

struct Fixture {
  bool simulation = false;
  int64_t controllerCount = -1;  // the count the controller lists report; -1: the controllers
  std::vector<Controller> controllers;
  std::vector<Failure> failures;
  std::vector<Failure> delays;   // matched as failures are; the first matching entry wins
  bool replayEvents = false;     // a registration replays the log from its start sequence numbers
  uint32_t callbackDelayMs = 0;  // the wait before each callback of a notification
};

struct Registration {
  uint32_t id;
  qevStoreLibAenCallback callback;
  std::vector<uint32_t> controllers;
};

struct Raised {
  _SL_EVENT_DETAIL_T event;
  bool wait = false;
  bool done = false;
  int result = -1;
  uint32_t replayTo = 0;  // a replay: only this registration gets it (0: a live event)
};

// Events kept per controller for replays (the newest ones).
constexpr size_t kLoggedEvents = 512;

struct State {
  std::mutex m;
  std::condition_variable cv;
  std::string fixturePath;  // chosen by qevSimStorelibUseFixture; empty: the environment's
  std::string loadedPath;
  struct stat loadedStat {};
  bool loaded = false;
  Fixture fixture;
  bool initialized = false;
  std::vector<Registration> registrations;
  uint32_t nextRegistration = 0x5100;
  std::map<unsigned, unsigned> counts;     // type << 8 | code
  std::map<uint32_t, uint32_t> newestSeq;  // controller id proper -> newest number raised
  std::map<uint32_t, std::deque<_SL_EVENT_DETAIL_T>> logged;  // controller id proper -> events
  std::deque<std::shared_ptr<Raised>> queue;
  bool delivering = false;
  bool eventThread = false;
  bool controlThread = false;
};

// The one state of the library, never destroyed: its threads outlive static teardown.
State& state();

// ---- The fixture (qev_sim_storelib_fixture.cpp)
// Reads the fixture again when it changed (or always, with force). A file that cannot be read
// or parsed keeps the previous fixture, so a half-written file is never answered from.
void refresh(State& s, bool force);
Controller* controllerOf(Fixture& f, uint32_t id);

// ---- Record helpers (qev_sim_storelib.cpp)
// Copies the record into the command's data, cut to its data size.
template <typename T>
void put(const _SL_LIB_CMD_PARAM_T* cmd, const T& record) {
  if (cmd->pData == nullptr) return;
  size_t n = cmd->dataSize < sizeof record ? cmd->dataSize : sizeof record;
  memcpy(cmd->pData, &record, n);
}
// A zero-filled text field, cut to its size.
void putText(char* field, size_t size, const std::string& s);

// ---- Registrations and events (qev_sim_storelib_events.cpp)
// The newest sequence number of a controller's event log: the fixture's "eventSequence", or the
// number of the last event raised for it when that is higher.
uint32_t newestSequence(const State& s, uint32_t ctrlId);
// The register and unregister commands (library type, codes 1 and 2).
uint32_t registerEvents(State& s, const _SL_LIB_CMD_PARAM_T* cmd);
uint32_t unregisterEvents(State& s, const _SL_LIB_CMD_PARAM_T* cmd);
// Raises a notification on the event thread (takes s.m): the last callback's status when wait
// is set, 0 when queued without wait, -1 when nothing is registered.
int raiseEvent(const _SL_EVENT_DETAIL_T& event, bool wait);
// Waits until every queued event has been delivered (takes s.m).
void drain();

// ---- The control socket (qev_sim_storelib_control.cpp)
// Opens the socket named by $QEV_SIM_STORELIB_CONTROL and its thread, once.
void startControlThread(State& s);

}  // namespace qev_sim_storelib

#endif  // QEV_SIM_STORELIB_QEV_SIM_STORELIB_INTERNAL_H
