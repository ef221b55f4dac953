// Stand-in for the RAID management library "libstorelib.so".
//
// ProcessLibCommand answers every command the system issues from a fixture: a host
// description's RAID section (sim/hosts/README.md gives the format), read from the file that
// qevSimStorelibUseFixture names, else $QEV_SIM_STORELIB, else $QEV_SIM_HOST/raid.json. The file
// is read again whenever it changes (checked on every command), so a test or the runner can make
// a drive fail or a volume appear while the daemon runs. The fixture also forces statuses per
// command ("failures") and makes commands slow ("delays": the command is counted at once and
// answered after its delay). Commands before the initialise command answer "Init not done".
//
// Registered event callbacks are called on a thread of the library's own, one notification at a
// time, in the order they were raised: by qevSimStorelibRaiseEvent in process, or through the
// control socket $QEV_SIM_STORELIB_CONTROL (opened by the initialise command; qev-storelib-ctl
// speaks its line protocol). A notification raised without a sequence number (0) gets the
// controller's next one, as a controller numbers its event log; the event-log information answers
// the newest. With "replayEvents" a registration first delivers, to its own callback, the logged
// events of each of its controllers from the sequence number it starts from. When $QEV_SIM_CALLS
// names a file, every command appends one line "storelib <type>/<code> ctrl=<id> status=<status>"
// (sim/include/qev_sim_calls.h).
//
// This file holds the command answers and the exported functions; the fixture, the events and the
// control socket have files of their own (qev_sim_storelib_internal.h lists them).
//
// Layouts: raid/qevStoreLibRecords.h; the static_asserts below pin again every offset this
// library reads or writes, so the stand-in and its caller cannot drift apart.
//
// Thread-safety: one mutex serialises the commands, the fixture and the registrations; it is
// never held while a callback runs, so a callback may issue commands.
#include "sim/storelib/qev_sim_storelib.h"

#include <stdio.h>
#include <string.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/include/qev_sim_calls.h"
#include "sim/storelib/qev_sim_storelib_internal.h"

// The offsets this library reads and writes, as the system's caller defines them.
static_assert(sizeof(_SL_LIB_CMD_PARAM_T) == 40 && offsetof(_SL_LIB_CMD_PARAM_T, ctrlId) == 4 &&
                  offsetof(_SL_LIB_CMD_PARAM_T, ref.deviceId) == 8 &&
                  offsetof(_SL_LIB_CMD_PARAM_T, ref.targetId) == 10 &&
                  offsetof(_SL_LIB_CMD_PARAM_T, ref.reg) == 16 &&
                  offsetof(_SL_LIB_CMD_PARAM_T, dataSize) == 28 &&
                  offsetof(_SL_LIB_CMD_PARAM_T, pData) == 32,
              "command record");
static_assert(sizeof(qevStoreLibCtrlList) == 260 && offsetof(qevStoreLibCtrlList, ctrlId) == 4,
              "controller list");
static_assert(sizeof(qevStoreLibFwCmd) == 36 && offsetof(qevStoreLibFwCmd, opcode) == 4 &&
                  offsetof(qevStoreLibFwCmd, mbox) == 16 && offsetof(qevStoreLibFwCmd, pData) == 28,
              "firmware command block");
static_assert(sizeof(qevStoreLibPassThru) == 64 &&
                  offsetof(qevStoreLibPassThru, scsiStatus) == 10 &&
                  offsetof(qevStoreLibPassThru, cdb) == 12 &&
                  offsetof(qevStoreLibPassThru, dataLength) == 60,
              "pass-through header");
static_assert(sizeof(_MR_MFC_MFG) == 32 && offsetof(_MR_MFC_MFG, serialNumber) == 2, "mfg");
static_assert(sizeof(_MR_CTRL_INFO) == 2384 && offsetof(_MR_CTRL_INFO, subDeviceId) == 6 &&
                  offsetof(_MR_CTRL_INFO, packageVersion) == 1600,
              "controller information");
