// localcli stand-in: prints, from the test host description in $QEV_SIM_HOST, what the host's
// localcli prints for the listings the system reads, in the same line formats:
//   system version get            system.json
//   hardware pci list             pci.json
//   storage san fc list           fc.json
//   storage core adapter list     pci.json + fc.json (Fibre Channel UIDs and link states)
//   network nic list              nics.json
//   network nic get -n <name>     nics.json
// Every call appends one line "localcli <arguments>" to the file named by $QEV_SIM_CALLS when set.
// Link changes while a program runs: the file named by $QEV_SIM_NIC_LINKS, when set and present,
// holds lines "<interface> <link status>" (the runner's --link appends them); the last line for an
// interface replaces its "linkStatus" in both network listings.
// A failing listing: the file named by $QEV_SIM_NIC_FAIL, when set and present, holds a count;
// while it is above 0, "network nic list" prints an error on standard error and exits with status
// 1, and each such call takes one off the count (under a lock of the file, so that calls at the
// same time fail once each).
// Unknown commands and names print a message on standard error and exit with status 1.
#include <fcntl.h>
#include <json/json.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Directory of the JSON files. main sets it from $QEV_SIM_HOST before it picks a listing, and
// load() builds each path from it, so no listing may run earlier.
std::string gHost;

// Ends the process with status 1 on an unreadable or malformed file, so callers use the result
// unchecked. Only the syntax is checked here; missing members surface later, as empty fields from
// text().
Json::Value load(const std::string& facet) {
  std::ifstream in(gHost + "/" + facet);
  Json::Value root;
  Json::CharReaderBuilder b;
  std::string errs;
  // The stream is tested first, so for a file that cannot be opened errs stays empty and the
  // message names the path alone.
  if (!in || !Json::parseFromStream(b, in, &root, &errs)) {
    std::cerr << "localcli: cannot read " << gHost << "/" << facet << " " << errs << "\n";
    exit(1);
  }
  return root;
}

// Turns a member into printable text. A missing member, a null, an array, an object or a
// fractional number gives an empty string, so the output line keeps its label. v must be an object
// or null.
std::string text(const Json::Value& v, const char* key) {
  const Json::Value& m = v[key];
  if (m.isString()) return m.asString();
  // Whole numbers count even when written as reals, so 9000 and 9000.0 both print as 9000.
  if (m.isIntegral()) return std::to_string(m.asInt64());
  if (m.isBool()) return m.asBool() ? "true" : "false";
  return "";
}

// "0000:3b:00.0" -> segment, bus, slot, function texts.
void splitAddress(const std::string& a, std::string& seg, std::string& bus, std::string& slot,
                  std::string& fn) {
  seg = a.substr(0, 4);
  // In "0000:3b:00.0" the bus "3b" starts at offset 5, the slot "00" at 8 and the function "0" at
  // 11. The length checks supply zeros for a short address and keep substr from throwing on a
  // start past the end.
  bus = a.size() >= 7 ? a.substr(5, 2) : "00";
  slot = a.size() >= 10 ? a.substr(8, 2) : "00";
  fn = a.size() >= 12 ? a.substr(11, 1) : "0";
}

// The width includes the gap to the next column: "vmhba0" at width 9 gets three spaces. Text that
// fills or exceeds the width still gets one space, so neighbouring columns never run together,
// though the rest of that row shifts right.
std::string pad(const std::string& s, size_t width) {
  return s.size() >= width ? s + " " : s + std::string(width - s.size(), ' ');
}

int systemVersionGet() {
  Json::Value s = load("system.json");
  printf("   Product: %s\n", text(s, "product").c_str());
  printf("   Version: %s\n", text(s, "version").c_str());
  printf("   Build: %s\n", text(s, "build").c_str());
  printf("   Update: %s\n", text(s, "update").c_str());
  printf("   Patch: %s\n", text(s, "patch").c_str());
  return 0;
}

