// The host manager's boot logic: boot events from the start/stop state file, then this run's
// start recorded as "last_start".
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "core/host/HostResourceManager.h"
#include "core/qevEvent.h"
#include "core/qevEventHandler.h"
#include "core/qevEventIds.h"
#include "core/qevStateFile.h"
#include "foundation/qevLog.h"
#include "foundation/qevSeams.h"
#include "foundation/qevUtils.h"

namespace {
const char* const kTag = "HOST_RM";
constexpr int kBootDelaySeconds = 20;

void raiseBootEvent(int id) {
  qevEvent event(id, "NotApplicable", "Host", false, qevUtils::getTime(), "Not-Available", "QEV");
  qevEventHandler handler;
  handler.generateEvent(event);
}

// Rewrites the state file with every line that contains "last_start" replaced by
// "last_start <currentStart>". The new content goes to the temporary file first and replaces the
// state file only once it was written completely, so a failure leaves the state file as it was.
void recordLastStart(int64_t currentStart) {
  namespace ss = qev::startStop;
  const std::string statePath = ss::path();
  std::vector<std::string> lines;
  if (!ss::read(lines)) return;
  QEV_LOG_DEBUG(kTag,
                "After sending OS boots events, we can set current_start to last_start otherwise "
                "it will happen during QEV shutdown. And in case of crash it won't happen.");
  if (currentStart != 0) {
    for (std::string& line : lines)
      if (line.find(ss::kLastStart) != std::string::npos)
        line = ss::entry(ss::kLastStart, currentStart);
  }
  if (!ss::rewrite(lines))
    QEV_LOG_ERROR(kTag, "Unable to rewrite %s; last_start not updated.", statePath.c_str());
}
}  // namespace

int64_t HostResourceManager::readStartupValue(std::string key) {
  QEV_LOG_DEBUG(kTag, "content to match =%s", key.c_str());
  std::ifstream in(qev::startStop::path());
  if (in.is_open()) {
    QEV_LOG_DEBUG(kTag, "Successful in opening qev startup file");
  } else {
    QEV_LOG_ERROR(kTag, "Error occurred in opening qev startup file");
    return 0;
  }
  int64_t value = 0;
  std::string word;
  while (in >> word) {
    if (word != key) continue;
    std::string number;
    if (in >> number) value = strtoll(number.c_str(), nullptr, 10);
    QEV_LOG_DEBUG(kTag, "Found a match %ld", static_cast<long>(value));
    break;
  }
  return value;
}

void HostResourceManager::genOSBootLogic() {
  qev::clock().sleepFor(std::chrono::seconds(kBootDelaySeconds));
  const int64_t B = qevUtils::getSystemCurrentBootTime();
  const int64_t S = readStartupValue(qev::startStop::kLastStart);
  const int64_t T = readStartupValue(qev::startStop::kLastStop);

  int first = 0;  // 359 or 360, followed by 356; 0 for no events
  if (S == 0) {
    // No recorded start: nothing to compare with.
  } else if (S < T) {
    if (B <= T) {
      QEV_LOG_DEBUG(kTag, "QEV crashed in current boot so do nothing in point 2");
    } else {
      QEV_LOG_DEBUG(kTag, "In gen OS boot logic.Last shutdown was graceful.");
      first = qev::event::kPreviousShutdownGraceful;
    }
  } else if (S > T) {
    if (B <= S) {
      QEV_LOG_DEBUG(kTag, "QEV crashed in current boot so do nothing in point 3");
    } else {
      QEV_LOG_DEBUG(kTag, "In gen OS boot logic.Last shutdown was not-graceful.");
      first = qev::event::kPreviousShutdownNotGraceful;
    }
  }
  if (first != 0) {
    raiseBootEvent(first);
    raiseBootEvent(qev::event::kHostBooted);
  }

  bool readable;
  {
    std::ifstream probe(qev::startStop::path());
    readable = probe.is_open();
  }
  if (readable) recordLastStart(readStartupValue(qev::startStop::kCurrentStart));

  qevUtils utils;
  utils.synchronizePersistentStorage();
}
