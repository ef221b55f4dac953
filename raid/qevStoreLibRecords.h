// qevStoreLibRecords: the records the system exchanges with the RAID management library
// ("libstorelib.so") through its one entry point "ProcessLibCommand".
//
// Every request travels in a zeroed _SL_LIB_CMD_PARAM_T; the command's data buffer (its address
// and size in the record) is read and filled by the library. All records are little-endian and
// packed, with explicit reserved bytes, so that each field sits at the byte offset the library
// uses; the static_asserts below pin every offset the system reads or writes (the library
// stand-in under sim/storelib/ pins the same offsets again on its side). Bytes beyond the named
// fields belong to the library and are never interpreted.
//
// The library's data is outside input: a reader takes every text within its field (the bounded
// helpers of qevStoreLibDecode.h) and clamps every count to its table bound (the kMax* constants)
// before it loops.
//
// Plain C layouts and constants, no state; safe to use from any thread.
#ifndef QEV_RAID_QEVSTORELIBRECORDS_H
#define QEV_RAID_QEVSTORELIBRECORDS_H

#include <stddef.h>
#include <stdint.h>

// ---- Command types and codes (type, code) -------------------------------------------------------
enum qevStoreLibCmdType : uint8_t {
  QEV_SL_CMD_TYPE_LIBRARY = 0,
  QEV_SL_CMD_TYPE_CONTROLLER = 1,
  QEV_SL_CMD_TYPE_DRIVE = 2,
  QEV_SL_CMD_TYPE_VOLUME = 3,
  QEV_SL_CMD_TYPE_PASSTHRU = 6,
  QEV_SL_CMD_TYPE_EVENT = 7,
};

// Type 0, library commands.
constexpr uint8_t QEV_SL_LIB_INIT = 0;            // option byte 1; data: controller list, 260 bytes
constexpr uint8_t QEV_SL_LIB_REGISTER_AEN = 1;    // data: registration output; input in the slot
constexpr uint8_t QEV_SL_LIB_UNREGISTER_AEN = 2;  // no data; registration id in the slot
constexpr uint8_t QEV_SL_LIB_GET_CTRL_LIST = 3;   // data: controller list, 260 bytes
constexpr uint8_t QEV_SL_LIB_EXIT = 9;            // no data
// Type 1, controller commands.
constexpr uint8_t QEV_SL_CTRL_GET_INFO = 0;       // data: _MR_CTRL_INFO
constexpr uint8_t QEV_SL_CTRL_GET_PD_LIST = 4;    // data: _MR_PD_LIST (caller's size)
constexpr uint8_t QEV_SL_CTRL_GET_ENCL_LIST = 5;  // data: _MR_ENCL_LIST
constexpr uint8_t QEV_SL_CTRL_GET_PCI_INFO = 11;  // data: qevStoreLibPciInfo
constexpr uint8_t QEV_SL_CTRL_GET_LD_LIST = 13;   // data: qevStoreLibLdList
// Type 2, drive commands (device id in the reference area).
constexpr uint8_t QEV_SL_PD_GET_INFO = 0;  // data: _MR_PD_INFO
// Type 3, volume commands (target id in the reference area).
constexpr uint8_t QEV_SL_LD_GET_INFO = 0;      // data: _MR_LD_INFO
constexpr uint8_t QEV_SL_LD_GET_PD_LIST = 11;  // data: qevStoreLibLdPdList
// Type 6, pass-through commands.
constexpr uint8_t QEV_SL_PASSTHRU_SCSI = 0;  // device id in the reference area; data: header + data
constexpr uint8_t QEV_SL_PASSTHRU_DCMD = 3;  // data: qevStoreLibFwCmd
// Type 7, event log.
constexpr uint8_t QEV_SL_EVT_GET_LOG_INFO = 0;  // data: _MR_EVT_LOG_INFO (caller's controller id)

