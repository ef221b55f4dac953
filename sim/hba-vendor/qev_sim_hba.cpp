// Stand-in Fibre Channel vendor library of the Common HBA API, version 1.
//
// HBA_RegisterLibrary fills the version 1 entry-point table. The library's own LoadLibrary entry
// reads the adapters of the test host from $QEV_SIM_HOST/fc.json (see sim/hosts/README.md; the
// adapter name is the host's adapter name, "name"); every later answer comes from that
// description, which the library reads again at every LoadLibrary call, so a rewritten fc.json
// shows at the caller's next load. Port states can also change between loads: when
// $QEV_SIM_HOST/fc-state.json exists, it is read again at every port-attributes call, and an
// adapter named there ({"vmhba3": "ONLINE", ...}, the texts of fc.json's "portState") reports
// that state on all its ports. Failing port calls: while $QEV_SIM_HOST/fc-port-fail holds a
// count above 0 ("N", "N ADAPTER" or "N ADAPTER PORT"), each port-attributes call it matches
// fails (status 1) and counts it down by one, under a lock of the file. An adapter's "osDeviceName"
// member, when present, replaces the host name its ports report as their OS device name ("" for
// none). The vendor handle of adapter i is i + 1. When $QEV_SIM_CALLS names a file, every entry
// call appends one line "hba <entry> <arguments>" to it.
//
// Entries a vendor may leave out (event buffer, bindings, pass-through, SCSI commands) are left
// null, so the layer's handling of missing entries is exercised by the same library.
//
// Thread-safety: as the standard asks of a caller, one call at a time.
#include <fcntl.h>
#include <json/json.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "hardware/qevHbaTypes.h"
#include "sim/include/qev_sim_calls.h"

