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
// names a file, every command appends one line "storelib <type>/<code> ctrl=<id> status=<status>".
//
// Layouts: raid/qevStoreLibRecords.h; the static_asserts below pin again every offset this
// library reads or writes, so the stand-in and its caller cannot drift apart.
//
// Thread-safety: one mutex serialises the commands, the fixture and the registrations; it is
// never held while a callback runs, so a callback may issue commands.
#include "sim/storelib/qev_sim_storelib.h"

#include <errno.h>
#include <json/json.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

#define QEV_SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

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
  std::vector<Failure> delays;  // matched as failures are; the first matching entry wins
  bool replayEvents = false;    // a registration replays the log from its start sequence numbers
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

State& state() {
  static State* s = new State;  // never destroyed: the library's threads outlive static teardown
  return *s;
}

void logCall(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logCall(const char* fmt, ...) {
  const char* path = getenv("QEV_SIM_CALLS");
  if (path == nullptr || *path == '\0') return;
  FILE* f = fopen(path, "a");
  if (f == nullptr) return;
  fputs("storelib ", f);
  va_list ap;
  va_start(ap, fmt);
  vfprintf(f, fmt, ap);
  va_end(ap);
  fputc('\n', f);
  fclose(f);
}

// ---- The fixture ------------------------------------------------------------------------------

uint64_t number(const Json::Value& v, uint64_t fallback) {
  if (v.isUInt64()) return v.asUInt64();
  if (v.isInt64()) return static_cast<uint64_t>(v.asInt64());
  if (v.isString()) {
    const std::string s = v.asString();
    char* end = nullptr;
    errno = 0;
    unsigned long long n = strtoull(s.c_str(), &end, 0);
    if (errno == 0 && end != s.c_str() && *end == '\0') return n;
  }
  return fallback;
}

std::string text(const Json::Value& v) {
  return v.isString() ? v.asString() : std::string();
}

uint16_t driveState(const Json::Value& v) {
  static const std::map<std::string, uint16_t> names = {
      {"Online", 24},  {"Unconfigured good", 0}, {"Unconfigured bad", 1}, {"Hot spare", 2},
      {"Offline", 16}, {"Failed", 17},           {"Rebuild", 20}};
  if (v.isString()) {
    auto it = names.find(v.asString());
    if (it != names.end()) return it->second;
  }
  return static_cast<uint16_t>(number(v, 24));
}

uint8_t volumeState(const Json::Value& v) {
  static const std::map<std::string, uint8_t> names = {
      {"Offline", 0}, {"Partially degraded", 1}, {"Degraded", 2}, {"Optimal", 3}};
  if (v.isString()) {
    auto it = names.find(v.asString());
    if (it != names.end()) return it->second;
  }
  return static_cast<uint8_t>(number(v, 3));
}

uint8_t interfaceCode(const std::string& s) {
  static const std::map<std::string, uint8_t> names = {
      {"Unknown", 0}, {"Parallel SCSI", 1}, {"SAS", 2}, {"SATA", 3}, {"FC", 4}, {"NVMe", 5}};
  auto it = names.find(s);
  return it != names.end() ? it->second : 2;
}

void parseCommand(const std::string& s, Failure& f) {
  unsigned t = 0, c = 0;
  if (sscanf(s.c_str(), "%u/%u", &t, &c) == 2) {
    f.type = static_cast<int>(t);
    f.code = static_cast<int>(c);
  }
}

Drive parseDrive(const Json::Value& d) {
  Drive r;
  r.deviceId = static_cast<uint16_t>(number(d["deviceId"], 0));
  r.enclosure = static_cast<uint16_t>(number(d["enclosure"], 0));
  r.slot = static_cast<uint8_t>(number(d["slot"], 0));
  r.deviceType = static_cast<uint8_t>(number(d["deviceType"], 0));
  r.state = driveState(d["state"]);
  r.interfaceCode = d["interface"].isString() ? interfaceCode(d["interface"].asString())
                                              : static_cast<uint8_t>(number(d["interface"], 2));
  r.ssd = text(d["media"]) == "SSD";
  r.vendor = text(d["vendor"]);
  r.product = text(d["product"]);
  r.revision = text(d["revision"]);
  r.serial = text(d["serialNumber"]);
  r.blocks = number(d["sizeBlocks"], 0);
  r.blockSize = static_cast<uint16_t>(number(d["blockSize"], 512));
  r.hasVpdSerial = d["vpdSerial"].isString();
  r.vpdSerial = text(d["vpdSerial"]);
  r.vendorMarker = d["vendorMarker"].isBool() && d["vendorMarker"].asBool();
  r.vendorLogLength = static_cast<uint32_t>(number(d["vendorLogLength"], 512));
  r.vendorLogPageByte = d.isMember("vendorLogPageByte")
                            ? static_cast<int>(number(d["vendorLogPageByte"], 0) & 0xFF)
                            : -1;
  r.vendorLogStatus = static_cast<uint32_t>(number(d["vendorLogStatus"], 0));
  r.vendorLogScsiStatus = static_cast<uint8_t>(number(d["vendorLogScsiStatus"], 0));
  return r;
}

Volume parseVolume(const Json::Value& v) {
  Volume r;
  r.targetId = static_cast<uint8_t>(number(v["targetId"], 0));
  r.primary = static_cast<uint8_t>(number(v["primary"], 0));
  r.qualifier = static_cast<uint8_t>(number(v["qualifier"], 0));
  r.secondary = static_cast<uint8_t>(number(v["secondary"], 0));
  r.spanDepth = static_cast<uint8_t>(number(v["spanDepth"], 1));
  r.state = volumeState(v["state"]);
  r.blocks = number(v["sizeBlocks"], 0);
  const std::string id = text(v["identifier"]);
  for (size_t i = 0; i < 16 && 2 * i + 1 < id.size(); ++i)
    r.identifier[i] = static_cast<uint8_t>(strtoul(id.substr(2 * i, 2).c_str(), nullptr, 16));
  for (const Json::Value& m : v["members"])
    r.members.push_back(static_cast<uint16_t>(number(m, 0)));
  return r;
}

Fixture parseFixture(const Json::Value& root) {
  Fixture f;
  f.simulation = root["simulation"].isBool() && root["simulation"].asBool();
  f.replayEvents = root["replayEvents"].isBool() && root["replayEvents"].asBool();
  if (root.isMember("controllerCount"))
    f.controllerCount = static_cast<int64_t>(number(root["controllerCount"], 0));
  for (const Json::Value& c : root["controllers"]) {
    if (!c.isObject()) continue;
    Controller r;
    r.id = static_cast<uint32_t>(number(c["id"], 0) & 0xFFFFFF) |
           static_cast<uint32_t>(number(c["tag"], 0) << 24);
    r.vendorId = static_cast<uint16_t>(number(c["vendorId"], 0x1000));
    r.deviceId = static_cast<uint16_t>(number(c["deviceId"], 0));
    r.subVendorId = static_cast<uint16_t>(number(c["subVendorId"], 0x1000));
    r.subDeviceId = static_cast<uint16_t>(number(c["subDeviceId"], 0));
    r.serial = text(c["serialNumber"]);
    r.firmware = text(c["firmwareVersion"]);
    unsigned seg = 0, bus = 0, dev = 0, fn = 0;
    if (sscanf(text(c["pci"]).c_str(), "%x:%x:%x.%x", &seg, &bus, &dev, &fn) == 4) {
      r.segment = seg;
      r.bus = bus;
      r.device = static_cast<uint8_t>(dev);
      r.function = static_cast<uint8_t>(fn);
    }
    r.eventSequence = static_cast<uint32_t>(number(c["eventSequence"], 0));
    if (c.isMember("driveCount")) r.driveCount = static_cast<int64_t>(number(c["driveCount"], 0));
    if (c.isMember("volumeCount"))
      r.volumeCount = static_cast<int64_t>(number(c["volumeCount"], 0));
    for (const Json::Value& d : c["drives"])
      if (d.isObject()) r.drives.push_back(parseDrive(d));
    for (const Json::Value& v : c["volumes"])
      if (v.isObject()) r.volumes.push_back(parseVolume(v));
    f.controllers.push_back(std::move(r));
  }
  auto matcher = [](const Json::Value& x) {
    Failure r;
    parseCommand(text(x["command"]), r);
    if (x.isMember("controller")) r.controller = static_cast<int64_t>(number(x["controller"], 0));
    if (x.isMember("device")) r.device = static_cast<int>(number(x["device"], 0));
    if (x.isMember("target")) r.target = static_cast<int>(number(x["target"], 0));
    if (x.isMember("opcode")) r.opcode = static_cast<int64_t>(number(x["opcode"], 0));
    r.times = x.isMember("times") ? static_cast<int>(number(x["times"], 0)) : -1;
    return r;
  };
  for (const Json::Value& x : root["failures"]) {
    if (!x.isObject()) continue;
    Failure r = matcher(x);
    r.status = static_cast<uint32_t>(number(x["status"], kBadRequest));
    f.failures.push_back(r);
  }
  for (const Json::Value& x : root["delays"]) {
    if (!x.isObject()) continue;
    Failure r = matcher(x);
    r.delayMs = static_cast<uint32_t>(number(x["ms"], 0));
    f.delays.push_back(r);
  }
  return f;
}

std::string fixturePathOf(const State& s) {
  if (!s.fixturePath.empty()) return s.fixturePath;
  const char* p = getenv("QEV_SIM_STORELIB");
  if (p != nullptr && *p != '\0') return p;
  const char* host = getenv("QEV_SIM_HOST");
  if (host != nullptr && *host != '\0') return std::string(host) + "/raid.json";
  return "";
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Reads the fixture again when it changed (or always, with force). A file that cannot be read
// or parsed keeps the previous fixture, so a half-written file is never answered from.
void refresh(State& s, bool force) {
  const std::string path = fixturePathOf(s);
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) {
    if (path != s.loadedPath || force) {
      s.fixture = Fixture();
      s.loadedPath = path;
      s.loaded = false;
    }
    return;
  }
  if (!force && s.loaded && path == s.loadedPath && sameFile(st, s.loadedStat)) return;
  std::ifstream in(path);
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  if (!in.is_open() || !Json::parseFromStream(builder, in, &root, &errors) || !root.isObject())
    return;
  s.fixture = parseFixture(root);
  s.loadedPath = path;
  s.loadedStat = st;
  s.loaded = true;
}

// ---- Answers ------------------------------------------------------------------------------------

Controller* controllerOf(Fixture& f, uint32_t id) {
  for (Controller& c : f.controllers)
    if (c.id == id) return &c;
  return nullptr;
}

template <typename T>
void put(const _SL_LIB_CMD_PARAM_T* cmd, const T& record) {
  if (cmd->pData == nullptr) return;
  size_t n = cmd->dataSize < sizeof record ? cmd->dataSize : sizeof record;
  memcpy(cmd->pData, &record, n);
}

void putText(char* field, size_t size, const std::string& s) {
  memset(field, 0, size);
  memcpy(field, s.data(), s.size() < size ? s.size() : size);
}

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

void startEventThread(State& s);
void startControlThread(State& s);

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

// ---- Events
// ---------------------------------------------------------------------------------------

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

void deliver(State& s, Raised& r, const std::vector<Registration>& targets) {
  int result = -1;
  for (const Registration& reg : targets) {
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
    if (r->replayTo == 0) logEvent(s, r->event);
    s.delivering = true;
    lk.unlock();
    deliver(s, *r, targets);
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

// ---- The control socket
// ---------------------------------------------------------------------------

std::vector<uint8_t> hexBytes(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  return out;
}

// "event ctrl=0 code=0x72 locale=0x2 class=0 argtype=1 args=<hex> status=0 seq=1 [nowait]
//  [desc=<text to the end of the line>]"
std::string eventCommand(const std::string& line) {
  _SL_EVENT_DETAIL_T e;
  memset(&e, 0, sizeof e);
  bool wait = true;
  std::string rest = line;
  size_t d = rest.find(" desc=");
  if (d != std::string::npos) {
    std::string desc = rest.substr(d + 6);
    putText(e.evt.description, sizeof e.evt.description - 1, desc);
    rest.resize(d);
  }
  std::istringstream words(rest);
  std::string w;
  words >> w;  // "event"
  while (words >> w) {
    if (w == "nowait") {
      wait = false;
      continue;
    }
    size_t eq = w.find('=');
    if (eq == std::string::npos) return "error bad word " + w;
    std::string k = w.substr(0, eq), v = w.substr(eq + 1);
    uint64_t n = strtoull(v.c_str(), nullptr, 0);
    if (k == "ctrl")
      e.ctrlId = static_cast<uint32_t>(n);
    else if (k == "code")
      e.evt.code = static_cast<uint32_t>(n);
    else if (k == "locale")
      e.evt.locale = static_cast<uint16_t>(n);
    else if (k == "class")
      e.evt.eventClass = static_cast<int8_t>(strtol(v.c_str(), nullptr, 0));
    else if (k == "argtype")
      e.evt.argType = static_cast<uint8_t>(n);
    else if (k == "status")
      e.status = static_cast<uint16_t>(n);
    else if (k == "seq")
      e.evt.seqNum = static_cast<uint32_t>(n);
    else if (k == "args") {
      std::vector<uint8_t> b = hexBytes(v);
      memcpy(e.evt.args, b.data(), b.size() < sizeof e.evt.args ? b.size() : sizeof e.evt.args);
    } else {
      return "error unknown key " + k;
    }
  }
  int result = raiseEvent(e, wait);
  if (result == -1 && wait) return "none";
  return "ok " + std::to_string(result);
}

std::string controlCommand(const std::string& line) {
  State& s = state();
  std::istringstream words(line);
  std::string verb;
  words >> verb;
  if (verb == "ping") return "ok";
  if (verb == "event") return eventCommand(line);
  if (verb == "drain") {
    drain();
    return "ok";
  }
  if (verb == "reload") {
    std::lock_guard<std::mutex> g(s.m);
    refresh(s, true);
    return "ok";
  }
  if (verb == "registered") {
    std::lock_guard<std::mutex> g(s.m);
    return "ok " + std::to_string(s.registrations.size());
  }
  if (verb == "count") {
    unsigned t = 255, c = 255;
    words >> t >> c;
    return "ok " + std::to_string(qevSimStorelibCommandCount(t, c));
  }
  return "error unknown command";
}

void serve(int fd) {
  std::string buf;
  char chunk[512];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    buf.append(chunk, static_cast<size_t>(n));
    size_t nl;
    while ((nl = buf.find('\n')) != std::string::npos) {
      std::string reply = controlCommand(buf.substr(0, nl)) + "\n";
      buf.erase(0, nl + 1);
      if (write(fd, reply.data(), reply.size()) < 0) break;
    }
  }
  close(fd);
}

void controlLoop(int listener) {
  for (;;) {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::thread(serve, fd).detach();
  }
}

void startControlThread(State& s) {
  if (s.controlThread) return;
  const char* path = getenv("QEV_SIM_STORELIB_CONTROL");
  if (path == nullptr || *path == '\0') return;
  sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (strlen(path) >= sizeof addr.sun_path) return;
  strcpy(addr.sun_path, path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  unlink(path);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return;
  }
  s.controlThread = true;
  std::thread(controlLoop, fd).detach();
}

}  // namespace

// ---- Exported
// -------------------------------------------------------------------------------------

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
  logCall("%u/%u ctrl=%u status=0x%x", static_cast<unsigned>(cmd->cmdType),
          static_cast<unsigned>(cmd->cmd), static_cast<unsigned>(cmd->ctrlId),
          static_cast<unsigned>(status));
  return static_cast<int>(status);
}

QEV_SIM_EXPORT void qevSimStorelibUseFixture(const char* path) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.m);
  s.fixturePath = path != nullptr ? path : "";
  refresh(s, true);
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

QEV_SIM_EXPORT int qevSimStorelibRaiseEvent(const _SL_EVENT_DETAIL_T* event, int wait) {
  if (event == nullptr) return -1;
  return raiseEvent(*event, wait != 0);
}

QEV_SIM_EXPORT void qevSimStorelibDrain(void) {
  drain();
}