// ---- Status values ------------------------------------------------------------------------------
constexpr uint32_t QEV_SL_SUCCESS = 0;
constexpr uint32_t QEV_SL_ERR_INIT_NOT_DONE = 0x8001;
constexpr uint32_t QEV_SL_ERR_INIT_FAILED = 0x8002;
constexpr uint32_t QEV_SL_ERR_WMI_INIT = 0x8003;
constexpr uint32_t QEV_SL_ERR_WMI_REGISTRATION = 0x8004;
constexpr uint32_t QEV_SL_ERR_COM_INIT = 0x8006;
constexpr uint32_t QEV_SL_ERR_INVALID_EVENT_MASK = 0x8007;
constexpr uint32_t QEV_SL_ERR_COMMAND_TIMEOUT = 0x8009;
constexpr uint32_t QEV_SL_ERR_INVALID_CTRL = 0x800A;
constexpr uint32_t QEV_SL_ERR_MEMORY = 0x8015;
constexpr uint32_t QEV_SL_ERR_SYSFS_NOT_PRESENT = 0x801E;
constexpr uint32_t QEV_SL_ERR_ACCESS_LEVEL = 0x802B;
constexpr uint32_t QEV_SL_ERR_NOT_PRESENT = 0x802C;
constexpr uint32_t QEV_SL_SCSI_DATA_OVERRUN = 0x4044;
constexpr uint32_t QEV_SL_SCSI_DATA_UNDERRUN = 0x4045;

// ---- Firmware command opcodes (type 6, code 3)
constexpr uint32_t QEV_SL_DCMD_MFC_MFG_GET = 0x010E0301;  // 32-byte manufacturing record
constexpr uint32_t QEV_SL_DCMD_SAFE_ID_GET = 0x01160300;  // 41-byte safe id
constexpr uint32_t QEV_SL_DCMD_MFC_MFG_SIZE = 32;
constexpr uint32_t QEV_SL_DCMD_SAFE_ID_SIZE = 41;

// ---- Table bounds
constexpr unsigned kMaxControllers = 64;      // ids in a controller list
constexpr unsigned kMaxDrives = 256;          // entries of a drive list
constexpr unsigned kMaxVolumes = 256;         // entries of a volume list
constexpr unsigned kMaxVolumeDrives = 256;    // device ids of a volume's member list
constexpr unsigned kMaxRegistrations = 64;    // entries of an event registration
constexpr uint32_t kCtrlIdMask = 0x00FFFFFF;  // bits 24..31 of a controller id: the library tag

// Library tag of a controller id (0 for the controllers of this library).
inline uint32_t qevStoreLibTag(uint32_t ctrlId) {
  return ctrlId >> 24;
}

// ---- Firmware drive states (_MR_PD_INFO.fwState; the new state of a drive state change)
constexpr uint16_t QEV_SL_PD_STATE_UNCONFIGURED_GOOD = 0x00;
constexpr uint16_t QEV_SL_PD_STATE_UNCONFIGURED_BAD = 0x01;
constexpr uint16_t QEV_SL_PD_STATE_HOT_SPARE = 0x02;
constexpr uint16_t QEV_SL_PD_STATE_OFFLINE = 0x10;
constexpr uint16_t QEV_SL_PD_STATE_FAILED = 0x11;
constexpr uint16_t QEV_SL_PD_STATE_REBUILD = 0x14;
constexpr uint16_t QEV_SL_PD_STATE_ONLINE = 0x18;
constexpr uint16_t QEV_SL_PD_STATE_COPYBACK = 0x20;
constexpr uint16_t QEV_SL_PD_STATE_SYSTEM = 0x40;  // handed to the host as a plain disk

// ---- Event classes (qevStoreLibMrEvent.eventClass)
constexpr int8_t QEV_SL_CLASS_DEBUG = -2;
constexpr int8_t QEV_SL_CLASS_PROGRESS = -1;
constexpr int8_t QEV_SL_CLASS_INFO = 0;
constexpr int8_t QEV_SL_CLASS_WARNING = 1;
constexpr int8_t QEV_SL_CLASS_CRITICAL = 2;
constexpr int8_t QEV_SL_CLASS_FATAL = 3;
constexpr int8_t QEV_SL_CLASS_DEAD = 4;

