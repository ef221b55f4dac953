// Consistency-check tracking of MegaRAID volumes, the volume event payload and the event texts.
#include <stdio.h>

#include "foundation/qevLog.h"
#include "foundation/qevLogger.h"
#include "raid/qevLogicalDiskExtInfo.h"
#include "raid/qevMegaRAIDController.h"
#include "storage/SASResourceManager.h"

namespace {
const char kTag[] = "STOR_MR";
const char kClosing[] = ". Please refer to MegaRAID Software User Guide for further details.";

// The result a result code records (0 when the code is not a result code).
enum CCKind { kNotCC, kResult, kError, kOther };

CCKind kindOf(uint32_t code) {
  switch (code) {
    case 56: case 58: case 59: case 61: case 62:
      return kResult;
    case 57: case 60: case 63:
      return kError;
    case 14: case 64: case 65: case 66: case 198: case 327: case 407: case 408: case 414:
      return kOther;
    default:
      return kNotCC;
  }
}
}  // namespace

template <typename T>
std::string int_to_hex(T value) {
  char buf[16];
  snprintf(buf, sizeof buf, "0x%04x", static_cast<unsigned>(static_cast<uint32_t>(value)));
  return buf;
}
template std::string int_to_hex<int>(int value);

std::string qevMegaRAIDController::getAddEventInfo(QEV_SAS_EVENT_DETAIL* event) {
  return "[Msg # " + int_to_hex<int>(static_cast<int>(event->code)) + "] " + event->description + kClosing;
}

std::string qevMegaRAIDController::getAddEventInfo(QEV_SAS_EVENT_DETAIL* event, std::string& sentence) {
  return "[Msg # " + int_to_hex<int>(static_cast<int>(event->code)) + "] " + event->description + ". " + sentence +
         kClosing;
}

std::string qevMegaRAIDController::getAddEventInfoWithOptionalDetail(QEV_SAS_EVENT_DETAIL* event,
                                                                     std::string& detail) {
  if (detail.empty()) return getAddEventInfo(event);
  return "[Msg # " + int_to_hex<int>(static_cast<int>(event->code)) + "] " + event->description + ", (" + detail +
         ")" + kClosing;
}

bool qevMegaRAIDController::processConsistencyCheckEvents(qevLogicalDiskInfo& volume, QEV_SAS_EVENT_DETAIL* event) {
  const uint32_t code = event->code;
  const CCKind kind = kindOf(code);
  if (kind == kNotCC) return false;
  if (kind == kOther) return true;

  const int entryResult = volume.getLastCCResult();
  const bool entryError = volume.getErrorInCurrentPass();
  const std::string entryMessage = volume.getCCEventMessage();
  // Compared as an unsigned number: anything outside 0..5 is "other" (6).
  const unsigned L = static_cast<unsigned>(entryResult) <= 5 ? static_cast<unsigned>(entryResult) : 6;
  const bool P = entryError;

  int raise = 0;
  std::string detail;
  if (kind == kError) {
    if (!P) {
      volume.setCCEventMessage(event->description);
      volume.setErrorInCurrentPass(true);
    }
  } else {
    switch (code) {
      case 56:
        if (L != 3 && L != 6) {
          volume.setLastCCResult(3);
          raise = 681;
          if (P) detail = entryMessage;
        }
        break;
      case 58:
        if (L == 0 || L == 3 || L == 4 || L == 5) {
          volume.setLastCCResult(P ? 2 : 1);
          raise = 683;
          if (P) detail = entryMessage;
        } else if (L == 1 && P) {
          volume.setLastCCResult(2);
          raise = 683;
          detail = entryMessage;
        } else if (L == 2 && !P) {
          volume.setLastCCResult(1);
          raise = 683;
        }
        break;
      case 59:
        if (L != 2 && L != 6) {
          volume.setLastCCResult(2);
          raise = 683;
        }
        break;
      case 61:
        if (L != 4 && L != 6) {
          volume.setLastCCResult(4);
          raise = 681;
        }
        break;
      case 62:
        if (L <= 4) {
          volume.setLastCCResult(5);
          raise = 681;
        }
        break;
      default:
        break;
    }
    volume.setErrorInCurrentPass(false);
  }

  if (CPlusPlusLogging::Logger::getInstance()->getDebugLoglevel() == 1) {
    const std::string name = volume.getDurableName();
    QEV_LOG_INFO(kTag, "MegaRAID CC State [%s] - Old: [%d], [%s], [%s]", name.c_str(), entryResult,
                 entryError ? "true" : "false", entryMessage.c_str());
    QEV_LOG_INFO(kTag, "MegaRAID CC State [%s] - New: [%d], [%s], [%s]", name.c_str(), volume.getLastCCResult(),
                 volume.getErrorInCurrentPass() ? "true" : "false", volume.getCCEventMessage().c_str());
  }

  if (raise != 0) {
    volume.setEventInfoString(getAddEventInfoWithOptionalDetail(event, detail));
    raiseVolumeEvent(raise, volume);
  }
  return true;
}

Json::Value qevLogicalDiskExtInfo::getVariableData() {
  Json::Value data(Json::objectValue);
  data["DurableName"] = logicalDiskInfo.getDurableName();
  data["VolumeType"] = logicalDiskInfo.getRAIDLevel();
  data["CapacityBytes"] = Json::Value::UInt64(logicalDiskInfo.getCapacityBytes());
  if (!phyDiskList.empty()) {
    Json::Value drives(Json::arrayValue);
    for (qevDiskInfo& d : phyDiskList) {
      Json::Value drive(Json::objectValue);
      drive["SerialNumber"] = d.getSerialNumber();
      drive["PartNumber"] = d.getPartNumber();
      drive["Model"] = d.getModel();
      drive["CapacityBytes"] = Json::Value::UInt64(d.getCapacityBytes());
      drive["Protocol"] = d.getProtocol();
      drive["MediaType"] = d.getMediaType();
      drive["Revision"] = d.getRevision();
      drive["Manufacturer"] = d.getManufacturer();
      Json::Value oem(Json::objectValue);
      oem["Slot"] = d.qevDiskPhyLoc::getSlot();
      oem["PhysicalLocation"] = d.qevDiskPhyLoc::getPhysicalLocation();
      drive["Oem"] = oem;
      drives.append(drive);
    }
    data["Drives"] = drives;
  }
  Json::Value oem(Json::objectValue);
  oem["DeviceName"] = logicalDiskInfo.getDeviceName();
  data["Oem"] = oem;

  Json::Value root(Json::objectValue);
  root["Type"] = "Volume";
  root["Data"] = data;
  root["EventInfo"] = logicalDiskInfo.getEventInfoString();
  return root;
}

Json::Value qevLogicalDiskExtInfo::getInventoryData() { return Json::Value(); }
