// Fuzz harness of the RAID library binding: the input is everything the library answers. An
// in-process entry point takes, for every command, one status byte and then as many bytes as the
// command's buffer holds (controller lists, controller, drive and volume records, member lists,
// pass-through pages with their SCSI status and transferred length) from the input; the binding
// loads, initialises and builds the whole cache from it, the readers copy it out. The input's
// first 268 bytes are an event notification; the commands' answers follow them. Besides not
// crashing, no count may exceed its table bound in the cache, and every text must fit the field it
// came from.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "foundation/qevConfig.h"
#include "foundation/qevDynamicLoader.h"
#include "foundation/qevLayout.h"
#include "foundation/qevLogger.h"
#include "foundation/qevSyslog.h"
#include "raid/qevStoreLibDecode.h"
#include "raid/qevStoreLibInterface.h"
#include "raid/qevStoreLibTestSeams.h"
#include "support/fakes.h"

namespace {

const uint8_t* gData = nullptr;
size_t gSize = 0;
size_t gPos = 0;

void take(void* dst, size_t n) {
  uint8_t* out = static_cast<uint8_t*>(dst);
  size_t have = gPos < gSize ? gSize - gPos : 0;
  size_t k = n < have ? n : have;
  if (k > 0) memcpy(out, gData + gPos, k);
  gPos += k;
}

uint8_t byte() {
  uint8_t b = 0;
  take(&b, 1);
  return b;
}

int entry(_SL_LIB_CMD_PARAM_T* cmd) {
  uint8_t s = byte();
  int status = s < 224 ? 0 : (s == 224 ? 0x4045 : s == 225 ? 0x4044 : s);
  if (cmd->pData == nullptr || cmd->dataSize == 0) return status;
  if (cmd->cmdType == QEV_SL_CMD_TYPE_PASSTHRU && cmd->cmd == QEV_SL_PASSTHRU_DCMD &&
      cmd->dataSize >= sizeof(qevStoreLibFwCmd)) {
    qevStoreLibFwCmd block;
    memcpy(&block, cmd->pData, sizeof block);
    if (block.pData != nullptr) take(block.pData, block.dataLength);
  } else if (cmd->cmdType == QEV_SL_CMD_TYPE_PASSTHRU && cmd->cmd == QEV_SL_PASSTHRU_SCSI &&
             cmd->dataSize >= sizeof(qevStoreLibPassThru)) {
    uint8_t* block = static_cast<uint8_t*>(cmd->pData);
    take(block + offsetof(qevStoreLibPassThru, scsiStatus), 1);
    take(block + offsetof(qevStoreLibPassThru, dataLength), 4);
    take(block + sizeof(qevStoreLibPassThru), cmd->dataSize - sizeof(qevStoreLibPassThru));
  } else if (cmd->cmdType == QEV_SL_CMD_TYPE_LIBRARY && cmd->cmd == QEV_SL_LIB_REGISTER_AEN) {
    take(cmd->pData, cmd->dataSize);
  } else {
    take(cmd->pData, cmd->dataSize);
  }
  return status;
}

class InProcessLibrary : public qev::IDynamicLoader {
 public:
  void* open(const char*, int) override { return this; }
  void* symbol(void*, const char* name) override {
    return strcmp(name, "ProcessLibCommand") == 0 ? reinterpret_cast<void*>(&entry) : nullptr;
  }
  int close(void*) override { return 0; }
  const char* error() override { return nullptr; }
};

void setUp() {
  static bool done = false;
  if (done) return;
  done = true;
  static InProcessLibrary library;
  qev::setDynamicLoader(&library);
  static qevtest::FakeClock clock;
  qev::setClock(&clock);
  // Debug lines on, so every log site formats what the library answered; nothing is written.
  char path[] = "/tmp/qev-storelib-fuzz-XXXXXX";
  int fd = mkstemp(path);
  if (fd >= 0) {
    close(fd);
    std::ofstream(path) << R"({"LoggingLevel": "Info", "EnableDebugLog": "true"})";
    qev::Layout paths = qev::layout();
    paths.configFile = path;
    qev::testing::setLayout(paths);
  }
  qev::testing::setSyslogSink([](int, const std::string&) {});
  qev::testing::resetConfig();
  qev::testing::resetLogger();
  if (fd >= 0) unlink(path);
}

void check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUp();
  gData = data;
  gSize = size;
  gPos = size < sizeof(_SL_EVENT_DETAIL_T) ? size : sizeof(_SL_EVENT_DETAIL_T);

  _SL_EVENT_DETAIL_T event;
  memset(&event, 0, sizeof event);
  memcpy(&event, data, size < sizeof event ? size : sizeof event);
  check(qevStoreLibDecode::eventDescription(event.evt).size() <= sizeof event.evt.description);

  qev::testing::resetStoreLib();
  qevStoreLibInterface& lib = *qevStoreLibInterface::getInstance();
  lib.qevStoreInit();
  lib.cacheBuild("All");
  lib.cacheBuild("PD_EVENT");
  lib.cacheBuild("LD_EVENT");
  std::vector<qevStoreLibInterface::CTRL_INFO> ctrls = lib.getControllerCollection();
  check(ctrls.size() <= kMaxControllers);
  for (const auto& c : ctrls) {
    check(c.serialNumber.size() <= sizeof(_MR_MFC_MFG::serialNumber) &&
          c.firmwareVersion.size() <= 96);
    check(c.pciLocation.size() < 20);
    for (const auto& pd : lib.getPDInventoryForCtrl(c.controllerId))
      check(pd.serialNumber.size() <= 99 && pd.model.size() <= 16 && pd.revision.size() <= 4 &&
            pd.vendor.size() <= 8);
    std::vector<qevStoreLibInterface::LD_INFO> lds = lib.getLDInventoryForCtrl(c.controllerId);
    check(lds.size() <= kMaxVolumes);
    for (const auto& ld : lds)
      check(ld.durableName.size() == 32 && ld.memberDrives.size() <= kMaxVolumeDrives &&
            ld.capacityBytes % 1048576 == 0);
  }
  uint8_t page[512];
  unsigned long length = sizeof page;
  lib.fireSCSIVPDInquiry(1, 0x80, page, length);
  check(length <= sizeof page);
  length = sizeof page;
  lib.FireATAReadLogExt(1, 0xD0, page, &length);
  check(length <= sizeof page);
  return 0;
}