// The class a decoded event carries (QEV_SAS_EVENT_DETAIL.eventClass, raid/qevStoreLibEvents.h):
// the library's class + 2, so 0 to 6, and 7 for a class outside -2 to 4.
constexpr int32_t qevDetailClass(int8_t libraryClass) {
  return libraryClass + 2;
}
constexpr int32_t QEV_DETAIL_CLASS_DEBUG = qevDetailClass(QEV_SL_CLASS_DEBUG);        // 0
constexpr int32_t QEV_DETAIL_CLASS_PROGRESS = qevDetailClass(QEV_SL_CLASS_PROGRESS);  // 1
constexpr int32_t QEV_DETAIL_CLASS_INFO = qevDetailClass(QEV_SL_CLASS_INFO);          // 2
constexpr int32_t QEV_DETAIL_CLASS_WARNING = qevDetailClass(QEV_SL_CLASS_WARNING);    // 3
constexpr int32_t QEV_DETAIL_CLASS_CRITICAL = qevDetailClass(QEV_SL_CLASS_CRITICAL);  // 4
constexpr int32_t QEV_DETAIL_CLASS_FATAL = qevDetailClass(QEV_SL_CLASS_FATAL);        // 5
constexpr int32_t QEV_DETAIL_CLASS_DEAD = qevDetailClass(QEV_SL_CLASS_DEAD);          // 6
constexpr int32_t QEV_DETAIL_CLASS_OTHER = 7;

// ---- Event codes the analysis acts on (qevStoreLibMrEvent.code)
// Drives.
constexpr uint32_t QEV_SL_EVT_PD_ERROR = 0x57;         // an error the drive reported
constexpr uint32_t QEV_SL_EVT_PD_INSERTED = 0x5B;      // a drive inserted (enclosure and slot)
constexpr uint32_t QEV_SL_EVT_PD_MEDIA_ERROR = 0x60;   // a media error on the drive
constexpr uint32_t QEV_SL_EVT_PD_REMOVED = 0x70;       // a drive removed
constexpr uint32_t QEV_SL_EVT_PD_STATE_CHANGE = 0x72;  // new firmware state in the argument
// Volumes: created, deleted, and the volume's new state.
constexpr uint32_t QEV_SL_EVT_LD_CREATED = 0x8A;
constexpr uint32_t QEV_SL_EVT_LD_DELETED = 0x8B;
constexpr uint32_t QEV_SL_EVT_LD_OPTIMAL = 0xF9;
constexpr uint32_t QEV_SL_EVT_LD_PARTIALLY_DEGRADED = 0xFA;
constexpr uint32_t QEV_SL_EVT_LD_DEGRADED = 0xFB;
constexpr uint32_t QEV_SL_EVT_LD_OFFLINE = 0xFC;

#pragma pack(push, 1)

// The command record, 40 bytes. Only the fields a command names are set; the rest stay 0.
typedef struct _SL_LIB_CMD_PARAM_T {
  uint8_t cmdType;    // 0
  uint8_t cmd;        // 1: code within the type
  uint8_t option;     // 2: 1 in the initialise command
  uint8_t reserved0;  // 3
  uint32_t ctrlId;    // 4: full 32-bit id of the addressed controller
  union {             // 8..23: reference area
    struct {
      uint16_t deviceId;    // 8: drive and pass-through commands
      uint8_t targetId;     // 10: volume commands
      uint8_t reserved[5];  // 11..15
      union {               // 16..23: the registration slot
        void* input;        // register: address of the _SL_REG_AEN_INPUT_T
        uint32_t id;        // unregister: the registration id
      } reg;
    } ref;
    uint8_t refBytes[16];
  };
  uint32_t reserved1;  // 24
  uint32_t dataSize;   // 28
  void* pData;         // 32
} _SL_LIB_CMD_PARAM_T;

// A controller list, 260 bytes.
typedef struct qevStoreLibCtrlList {
  uint16_t count;                    // 0: number of ids (a count above 64 is read as 64)
  uint8_t simulation;                // 2: 1 when the library runs in simulation mode
  uint8_t reserved;                  // 3
  uint32_t ctrlId[kMaxControllers];  // 4: bits 24..31 library tag, 0..23 the id proper
} qevStoreLibCtrlList;

// Firmware command block (type 6, code 3), 36 bytes.
typedef struct qevStoreLibFwCmd {
  uint32_t dataLength;   // 0: length of the command's data buffer
  uint32_t opcode;       // 4
  uint32_t reserved0;    // 8
  uint8_t direction;     // 12: 2, controller to host
  uint8_t reserved1[3];  // 13
  uint8_t mbox[12];      // 16: byte 16 carries the argument where there is one
  void* pData;           // 28: the command's data buffer
} qevStoreLibFwCmd;