namespace {

struct Port {
  HBA_PORTATTRIBUTES attributes;
};

struct Adapter {
  std::string name;
  HBA_ADAPTERATTRIBUTES attributes;
  std::vector<Port> ports;
  bool open = false;
};

std::vector<Adapter> adapters;

void put(char* dst, size_t size, const Json::Value& v) {
  std::string s = v.isString() ? v.asString() : std::string();
  snprintf(dst, size, "%s", s.c_str());
}

void putWWN(HBA_WWN& dst, const Json::Value& v) {
  memset(&dst, 0, sizeof dst);
  if (!v.isString()) return;
  unsigned b[8];
  if (sscanf(v.asCString(), "%x:%x:%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5],
             &b[6], &b[7]) == 8) {
    for (int i = 0; i < 8; ++i) dst.wwn[i] = static_cast<HBA_UINT8>(b[i]);
  }
}

HBA_PORTSTATE portState(const std::string& s) {
  static const struct {
    const char* text;
    HBA_PORTSTATE state;
  } states[] = {{"ONLINE", 2},    {"OFFLINE", 3}, {"BYPASSED", 4}, {"DIAGNOSTICS", 5},
                {"LINK DOWN", 6}, {"ERROR", 7},   {"LOOPBACK", 8}};
  for (const auto& e : states)
    if (s == e.text) return e.state;
  return HBA_PORTSTATE_UNKNOWN;
}

HBA_PORTTYPE portType(const std::string& s) {
  if (s == "NPort") return 5;
  if (s == "NLPort") return 6;
  if (s == "PTP") return 21;
  return 1;  // unknown
}

void readHost() {
  adapters.clear();
  const char* host = getenv("QEV_SIM_HOST");
  if (host == nullptr || *host == '\0') return;
  std::ifstream in(std::string(host) + "/fc.json");
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  if (!in.is_open() || !Json::parseFromStream(builder, in, &root, &errors) || !root.isObject())
    return;
  const Json::Value& list = root["adapters"];
  if (!list.isArray()) return;
  for (const Json::Value& a : list) {
    if (!a.isObject()) continue;
    Adapter ad;
    ad.name = a["name"].asString();
    HBA_ADAPTERATTRIBUTES& at = ad.attributes;
    memset(&at, 0, sizeof at);
    put(at.Manufacturer, sizeof at.Manufacturer, a["manufacturer"]);
    put(at.SerialNumber, sizeof at.SerialNumber, a["serialNumber"]);
    put(at.Model, sizeof at.Model, a["model"]);
    put(at.ModelDescription, sizeof at.ModelDescription, a["modelDescription"]);
    put(at.NodeSymbolicName, sizeof at.NodeSymbolicName, a["name"]);
    put(at.HardwareVersion, sizeof at.HardwareVersion, a["hardwareVersion"]);
    put(at.DriverVersion, sizeof at.DriverVersion, a["driverVersion"]);
    put(at.OptionROMVersion, sizeof at.OptionROMVersion, a["optionRomVersion"]);
    put(at.FirmwareVersion, sizeof at.FirmwareVersion, a["firmwareVersion"]);
    put(at.DriverName, sizeof at.DriverName, a["driverName"]);
    const Json::Value& ports = a["ports"];
    if (ports.isArray()) {
      for (const Json::Value& p : ports) {
        Port port;
        HBA_PORTATTRIBUTES& pa = port.attributes;
        memset(&pa, 0, sizeof pa);
        putWWN(pa.NodeWWN, p["nodeWWN"]);
        putWWN(pa.PortWWN, p["portWWN"]);
        putWWN(pa.FabricName, p["fabricName"]);
        pa.PortFcId = p["portId"].isString()
                          ? static_cast<HBA_UINT32>(strtoul(p["portId"].asCString(), nullptr, 16))
                          : 0;
        pa.PortType = portType(p["portType"].asString());
        pa.PortState = portState(p["portState"].asString());
        pa.PortSpeed = p["speedGbit"].isUInt() ? p["speedGbit"].asUInt() : 0;
        put(pa.OSDeviceName, sizeof pa.OSDeviceName,
            a.isMember("osDeviceName") ? a["osDeviceName"] : a["name"]);
        ad.ports.push_back(port);
      }
    }
    if (!ad.ports.empty()) at.NodeWWN = ad.ports[0].attributes.NodeWWN;
    at.NumberOfPorts = a["numberOfPorts"].isUInt() ? a["numberOfPorts"].asUInt()
                                                   : static_cast<HBA_UINT32>(ad.ports.size());
    adapters.push_back(ad);
  }
}

// The state override of fc-state.json for an adapter; false when there is none.
bool stateOverride(const std::string& adapter, HBA_PORTSTATE& state) {
  const char* host = getenv("QEV_SIM_HOST");
  if (host == nullptr || *host == '\0') return false;
  std::ifstream in(std::string(host) + "/fc-state.json");
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  if (!in.is_open() || !Json::parseFromStream(builder, in, &root, &errors) || !root.isObject())
    return false;
  const Json::Value& v = root[adapter];
  if (!v.isString()) return false;
  state = portState(v.asString());
  return true;
}

// Whether this port call is one of the failures fc-port-fail asks for (and counts it down).
bool portCallFails(const std::string& adapter, HBA_UINT32 port) {
  const char* host = getenv("QEV_SIM_HOST");
  if (host == nullptr || *host == '\0') return false;
  const std::string path = std::string(host) + "/fc-port-fail";
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool fail = false;
  if (flock(fd, LOCK_EX) == 0) {
    char buf[256];
    ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    buf[n > 0 ? n : 0] = '\0';
    long count = 0;
    char name[128] = "";
    long onlyPort = -1;
    int fields = sscanf(buf, "%ld %127s %ld", &count, name, &onlyPort);
    const bool matches = fields >= 1 && count > 0 && (fields < 2 || adapter == name) &&
                         (fields < 3 || static_cast<long>(port) == onlyPort);
    if (matches) {
      fail = true;
      std::string left = std::to_string(count - 1);
      if (fields >= 2) left += std::string(" ") + name;
      if (fields >= 3) left += " " + std::to_string(onlyPort);
      left += "\n";
      if (ftruncate(fd, 0) != 0 ||
          pwrite(fd, left.data(), left.size(), 0) != static_cast<ssize_t>(left.size()))
        fprintf(stderr, "qev_sim_hba: cannot count down %s\n", path.c_str());
    }
  }
  close(fd);
  return fail;
}

Adapter* byHandle(HBA_HANDLE h) {
  if (h == 0 || h > adapters.size()) return nullptr;
  return &adapters[h - 1];
}

HBA_UINT32 simGetVersion() {
  qev_sim_log_call("hba", "GetVersion");
  return 1;
}

HBA_STATUS simLoadLibrary() {
  readHost();
  qev_sim_log_call("hba", "LoadLibrary %zu", adapters.size());
  return HBA_STATUS_OK;
}

HBA_STATUS simFreeLibrary() {
  qev_sim_log_call("hba", "FreeLibrary");
  adapters.clear();
  return HBA_STATUS_OK;
}

HBA_UINT32 simGetNumberOfAdapters() {
  qev_sim_log_call("hba", "GetNumberOfAdapters %zu", adapters.size());
  return static_cast<HBA_UINT32>(adapters.size());
}

HBA_STATUS simGetAdapterName(HBA_UINT32 index, char* name) {
  qev_sim_log_call("hba", "GetAdapterName %u", index);
  if (index >= adapters.size()) return HBA_STATUS_ERROR_ILLEGAL_INDEX;
  snprintf(name, 256, "%s", adapters[index].name.c_str());
  return HBA_STATUS_OK;
}

HBA_HANDLE simOpenAdapter(char* name) {
  qev_sim_log_call("hba", "OpenAdapter %s", name);
  for (size_t i = 0; i < adapters.size(); ++i) {
    if (adapters[i].name == name) {
      adapters[i].open = true;
      return static_cast<HBA_HANDLE>(i + 1);
    }
  }
  return 0;
}

void simCloseAdapter(HBA_HANDLE h) {
  qev_sim_log_call("hba", "CloseAdapter %u", h);
  if (Adapter* a = byHandle(h)) a->open = false;
}

HBA_STATUS simGetAdapterAttributes(HBA_HANDLE h, HBA_ADAPTERATTRIBUTES* out) {
  qev_sim_log_call("hba", "GetAdapterAttributes %u", h);
  Adapter* a = byHandle(h);
  if (a == nullptr || !a->open) return HBA_STATUS_ERROR_INVALID_HANDLE;
  *out = a->attributes;
  return HBA_STATUS_OK;
}

HBA_STATUS simGetAdapterPortAttributes(HBA_HANDLE h, HBA_UINT32 port, HBA_PORTATTRIBUTES* out) {
  qev_sim_log_call("hba", "GetAdapterPortAttributes %u %u", h, port);
  Adapter* a = byHandle(h);
  if (a == nullptr || !a->open) return HBA_STATUS_ERROR_INVALID_HANDLE;
  if (port >= a->ports.size()) return HBA_STATUS_ERROR_ILLEGAL_INDEX;
  if (portCallFails(a->name, port)) return HBA_STATUS_ERROR;
  *out = a->ports[port].attributes;
  HBA_PORTSTATE state;
  if (stateOverride(a->name, state)) out->PortState = state;
  return HBA_STATUS_OK;
}

HBA_STATUS simGetPortStatistics(HBA_HANDLE h, HBA_UINT32 port, HBA_PORTSTATISTICS* out) {
  qev_sim_log_call("hba", "GetPortStatistics %u %u", h, port);
  Adapter* a = byHandle(h);
  if (a == nullptr || !a->open) return HBA_STATUS_ERROR_INVALID_HANDLE;
  if (port >= a->ports.size()) return HBA_STATUS_ERROR_ILLEGAL_INDEX;
  memset(out, 0, sizeof *out);
  out->SecondsSinceLastReset = 3600;
  return HBA_STATUS_OK;
}

void simRefreshInformation(HBA_HANDLE h) {
  qev_sim_log_call("hba", "RefreshInformation %u", h);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HBA_STATUS HBA_RegisterLibrary(
    HBA_ENTRYPOINTS* table) {
  qev_sim_log_call("hba", "RegisterLibrary");
  memset(table, 0, sizeof *table);
  table->GetVersionHandler = simGetVersion;
  table->LoadLibraryHandler = simLoadLibrary;
  table->FreeLibraryHandler = simFreeLibrary;
  table->GetNumberOfAdaptersHandler = simGetNumberOfAdapters;
  table->GetAdapterNameHandler = simGetAdapterName;
  table->OpenAdapterHandler = simOpenAdapter;
  table->CloseAdapterHandler = simCloseAdapter;
  table->GetAdapterAttributesHandler = simGetAdapterAttributes;
  table->GetAdapterPortAttributesHandler = simGetAdapterPortAttributes;
  table->GetPortStatisticsHandler = simGetPortStatistics;
  table->RefreshInformationHandler = simRefreshInformation;
  return HBA_STATUS_OK;
}