static_assert(sizeof(qevStoreLibPciInfo) == 112 && offsetof(qevStoreLibPciInfo, device) == 4 &&
                  offsetof(qevStoreLibPciInfo, function) == 5 &&
                  offsetof(qevStoreLibPciInfo, segment) == 80,
              "PCI information");
static_assert(sizeof(_MR_PD_LIST) == 6152 && offsetof(_MR_PD_LIST, count) == 4 &&
                  offsetof(_MR_PD_LIST, entry) == 8 && sizeof(qevStoreLibPdEntry) == 24,
              "drive list");
static_assert(
    sizeof(_MR_PD_INFO) == 512 && offsetof(_MR_PD_INFO, inquiry.vendorId) == 12 &&
        offsetof(_MR_PD_INFO, inquiry.productId) == 20 &&
        offsetof(_MR_PD_INFO, inquiry.revision) == 36 &&
        offsetof(_MR_PD_INFO, inquiry.serial) == 40 && offsetof(_MR_PD_INFO, scsiDevType) == 165 &&
        offsetof(_MR_PD_INFO, fwState) == 184 && offsetof(_MR_PD_INFO, interfaceByte) == 189 &&
        offsetof(_MR_PD_INFO, rawSize) == 232 && offsetof(_MR_PD_INFO, enclDeviceId) == 256 &&
        offsetof(_MR_PD_INFO, slotNumber) == 259 && offsetof(_MR_PD_INFO, mediaType) == 370 &&
        offsetof(_MR_PD_INFO, userDataBlockSize) == 404,
    "drive information");
static_assert(sizeof(_MR_ENCL_LIST) == 4616, "enclosure list");
static_assert(sizeof(qevStoreLibLdList) == 4104 && offsetof(qevStoreLibLdList, entry) == 8 &&
                  sizeof(qevStoreLibLdEntry) == 16,
              "volume list");
static_assert(sizeof(_MR_LD_INFO) == 384 && offsetof(_MR_LD_INFO, primaryRaidLevel) == 32 &&
                  offsetof(_MR_LD_INFO, raidLevelQualifier) == 33 &&
                  offsetof(_MR_LD_INFO, secondaryRaidLevel) == 34 &&
                  offsetof(_MR_LD_INFO, spanDepth) == 37 && offsetof(_MR_LD_INFO, state) == 38 &&
                  offsetof(_MR_LD_INFO, size) == 256 && offsetof(_MR_LD_INFO, identifier) == 312,
              "volume information");
static_assert(sizeof(qevStoreLibLdPdList) == 516 && offsetof(qevStoreLibLdPdList, deviceId) == 4,
              "member drives");
static_assert(sizeof(_SL_REG_AEN_INPUT_T) == 780 &&
                  offsetof(_SL_REG_AEN_INPUT_T, callback) == 772 &&
                  sizeof(qevStoreLibAenEntry) == 12,
              "registration input");
static_assert(sizeof(_SL_REG_AEN_OUTPUT_T) == 264 &&
                  offsetof(_SL_REG_AEN_OUTPUT_T, registrationId) == 260,
              "registration output");
static_assert(sizeof(_MR_EVT_LOG_INFO) == 20, "event-log information");
static_assert(sizeof(_SL_EVENT_DETAIL_T) == 268 && offsetof(_SL_EVENT_DETAIL_T, ctrlId) == 4 &&
                  offsetof(_SL_EVENT_DETAIL_T, evt) == 12 &&
                  offsetof(qevStoreLibMrEvent, code) == 8 &&
                  offsetof(qevStoreLibMrEvent, locale) == 12 &&
                  offsetof(qevStoreLibMrEvent, eventClass) == 15 &&
                  offsetof(qevStoreLibMrEvent, argType) == 16 &&
                  offsetof(qevStoreLibMrEvent, args) == 32 &&
                  offsetof(qevStoreLibMrEvent, description) == 128,
              "notification");