// SCSI pass-through header (type 6, code 0), 64 bytes; the data area follows it directly.
typedef struct qevStoreLibPassThru {
  uint16_t deviceId;      // 0
  uint8_t one;            // 2: 1
  uint8_t reserved0;      // 3
  uint8_t direction;      // 4: 2, drive to host
  uint8_t reserved1[3];   // 5
  uint16_t sixty;         // 8: 60
  uint8_t scsiStatus;     // 10: filled by the library
  uint8_t cdbLength;      // 11
  uint8_t cdb[16];        // 12
  uint8_t reserved2[32];  // 28
  uint32_t dataLength;    // 60: requested on the way in, transferred on the way out
} qevStoreLibPassThru;
constexpr uint8_t QEV_SL_DIR_TO_HOST = 2;

// Manufacturing record (firmware opcode 0x010E0301), 32 bytes.
typedef struct _MR_MFC_MFG {
  uint8_t reserved[2];    // 0
  char serialNumber[30];  // 2: text ending at the first zero byte within the record
} _MR_MFC_MFG;

// Controller information (type 1, code 0), 2384 bytes.
typedef struct _MR_CTRL_INFO {
  uint16_t vendorId;        // 0
  uint16_t deviceId;        // 2
  uint16_t subVendorId;     // 4
  uint16_t subDeviceId;     // 6
  uint8_t reserved0[1592];  // 8
  char packageVersion[96];  // 1600: firmware package version
  uint8_t reserved1[688];   // 1696
} _MR_CTRL_INFO;

// PCI information of a controller (type 1, code 11), 112 bytes.
typedef struct qevStoreLibPciInfo {
  uint32_t bus;           // 0
  uint8_t device;         // 4
  uint8_t function;       // 5
  uint8_t reserved0[74];  // 6
  uint32_t segment;       // 80
  uint8_t reserved1[28];  // 84
} qevStoreLibPciInfo;

// Drive list (type 1, code 4), 6152 bytes: 24-byte entries from offset 8.
typedef struct qevStoreLibPdEntry {
  uint16_t deviceId;     // 0
  uint8_t reserved[22];  // 2
} qevStoreLibPdEntry;
typedef struct _MR_PD_LIST {
  uint32_t size;                         // 0
  uint32_t count;                        // 4: number of entries (at most 256 are read)
  qevStoreLibPdEntry entry[kMaxDrives];  // 8
} _MR_PD_LIST;

// Standard inquiry data as a drive returns it, 96 bytes.
typedef struct qevStoreLibInquiry {
  uint8_t header[8];   // 0
  char vendorId[8];    // 8
  char productId[16];  // 16
  char revision[4];    // 32
  char serial[32];     // 36: vendor-specific bytes that carry the serial number text
  uint8_t rest[28];    // 68
} qevStoreLibInquiry;

// Drive information (type 2, code 0), 512 bytes.
typedef struct _MR_PD_INFO {
  uint16_t deviceId;           // 0
  uint8_t reserved0[2];        // 2
  qevStoreLibInquiry inquiry;  // 4: vendor 12..19, product 20..35, revision 36..39, serial 40..71
  uint8_t reserved1[65];       // 100
  uint8_t scsiDevType;         // 165: 0 direct-access device
  uint8_t reserved2[18];       // 166
  uint16_t fwState;            // 184
  uint8_t reserved3[3];        // 186
  uint8_t interfaceByte;       // 189: upper four bits, the interface code
  uint8_t reserved4[42];       // 190
  uint64_t rawSize;            // 232: raw size in blocks
  uint8_t reserved5[16];       // 240
  uint16_t enclDeviceId;       // 256
  uint8_t reserved6;           // 258
  uint8_t slotNumber;          // 259
  uint8_t reserved7[110];      // 260
  uint8_t mediaType;           // 370: non-zero solid state
  uint8_t reserved8[33];       // 371
  uint16_t userDataBlockSize;  // 404: bytes, 0 when unknown
  uint8_t reserved9[106];      // 406
} _MR_PD_INFO;