int hardwarePciList() {
  Json::Value pci = load("pci.json");
  // A missing "devices" member reads as null, which iterates zero times: the listing is then empty
  // and still succeeds.
  for (const Json::Value& d : pci["devices"]) {
    std::string a = text(d, "address"), seg, bus, slot, fn;
    splitAddress(a, seg, bus, slot, fn);
    // -1 marks a slot that is missing or not an int; the branch below prints it as 4294967295,
    // which is -1 read as an unsigned 32-bit number.
    int physicalSlot = d["physicalSlot"].isInt() ? d["physicalSlot"].asInt() : -1;
    printf("%s:\n", a.c_str());
    printf("   Address: %s\n", a.c_str());
    printf("   Segment: 0x%s\n", seg.c_str());
    printf("   Bus: 0x%s\n", bus.c_str());
    printf("   Slot: 0x%s\n", slot.c_str());
    printf("   Function: 0x%s\n", fn.c_str());
    printf("   VMkernel Name: %s\n", text(d, "vmkernelName").c_str());
    printf("   Vendor Name: %s\n", text(d, "vendorName").c_str());
    printf("   Device Name: %s\n", text(d, "deviceName").c_str());
    printf("   Configured Owner: VMkernel\n");
    printf("   Current Owner: VMkernel\n");
    printf("   Vendor ID: %s\n", text(d, "vendorId").c_str());
    printf("   Device ID: %s\n", text(d, "deviceId").c_str());
    printf("   SubVendor ID: %s\n", text(d, "subVendorId").c_str());
    printf("   SubDevice ID: %s\n", text(d, "subDeviceId").c_str());
    printf("   Device Class: %s\n", text(d, "classId").c_str());
    printf("   Device Class Name: %s\n", text(d, "className").c_str());
    // The temporary string behind c_str() lives until the end of the full expression, so the
    // pointer is still valid while printf runs.
    printf("   Module Name: %s\n", text(d, "module").empty() ? "None" : text(d, "module").c_str());
    if (physicalSlot >= 0)
      printf("   Physical Slot: %d\n", physicalSlot);
    else
      printf("   Physical Slot: 4294967295\n");
    printf("   Slot Description: %s\n", text(d, "slotDescription").c_str());
    printf("\n");
  }
  return 0;
}

// Prints one record per port and repeats the adapter's own fields in each; an adapter without
// ports prints nothing.
int storageSanFcList() {
  Json::Value fc = load("fc.json");
  for (const Json::Value& a : fc["adapters"]) {
    for (const Json::Value& p : a["ports"]) {
      printf("   Adapter: %s\n", text(a, "name").c_str());
      printf("   Port ID: %s\n", text(p, "portId").c_str());
      printf("   Node Name: %s\n", text(p, "nodeWWN").c_str());
      printf("   Port Name: %s\n", text(p, "portWWN").c_str());
      printf("   Speed: %s\n", text(p, "speed").c_str());
      printf("   Port Type: %s\n", text(p, "portType").c_str());
      printf("   Port State: %s\n", text(p, "portState").c_str());
      printf("   Model Description: %s\n", text(a, "modelDescription").c_str());
      printf("   Hardware Version: %s\n", text(a, "hardwareVersion").c_str());
      printf("   OptionROM Version: %s\n", text(a, "optionRomVersion").c_str());
      printf("   Firmware Version: %s\n", text(a, "firmwareVersion").c_str());
      printf("   Driver Name: %s\n", text(a, "driverName").c_str());
      printf("   DriverVersion: %s\n", text(a, "driverVersion").c_str());
      printf("\n");
    }
  }
  return 0;
}

// Drops the colons only: "20:00:0a" becomes "20000a". Digits and letter case stay as the host
// description has them.
std::string compactWwn(std::string w) {
  std::string r;
  for (char c : w)
    if (c != ':') r.push_back(c);
  return r;
}

