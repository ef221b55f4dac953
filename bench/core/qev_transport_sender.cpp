// qev_transport_sender: the system's own text-command path, measured where it runs for real:
// inside the runner's namespace, through the IPMI device stand-in, against the simulator, with
// the configuration the run installed (its log level decides what the transport logs).
//
//   qev_transport_sender push FILE [REPEAT]   send FILE as "WriteInventory" REPEAT times (10)
//                                             through ipmi::sendTextCommand, as the aggregator
//   qev_transport_sender event [COUNT]        raise COUNT (20) drive-shaped events through
//                                             qevEventHandler::generateEvent, as a manager does
//   qev_transport_sender record OUT           write the record of those events into OUT (for the
//                                             minimal sender's event floor)
//   qev_transport_sender expand FILE DRIVES OUT
//                                             write FILE's document with its "Drives" list grown
//                                             to DRIVES entries (copies of the first, each with
//                                             its own serial number and slot) into OUT
//
// The figure is the process's CPU time (user + system, every thread) per fragment; the 500 ms
// pause after each command is a sleep (though the caches are cold after it). For events it also
// gives the CPU per event beyond its fragments: the event path against a plain send of the same
// record.
//
// Single-threaded, besides the event thread that each event runs on.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/ipmi/IPMITextCommand.h"
#include "core/ipmi/IPMIUtils.h"
#include "core/qevEvent.h"
#include "core/qevEventHandler.h"
#include "foundation/qevJsonText.h"

namespace {

double cpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

bool readText(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  out = s.str();
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return true;
}

int push(const char* path, int repeat) {
  std::string doc;
  if (!readText(path, doc)) {
    perror(path);
    return 2;
  }
  const size_t fragments = ipmi::textFragmentCount(doc.size());
  // One send first, untimed: the configuration, the logger and the symbol look-ups are set up
  // once per process, and the daemon has paid for them before its first push.
  if (ipmi::sendTextCommand("WriteInventory", doc) != 0) {
    fprintf(stderr, "the controller did not take the command\n");
    return 1;
  }
  const double t0 = cpuSeconds();
  for (int i = 0; i < repeat; ++i) {
    if (ipmi::sendTextCommand("WriteInventory", doc) != 0) {
      fprintf(stderr, "the controller did not take the command\n");
      return 1;
    }
  }
  const double cpu = cpuSeconds() - t0;
  printf("transport %zu B %zu fragments x %d: %.2f us CPU per fragment\n", doc.size(), fragments,
         repeat, cpu * 1e6 / (static_cast<double>(fragments) * repeat));
  return 0;
}

// Shaped like a drive state event: a location and a small variable-data object. Id 434 passes
// the gate before any inventory push, so no aggregator is needed.
qevEvent sampleEvent() {
  Json::Value data(Json::objectValue);
  data["Controller"] = "SKA0K31742";
  data["Slot"] = "1";
  data["State"] = "Failed";
  return qevEvent(434, "0000000000000A01", "SAS", false, "2026-12-26T22:00:00Z", "", data, "QEV");
}

int record(const char* out) {
  std::ofstream o(out, std::ios::binary);
  o << qevEventHandler::buildEventRecord(sampleEvent());
  return o ? 0 : 2;
}

int events(int count) {
  const qevEvent ev = sampleEvent();
  const std::string record = qevEventHandler::buildEventRecord(ev);
  const size_t fragments = ipmi::textFragmentCount(record.size());
  // Alternately the whole event path and a plain send of the same record (the same fragments,
  // the same device opens and pause): the difference is what the event path adds to its
  // fragments. The first of each is untimed.
  double eventCpu = 0, sendCpu = 0;
  qevEventHandler handler;
  for (int i = -1; i < count; ++i) {
    double t0 = cpuSeconds();
    if (handler.generateEvent(ev) != 0) {
      fprintf(stderr, "the controller did not take the event\n");
      return 1;
    }
    double t1 = cpuSeconds();
    if (ipmi::sendTextCommand("MPEventGen", record) != 0) {
      fprintf(stderr, "the controller did not take the record\n");
      return 1;
    }
    double t2 = cpuSeconds();
    if (i < 0) continue;
    eventCpu += t1 - t0;
    sendCpu += t2 - t1;
  }
  printf(
      "event x %d, %zu fragments each: %.1f us CPU per event, %.1f us per plain send of its "
      "record, %.1f us beyond its fragments\n",
      count, fragments, eventCpu * 1e6 / count, sendCpu * 1e6 / count,
      (eventCpu - sendCpu) * 1e6 / count);
  return 0;
}

int expand(const char* path, int drives, const char* out) {
  std::string text;
  Json::Value doc;
  if (!readText(path, text) || !Json::Reader().parse(text, doc) || !doc.isObject()) {
    fprintf(stderr, "%s: no inventory document\n", path);
    return 2;
  }
  // The first drive of the document, or one shaped as the storage manager reports a drive.
  Json::Value first;
  const Json::Value& have = doc["HostDataCollection"]["Drives"];
  if (have.isArray() && !have.empty()) {
    first = have[0];
  } else {
    const char kDrive[] =
        R"({"CapacityBytes":1000204886016,"Manufacturer":"SAMPLE","MediaType":"HDD",)"
        R"("Model":"SAMPLEDRV1TB","Oem":{"PhysicalLocation":"3801070101038135","Slot":"64:1"},)"
        R"("PartNumber":"SAMPLE-PN-ZV-0001","Protocol":"SAS","Revision":"YS04",)"
        R"("SerialNumber":"WBN0A1B2","Status":{"Health":"OK","State":"Online"}})";
    Json::Reader().parse(kDrive, first);
  }
  Json::Value list(Json::arrayValue);
  for (int i = 0; i < drives; ++i) {
    Json::Value d = first;
    if (d.isMember("SerialNumber")) d["SerialNumber"] = "SAMPLEDRV" + std::to_string(10000 + i);
    if (d["Oem"].isMember("Slot"))
      d["Oem"]["Slot"] = std::to_string(64 + i / 240) + ":" + std::to_string(i % 240);
    list.append(d);
  }
  doc["HostDataCollection"]["Drives"] = list;
  std::ofstream o(out, std::ios::binary);
  o << qev::writeCompact(doc);
  return o ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "push" && argc > 2) return push(argv[2], argc > 3 ? atoi(argv[3]) : 10);
  if (mode == "event") {
    int count = argc > 2 ? atoi(argv[2]) : 20;
    return events(count > 0 ? count : 20);
  }
  if (mode == "record" && argc > 2) return record(argv[2]);
  if (mode == "expand" && argc > 4) return expand(argv[2], atoi(argv[3]), argv[4]);
  fprintf(stderr,
          "usage: %s push FILE [REPEAT] | event [COUNT] | record OUT | expand FILE DRIVES OUT\n",
          argv[0]);
  return 2;
}