// Enclosure list (type 1, code 5), 4616 bytes; only the count is named.
typedef struct _MR_ENCL_LIST {
  uint32_t count;          // 0
  uint8_t reserved[4612];  // 4
} _MR_ENCL_LIST;

// Volume list (type 1, code 13), 4104 bytes: 16-byte entries from offset 8.
typedef struct qevStoreLibLdEntry {
  uint8_t targetId;      // 0
  uint8_t reserved[15];  // 1
} qevStoreLibLdEntry;
typedef struct qevStoreLibLdList {
  uint32_t count;                         // 0: number of volumes (at most 256 are read)
  uint32_t reserved;                      // 4
  qevStoreLibLdEntry entry[kMaxVolumes];  // 8
} qevStoreLibLdList;

// Volume information (type 3, code 0), 384 bytes.
typedef struct _MR_LD_INFO {
  uint8_t targetId;            // 0
  uint8_t reserved0[31];       // 1
  uint8_t primaryRaidLevel;    // 32
  uint8_t raidLevelQualifier;  // 33
  uint8_t secondaryRaidLevel;  // 34
  uint8_t reserved1[2];        // 35
  uint8_t spanDepth;           // 37
  uint8_t state;               // 38
  uint8_t reserved2[217];      // 39
  uint64_t size;               // 256: size in blocks
  uint8_t reserved3[48];       // 264
  uint8_t identifier[16];      // 312
  uint8_t reserved4[56];       // 328
} _MR_LD_INFO;

// Member drives of a volume (type 3, code 11), 516 bytes.
typedef struct qevStoreLibLdPdList {
  uint32_t count;                       // 0 (at most 256 are read)
  uint16_t deviceId[kMaxVolumeDrives];  // 4: the first one at offset 4
} qevStoreLibLdPdList;

// ---- Asynchronous events

// One controller's event as the library logs it, 256 bytes.
typedef struct qevStoreLibMrEvent {
  uint32_t seqNum;        // 0
  uint32_t timeStamp;     // 4
  uint32_t code;          // 8
  uint16_t locale;        // 12: bit mask
  uint8_t reserved0;      // 14
  int8_t eventClass;      // 15
  uint8_t argType;        // 16
  uint8_t reserved1[15];  // 17
  uint8_t args[96];       // 32: laid out by argument type
  char description[128];  // 128: text up to the first zero byte
} qevStoreLibMrEvent;

// The notification the library hands to the registered callback.
typedef struct _SL_EVENT_DETAIL_T {
  uint16_t status;         // 0: 0 for a valid event
  uint16_t reserved0;      // 2
  uint32_t ctrlId;         // 4
  uint32_t reserved1;      // 8
  qevStoreLibMrEvent evt;  // 12
} _SL_EVENT_DETAIL_T;

// The callback's type: it answers the notification's status.
typedef int (*qevStoreLibAenCallback)(_SL_EVENT_DETAIL_T*);

// Registration input (type 0, code 1, through the registration slot), 780 bytes.
typedef struct qevStoreLibAenEntry {
  uint32_t ctrlId;      // 0
  uint16_t localeMask;  // 4: 0xFFFF all locales
  uint8_t reserved;     // 6
  int8_t eventClass;    // 7
  uint32_t seqNum;      // 8: sequence number to start from
} qevStoreLibAenEntry;
typedef struct _SL_REG_AEN_INPUT_T {
  uint32_t count;                                // 0
  qevStoreLibAenEntry entry[kMaxRegistrations];  // 4 + 12 k
  qevStoreLibAenCallback callback;               // 772
} _SL_REG_AEN_INPUT_T;

// Registration output, 264 bytes.
typedef struct _SL_REG_AEN_OUTPUT_T {
  uint8_t reserved[260];    // 0
  uint32_t registrationId;  // 260
} _SL_REG_AEN_OUTPUT_T;

// Event-log information (type 7, code 0), 20 bytes.
typedef struct _MR_EVT_LOG_INFO {
  uint32_t newestSeqNum;  // 0: the registration starts here
  uint32_t reserved[4];   // 4
} _MR_EVT_LOG_INFO;

#pragma pack(pop)

