// Fuzzes the readers of localcli output through the real qevUtils functions: the command seam
// answers every command with the fuzz input (OS version, adapter description, PCI ids), and the
// Fibre Channel listing readers (node names, node and port names) get the same text.
#include <stddef.h>
#include <stdint.h>

#include <map>
#include <sstream>
#include <string>

#include "foundation/qevHostSeams.h"
#include "foundation/qevSeams.h"
#include "foundation/qevSyslog.h"
#include "foundation/qevUtils.h"
#include "foundation/qevUtilsParse.h"

namespace {

class EchoRunner : public qev::ICommandRunner {
 public:
  std::string output;
  int run(const std::string&) override { return 0; }
  int capture(const std::string&, std::string& out) override {
    out = output;
    return 0;
  }
};

EchoRunner* runner() {
  static EchoRunner* r = [] {
    auto* e = new EchoRunner();
    qev::setCommandRunner(e);
    qev::testing::setSyslogSink([](int, const std::string&) {});
    return e;
  }();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  runner()->output = input;
  qev::testing::resetHostFacts();

  std::string version = qevUtils::readHostOSVersion();
  if (version.find_first_of(" \t\n\r\v\f") != std::string::npos) __builtin_trap();
  if (version != qev::parse::osField(input)) __builtin_trap();

  std::string description = "unchanged";
  if (qevUtils::getPCIString("vmhba2", description) != 1) __builtin_trap();
  if (description.size() > input.size() && description != "unchanged") __builtin_trap();

  qevUtils::get_subvendor_subdevice("0000:3b:00.0");

  std::istringstream in(input);
  std::map<std::string, std::string> names;
  qev::parse::fcNames(
      in, [](const std::string& a) { return a.size() % 2 == 0; }, names);
  for (const auto& [node, adapter] : names) {
    if (node.empty() || adapter.empty() || adapter.size() % 2 != 0) __builtin_trap();
  }

  std::istringstream again(input);
  std::map<std::pair<std::string, std::string>, std::string> ports;
  qev::parse::fcPortNames(
      again, [](const std::string& a) { return a.size() % 2 == 0; }, ports);
  for (const auto& [key, adapter] : ports) {
    if (key.first.empty() || key.second.empty() || adapter.empty() || adapter.size() % 2 != 0)
      __builtin_trap();
  }
  return 0;
}