// The PCI devices decide which rows appear and in what order; fc.json only supplies link state,
// UID and capabilities, matched by adapter name. Both files load before the header, so a failed
// load leaves standard output empty.
int storageCoreAdapterList() {
  Json::Value pci = load("pci.json");
  Json::Value fc = load("fc.json");
  printf("%s%s%s%s%s%s\n", pad("HBA Name", 9).c_str(), pad("Driver", 11).c_str(),
         pad("Link State", 11).c_str(), pad("UID", 38).c_str(), pad("Capabilities", 20).c_str(),
         "Description");
  // Each run of dashes is one shorter than its column's pad() width, because the format adds the
  // separating space; change the two together.
  printf("%s %s %s %s %s %s\n", std::string(8, '-').c_str(), std::string(10, '-').c_str(),
         std::string(10, '-').c_str(), std::string(37, '-').c_str(), std::string(19, '-').c_str(),
         std::string(11, '-').c_str());
  for (const Json::Value& d : pci["devices"]) {
    std::string name = text(d, "vmkernelName");
    // rfind with position 0 can match only at the start, so this is a prefix test: network cards
    // and unnamed devices are skipped.
    if (name.rfind("vmhba", 0) != 0) continue;
    // Address without its punctuation, which makes the default UID differ per device:
    // "0000:3b:00.0" gives "00003b000".
    std::string digits;
    for (char c : text(d, "address"))
      if (c != ':' && c != '.') digits.push_back(c);
    // These defaults stand for an adapter that has no entry in fc.json, or an entry without ports.
    std::string link = "link-n/a", uid = "sas.500605b" + digits, caps;
    for (const Json::Value& a : fc["adapters"]) {
      // There is no break, so if two entries share a name the last one with ports wins.
      if (text(a, "name") != name || a["ports"].empty()) continue;
      const Json::Value& p = a["ports"][0];
      // Only the first port counts, and only the exact text "ONLINE" is up; a missing state reads
      // as link-down.
      link = text(p, "portState") == "ONLINE" ? "link-up" : "link-down";
      // With two 8-byte names this is 3 + 16 + 1 + 16 = 36 characters, which fits the 38-wide
      // column.
      uid = "fc." + compactWwn(text(p, "nodeWWN")) + ":" + compactWwn(text(p, "portWWN"));
      caps = "Second Level Lun ID";
    }
    printf("%s%s%s%s%s(%s) %s %s\n", pad(name, 9).c_str(), pad(text(d, "module"), 11).c_str(),
           pad(link, 11).c_str(), pad(uid, 38).c_str(), pad(caps, 20).c_str(),
           text(d, "address").c_str(), text(d, "vendorName").c_str(),
           text(d, "deviceName").c_str());
  }
  return 0;
}

// nics.json with the link changes of $QEV_SIM_NIC_LINKS applied.
Json::Value loadNics() {
  Json::Value nics = load("nics.json");
  const char* links = getenv("QEV_SIM_NIC_LINKS");
  if (links == nullptr || *links == '\0') return nics;
  // A missing file leaves the stream failed, so the loop below never runs and the links stay as
  // nics.json has them.
  std::ifstream in(links);
  std::string name, status;
  // Pairs are applied in file order, which is what makes the last line for an interface win.
  // Reading is by whitespace, not by line, so a status must be a single word or the later pairs
  // shift.
  while (in >> name >> status) {
    for (Json::Value& n : nics["nics"])
      if (text(n, "name") == name) n["linkStatus"] = status;
  }
  return nics;
}

// Whether this listing call is one of the failures $QEV_SIM_NIC_FAIL asks for (and counts it).
bool listingFails() {
  const char* path = getenv("QEV_SIM_NIC_FAIL");
  if (path == nullptr || *path == '\0') return false;
  // Opened without O_CREAT: a missing file means that no failure is asked for.
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool fail = false;
  // The exclusive lock covers both the read and the write back, so two calls at once cannot take
  // the same count.
  if (flock(fd, LOCK_EX) == 0) {
    char buf[32];
    ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    // A read error (-1) or an empty file (0) both end as an empty string, which strtol turns into
    // 0, meaning no failure.
    buf[n > 0 ? n : 0] = '\0';
    long count = strtol(buf, nullptr, 10);
    if (count > 0) {
      fail = true;
      const std::string left = std::to_string(count - 1) + "\n";
      // Truncating first keeps bytes of a longer old number from remaining, as when 10 becomes 9.
      // If the update fails, this call still fails and the complaint goes to standard error.
      if (ftruncate(fd, 0) != 0 ||
          pwrite(fd, left.data(), left.size(), 0) != static_cast<ssize_t>(left.size()))
        fprintf(stderr, "localcli: cannot count down %s\n", path);
    }
  }
  // Closing also releases the lock, so it must stay after the write.
  close(fd);
  return fail;
}

