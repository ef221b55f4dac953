// The RAID library stand-in's fixture: a host description's RAID section (sim/hosts/README.md
// gives the format), parsed into the records the command answers read, and read again whenever the
// file changes.
#include <errno.h>
#include <json/json.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>

#include "sim/storelib/qev_sim_storelib.h"
#include "sim/storelib/qev_sim_storelib_internal.h"

namespace qev_sim_storelib {
namespace {

// Turns a JSON description of controllers, drives, volumes, failures and delays into a Fixture and
// keeps the one in State in step with its file. refresh picks the path, compares the file's stat
// with the one saved at the last load, and on a difference parses the whole file and replaces
// s.fixture. The parse functions work from the root down and turn missing or unusable members into
// defaults instead of failing. The fixture, loadedPath, loadedStat and loaded belong together, so
// s.m must be held around refresh.
uint64_t number(const Json::Value& v, uint64_t fallback) {
  if (v.isUInt64()) return v.asUInt64();
  // Negative numbers get here and wrap: -1 becomes 2^64-1, and a cast back to int64_t gives -1
  // again, the "not set" mark of the counts.
  if (v.isInt64()) return static_cast<uint64_t>(v.asInt64());
  if (v.isString()) {
    const std::string s = v.asString();
    char* end = nullptr;
    errno = 0;
    // Base 0 lets a text carry hex: "0x1000" gives 4096. A leading 0 means octal, so "010" gives
    // 8.
    unsigned long long n = strtoull(s.c_str(), &end, 0);
    // Overflow, an empty text and trailing characters ("12x") all end in the fallback.
    if (errno == 0 && end != s.c_str() && *end == '\0') return n;
  }
  return fallback;
}

std::string text(const Json::Value& v) {
  return v.isString() ? v.asString() : std::string();
}

// Names match by exact case. Other texts go through number, so "17" works as 17, while "failed"
// ends as 24, the same as "Online".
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

// An unlisted name counts as SAS (2).
uint8_t interfaceCode(const std::string& s) {
  static const std::map<std::string, uint8_t> names = {
      {"Unknown", 0}, {"Parallel SCSI", 1}, {"SAS", 2}, {"SATA", 3}, {"FC", 4}, {"NVMe", 5}};
  auto it = names.find(s);
  return it != names.end() ? it->second : 2;
}

void parseCommand(const std::string& s, Failure& f) {
  unsigned t = 0, c = 0;
  // "3/1" sets type 3 and code 1. Without two numbers both keep their -1.
  if (sscanf(s.c_str(), "%u/%u", &t, &c) == 2) {
    f.type = static_cast<int>(t);
    f.code = static_cast<int>(c);
  }
}

// d must be an object: looking up a name in a const Json::Value of another type, null aside, is an
// error in jsoncpp. A missing name yields null, which leads to the default. The casts keep the low
// bits, so slot 300 becomes 44.
Drive parseDrive(const Json::Value& d) {
  Drive r;
  r.deviceId = static_cast<uint16_t>(number(d["deviceId"], 0));
  r.enclosure = static_cast<uint16_t>(number(d["enclosure"], 0));
  r.slot = static_cast<uint8_t>(number(d["slot"], 0));
  r.deviceType = static_cast<uint8_t>(number(d["deviceType"], 0));
  r.state = driveState(d["state"]);
  // A text is looked up as a name and never read as a number: "3" gives 2, while the JSON number 3
  // gives 3.
  r.interfaceCode = d["interface"].isString() ? interfaceCode(d["interface"].asString())
                                              : static_cast<uint8_t>(number(d["interface"], 2));
  r.ssd = text(d["media"]) == "SSD";
  r.vendor = text(d["vendor"]);
  r.product = text(d["product"]);
  r.revision = text(d["revision"]);
  r.serial = text(d["serialNumber"]);
  r.blocks = number(d["sizeBlocks"], 0);
  r.blockSize = static_cast<uint16_t>(number(d["blockSize"], 512));
  // Kept apart from the text so that an empty serial that is present differs from a missing one.
  r.hasVpdSerial = d["vpdSerial"].isString();
  r.vpdSerial = text(d["vpdSerial"]);
  r.vendorMarker = d["vendorMarker"].isBool() && d["vendorMarker"].asBool();
  r.vendorLogLength = static_cast<uint32_t>(number(d["vendorLogLength"], 512));
  // Presence decides, not the value: a null member gives 0, and -1 is left for a missing one. The
  // mask keeps the result in 0 to 255.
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
  // Two hex digits per byte, at most 16 bytes. "0A1B2" fills 0x0A and 0x1B, drops the odd digit
  // and leaves the rest zero.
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
  f.callbackDelayMs = static_cast<uint32_t>(number(root["callbackDelayMs"], 0));
  // Set apart from the entries, so a fixture can report 5 controllers while it describes 2.
  if (root.isMember("controllerCount"))
    f.controllerCount = static_cast<int64_t>(number(root["controllerCount"], 0));
  for (const Json::Value& c : root["controllers"]) {
    if (!c.isObject()) continue;
    Controller r;
    // The low 24 bits hold the id and the top 8 the tag: id 1 with tag 2 gives 0x02000001. The
    // shift is done in 64 bits and the cast drops what exceeds 32.
    r.id = static_cast<uint32_t>(number(c["id"], 0) & 0xFFFFFF) |
           static_cast<uint32_t>(number(c["tag"], 0) << 24);
    r.vendorId = static_cast<uint16_t>(number(c["vendorId"], 0x1000));
    r.deviceId = static_cast<uint16_t>(number(c["deviceId"], 0));
    r.subVendorId = static_cast<uint16_t>(number(c["subVendorId"], 0x1000));
    r.subDeviceId = static_cast<uint16_t>(number(c["subDeviceId"], 0));
    r.serial = text(c["serialNumber"]);
    r.firmware = text(c["firmwareVersion"]);
    unsigned seg = 0, bus = 0, dev = 0, fn = 0;
    // All four fields are hex: "0000:3b:00.0" gives bus 0x3b. With fewer than four read, the
    // address stays all zero.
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
  // Shared by failures and delays. A condition missing from the entry keeps the -1 of Failure.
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
  // File order is kept, which matters because the first matching entry wins.
  for (const Json::Value& x : root["failures"]) {
    if (!x.isObject()) continue;
    Failure r = matcher(x);
    // An entry without a status still fails its command, with kBadRequest.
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

// The path set by call wins, then QEV_SIM_STORELIB, then raid.json under QEV_SIM_HOST. An empty
// variable counts as unset. The environment is read anew at each call, so a changed variable takes
// effect at the next refresh.
std::string fixturePathOf(const State& s) {
  if (!s.fixturePath.empty()) return s.fixturePath;
  const char* p = getenv("QEV_SIM_STORELIB");
  if (p != nullptr && *p != '\0') return p;
  const char* host = getenv("QEV_SIM_HOST");
  if (host != nullptr && *host != '\0') return std::string(host) + "/raid.json";
  return "";
}

// Inode and device show a file renamed over the old one; size and times show a write in place. The
// change time also moves when the modification time is set back.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

// Reads the fixture again when it changed (or always, with force). A file that cannot be read
// or parsed keeps the previous fixture, so a half-written file is never answered from.
void refresh(State& s, bool force) {
  const std::string path = fixturePathOf(s);
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) {
    // A file that vanishes for a moment leaves the loaded fixture in use. A new path or force
    // empties it, and loaded = false makes the file be read once it appears.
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
  // Returning before loadedPath, loadedStat and loaded are touched makes the next call try again.
  if (!in.is_open() || !Json::parseFromStream(builder, in, &root, &errors) || !root.isObject())
    return;
  s.fixture = parseFixture(root);
  s.loadedPath = path;
  // This stat was taken before the read, so a change in between shows as a difference at the next
  // call.
  s.loadedStat = st;
  s.loaded = true;
}

// id is compared with its tag included. The pointer goes into f.controllers and dangles once
// refresh replaces the fixture, so use it under the same hold of s.m.
Controller* controllerOf(Fixture& f, uint32_t id) {
  for (Controller& c : f.controllers)
    if (c.id == id) return &c;
  return nullptr;
}

}  // namespace qev_sim_storelib

using namespace qev_sim_storelib;

// Null or an empty path returns the choice to the environment. The forced refresh loads the new
// file before the call returns.
QEV_SIM_EXPORT void qevSimStorelibUseFixture(const char* path) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.m);
  s.fixturePath = path != nullptr ? path : "";
  refresh(s, true);
}