namespace qev_sim_storelib {

State& state() {
  static State* s = new State;  // never destroyed: the library's threads outlive static teardown
  return *s;
}

void putText(char* field, size_t size, const std::string& s) {
  memset(field, 0, size);
  memcpy(field, s.data(), s.size() < size ? s.size() : size);
}

namespace {

void putPadded(char* field, size_t size, const std::string& s) {
  memset(field, ' ', size);
  memcpy(field, s.data(), s.size() < size ? s.size() : size);
}

uint32_t controllerList(const Fixture& f, const _SL_LIB_CMD_PARAM_T* cmd) {
  qevStoreLibCtrlList list;
  memset(&list, 0, sizeof list);
  size_t n = f.controllers.size() < kMaxControllers ? f.controllers.size() : kMaxControllers;
  list.count = static_cast<uint16_t>(f.controllerCount >= 0 ? f.controllerCount : n);
  list.simulation = f.simulation ? 1 : 0;
  for (size_t i = 0; i < n; ++i) list.ctrlId[i] = f.controllers[i].id;
  put(cmd, list);
  return 0;
}

uint32_t controllerInfo(const Controller& c, const _SL_LIB_CMD_PARAM_T* cmd) {
  std::unique_ptr<_MR_CTRL_INFO> info(new _MR_CTRL_INFO());
  info->vendorId = c.vendorId;
  info->deviceId = c.deviceId;
  info->subVendorId = c.subVendorId;
  info->subDeviceId = c.subDeviceId;
  putText(info->packageVersion, sizeof info->packageVersion, c.firmware);
  put(cmd, *info);
  return 0;
}

uint32_t driveList(const Controller& c, const _SL_LIB_CMD_PARAM_T* cmd) {
  if (cmd->pData == nullptr || cmd->dataSize < 8) return kBadRequest;
  std::unique_ptr<_MR_PD_LIST> list(new _MR_PD_LIST());
  size_t room = (cmd->dataSize - 8) / sizeof(qevStoreLibPdEntry);
  size_t n = c.drives.size();
  list->size = static_cast<uint32_t>(8 + n * sizeof(qevStoreLibPdEntry));
  list->count = static_cast<uint32_t>(c.driveCount >= 0 ? c.driveCount : n);
  for (size_t i = 0; i < n && i < room && i < kMaxDrives; ++i)
    list->entry[i].deviceId = c.drives[i].deviceId;
  put(cmd, *list);
  return 0;
}

uint32_t driveInfo(const Drive& d, const _SL_LIB_CMD_PARAM_T* cmd) {
  _MR_PD_INFO info;
  memset(&info, 0, sizeof info);
  info.deviceId = d.deviceId;
  info.inquiry.header[0] = d.deviceType;
  putPadded(info.inquiry.vendorId, sizeof info.inquiry.vendorId, d.vendor);
  putPadded(info.inquiry.productId, sizeof info.inquiry.productId, d.product);
  putText(info.inquiry.revision, sizeof info.inquiry.revision, d.revision);
  putText(info.inquiry.serial, sizeof info.inquiry.serial, d.serial);
  info.scsiDevType = d.deviceType;
  info.fwState = d.state;
  info.interfaceByte = static_cast<uint8_t>(d.interfaceCode << 4);
  info.rawSize = d.blocks;
  info.enclDeviceId = d.enclosure;
  info.slotNumber = d.slot;
  info.mediaType = d.ssd ? 1 : 0;
  info.userDataBlockSize = d.blockSize;
  put(cmd, info);
  return 0;
}

uint32_t volumeList(const Controller& c, const _SL_LIB_CMD_PARAM_T* cmd) {
  std::unique_ptr<qevStoreLibLdList> list(new qevStoreLibLdList());
  list->count = static_cast<uint32_t>(c.volumeCount >= 0 ? c.volumeCount : c.volumes.size());
  for (size_t i = 0; i < c.volumes.size() && i < kMaxVolumes; ++i)
    list->entry[i].targetId = c.volumes[i].targetId;
  put(cmd, *list);
  return 0;
}

uint32_t volumeInfo(const Volume& v, const _SL_LIB_CMD_PARAM_T* cmd) {
  _MR_LD_INFO info;
  memset(&info, 0, sizeof info);
  info.targetId = v.targetId;
  info.primaryRaidLevel = v.primary;
  info.raidLevelQualifier = v.qualifier;
  info.secondaryRaidLevel = v.secondary;
  info.spanDepth = v.spanDepth;
  info.state = v.state;
  info.size = v.blocks;
  memcpy(info.identifier, v.identifier, sizeof info.identifier);
  put(cmd, info);
  return 0;
}

uint32_t volumeDrives(const Volume& v, const _SL_LIB_CMD_PARAM_T* cmd) {
  qevStoreLibLdPdList list;
  memset(&list, 0, sizeof list);
  list.count = static_cast<uint32_t>(v.members.size());
  for (size_t i = 0; i < v.members.size() && i < kMaxVolumeDrives; ++i)
    list.deviceId[i] = v.members[i];
  put(cmd, list);
  return 0;
}

// SCSI commands passed through to a drive: INQUIRY of the unit serial number page, and the ATA
// READ LOG EXT of a SATA drive's vendor log.
uint32_t passThrough(const Drive& d, const _SL_LIB_CMD_PARAM_T* cmd) {
  if (cmd->pData == nullptr || cmd->dataSize < sizeof(qevStoreLibPassThru)) return kBadRequest;
  uint8_t* block = static_cast<uint8_t*>(cmd->pData);
  qevStoreLibPassThru hdr;
  memcpy(&hdr, block, sizeof hdr);
  uint8_t* data = block + sizeof hdr;
  uint32_t room = cmd->dataSize - static_cast<uint32_t>(sizeof hdr);
  uint32_t want = hdr.dataLength < room ? hdr.dataLength : room;
  std::vector<uint8_t> answer;
  uint32_t status = 0;
  hdr.scsiStatus = kCheckCondition;
  if (hdr.cdb[0] == 0x12 && (hdr.cdb[1] & 1) != 0 && hdr.cdb[2] == 0x80 && d.hasVpdSerial) {
    answer.assign(4 + d.vpdSerial.size(), 0);
    answer[0] = d.deviceType;
    answer[1] = 0x80;
    answer[2] = static_cast<uint8_t>(d.vpdSerial.size() >> 8);
    answer[3] = static_cast<uint8_t>(d.vpdSerial.size());
    memcpy(answer.data() + 4, d.vpdSerial.data(), d.vpdSerial.size());
    hdr.scsiStatus = 0;
  } else if (hdr.cdb[0] == 0x85 && hdr.cdb[14] == 0x2F && d.interfaceCode == 3) {
    uint8_t log = hdr.cdb[8];
    answer.assign(512, 0);
    answer[1] = d.vendorLogPageByte >= 0 ? static_cast<uint8_t>(d.vendorLogPageByte) : log;
    if (d.vendorMarker) memcpy(answer.data() + 24, "YXD0", 4);
    if (d.vendorLogLength < answer.size()) answer.resize(d.vendorLogLength);
    hdr.scsiStatus = d.vendorLogScsiStatus;
    status = d.vendorLogStatus;
  }
  uint32_t n =
      static_cast<uint32_t>(answer.size()) < want ? static_cast<uint32_t>(answer.size()) : want;
  if (n > 0) memcpy(data, answer.data(), n);
  hdr.dataLength = n;
  memcpy(block, &hdr, sizeof hdr);
  return status;
}

uint32_t firmwareCommand(const Controller& c, const _SL_LIB_CMD_PARAM_T* cmd) {
  if (cmd->pData == nullptr || cmd->dataSize < sizeof(qevStoreLibFwCmd)) return kBadRequest;
  qevStoreLibFwCmd block;
  memcpy(&block, cmd->pData, sizeof block);
  if (block.pData == nullptr) return kBadRequest;
  if (block.opcode == QEV_SL_DCMD_MFC_MFG_GET) {
    _MR_MFC_MFG mfg;
    memset(&mfg, 0, sizeof mfg);
    putText(mfg.serialNumber, sizeof mfg.serialNumber - 1, c.serial);
    memcpy(block.pData, &mfg, block.dataLength < sizeof mfg ? block.dataLength : sizeof mfg);
    return 0;
  }
  if (block.opcode == QEV_SL_DCMD_SAFE_ID_GET) {
    char id[QEV_SL_DCMD_SAFE_ID_SIZE];
    memset(id, 0, sizeof id);
    snprintf(id, sizeof id, "SAFEID-%08X", static_cast<unsigned>(c.id));
    memcpy(block.pData, id, block.dataLength < sizeof id ? block.dataLength : sizeof id);
    return 0;
  }
  return kBadRequest;
}

bool failureMatches(const Failure& f, const _SL_LIB_CMD_PARAM_T* cmd) {
  if (f.times == 0 || f.type != cmd->cmdType || f.code != cmd->cmd) return false;
  if (f.controller >= 0 && static_cast<uint32_t>(f.controller) != (cmd->ctrlId & kCtrlIdMask))
    return false;
  if (f.device >= 0 && f.device != cmd->ref.deviceId) return false;
  if (f.target >= 0 && f.target != cmd->ref.targetId) return false;
  if (f.opcode >= 0) {
    if (cmd->pData == nullptr || cmd->dataSize < sizeof(qevStoreLibFwCmd)) return false;
    qevStoreLibFwCmd block;
    memcpy(&block, cmd->pData, sizeof block);
    if (block.opcode != static_cast<uint32_t>(f.opcode)) return false;
  }
  return true;
}

uint32_t answer(State& s, _SL_LIB_CMD_PARAM_T* cmd) {
  refresh(s, false);
  for (Failure& f : s.fixture.failures) {
    if (failureMatches(f, cmd)) {
      if (f.times > 0) --f.times;
      return f.status;
    }
  }
  const uint8_t type = cmd->cmdType, code = cmd->cmd;
  if (type == QEV_SL_CMD_TYPE_LIBRARY && code == QEV_SL_LIB_INIT) {
    s.initialized = true;
    startControlThread(s);
    return controllerList(s.fixture, cmd);
  }
  if (!s.initialized) return QEV_SL_ERR_INIT_NOT_DONE;
  if (type == QEV_SL_CMD_TYPE_LIBRARY) {
    switch (code) {
      case QEV_SL_LIB_GET_CTRL_LIST:
        return controllerList(s.fixture, cmd);
      case QEV_SL_LIB_REGISTER_AEN:
        return registerEvents(s, cmd);
      case QEV_SL_LIB_UNREGISTER_AEN:
        return unregisterEvents(s, cmd);
      case QEV_SL_LIB_EXIT:
        s.initialized = false;
        return 0;
      default:
        return kBadRequest;
    }
  }
  Controller* c = controllerOf(s.fixture, cmd->ctrlId);
  if (c == nullptr) return QEV_SL_ERR_INVALID_CTRL;
  auto drive = [&]() -> const Drive* {
    for (const Drive& d : c->drives)
      if (d.deviceId == cmd->ref.deviceId) return &d;
    return nullptr;
  };
  auto volume = [&]() -> const Volume* {
    for (const Volume& v : c->volumes)
      if (v.targetId == cmd->ref.targetId) return &v;
    return nullptr;
  };
  switch (type) {
    case QEV_SL_CMD_TYPE_CONTROLLER:
      switch (code) {
        case QEV_SL_CTRL_GET_INFO:
          return controllerInfo(*c, cmd);
        case QEV_SL_CTRL_GET_PD_LIST:
          return driveList(*c, cmd);
        case QEV_SL_CTRL_GET_ENCL_LIST: {
          std::unique_ptr<_MR_ENCL_LIST> list(new _MR_ENCL_LIST());
          std::map<uint16_t, bool> seen;
          for (const Drive& d : c->drives) seen[d.enclosure] = true;
          list->count = static_cast<uint32_t>(seen.size());
          put(cmd, *list);
          return 0;
        }
        case QEV_SL_CTRL_GET_PCI_INFO: {
          qevStoreLibPciInfo pci;
          memset(&pci, 0, sizeof pci);
          pci.segment = c->segment;
          pci.bus = c->bus;
          pci.device = c->device;
          pci.function = c->function;
          put(cmd, pci);
          return 0;
        }
        case QEV_SL_CTRL_GET_LD_LIST:
          return volumeList(*c, cmd);
        default:
          return kBadRequest;
      }
    case QEV_SL_CMD_TYPE_DRIVE:
      if (code != QEV_SL_PD_GET_INFO) return kBadRequest;
      return drive() ? driveInfo(*drive(), cmd) : kNoSuchDevice;
    case QEV_SL_CMD_TYPE_VOLUME:
      if (volume() == nullptr) return kNoSuchDevice;
      if (code == QEV_SL_LD_GET_INFO) return volumeInfo(*volume(), cmd);
      if (code == QEV_SL_LD_GET_PD_LIST) return volumeDrives(*volume(), cmd);
      return kBadRequest;
    case QEV_SL_CMD_TYPE_PASSTHRU:
      if (code == QEV_SL_PASSTHRU_DCMD) return firmwareCommand(*c, cmd);
      if (code != QEV_SL_PASSTHRU_SCSI) return kBadRequest;
      return drive() ? passThrough(*drive(), cmd) : kNoSuchDevice;
    case QEV_SL_CMD_TYPE_EVENT: {
      if (code != QEV_SL_EVT_GET_LOG_INFO) return kBadRequest;
      _MR_EVT_LOG_INFO info;
      memset(&info, 0, sizeof info);
      info.newestSeqNum = newestSequence(s, c->id);
      put(cmd, info);
      return 0;
    }
    default:
      return kBadRequest;
  }
}

}  // namespace
}  // namespace qev_sim_storelib