// The entry point "ProcessLibCommand": answers the library's 32-bit status, 0 for success.
typedef int (*qevProcessLibCommandFn)(_SL_LIB_CMD_PARAM_T*);

// ---- The offsets the system relies on
static_assert(sizeof(void*) == 8, "the library's records carry 64-bit addresses");
static_assert(sizeof(_SL_LIB_CMD_PARAM_T) == 40, "command record");
static_assert(offsetof(_SL_LIB_CMD_PARAM_T, cmdType) == 0, "command type");
static_assert(offsetof(_SL_LIB_CMD_PARAM_T, cmd) == 1, "command code");
static_assert(offsetof(_SL_LIB_CMD_PARAM_T, option) == 2, "option byte");
static_assert(offsetof(_SL_LIB_CMD_PARAM_T, ctrlId) == 4, "controller id");
static_assert(offsetof(_SL_LIB_CMD_PARAM_T, ref.deviceId) == 8, "device id");
static_assert(offsetof(_SL_LIB_CMD_PARAM_T, ref.targetId) == 10, "target id");
static_assert(offsetof(_SL_LIB_CMD_PARAM_T, ref.reg) == 16, "registration slot");
static_assert(offsetof(_SL_LIB_CMD_PARAM_T, dataSize) == 28, "data size");
static_assert(offsetof(_SL_LIB_CMD_PARAM_T, pData) == 32, "data address");

static_assert(sizeof(qevStoreLibCtrlList) == 260, "controller list");
static_assert(offsetof(qevStoreLibCtrlList, simulation) == 2, "simulation flag");
static_assert(offsetof(qevStoreLibCtrlList, ctrlId) == 4, "controller ids");

static_assert(sizeof(qevStoreLibFwCmd) == 36, "firmware command block");
static_assert(offsetof(qevStoreLibFwCmd, opcode) == 4, "opcode");
static_assert(offsetof(qevStoreLibFwCmd, direction) == 12, "direction");
static_assert(offsetof(qevStoreLibFwCmd, mbox) == 16, "mailbox");
static_assert(offsetof(qevStoreLibFwCmd, pData) == 28, "firmware data address");

static_assert(sizeof(qevStoreLibPassThru) == 64, "pass-through header");
static_assert(offsetof(qevStoreLibPassThru, direction) == 4, "pass-through direction");
static_assert(offsetof(qevStoreLibPassThru, sixty) == 8, "pass-through 60");
static_assert(offsetof(qevStoreLibPassThru, scsiStatus) == 10, "SCSI status");
static_assert(offsetof(qevStoreLibPassThru, cdbLength) == 11, "CDB length");
static_assert(offsetof(qevStoreLibPassThru, cdb) == 12, "CDB");
static_assert(offsetof(qevStoreLibPassThru, dataLength) == 60, "data length");

static_assert(sizeof(_MR_MFC_MFG) == 32, "manufacturing record");
static_assert(offsetof(_MR_MFC_MFG, serialNumber) == 2, "controller serial");

static_assert(sizeof(_MR_CTRL_INFO) == 2384, "controller information");
static_assert(offsetof(_MR_CTRL_INFO, subDeviceId) == 6, "subsystem device id");
static_assert(offsetof(_MR_CTRL_INFO, packageVersion) == 1600, "package version");

static_assert(sizeof(qevStoreLibPciInfo) == 112, "PCI information");
static_assert(offsetof(qevStoreLibPciInfo, device) == 4, "PCI device");
static_assert(offsetof(qevStoreLibPciInfo, function) == 5, "PCI function");
static_assert(offsetof(qevStoreLibPciInfo, segment) == 80, "PCI segment");

static_assert(sizeof(qevStoreLibPdEntry) == 24, "drive list entry");
static_assert(sizeof(_MR_PD_LIST) == 6152, "drive list");
static_assert(offsetof(_MR_PD_LIST, count) == 4, "drive count");
static_assert(offsetof(_MR_PD_LIST, entry) == 8, "drive entries");