int networkNicList() {
  // Checked before anything is loaded or printed, so a failing call writes nothing to standard
  // output.
  if (listingFails()) {
    fprintf(stderr, "localcli: unable to list the network cards\n");
    return 1;
  }
  Json::Value nics = loadNics();
  printf("%s%s%s%s%s%s%s%s%s%s\n", pad("Name", 8).c_str(), pad("PCI Device", 14).c_str(),
         pad("Driver", 12).c_str(), pad("Admin Status", 14).c_str(), pad("Link Status", 13).c_str(),
         pad("Speed", 7).c_str(), pad("Duplex", 8).c_str(), pad("MAC Address", 19).c_str(),
         pad("MTU", 6).c_str(), "Description");
  printf("%s %s %s %s %s %s %s %s %s %s\n", std::string(7, '-').c_str(),
         std::string(13, '-').c_str(), std::string(11, '-').c_str(), std::string(13, '-').c_str(),
         std::string(12, '-').c_str(), std::string(6, '-').c_str(), std::string(7, '-').c_str(),
         std::string(18, '-').c_str(), std::string(5, '-').c_str(), std::string(11, '-').c_str());
  for (const Json::Value& n : nics["nics"]) {
    printf("%s%s%s%s%s%s%s%s%s%s\n", pad(text(n, "name"), 8).c_str(),
           pad(text(n, "pci"), 14).c_str(), pad(text(n, "driver"), 12).c_str(),
           pad(text(n, "adminStatus"), 14).c_str(), pad(text(n, "linkStatus"), 13).c_str(),
           pad(text(n, "speed"), 7).c_str(), pad(text(n, "duplex"), 8).c_str(),
           pad(text(n, "mac"), 19).c_str(), pad(text(n, "mtu"), 6).c_str(),
           text(n, "description").c_str());
  }
  return 0;
}

// Prints the first card with this name. It applies the link changes through loadNics() but does
// not consult listingFails(), so it neither fails by the count nor uses it up.
int networkNicGet(const std::string& name) {
  Json::Value nics = loadNics();
  for (const Json::Value& n : nics["nics"]) {
    if (text(n, "name") != name) continue;
    // The comparison is exact: any status other than "Up" gives "Link Detected: false", while the
    // status line shows the text unchanged.
    bool up = text(n, "linkStatus") == "Up";
    printf("   Advertised Auto Negotiation: true\n");
    printf("   Auto Negotiation: true\n");
    printf("   Cable Type: %s\n", text(n, "cableType").c_str());
    printf("   Current Message Level: 0\n");
    printf("   Driver Info:\n");
    printf("         Bus Info: %s\n", text(n, "pci").c_str());
    printf("         Driver: %s\n", text(n, "driver").c_str());
    printf("         Firmware Version: %s\n", text(n, "firmware").c_str());
    printf("         Version: %s\n", text(n, "driverVersion").c_str());
    printf("   Link Detected: %s\n", up ? "true" : "false");
    printf("   Link Status: %s\n", text(n, "linkStatus").c_str());
    printf("   Name: %s\n", name.c_str());
    printf("   PHYAddress: 0\n");
    printf("   Virtual Address: %s\n", text(n, "mac").c_str());
    return 0;
  }
  fprintf(stderr, "Unable to find NIC %s\n", name.c_str());
  return 1;
}

// Arguments are joined by single spaces without quoting. If the file cannot be opened, the record
// is silently dropped and the command goes on.
void recordCall(int argc, char** argv) {
  const char* calls = getenv("QEV_SIM_CALLS");
  if (calls == nullptr || *calls == '\0') return;
  std::ofstream out(calls, std::ios::app);
  out << "localcli";
  for (int i = 1; i < argc; ++i) out << ' ' << argv[i];
  out << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  // Runs before any check, so calls that end in an error are recorded too.
  recordCall(argc, argv);
  const char* host = getenv("QEV_SIM_HOST");
  if (host == nullptr || *host == '\0') {
    fprintf(stderr, "localcli: QEV_SIM_HOST is not set\n");
    return 1;
  }
  gHost = host;
  std::vector<std::string> a(argv + 1, argv + argc);
  // Tests only that the arguments begin with these words; the size check keeps a[i] in range. Each
  // use below also compares the exact count, so extra arguments end as an unknown command.
  auto is = [&](std::initializer_list<const char*> words) {
    if (a.size() < words.size()) return false;
    size_t i = 0;
    for (const char* w : words)
      if (a[i++] != w) return false;
    return true;
  };
  if (a.size() == 3 && is({"system", "version", "get"})) return systemVersionGet();
  if (a.size() == 3 && is({"hardware", "pci", "list"})) return hardwarePciList();
  if (a.size() == 4 && is({"storage", "san", "fc", "list"})) return storageSanFcList();
  if (a.size() == 4 && is({"storage", "core", "adapter", "list"})) return storageCoreAdapterList();
  if (a.size() == 3 && is({"network", "nic", "list"})) return networkNicList();
  // The count of 5 guarantees that a[4], the interface name, exists.
  if (a.size() == 5 && is({"network", "nic", "get", "-n"})) return networkNicGet(a[4]);
  fprintf(stderr, "localcli: unknown command");
  for (const auto& w : a) fprintf(stderr, " %s", w.c_str());
  fprintf(stderr, "\n");
  return 1;
}