using namespace qev_sim_storelib;

QEV_SIM_EXPORT int ProcessLibCommand(_SL_LIB_CMD_PARAM_T* cmd) {
  if (cmd == nullptr) return static_cast<int>(kBadRequest);
  State& s = state();
  uint32_t status;
  uint32_t delayMs = 0;
  {
    std::lock_guard<std::mutex> g(s.m);
    ++s.counts[static_cast<unsigned>(cmd->cmdType) << 8 | cmd->cmd];
    refresh(s, false);
    for (Failure& d : s.fixture.delays) {
      if (failureMatches(d, cmd)) {
        if (d.times > 0) --d.times;
        delayMs = d.delayMs;
        break;
      }
    }
  }
  // A slow command takes its time outside the lock: the other threads' commands, the event
  // thread and the control socket go on meanwhile.
  if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  {
    std::lock_guard<std::mutex> g(s.m);
    status = answer(s, cmd);
  }
  qev_sim_log_call("storelib", "%u/%u ctrl=%u status=0x%x", static_cast<unsigned>(cmd->cmdType),
                   static_cast<unsigned>(cmd->cmd), static_cast<unsigned>(cmd->ctrlId),
                   static_cast<unsigned>(status));
  return static_cast<int>(status);
}

QEV_SIM_EXPORT void qevSimStorelibReset(void) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.m);
  s.registrations.clear();
  s.queue.clear();
  s.counts.clear();
  s.newestSeq.clear();
  s.logged.clear();
  s.initialized = false;
}

QEV_SIM_EXPORT unsigned qevSimStorelibCommandCount(unsigned type, unsigned code) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.m);
  unsigned n = 0;
  for (const auto& [key, count] : s.counts)
    if ((type == 255 || (key >> 8) == type) && (code == 255 || (key & 0xFF) == code)) n += count;
  return n;
}