static_assert(sizeof(qevStoreLibInquiry) == 96, "inquiry data");
static_assert(sizeof(_MR_PD_INFO) == 512, "drive information");
static_assert(offsetof(_MR_PD_INFO, inquiry) == 4, "inquiry");
static_assert(offsetof(_MR_PD_INFO, inquiry.vendorId) == 12, "vendor identification");
static_assert(offsetof(_MR_PD_INFO, inquiry.productId) == 20, "product identification");
static_assert(offsetof(_MR_PD_INFO, inquiry.revision) == 36, "product revision");
static_assert(offsetof(_MR_PD_INFO, inquiry.serial) == 40, "inquiry serial");
static_assert(offsetof(_MR_PD_INFO, scsiDevType) == 165, "SCSI device type");
static_assert(offsetof(_MR_PD_INFO, fwState) == 184, "firmware state");
static_assert(offsetof(_MR_PD_INFO, interfaceByte) == 189, "interface");
static_assert(offsetof(_MR_PD_INFO, rawSize) == 232, "raw size");
static_assert(offsetof(_MR_PD_INFO, enclDeviceId) == 256, "enclosure device id");
static_assert(offsetof(_MR_PD_INFO, slotNumber) == 259, "slot");
static_assert(offsetof(_MR_PD_INFO, mediaType) == 370, "media type");
static_assert(offsetof(_MR_PD_INFO, userDataBlockSize) == 404, "user data block size");

static_assert(sizeof(_MR_ENCL_LIST) == 4616, "enclosure list");

static_assert(sizeof(qevStoreLibLdEntry) == 16, "volume list entry");
static_assert(sizeof(qevStoreLibLdList) == 4104, "volume list");
static_assert(offsetof(qevStoreLibLdList, entry) == 8, "volume entries");

static_assert(sizeof(_MR_LD_INFO) == 384, "volume information");
static_assert(offsetof(_MR_LD_INFO, primaryRaidLevel) == 32, "primary level");
static_assert(offsetof(_MR_LD_INFO, raidLevelQualifier) == 33, "qualifier");
static_assert(offsetof(_MR_LD_INFO, secondaryRaidLevel) == 34, "secondary level");
static_assert(offsetof(_MR_LD_INFO, spanDepth) == 37, "span depth");
static_assert(offsetof(_MR_LD_INFO, state) == 38, "volume state");
static_assert(offsetof(_MR_LD_INFO, size) == 256, "volume size");
static_assert(offsetof(_MR_LD_INFO, identifier) == 312, "volume identifier");

static_assert(sizeof(qevStoreLibLdPdList) == 516, "member drives");
static_assert(offsetof(qevStoreLibLdPdList, deviceId) == 4, "first member drive");

static_assert(sizeof(qevStoreLibMrEvent) == 256, "controller event");
static_assert(offsetof(qevStoreLibMrEvent, code) == 8, "event code");
static_assert(offsetof(qevStoreLibMrEvent, locale) == 12, "event locale");
static_assert(offsetof(qevStoreLibMrEvent, eventClass) == 15, "event class");
static_assert(offsetof(qevStoreLibMrEvent, argType) == 16, "argument type");
static_assert(offsetof(qevStoreLibMrEvent, args) == 32, "arguments");
static_assert(offsetof(qevStoreLibMrEvent, description) == 128, "description");
static_assert(offsetof(_SL_EVENT_DETAIL_T, ctrlId) == 4, "notification controller");
static_assert(offsetof(_SL_EVENT_DETAIL_T, evt) == 12, "notification event");
static_assert(sizeof(_SL_EVENT_DETAIL_T) == 268, "notification");

static_assert(sizeof(qevStoreLibAenEntry) == 12, "registration entry");
static_assert(sizeof(_SL_REG_AEN_INPUT_T) == 780, "registration input");
static_assert(offsetof(_SL_REG_AEN_INPUT_T, entry) == 4, "registration entries");
static_assert(offsetof(_SL_REG_AEN_INPUT_T, entry[1].seqNum) == 4 + 12 + 8, "sequence number");
static_assert(offsetof(_SL_REG_AEN_INPUT_T, callback) == 772, "callback address");
static_assert(sizeof(_SL_REG_AEN_OUTPUT_T) == 264, "registration output");
static_assert(offsetof(_SL_REG_AEN_OUTPUT_T, registrationId) == 260, "registration id");
static_assert(sizeof(_MR_EVT_LOG_INFO) == 20, "event-log information");

#endif  // QEV_RAID_QEVSTORELIBRECORDS_H
